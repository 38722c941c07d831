// Controls and buttons. A Control ('UICO', abstract) is a gadget bound to
// one param of some node, its Action: it shows the param's value and
// changes it. A Button ('UIBT', element "button") sets its action param to
// a value (radio and toggle buttons), steps it through its choices (cycle
// buttons), toggles a bool, fires an event or repeats while held, and runs
// its "onPush" script after a push. Menu entries and hot keys derive from
// the button.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/gadget/gadget.h"
#include "ui/gadget/window_base.h"

inline constexpr FourCC CLASS_CONTROL = FOURCC("UICO");
inline constexpr FourCC CLASS_BUTTON = FOURCC("UIBT");

// Params of 'UICO' (Action 0xf0 and Style 0xaf are declared elsewhere).
inline constexpr uint32_t CONTROL_PARAM_PUSHED = 0xf1;    // bit CONTROL_PUSHED, read-only
inline constexpr uint32_t CONTROL_PARAM_DATA = 0xf2;      // the target's value as text
inline constexpr uint32_t CONTROL_PARAM_COMMIT = 0xf3;    // event
inline constexpr uint32_t CONTROL_PARAM_NULL = 0xf4;      // event: does nothing
inline constexpr uint32_t CONTROL_PARAM_CHECK_BOX = 0xf5; // 1 when the target is a bool or bit

// Params of 'UIBT' (Push 0x116 is declared with the window base).
inline constexpr uint32_t BUTTON_PARAM_DOWN = 0x100;
inline constexpr uint32_t BUTTON_PARAM_VALUE = 0x101;
inline constexpr uint32_t BUTTON_PARAM_NO_PUSH = 0x110;
inline constexpr uint32_t BUTTON_PARAM_CYCLE = 0x111;
inline constexpr uint32_t BUTTON_PARAM_DELTA = 0x112;
inline constexpr uint32_t BUTTON_PARAM_REVERSE = 0x113;
inline constexpr uint32_t BUTTON_PARAM_DOUBLE_CLICK = 0x114;
inline constexpr uint32_t BUTTON_PARAM_ON_PUSH = 0x115;
inline constexpr uint32_t BUTTON_PARAM_PASS_THROUGH = 0x117;

// A target param whose type word has TFLAG_REPEATABLE repeats while its
// button is held; the button reports the repeat state as
// Set(id | PARAM_REPEAT_STATE).
inline constexpr uint32_t PARAM_REPEAT_STATE = 0x80000;
// Metadata kind of a repeatable param's repeat period (ticks).
inline constexpr uint32_t META_REPEAT_PERIOD = 0x30;
inline constexpr Tick BUTTON_REPEAT_MIN = 8192;  // half a second

// Key values a button pushes on (KeyCodes, see hotkey.h).
inline constexpr uint32_t KEY_ACTION = 0x9010;
inline constexpr uint32_t KEY_ENTER = 0x9020;
inline constexpr uint32_t KEY_SPACE = 0x9021;

// Bytes of a Value or Delta: the largest value a param holds (a string).
inline constexpr size_t BUTTON_VALUE_BYTES = 520;

struct Control {
  Gadget Base;
  uint32_t TargetType;  // the action target's type word, cached
  ParamRef Action;
  Node* Style;
  int32_t Listening;    // the listener on the target is in
  ParamRef Listened;    // where it is
};

struct ControlVmt {
  GadgetVmt Base;
  void (*SyncFromTarget)(Control* control);
  ErrorCode (*Commit)(Control* control);
};

struct Button {
  Control Base;
  alignas(8) uint8_t Value[BUTTON_VALUE_BYTES];
  alignas(8) uint8_t Delta[BUTTON_VALUE_BYTES];
};

struct ButtonVmt {
  ControlVmt Base;
  ErrorCode (*Push)(Button* button);
};

static_assert(std::is_standard_layout_v<Control> && std::is_standard_layout_v<Button>);

inline const ControlVmt* Control_Vmt(const Control* c) {
  return reinterpret_cast<const ControlVmt*>(c->Base.Base.Base.Vmt);
}
inline const ButtonVmt* Button_Vmt(const Button* b) { return reinterpret_cast<const ButtonVmt*>(b->Base.Base.Base.Base.Vmt); }
inline Node* Control_Node(Control* c) { return &c->Base.Base.Base; }
inline Node* Button_Node(Button* b) { return &b->Base.Base.Base.Base; }
inline Gadget* Button_Gadget(Button* b) { return &b->Base.Base; }

// The node as a control or button, or NULL.
Control* Control_From(Node* node);
Button* Button_From(Node* node);

inline void Control_SyncFromTarget(Control* c) { Control_Vmt(c)->SyncFromTarget(c); }
inline ErrorCode Button_CallPush(Button* b) { return Button_Vmt(b)->Push(b); }

// Registers with the target (a listener when the target notifies) and
// syncs once; Detach undoes it. Run by Activate and Deactivate.
void Control_Attach(Control* control);
void Control_Detach(Control* control);
// Where the target's value lies in its range: value - minimum of
// maximum - minimum for int and tick params (metadata limits), numerator of
// denominator for a fraction. A negative range negates both; pos is
// clamped to [0, range]. False for a control without a target, another
// type or a value that cannot be read.
bool Control_GetTargetRatio(Control* control, int64_t* pos, int64_t* range);
// A pointer move or release counts for the gadget: it holds its window's
// capture, or the event was passed on from the gadget that does.
bool Control_IsCaptured(Gadget* gadget, const PointerEvent* event);
// Dialogs take over the binding of their controls (see app/window/dialog.h):
// Bind runs when a control becomes active or its Action changes while it
// is, Unbind when it deactivates or its Action changes. Without them (or
// outside a dialog) controls write to their targets at once.
struct ControlBindOps {
  void (*Bind)(Control* control);
  void (*Unbind)(Control* control);
};
// Installs the operations (NULL withdraws them); the table must outlive
// every control.
void Control_SetBindOps(const ControlBindOps* ops);
// Points the control's Action at ref without asking the bind operations
// (for them); the listener on the target follows when the control is
// active.
void Control_Redirect(Control* control, const ParamRef& ref);

// The 'UICO' event handler (pointer down activates Attached).
ErrorCode Control_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out);

// Slot Push: sets the target (value, next choice, toggled bool), runs
// onPush on success. Nothing without a target or when disabled.
ErrorCode Button_Push(Button* button);
void Button_SyncFromTarget(Control* control);
ErrorCode Button_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out);
// The value a push sets (out: size bytes), also stored as Value for cycle
// buttons. forPush: step to the next choice.
void Button_NextValue(Button* button, bool forPush, void* out, size_t size);
// Copies Action, Value, Delta, onPush and the Cycle, Reverse and
// value-given bits from source, then syncs.
void Button_CopyAction(Button* button, Button* source);
// Size in bytes of a value of the button's target (0 without one).
size_t Button_ValueSize(Button* button);

// The class blocks of 'UICO' and 'UIBT'.
extern const MetaEntry g_ControlClasses[];
