// Gadgets: every element of the user interface is a node of class 'UIGD'
// (skin element "group"), a tree node with a rectangle relative to its
// parent, a flags word and an ordered list of children. Windows, controls
// and every widget derive from it.
//
// Child order: a new child is normally inserted first, so a list built by
// the skin loader runs in reverse document order. Layout, painting, hit
// testing and tab order walk it so that document order holds: the element
// written later lies on top.
//
// Everything here runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/object/tree.h"
#include "ui/gadget/canvas.h"

struct Gadget;
struct GadgetTimer;
struct TickEntry;

// ---------------------------------------------------------------------------
// Flags word.

inline constexpr uint32_t GADGET_VISIBLE = 0x1;           // param Visible; set by the constructor
inline constexpr uint32_t GADGET_FOCUSED = 0x2;           // on the focus chain; on a window: the active one
inline constexpr uint32_t GADGET_ACTIVE = 0x4;            // activated (inside an active subtree)
inline constexpr uint32_t GADGET_DISABLED = 0x8;
inline constexpr uint32_t GADGET_OPAQUE = 0x20;           // paints every pixel of its rectangle
inline constexpr uint32_t GADGET_TRANSLUCENT = 0x40;      // paints over what lies beneath it
inline constexpr uint32_t GADGET_SKIP = 0x80;             // not laid out, painted or attached
inline constexpr uint32_t GADGET_WINDOW = 0x100;          // a window ('UIWB' and below)
inline constexpr uint32_t GADGET_CAPTURED = 0x200;        // holds its window's pointer capture
inline constexpr uint32_t GADGET_ATTACHED = 0x800;        // attached to a live window; bindings subscribed
inline constexpr uint32_t GADGET_TABSTOP = 0x2000;
inline constexpr uint32_t GADGET_DEFAULT = 0x4000;        // preferred first focus
inline constexpr uint32_t GADGET_LAYOUT_PENDING = 0x8000; // the children must be laid out again
inline constexpr uint32_t GADGET_CURSOR = 0x20000;        // the arrow cursor is shown over it
inline constexpr uint32_t GADGET_FOCUSABLE = 0x40000;
inline constexpr uint32_t GADGET_ALIGN_SHIFT = 21;        // three bits: param Align
inline constexpr uint32_t GADGET_ALIGN_MASK = 0x7u << GADGET_ALIGN_SHIFT;

// Bits whose meaning depends on the class. Each class reads them through
// its own name below, never through another class's.
inline constexpr uint32_t BUTTON_PASS_THROUGH = 0x10;
inline constexpr uint32_t CONTROL_HOVER = 0x400;
inline constexpr uint32_t BUTTON_REPEAT_DOWN = 0x1000;     // pushes again while Down (menu bar items)
inline constexpr uint32_t WINDOW_INACTIVE = 0x10000;
inline constexpr uint32_t BUTTON_NO_PUSH = 0x10000;
inline constexpr uint32_t BUTTON_VALUE_GIVEN = 0x80000;    // Value or Delta given
inline constexpr uint32_t WINDOW_FULL_SCREEN = 0x1000000;
inline constexpr uint32_t DESKTOP_SMALL_SCREEN = 0x1000000;
inline constexpr uint32_t CONTROL_PUSHED = 0x1000000;
inline constexpr uint32_t LABEL_ANIM_SCROLL = 0x1000000;
inline constexpr uint32_t DESKTOP_VIRTUAL_KEYBOARD = 0x2000000;
inline constexpr uint32_t BUTTON_DOWN = 0x2000000;
inline constexpr uint32_t DATA_LOADED = 0x2000000;
inline constexpr uint32_t DESKTOP_SHAPE = 0x4000000;
inline constexpr uint32_t BUTTON_REVERSE = 0x4000000;
inline constexpr uint32_t DATA_KEEP_LOADED = 0x4000000;
inline constexpr uint32_t MODE_SIP = 0x8000000;
inline constexpr uint32_t BUTTON_CYCLE = 0x8000000;
inline constexpr uint32_t BITMAP_BORDER = 0x8000000;
inline constexpr uint32_t WINDOW_CLOSING = 0x10000000;
inline constexpr uint32_t BUTTON_DOUBLE_CLICK = 0x10000000;
inline constexpr uint32_t BITMAP_ALPHA_MAP = 0x10000000;
inline constexpr uint32_t MODE_PUBLIC = 0x20000000;
inline constexpr uint32_t HOTKEY_KEEP = 0x20000000;
inline constexpr uint32_t MENU_ENUM = 0x20000000;
inline constexpr uint32_t BITMAP_HMIRROR = 0x20000000;
inline constexpr uint32_t WINDOW_ALL_KEYS = 0x40000000;
inline constexpr uint32_t HOTKEY_FIRED = 0x40000000;
inline constexpr uint32_t MENU_ENUM_HEAD = 0x40000000;
inline constexpr uint32_t BITMAP_VMIRROR = 0x40000000;
inline constexpr uint32_t WINDOW_ALWAYS_ON_TOP = 0x80000000;
inline constexpr uint32_t MENU_EXPANDABLE = 0x80000000;
inline constexpr uint32_t HOTKEY_SYSTEM = 0x80000000;

// Align values (param Align, flags bits 21-23).
enum GadgetAlign : uint32_t {
  ALIGN_FLOAT = 0,
  ALIGN_TOP = 1,
  ALIGN_BOTTOM = 2,
  ALIGN_LEFT = 3,
  ALIGN_RIGHT = 4,
  ALIGN_CENTER = 5,
  ALIGN_CUSTOM = 6,
};

// ---------------------------------------------------------------------------
// Parameters of 'UIGD'.

inline constexpr uint32_t GADGET_PARAM_NAME = 5;
inline constexpr uint32_t GADGET_PARAM_LEFT = 0x80;       // edges from the parent's start
inline constexpr uint32_t GADGET_PARAM_TOP = 0x81;
inline constexpr uint32_t GADGET_PARAM_RIGHT = 0x82;
inline constexpr uint32_t GADGET_PARAM_BOTTOM = 0x83;
inline constexpr uint32_t GADGET_PARAM_MIN_WIDTH = 0x84;  // 0x84-0x87: MinWidth, MinHeight, MaxWidth, MaxHeight
inline constexpr uint32_t GADGET_PARAM_LEFT_E = 0x88;     // edges from the parent's end
inline constexpr uint32_t GADGET_PARAM_MIN_WIDTH_E = 0x8c;
inline constexpr uint32_t GADGET_PARAM_LEFT_C = 0x90;     // edges from the parent's centre
inline constexpr uint32_t GADGET_PARAM_MIN_WIDTH_C = 0x94;
inline constexpr uint32_t GADGET_PARAM_LEFT_P = 0x98;     // edges in percent of the parent's span
inline constexpr uint32_t GADGET_PARAM_WIDTH = 0xa0;
inline constexpr uint32_t GADGET_PARAM_HEIGHT = 0xa1;
inline constexpr uint32_t GADGET_PARAM_VISIBLE = 0xa2;
inline constexpr uint32_t GADGET_PARAM_SKIP = 0xa3;
inline constexpr uint32_t GADGET_PARAM_FOCUS = 0xa4;
inline constexpr uint32_t GADGET_PARAM_ALIGN = 0xa5;
inline constexpr uint32_t GADGET_PARAM_HOVER = 0xa6;      // declared by the controls
inline constexpr uint32_t GADGET_PARAM_DISABLED = 0xa7;
inline constexpr uint32_t GADGET_PARAM_DEFAULT = 0xa9;
inline constexpr uint32_t GADGET_PARAM_TABSTOP = 0xaa;
inline constexpr uint32_t GADGET_PARAM_EDGES = 0xab;      // EdgeCodes
inline constexpr uint32_t GADGET_PARAM_LIMITS = 0xac;     // EdgeCodes: min width, min height, max width, max height
inline constexpr uint32_t GADGET_PARAM_CURSOR = 0xae;
inline constexpr uint32_t GADGET_PARAM_ATTACHED = 0xb1;
inline constexpr uint32_t GADGET_PARAM_NODE = 0xb2;
inline constexpr uint32_t GADGET_PARAM_SET_FOCUS = 0xb3;
inline constexpr uint32_t GADGET_PARAM_FOCUSABLE = 0xb4;
inline constexpr uint32_t GADGET_PARAM_AUTO_HIDE = 0xb5;
inline constexpr uint32_t GADGET_PARAM_AUTO_HIDDEN = 0xb6;
inline constexpr uint32_t GADGET_PARAM_KEEP_ALIVE = 0xc0;

// Node value type of the edge and limit codes (four 16-bit codes).
inline constexpr uint32_t TYPE_EDGE_CODES = 17;

// EdgeCode: offset << 3 | kind, a signed 16-bit value. The offset is a
// pixel count of 13 bits (-4096..4095); longer ones are clamped.
enum EdgeKind : int32_t {
  EDGE_UNSET = 0,
  EDGE_START = 1,    // from the parent's start edge (left or top)
  EDGE_END = 2,      // from the parent's end edge (right or bottom)
  EDGE_CENTER = 3,   // from the parent's centre
  EDGE_PERCENT = 4,  // start + span * offset / 100
};
inline constexpr int32_t EDGE_OFFSET_MIN = -4096;
inline constexpr int32_t EDGE_OFFSET_MAX = 4095;
inline constexpr int32_t GADGET_NO_SIZE = 0x7fff;  // a minimum size that is not known

// The offset is clamped to 13 bits, never wrapped.
int16_t EdgeCode_Make(int32_t offset, int32_t kind);
inline int32_t EdgeCode_Kind(int16_t code) { return code & 7; }
inline int32_t EdgeCode_Offset(int16_t code) { return code >> 3; }

// Edge codes (left, top, right, bottom) or limit codes (min width, min
// height, max width, max height).
struct EdgeCodes {
  int16_t Code[4];
};

// ---------------------------------------------------------------------------
// UI events: the code of HandleEvent.

inline constexpr uint32_t UIEV_POINTER_UP = 256;       // PointerEvent*
inline constexpr uint32_t UIEV_POINTER_DOWN = 257;     // PointerEvent*; flags 2 left, 8 right/middle double click
inline constexpr uint32_t UIEV_POINTER_MOVE = 258;     // PointerEvent*
inline constexpr uint32_t UIEV_POINTER_CANCEL = 259;   // the capture was taken away
inline constexpr uint32_t UIEV_POINTER_HOVER = 260;    // PointerEvent*: cursor query
inline constexpr uint32_t UIEV_SETTING_CHANGED = 261;
inline constexpr uint32_t UIEV_KEY_UP = 262;           // KeyEvent*
inline constexpr uint32_t UIEV_KEY_DOWN = 263;         // KeyEvent*
inline constexpr uint32_t UIEV_HOTKEY = 264;           // KeyEvent*: registered system hot key
inline constexpr uint32_t UIEV_FOCUS = 265;            // 1 gained, 0 lost; out: the other gadget
inline constexpr uint32_t UIEV_WHEEL = 266;            // PointerEvent*: Flags holds the delta / 120
inline constexpr uint32_t UIEV_CONTROL_NOTIFY = 268;
inline constexpr uint32_t UIEV_VISIBLE_CHANGED = 269;  // new visibility
inline constexpr uint32_t UIEV_DISABLED_CHANGED = 270;
inline constexpr uint32_t UIEV_COMMAND_LINE = 271;     // const char16_t*
inline constexpr uint32_t UIEV_LAYOUT_DONE = 272;
inline constexpr uint32_t UIEV_ATTACHED_PUSH = 273;    // the gadget whose Attached named this one
inline constexpr uint32_t UIEV_SHOW_CHILD = 274;       // const UiRect*: a child's rectangle to bring into view
inline constexpr uint32_t UIEV_ROW_CHANGED = 275;
inline constexpr uint32_t UIEV_FIND_CHILD = 276;       // class id; out: Gadget** of the new first child
inline constexpr uint32_t UIEV_CHANGE_FLAGS = 277;     // bits; out non-NULL sets them, NULL clears them
inline constexpr uint32_t UIEV_KEY_CHAR = 278;
inline constexpr uint32_t UIEV_CHILD_FOCUS = 279;      // 1 or 0; out: the child whose focus changed

// Flag of a PointerEvent bubbled up from the gadget holding the capture.
inline constexpr uint32_t POINTER_FROM_CAPTURE = 0x100;

// The argument of the pointer events: a point in the coordinates of the
// gadget it is given to.
struct PointerEvent {
  Point Pos;
  uint32_t Flags;
};

// The argument of the key events.
struct KeyEvent {
  uint32_t Code;
  uint32_t AltCode;
  uint32_t Flags;
};

// The record GetMinSize raises: Width and Height start at -1 (no size yet).
struct MinSize {
  int32_t Width;
  int32_t Height;
  int32_t AvailWidth;
  int32_t AvailHeight;
};

// ---------------------------------------------------------------------------
// Record and method table.

struct Gadget {
  TreeNode Base;
  int16_t Left;  // relative to the parent's top left corner
  int16_t Top;
  int16_t Right;
  int16_t Bottom;
  uint32_t Flags;
};

struct GadgetVmt {
  TreeVmt Base;  // InsertChild and RemoveChild are overridden
  // 0 handled, ERR_INVALID_PARAM not handled. arg is an integer or a
  // pointer to the event's record, by code.
  ErrorCode (*HandleEvent)(Gadget* gadget, uint32_t code, intptr_t arg, void* out);
  void (*Activate)(Gadget* gadget);
  void (*Deactivate)(Gadget* gadget);
  void (*SetDetached)(Gadget* gadget, bool detached);
  // rect is in the parent's coordinates.
  ErrorCode (*SetRect)(Gadget* gadget, const UiRect* rect);
  ErrorCode (*SetDisabled)(Gadget* gadget, bool disabled);
  ErrorCode (*SetVisible)(Gadget* gadget, bool visible);
  ErrorCode (*SetSkip)(Gadget* gadget, bool skip);
  ErrorCode (*SetFocus)(Gadget* gadget);
  // clip is in the parent's coordinates, like the canvas origin on entry.
  void (*Paint)(Gadget* gadget, Canvas* canvas, const UiRect* clip);
  // rect in the gadget's own coordinates; NULL: the whole gadget.
  void (*Invalidate)(Gadget* gadget, const UiRect* rect);
  void (*GetMinSize)(Gadget* gadget, MinSize* size);
  void (*Layout)(Gadget* gadget);
  // event->Pos is in the gadget's own coordinates.
  Gadget* (*FindPointerTarget)(Gadget* gadget, uint32_t code, const PointerEvent* event);
  // point in the parent's coordinates.
  bool (*ContainsPoint)(Gadget* gadget, Point point);
  Gadget* (*CapturePoint)(Gadget* gadget, uint32_t code, Point point);
};

static_assert(std::is_standard_layout_v<Gadget>);

inline const GadgetVmt* Gadget_Vmt(const Gadget* g) { return reinterpret_cast<const GadgetVmt*>(g->Base.Base.Vmt); }
inline Node* Gadget_Node(Gadget* g) { return &g->Base.Base; }
inline Gadget* Gadget_Parent(const Gadget* g) { return reinterpret_cast<Gadget*>(g->Base.Parent); }
inline Gadget* Gadget_FirstChild(const Gadget* g) { return reinterpret_cast<Gadget*>(g->Base.FirstChild); }
inline Gadget* Gadget_Next(const Gadget* g) { return reinterpret_cast<Gadget*>(g->Base.Next); }
// The node as a gadget, or NULL when it is none or not of class 'UIGD'.
Gadget* Gadget_From(Node* node);

inline bool Gadget_Has(const Gadget* g, uint32_t bits) { return (g->Flags & bits) == bits; }
inline bool Gadget_IsSkipped(const Gadget* g) { return (g->Flags & GADGET_SKIP) != 0; }
inline bool Gadget_IsWindow(const Gadget* g) { return (g->Flags & GADGET_WINDOW) != 0; }
inline GadgetAlign Gadget_GetAlign(const Gadget* g) {
  return static_cast<GadgetAlign>((g->Flags & GADGET_ALIGN_MASK) >> GADGET_ALIGN_SHIFT);
}
inline int32_t Gadget_Width(const Gadget* g) { return g->Right - g->Left; }
inline int32_t Gadget_Height(const Gadget* g) { return g->Bottom - g->Top; }
inline UiRect Gadget_Rect(const Gadget* g) { return {g->Left, g->Top, g->Right, g->Bottom}; }

// The bits whose meaning depends on the class, read under the class's name.
#define GADGET_CLASS_FLAG(Accessor, bit) \
  inline bool Accessor(const Gadget* g) { return (g->Flags & (bit)) != 0; }
GADGET_CLASS_FLAG(Button_IsPassThrough, BUTTON_PASS_THROUGH)
GADGET_CLASS_FLAG(Control_IsHover, CONTROL_HOVER)
GADGET_CLASS_FLAG(Button_RepeatsWhileDown, BUTTON_REPEAT_DOWN)
GADGET_CLASS_FLAG(Window_IsInactive, WINDOW_INACTIVE)
GADGET_CLASS_FLAG(Button_IsNoPush, BUTTON_NO_PUSH)
GADGET_CLASS_FLAG(Button_HasValue, BUTTON_VALUE_GIVEN)
GADGET_CLASS_FLAG(Window_IsFullScreen, WINDOW_FULL_SCREEN)
GADGET_CLASS_FLAG(Desktop_IsSmallScreen, DESKTOP_SMALL_SCREEN)
GADGET_CLASS_FLAG(Control_IsPushed, CONTROL_PUSHED)
GADGET_CLASS_FLAG(Label_IsAnimScroll, LABEL_ANIM_SCROLL)
GADGET_CLASS_FLAG(Desktop_HasVirtualKeyboard, DESKTOP_VIRTUAL_KEYBOARD)
GADGET_CLASS_FLAG(Button_IsDown, BUTTON_DOWN)
GADGET_CLASS_FLAG(Data_IsLoaded, DATA_LOADED)
GADGET_CLASS_FLAG(Desktop_HasShape, DESKTOP_SHAPE)
GADGET_CLASS_FLAG(Button_IsReverse, BUTTON_REVERSE)
GADGET_CLASS_FLAG(Data_KeepsLoaded, DATA_KEEP_LOADED)
GADGET_CLASS_FLAG(Mode_WantsSip, MODE_SIP)
GADGET_CLASS_FLAG(Button_Cycles, BUTTON_CYCLE)
GADGET_CLASS_FLAG(Bitmap_HasBorder, BITMAP_BORDER)
GADGET_CLASS_FLAG(Window_IsClosing, WINDOW_CLOSING)
GADGET_CLASS_FLAG(Button_TakesDoubleClick, BUTTON_DOUBLE_CLICK)
GADGET_CLASS_FLAG(Bitmap_IsAlphaMap, BITMAP_ALPHA_MAP)
GADGET_CLASS_FLAG(Mode_IsPublic, MODE_PUBLIC)
GADGET_CLASS_FLAG(Hotkey_IsKept, HOTKEY_KEEP)
GADGET_CLASS_FLAG(Menu_IsEnum, MENU_ENUM)
GADGET_CLASS_FLAG(Bitmap_IsHMirror, BITMAP_HMIRROR)
GADGET_CLASS_FLAG(Window_TakesAllKeys, WINDOW_ALL_KEYS)
GADGET_CLASS_FLAG(Hotkey_HasFired, HOTKEY_FIRED)
GADGET_CLASS_FLAG(Menu_IsEnumHead, MENU_ENUM_HEAD)
GADGET_CLASS_FLAG(Bitmap_IsVMirror, BITMAP_VMIRROR)
GADGET_CLASS_FLAG(Window_IsAlwaysOnTop, WINDOW_ALWAYS_ON_TOP)
GADGET_CLASS_FLAG(Menu_IsExpandable, MENU_EXPANDABLE)
GADGET_CLASS_FLAG(Hotkey_IsSystem, HOTKEY_SYSTEM)
#undef GADGET_CLASS_FLAG

// Calls through the method table.
inline ErrorCode Gadget_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  return Gadget_Vmt(g)->HandleEvent(g, code, arg, out);
}
inline ErrorCode Gadget_SetRect(Gadget* g, const UiRect& r) { return Gadget_Vmt(g)->SetRect(g, &r); }
inline ErrorCode Gadget_SetVisible(Gadget* g, bool on) { return Gadget_Vmt(g)->SetVisible(g, on); }
inline ErrorCode Gadget_SetSkip(Gadget* g, bool on) { return Gadget_Vmt(g)->SetSkip(g, on); }
inline ErrorCode Gadget_SetDisabled(Gadget* g, bool on) { return Gadget_Vmt(g)->SetDisabled(g, on); }
inline ErrorCode Gadget_SetFocus(Gadget* g) { return Gadget_Vmt(g)->SetFocus(g); }
inline void Gadget_Paint(Gadget* g, Canvas* canvas, const UiRect& clip) { Gadget_Vmt(g)->Paint(g, canvas, &clip); }
inline void Gadget_Invalidate(Gadget* g, const UiRect* rect) { Gadget_Vmt(g)->Invalidate(g, rect); }
inline void Gadget_Layout(Gadget* g) { Gadget_Vmt(g)->Layout(g); }

// The 'UIGD' operations (the default method-table entries), for overrides
// that call the inherited behaviour.
ErrorCode GadgetBase_InsertChild(TreeNode* parent, TreeNode* child, TreeNode* before);
ErrorCode GadgetBase_RemoveChild(TreeNode* parent, TreeNode* child);
ErrorCode GadgetBase_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out);
void GadgetBase_Activate(Gadget* g);
void GadgetBase_Deactivate(Gadget* g);
void GadgetBase_SetDetached(Gadget* g, bool detached);
ErrorCode GadgetBase_SetRect(Gadget* g, const UiRect* rect);
ErrorCode GadgetBase_SetDisabled(Gadget* g, bool disabled);
ErrorCode GadgetBase_SetVisible(Gadget* g, bool visible);
ErrorCode GadgetBase_SetSkip(Gadget* g, bool skip);
ErrorCode GadgetBase_SetFocus(Gadget* g);
void GadgetBase_Paint(Gadget* g, Canvas* canvas, const UiRect* clip);
void GadgetBase_Invalidate(Gadget* g, const UiRect* rect);
void GadgetBase_GetMinSize(Gadget* g, MinSize* size);
void GadgetBase_Layout(Gadget* g);
Gadget* GadgetBase_FindPointerTarget(Gadget* g, uint32_t code, const PointerEvent* event);
bool GadgetBase_ContainsPoint(Gadget* g, Point point);
Gadget* GadgetBase_CapturePoint(Gadget* g, uint32_t code, Point point);

// ---------------------------------------------------------------------------
// Tree operations.

// Creates a node of the class, inserts it under parent before the sibling
// (Gadget_CreateChild: as the first child) and names it when name is not
// empty. The parent holds it (without a parent the caller owns it). NULL
// when the class is unknown, not a gadget or its creation fails; the tree
// is then unchanged.
Gadget* Gadget_CreateChildBefore(Context* context, Gadget* parent, const char16_t* name, FourCC classId,
                                 Gadget* before);
Gadget* Gadget_CreateChild(Context* context, Gadget* parent, const char16_t* name, FourCC classId);

// Copies source (or, with childrenOnly, each of its children) class by
// class, then every param and text or expression value of each node, with
// node references into the copied subtree redirected to the copies.
// With a parent the copies are inserted before the sibling before and the
// parent holds them; created (an Array of Gadget*, may be NULL) receives
// each top-level copy. Without a parent and without created, every copy
// but the returned one is released and the caller owns the result.
// Answers the copy of the first source node, NULL on failure.
Gadget* Gadget_CloneTree(Gadget* source, Gadget* parent, Gadget* before, Array* created, bool childrenOnly);

// The nearest ancestor-or-self that is a window, or NULL.
Gadget* Gadget_GetWindow(Gadget* g);
// Walking up from the gadget reaches a window before any skipped gadget.
bool Gadget_IsLive(Gadget* g);
// Every gadget from it up to its window is visible and not skipped.
bool Gadget_IsShown(Gadget* g);
// node is root or lies below it.
bool Gadget_IsDescendant(Gadget* root, Gadget* node);
// The child on the focus chain (GADGET_FOCUSED, not skipped), or NULL.
Gadget* Gadget_FindFocusedChild(Gadget* g);
// The gadget's rectangle translated by every ancestor up to and including
// its window (screen coordinates for a window's gadgets).
UiRect Gadget_GetWindowRect(Gadget* g);
// Sets or clears bits; true when the word changed.
bool Gadget_ChangeFlags(Gadget* g, uint32_t bits, bool on);

// Skin lengths at the screen dpi of the gadget's desktop (16.16, after skin
// zoom): length * dpi / (96 << 16). Unchanged outside a window.
int32_t Gadget_ScaleX(Gadget* g, int32_t length);
int32_t Gadget_ScaleY(Gadget* g, int32_t length);

// HandleEvent on the gadget, then depth first in child-list order on every
// descendant; a skipped gadget and its subtree get nothing.
void Gadget_Broadcast(Gadget* g, uint32_t code, intptr_t arg, void* out);

// ---------------------------------------------------------------------------
// Layout.

// The gadget's edge or limit codes.
EdgeCodes Gadget_GetEdges(Gadget* g);
EdgeCodes Gadget_GetLimits(Gadget* g);
void Gadget_SetEdges(Gadget* g, const EdgeCodes& codes);
void Gadget_SetLimits(Gadget* g, const EdgeCodes& codes);
// Applies the limit codes to a rectangle (minimum width, maximum width,
// minimum height, maximum height: a maximum wins over a larger minimum).
void Gadget_ApplyLimits(Gadget* g, UiRect* rect);
// Layout request after the edges or limits of an axis changed (horizontal,
// vertical or both): climbs from the gadget as far as a gadget whose size
// cannot change and lays the window out when it gets there.
inline constexpr uint32_t AXIS_X = 1;
inline constexpr uint32_t AXIS_Y = 2;
inline constexpr uint32_t AXIS_BOTH = 3;
void Gadget_RequestLayout(Gadget* g, uint32_t axes);
// SetRect, then invalidation of the old and new areas (their union when the
// gadget slid along one axis by less than its extent).
void Gadget_Move(Gadget* g, const UiRect& rect);

// ---------------------------------------------------------------------------
// Focus, input and timers.

// The next gadget in tab order below root with all of bits, not disabled,
// visible and not skipped (children of a match are not searched). Forward
// walks document order, backward child-list order; with a start gadget only
// the matches after it count. NULL when there is none.
Gadget* Gadget_FindTabStop(Gadget* root, uint32_t bits, bool forward, Gadget* start);
// Focuses the first TabStop + Default gadget below, else the first TabStop
// one. False when there is none.
bool Gadget_FocusDefault(Gadget* g);
// Focuses the nearest TabStop or Focusable gadget from g upward, stopping at
// the focus chain or the window.
bool Gadget_FocusNearest(Gadget* g);
// Focuses the gadget named by Attached and, unless quiet, sends it
// UIEV_ATTACHED_PUSH. False when there is none or it is disabled.
bool Gadget_ActivateAttached(Gadget* g, bool quiet);
// Offers a pointer event (in g's coordinates) to the ancestors in turn until
// one handles it or a window is reached.
ErrorCode Gadget_BubblePointer(Gadget* g, uint32_t code, const PointerEvent* event);
// Makes the gadget its window's pointer capture.
void Gadget_CapturePointer(Gadget* g);

// The timer child keyed by callback ('UITM', created when missing); NULL
// while the timer class is not registered.
using GadgetTimerFn = void (*)(Gadget* owner, GadgetTimer* timer);
GadgetTimer* Gadget_GetTimer(Gadget* g, GadgetTimerFn callback);
// The tick-list child keyed by (callback, data) ('UIIL', created when
// missing), given the period and started; NULL while the class is not
// registered.
using TickFn = int (*)(void* data);
TickEntry* Gadget_GetTicker(Gadget* g, TickFn callback, void* data, Tick period);

// ---------------------------------------------------------------------------
// Drawing helpers for subclasses. rect is relative to area and clipped to it;
// when it is not empty the canvas origin moves by the area's offset for one
// canvas operation.
ErrorCode Gadget_AreaLockPixels(Canvas* canvas, const UiRect& area, UiRect rect, CanvasSurface* out);
void Gadget_AreaFillRect(Canvas* canvas, const UiRect& area, UiRect rect);
void Gadget_AreaDrawText(Canvas* canvas, const UiRect& area, UiRect rect, const char16_t* text, Point position);
// SetRect on the gadget with the clipped rectangle, then its Paint.
void Gadget_AreaPaint(Canvas* canvas, const UiRect& area, UiRect rect, Gadget* g);

// A param getter answering a choice list (for id | PARAM_ENUM_LIST).
ErrorCode Gadget_GetEnumList(Node* node, uint32_t id, void* out, size_t size);

// The class block of 'UIGD'.
extern const MetaEntry g_GadgetClass[];
