// Dialogs and the file dialog over the native window:
//
// - a Dialog ('UIDG', element "dialog", below the Window 'UIW_') holds the
//   values its controls edit as pending values ('UIDV', DialogValue) until
//   OK writes them to their targets; with Direct its controls write at
//   once. Its keys: the arrow keys move between tab stops, Escape cancels,
//   Enter confirms;
// - the tab key group ('UITK', element "tabkey") gives any part of a skin
//   the dialog's arrow-key movement between tab stops;
// - the input dialog ('UIID', element "inputdialog"): a query text and one
//   edit field, with targets fired on OK and on Cancel;
// - the URL dialog ('UIUR', element "urldialog"): opens a URL in the player.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/native_ui.h"
#include "ui/control.h"

inline constexpr FourCC CLASS_DIALOG = FOURCC("UIDG");
inline constexpr FourCC CLASS_DIALOG_VALUE = FOURCC("UIDV");
inline constexpr FourCC CLASS_TAB_KEY = FOURCC("UITK");
inline constexpr FourCC CLASS_INPUT_DIALOG = FOURCC("UIID");
inline constexpr FourCC CLASS_URL_DIALOG = FOURCC("UIUR");

// Params of 'UIDG'.
inline constexpr uint32_t DIALOG_PARAM_DIRECT = 0x301;
// Direct's bit in the window's style word.
inline constexpr uint32_t WINDOW_STYLE_DIRECT = 0x200;

// Param of 'UIDV': the pending value, of the target param's type.
inline constexpr uint32_t DIALOG_VALUE_PARAM_VALUE = 0x100;

// Params of 'UIID' (0x302 to 0x308 as the enum box sets them, enum_box.h).
inline constexpr uint32_t INPUT_DIALOG_PARAM_INPUT = 0x302;       // ParamRef: where the typed text goes
inline constexpr uint32_t INPUT_DIALOG_PARAM_QUERY = 0x303;       // string shown above the field
inline constexpr uint32_t INPUT_DIALOG_PARAM_NO_QUERY = 0x306;    // bool: the field is hidden
inline constexpr uint32_t INPUT_DIALOG_PARAM_OK_TARGET = 0x307;   // ParamRef fired on OK
inline constexpr uint32_t INPUT_DIALOG_PARAM_CANCEL_TARGET = 0x308;
inline constexpr uint32_t INPUT_DIALOG_PARAM_NO_CANCEL = 0x309;   // bool
// The descendants the input dialog fills.
inline constexpr char16_t INPUT_DIALOG_QUERY_NAME[] = u"InputQuery";
inline constexpr char16_t INPUT_DIALOG_RESULT_NAME[] = u"InputResult";

// Params of 'UIUR'.
inline constexpr uint32_t URL_DIALOG_PARAM_URL = 0x310;         // string, set only
inline constexpr uint32_t URL_DIALOG_PARAM_IS_PODCAST = 0x311;  // bool

struct Dialog {
  NativeWindow Base;
  Array Values;  // DialogValue*, in creation order; each holds a reference
};

// Method table of 'UIDG', after the window's slots.
struct DialogVmt {
  WindowBaseVmt Base;
  ErrorCode (*ApplyChanges)(Dialog* dialog);
};

// A pending value: the target's value as the dialog's controls edit it.
struct DialogValue {
  Node Base;
  uint32_t Type;     // the target param's type word
  Node* Target;      // watched: a deleted target leaves the value without one
  uint32_t Id;
  uint32_t Size;     // bytes of a value of the type
  Dialog* Owner;     // the dialog that holds it
  int32_t Modified;
  Array Controls;    // Control*, not held
  alignas(8) uint8_t Value[BUTTON_VALUE_BYTES];
};

struct TabKey {
  Gadget Base;
};

struct InputDialog {
  Dialog Base;
  ParamRef Input;
  ParamRef OkTarget;
  ParamRef CancelTarget;
  int32_t NoQuery;
  int32_t NoCancel;
  char16_t Query[MAXPATH];
};

struct UrlDialog {
  Dialog Base;
  int32_t IsPodcast;
};

// What the file dialog calls when it closes with OK: (owner, the chosen
// path, the results: FileDialog_Result records one after the other).
static_assert(std::is_standard_layout_v<Dialog> && std::is_standard_layout_v<DialogValue> &&
              std::is_standard_layout_v<InputDialog> && std::is_standard_layout_v<UrlDialog>);

inline Node* Dialog_Node(Dialog* d) { return Window_Node(&d->Base.Base); }
inline WindowBase* Dialog_Window(Dialog* d) { return &d->Base.Base; }

// The gadget's window when that window is a dialog, else NULL.
Dialog* Gadget_GetDialog(Gadget* gadget);
Dialog* Dialog_From(Node* node);

// A control of the dialog binds its Action: a target outside the dialog
// (not an event) is redirected to the dialog's pending value for it, made
// on first use from the target's current value. Nothing in a Direct dialog.
void Dialog_BindControl(Dialog* dialog, Control* control);
// The control goes back to its target; a value left without controls and
// not modified is dropped.
void Dialog_UnbindControl(Dialog* dialog, Control* control);
// OK's first step: every bound control commits its edit, then each
// modified value is written to its target with the target's own Set.
// Every value counts as modified from the moment it is made, so OK writes
// all of them, edited or not: a target changed elsewhere while the dialog
// was open is set back to what the dialog showed. This is intended.
ErrorCode Dialog_ApplyChanges(Dialog* dialog);
// The arrow keys of a dialog or tab key group: Right or Down (Hold
// ignored) moves to the next tab stop when one follows the focus inside
// group, Left or Up to the previous one; key ups of these are swallowed.
// True when the key was taken.
bool Dialog_TabKey(Gadget* group, uint32_t code, const KeyEvent* event);

// The class block: 'UIDG', 'UIDV', 'UITK', 'UIID', 'UIUR'.
extern const MetaEntry g_DialogClasses[];
