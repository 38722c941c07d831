// Dialogs with pending values, the tab key group, the input dialog and the
// URL dialog.
#include "app/window/dialog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/graph/format_manager.h"
#include "engine/player/player.h"
#include "framework/text/wcs.h"
#include "framework/object/class.h"
#include "ui/controls/drawables.h"
#include "ui/menu/hotkey.h"
#include "ui/controls/split.h"

namespace {

Gadget* AsGadget(Dialog* d) { return Window_Gadget(Dialog_Window(d)); }
Dialog* AsDialog(Gadget* g) { return reinterpret_cast<Dialog*>(g); }
Node* ValueNode(DialogValue* v) { return &v->Base; }

// Returns a copy of the list, so that callers can drop or add values while they loop.
std::vector<DialogValue*> Values(Dialog* d) {
  const auto* begin = Array_Data<DialogValue*>(&d->Values);
  return {begin, begin + Array_Count<DialogValue*>(&d->Values)};
}

bool HasControl(DialogValue* v, Control* c) {
  Control* const* list = Array_Data<Control*>(&v->Controls);
  return std::find(list, list + Array_Count<Control*>(&v->Controls), c) != list + Array_Count<Control*>(&v->Controls);
}

// The array works in bytes, hence the multiplied index. Removing the first match is enough, since
// Dialog_BindControl lists a control once per value.
void RemoveControl(DialogValue* v, Control* c) {
  Control* const* list = Array_Data<Control*>(&v->Controls);
  const size_t count = Array_Count<Control*>(&v->Controls);
  for (size_t i = 0; i < count; ++i)
    if (list[i] == c) {
      Array_Remove(&v->Controls, i * sizeof(Control*), sizeof(Control*));
      return;
    }
}

// Takes the value out of the dialog's list and releases it.
void DropValue(Dialog* d, DialogValue* v) {
  DialogValue* const* list = Array_Data<DialogValue*>(&d->Values);
  const size_t count = Array_Count<DialogValue*>(&d->Values);
  for (size_t i = 0; i < count; ++i)
    if (list[i] == v) {
      // The entry leaves the list before the release, so the list doesn't hold a released value. A
      // value no longer listed is not released again.
      Array_Remove(&d->Values, i * sizeof(DialogValue*), sizeof(DialogValue*));
      Node_Release(ValueNode(v));
      return;
    }
}

// Every value goes: its controls are bound to their targets again (a
// control left pointing at a released value would lose its target), then
// the value is released.
void DropAllValues(Dialog* d) {
  for (DialogValue* v : Values(d)) {
    // Copied because the list is emptied before the controls are redirected; with it empty,
    // Dialog_UnbindControl finds no control on this value should a redirect lead there.
    const std::vector<Control*> controls(Array_Data<Control*>(&v->Controls),
                                         Array_Data<Control*>(&v->Controls) + Array_Count<Control*>(&v->Controls));
    Array_Clear(&v->Controls);
    // Edits not yet applied are given up here and never reach the target.
    v->Modified = 0;
    for (Control* c : controls) Control_Redirect(c, ParamRef{v->Target, v->Id});
  }
  // The list is read afresh after the redirects and freed before the releases, so nothing run by a
  // release can find these values in it.
  const std::vector<DialogValue*> values = Values(d);
  Array_Free(&d->Values);
  for (DialogValue* v : values) Node_Release(ValueNode(v));
}

// --- DialogValue ------------------------------------------------------------------

int OnTargetDeleted(void* data) {
  auto* v = static_cast<DialogValue*>(data);
  // The value outlives its target: controls can still read and write it, but limits and choices
  // are no longer answered and Dialog_ApplyChanges skips the write.
  v->Target = nullptr;
  return 0;
}

void ValueDelete(DialogValue* v) {
  // Without this the target would later call OnTargetDeleted with a released value. Once the
  // target is gone, Target is null and there is nothing to remove.
  if (v->Target) Node_RemoveListener(v->Target, PARAM_DELETED, OnTargetDeleted, v);
  Array_Free(&v->Controls);
}

// The type is the target's (always notifying, so that every control on the
// value follows an edit of any of them); limits, choices and texts are the
// target's.
int ValueMeta(DialogValue* v, uint32_t, uint32_t kind, uintptr_t* out) {
  // Answered from the copy taken when the value was made, so the type is known even after the
  // target has been deleted.
  if (kind == META_TYPE) {
    *out = v->Type | TFLAG_NOTIFIES;
    return 1;
  }
  switch (kind) {
    case META_MIN: case META_MAX: case META_KEYWORDS: case META_ENUM: case META_ENUM_VALUES:
    case META_ENUM_VALUES_SIZE: case META_STRING_SIZE: case META_CLASS_FILTER:
      // 0 means "not answered here", 1 that out has been filled in.
      if (!v->Target) return 0;
      *out = Node_Meta(v->Target, v->Id, kind);
      return 1;
    default:
      return 0;
  }
}

ErrorCode GetValue(DialogValue* v, uint32_t, void* out, size_t size) {
  if (!out || size > sizeof(v->Value)) return ERR_INVALID_PARAM;
  std::memcpy(out, v->Value, size);
  return ERR_NONE;
}

ErrorCode SetValue(DialogValue* v, uint32_t, const void* data, size_t size) {
  if (size > sizeof(v->Value)) return ERR_INVALID_PARAM;
  // The whole buffer is cleared, so a shorter value leaves no tail of the one before it. Null data
  // therefore stores zeros, which read as 0 or an empty string.
  std::memset(v->Value, 0, sizeof(v->Value));
  if (data && size) std::memcpy(v->Value, data, size);
  v->Modified = 1;
  // Tells the listeners after the new contents are in place, so a control reading back at once
  // gets them.
  Node_Notify(ValueNode(v), DIALOG_VALUE_PARAM_VALUE);
  return ERR_NONE;
}

// The list of choices is not held back like the value itself: reads and writes of it go straight
// to the target.
ErrorCode GetChoices(DialogValue* v, uint32_t, void* out, size_t size) {
  if (!v->Target) return ERR_NOT_SUPPORTED;
  return Node_Get(v->Target, v->Id | PARAM_ENUM_LIST, out, size);
}

ErrorCode SetChoices(DialogValue* v, uint32_t, const void* data, size_t size) {
  if (!v->Target) return ERR_NOT_SUPPORTED;
  return Node_Set(v->Target, v->Id | PARAM_ENUM_LIST, data, size);
}

// --- binding --------------------------------------------------------------------------

void BindHook(Control* c) {
  if (Dialog* d = Gadget_GetDialog(&c->Base)) Dialog_BindControl(d, c);
}

void UnbindHook(Control* c) {
  // The value is found through the control's own target, not through the window around it, so
  // unbinding does not depend on where the control sits at that moment.
  Node* target = c->Action.Node_;
  if (target && Node_IsA(target, CLASS_DIALOG_VALUE))
    Dialog_UnbindControl(reinterpret_cast<DialogValue*>(target)->Owner, c);
}

const ControlBindOps kBindOps = {BindHook, UnbindHook};

// --- Dialog -----------------------------------------------------------------------------

const WindowBaseVmt* InheritedWindow(Dialog* d) {
  return reinterpret_cast<const WindowBaseVmt*>(Node_GetInheritedVmt(Dialog_Node(d), CLASS_DIALOG));
}

ErrorCode DialogCreate(Dialog* d) {
  AsGadget(d)->Flags |= MODE_SIP;
  // Each dialog installs the same constant table, so repeated calls change nothing.
  Control_SetBindOps(&kBindOps);
  return ERR_NONE;
}

void DialogDelete(Dialog* d) { DropAllValues(d); }

ErrorCode DialogSetSkip(Gadget* g, bool skip) {
  Dialog* d = AsDialog(g);
  // Keeps the dialog's memory valid for DropAllValues, even if the inherited handling lets go of
  // the dialog.
  NodeHold keep(Dialog_Node(d));
  const ErrorCode err = InheritedWindow(d)->Base.SetSkip(g, skip);
  // Skipping a dialog discards its pending values, so whoever wants them written must apply them
  // first.
  if (skip) DropAllValues(d);
  return err;
}

// Goes through the method table, so a derived dialog with its own ApplyChanges is honoured by OK
// as well.
ErrorCode DialogApply(Dialog* d) { return reinterpret_cast<const DialogVmt*>(Dialog_Node(d)->Vmt)->ApplyChanges(d); }

// OK applies the changes; the window's own OK handling (the next handler
// of the event) then closes the dialog.
ErrorCode DialogOK(Dialog* d) {
  (void)DialogApply(d);
  // An error from a target is not passed on: OK reports success even if some value was refused.
  return ERR_NONE;
}

bool IsKeyEvent(uint32_t code) { return code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY; }

// Keys are tried in order: arrows between tab stops, then Escape and Enter, then the window's own
// handling. An arrow that Dialog_TabKey declines goes on down this chain.
ErrorCode DialogHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  Dialog* d = AsDialog(g);
  if (IsKeyEvent(code) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    if (Dialog_TabKey(g, code, e)) return ERR_NONE;
    for (const auto& [key, event] : {std::pair{KEY_ESCAPE, WINDOW_PARAM_CANCEL}, std::pair{KEY_ENTER, WINDOW_PARAM_OK}}) {
      if (!Hotkey_Match(e, key, false)) continue;
      // The release of the key is swallowed without sending anything, otherwise one press would
      // cancel or confirm twice.
      if (code != UIEV_KEY_UP) (void)Node_SendEvent(Dialog_Node(d), event);
      return ERR_NONE;
    }
  }
  return InheritedWindow(d)->Base.HandleEvent(g, code, arg, out);
}

ErrorCode GetDirect(Dialog* d, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t v = (Dialog_Window(d)->Style & WINDOW_STYLE_DIRECT) ? 1 : 0;
  std::memcpy(out, &v, sizeof(v));
  return ERR_NONE;
}

// The style is read when a control is bound (Dialog_BindControl). Switching it on later does not
// move controls already on a value back to their targets.
ErrorCode SetDirect(Dialog* d, uint32_t, const void* data, size_t size) {
  int32_t v = 0;
  if (!data || size != sizeof(v)) return ERR_INVALID_PARAM;
  std::memcpy(&v, data, sizeof(v));
  if (v) Dialog_Window(d)->Style |= WINDOW_STYLE_DIRECT;
  else Dialog_Window(d)->Style &= ~WINDOW_STYLE_DIRECT;
  return ERR_NONE;
}

// --- tab key group ----------------------------------------------------------------------

ErrorCode TabKeyHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  // Same arrow handling as the dialog's, but the search for tab stops covers just this group's
  // gadgets.
  if (IsKeyEvent(code) && arg && Dialog_TabKey(g, code, reinterpret_cast<const KeyEvent*>(arg))) return ERR_NONE;
  return GadgetBase_HandleEvent(g, code, arg, out);
}

// --- input dialog -----------------------------------------------------------------------

InputDialog* AsInput(Gadget* g) { return reinterpret_cast<InputDialog*>(g); }

Node* Descendant(Gadget* g, const char16_t* name) {
  // The class filter makes sure that a match is a gadget. Null is a normal answer: InputActivate
  // leaves out whichever part the dialog doesn't have.
  TreeNode* t = Tree_FindChild(&g->Base, name, FOURCC("UIGD"), true);
  return t ? &t->Base : nullptr;
}

void Fire(const ParamRef& target) {
  // The target is triggered with null data and size 0, so it has to be one that accepts a write
  // without a value. An unset target does nothing.
  if (target.Node_) (void)Node_Set(target.Node_, target.Id, nullptr, 0);
}

void InputActivate(Gadget* g) {
  InputDialog* d = AsInput(g);
  InheritedWindow(&d->Base)->Base.Activate(g);
  if (Node* query = Descendant(g, INPUT_DIALOG_QUERY_NAME)) {
    // A label and a text gadget keep their text under different ids, so either can show the query.
    const uint32_t id = Node_IsA(query, CLASS_LABEL) ? LABEL_PARAM_TEXT : TEXT_PARAM_TEXT;
    (void)Node_Set(query, id, d->Query, (Wcs_Len(d->Query) + 1) * sizeof(char16_t));
  }
  if (Node* result = Descendant(g, INPUT_DIALOG_RESULT_NAME)) {
    (void)Gadget_SetSkip(Gadget_From(result), d->NoQuery != 0);
    // Points the result field at the caller's parameter. With no Input set, the field keeps the
    // action it had.
    if (d->Input.Node_) (void)Node_Set(result, CONTROL_PARAM_ACTION, &d->Input, sizeof(d->Input));
  }
}

// OK and Cancel replace the event handlers of the dialog and window (a
// setter of the id stands for the whole chain of its events): the changes
// are applied before the OK target fires, then the window closes.
ErrorCode InputOK(InputDialog* d, uint32_t, const void*, size_t) {
  // Firing the target may run code that releases the dialog, which is still needed afterwards for
  // closing the window.
  NodeHold keep(Dialog_Node(&d->Base));
  (void)DialogApply(&d->Base);
  Fire(d->OkTarget);
  return Win_OnOK(Dialog_Window(&d->Base));
}

// Nothing is applied on this way out: only the cancel target fires before the window closes.
ErrorCode InputCancel(InputDialog* d, uint32_t, const void*, size_t) {
  NodeHold keep(Dialog_Node(&d->Base));
  Fire(d->CancelTarget);
  return Win_OnCancel(Dialog_Window(&d->Base));
}

// --- URL dialog ---------------------------------------------------------------------------

// The field of the dialog reads the URL back (a control whose target
// cannot be read is disabled): it shows the last URL opened.
ErrorCode GetUrl(UrlDialog* d, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // size is in bytes and the copy's limit in characters, so it is divided; the check above
  // guarantees room for at least one.
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), d->Url);
  return ERR_NONE;
}

// Writing the URL is what opens it. The player is looked up first, so without one the stored URL
// stays as it was.
ErrorCode SetUrl(UrlDialog* d, uint32_t, const void* data, size_t size) {
  Node* player = Node_FindSingleton(Dialog_Node(&d->Base), PLAYER_CLASS);
  if (!player) return ERR_NOT_SUPPORTED;
  const auto* text = static_cast<const char16_t*>(data);
  // Null text counts as length 0 and is treated as an empty field. The scan below stops at this
  // limit, so the data need not end in a zero.
  const size_t count = text ? size / sizeof(char16_t) : 0;
  size_t n = 0;
  while (n < count && text[n]) ++n;
  // A text of exactly the buffer's length is refused too, since its closing zero would not fit.
  if (n >= CountOf(d->Url)) return ERR_INVALID_DATA;  // never opened cut short
  std::copy(text, text + n, d->Url);
  d->Url[n] = 0;
  // Opening the URL and closing the window may both let go of the dialog, whose Url and window are
  // still in use.
  NodeHold keep(Dialog_Node(&d->Base));
  // An empty field opens nothing; either way the dialog's work is done and
  // it closes as on OK (Enter in the field as the OK button).
  const ErrorCode e =
      n ? Node_Set(player, d->IsPodcast ? PLAYER_OPEN_POD : PLAYER_OPEN, d->Url, (n + 1) * sizeof(char16_t)) : ERR_NONE;
  // If the player refuses, the dialog stays open with the text kept in Url, so that it can be
  // corrected.
  if (e == ERR_NONE) (void)Win_OnOK(Dialog_Window(&d->Base));
  return e;
}

}  // namespace

Dialog* Dialog_From(Node* node) {
  return node && Node_IsA(node, CLASS_DIALOG) ? reinterpret_cast<Dialog*>(node) : nullptr;
}

Dialog* Gadget_GetDialog(Gadget* g) {
  Gadget* w = g ? Gadget_GetWindow(g) : nullptr;
  return w ? Dialog_From(Gadget_Node(w)) : nullptr;
}

// Puts a pending value between a control and its target: finds or creates the value for this
// target and id, adds the control to it and redirects the control there. On each early return the
// control stays bound straight to its target and writes at once.
void Dialog_BindControl(Dialog* d, Control* c) {
  Node* target = c->Action.Node_;
  const uint32_t id = c->Action.Id;
  if (!target || (Dialog_Window(d)->Style & WINDOW_STYLE_DIRECT)) return;
  // An event is an action with nothing to hold back, and a control already on a value must not get
  // a second value stacked on the first.
  if (Type_Code(c->TargetType) == TYPE_EVENT || Node_IsA(target, CLASS_DIALOG_VALUE)) return;
  // Targets inside the dialog itself, such as one gadget steering another, have to react at once
  // instead of waiting for OK.
  if (Gadget* tg = Gadget_From(target); tg && (tg == AsGadget(d) || Gadget_IsDescendant(AsGadget(d), tg))) return;
  DialogValue* value = nullptr;
  // Controls with the same target and id share one value; this is how an edit in one shows in the
  // others.
  for (DialogValue* v : Values(d))
    if (v->Target == target && v->Id == id) value = v;
  if (!value) {
    const size_t size = Node_ParamSize(target, id, c->TargetType);
    if (size == 0 || size > sizeof(value->Value)) return;  // too large to hold: written at once
    Node* made = Node_Create(Dialog_Node(d), CLASS_DIALOG_VALUE);
    if (!made) return;
    value = reinterpret_cast<DialogValue*>(made);
    // If the list can't grow, the new value is released and the control left as it was.
    if (!Array_Append(&d->Values, &value, sizeof(value), 0)) {
      Node_Release(made);
      return;
    }
    value->Type = c->TargetType;
    value->Target = target;
    value->Id = id;
    value->Size = static_cast<uint32_t>(size);
    value->Owner = d;
    Node_AddListener(target, PARAM_DELETED, OnTargetDeleted, value);
    // Aligned because the raw bytes may hold a pointer or a 64-bit number. Zeroed so that a failed
    // read of the target gives a defined starting value.
    alignas(8) uint8_t current[sizeof(value->Value)] = {};
    (void)Node_Get(target, id, current, size);
    (void)Node_Set(made, DIALOG_VALUE_PARAM_VALUE, current, size);
  }
  // A control is redirected only once the value lists it; otherwise DropAllValues would miss it
  // and leave it pointing at a released value.
  if (!HasControl(value, c) && !Array_Append(&value->Controls, &c, sizeof(c), 0)) return;
  Control_Redirect(c, ParamRef{ValueNode(value), DIALOG_VALUE_PARAM_VALUE});
}

void Dialog_UnbindControl(Dialog* d, Control* c) {
  for (DialogValue* v : Values(d)) {
    if (!HasControl(v, c)) continue;
    RemoveControl(v, c);
    // The control works on the real target again, while an edit it made stays behind in the value.
    Control_Redirect(c, ParamRef{v->Target, v->Id});
    // A modified value is kept even without controls, so that closing a settings page doesn't lose
    // its edits; Dialog_ApplyChanges writes it and then drops it.
    if (Array_Size(&v->Controls) == 0 && !v->Modified) DropValue(d, v);
  }
}

// For each value, the controls first commit what they still hold, then the value is written to its
// target. Values still in use by a control stay for further edits.
ErrorCode Dialog_ApplyChanges(Dialog* d) {
  NodeHold keep(Dialog_Node(d));
  ErrorCode result = ERR_NONE;
  for (DialogValue* v : Values(d)) {
    // A commit or the write may unbind the last control and drop the value in the middle of this
    // pass.
    NodeHold keepValue(ValueNode(v));
    const std::vector<Control*> controls(Array_Data<Control*>(&v->Controls),
                                         Array_Data<Control*>(&v->Controls) + Array_Count<Control*>(&v->Controls));
    // The loop runs over a copy, and membership is checked again each time because an earlier
    // commit may have unbound a later control.
    for (Control* c : controls)
      if (HasControl(v, c)) (void)Control_Vmt(c)->Commit(c);
    if (v->Modified) {
      // Cleared before the write, so an edit caused by the write itself marks the value again and
      // isn't lost.
      v->Modified = 0;
      if (v->Target) {
        alignas(8) uint8_t value[sizeof(v->Value)] = {};
        (void)Node_Get(ValueNode(v), DIALOG_VALUE_PARAM_VALUE, value, v->Size);
        const ErrorCode e = Node_Set(v->Target, v->Id, value, v->Size);
        // The first error is the one reported; the remaining values are still written.
        if (result == ERR_NONE) result = e;
      }
    }
    if (Array_Size(&v->Controls) == 0) DropValue(d, v);
  }
  return result;
}

// Right and Down go forward, Left and Up back. True means that the key is used up; false lets the
// caller handle it further.
bool Dialog_TabKey(Gadget* group, uint32_t code, const KeyEvent* e) {
  const bool forward = Hotkey_Match(e, KEY_RIGHT, true) || Hotkey_Match(e, KEY_DOWN, true);
  const bool back = !forward && (Hotkey_Match(e, KEY_LEFT, true) || Hotkey_Match(e, KEY_UP, true));
  if (!forward && !back) return false;
  WindowBase* w = Window_From(Gadget_IsWindow(group) ? group : Gadget_GetWindow(group));
  if (!w) return false;
  // The release moves nothing. It is used up if the group has any tab stop in that direction,
  // looked for without regard to the focus.
  if (code == UIEV_KEY_UP) return Gadget_FindTabStop(group, GADGET_TABSTOP, forward, nullptr) != nullptr;
  Gadget* focus = Gadget_GetFocused(w);
  // Without a further stop in the group past the focus the key is declined, so an arrow on the
  // last stop does not carry the focus out of the group.
  if (!focus || !Gadget_FindTabStop(group, GADGET_TABSTOP, forward, focus)) return false;
  (void)Node_SendEvent(Window_Node(w), forward ? WINDOW_PARAM_TAB_NEXT : WINDOW_PARAM_TAB_PREV);
  return true;
}

// Each block from MetaClass to MetaEnd describes one class, and MetaEnd names its parent. The ends
// followed by another block pass true and the last one does not, so a class added at the end needs
// both changed.
const MetaEntry g_DialogClasses[] = {
    MetaClass(CLASS_DIALOG),
    MetaSize<Dialog>(),
    MetaVmtSize<DialogVmt>(),
    MetaText(CTEXT_NAME, u"dialog"),
    MetaCreate<DialogCreate>(),
    MetaDelete<DialogDelete>(),
    MetaName(DIALOG_PARAM_DIRECT, u"Direct"),
    MetaType(DIALOG_PARAM_DIRECT, TYPE_BOOL),
    MetaGet<GetDirect>(DIALOG_PARAM_DIRECT),
    MetaSet<SetDirect>(DIALOG_PARAM_DIRECT),
    MetaEvent<DialogOK>(WINDOW_PARAM_OK),
    META_METHOD(GadgetVmt, HandleEvent, DialogHandleEvent),
    META_METHOD(GadgetVmt, SetSkip, DialogSetSkip),
    META_METHOD(DialogVmt, ApplyChanges, Dialog_ApplyChanges),
    MetaEnd(CLASS_WINDOW, true),

    MetaClass(CLASS_DIALOG_VALUE),
    MetaSize<DialogValue>(),
    MetaDelete<ValueDelete>(),
    MetaName(DIALOG_VALUE_PARAM_VALUE, u"Value"),
    MetaDynamic<ValueMeta>(DIALOG_VALUE_PARAM_VALUE),
    MetaType(DIALOG_VALUE_PARAM_VALUE, TYPE_INT | TFLAG_NOTIFIES),
    MetaGet<GetValue>(DIALOG_VALUE_PARAM_VALUE),
    MetaSet<SetValue>(DIALOG_VALUE_PARAM_VALUE),
    MetaGet<GetChoices>(DIALOG_VALUE_PARAM_VALUE | PARAM_ENUM_LIST),
    MetaSet<SetChoices>(DIALOG_VALUE_PARAM_VALUE | PARAM_ENUM_LIST),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(CLASS_TAB_KEY),
    MetaSize<TabKey>(),
    MetaText(CTEXT_NAME, u"tabkey"),
    META_METHOD(GadgetVmt, HandleEvent, TabKeyHandleEvent),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_INPUT_DIALOG),
    MetaSize<InputDialog>(),
    MetaText(CTEXT_NAME, u"inputdialog"),
    MetaName(INPUT_DIALOG_PARAM_INPUT, u"Input"),
    MetaType(INPUT_DIALOG_PARAM_INPUT, TYPE_PARAM_REF),
    META_STORE(INPUT_DIALOG_PARAM_INPUT, TYPE_PARAM_REF, InputDialog, Input),
    MetaName(INPUT_DIALOG_PARAM_QUERY, u"Query"),
    MetaType(INPUT_DIALOG_PARAM_QUERY, TYPE_STRING),
    META_STORE_STRING(INPUT_DIALOG_PARAM_QUERY, InputDialog, Query),
    MetaName(INPUT_DIALOG_PARAM_NO_QUERY, u"NoQuery"),
    MetaType(INPUT_DIALOG_PARAM_NO_QUERY, TYPE_BOOL),
    META_STORE(INPUT_DIALOG_PARAM_NO_QUERY, TYPE_BOOL, InputDialog, NoQuery),
    MetaName(INPUT_DIALOG_PARAM_NO_CANCEL, u"NoCancel"),
    MetaType(INPUT_DIALOG_PARAM_NO_CANCEL, TYPE_BOOL),
    META_STORE(INPUT_DIALOG_PARAM_NO_CANCEL, TYPE_BOOL, InputDialog, NoCancel),
    MetaType(INPUT_DIALOG_PARAM_OK_TARGET, TYPE_PARAM_REF),
    META_STORE(INPUT_DIALOG_PARAM_OK_TARGET, TYPE_PARAM_REF, InputDialog, OkTarget),
    MetaType(INPUT_DIALOG_PARAM_CANCEL_TARGET, TYPE_PARAM_REF),
    META_STORE(INPUT_DIALOG_PARAM_CANCEL_TARGET, TYPE_PARAM_REF, InputDialog, CancelTarget),
    MetaSet<InputOK>(WINDOW_PARAM_OK),
    MetaSet<InputCancel>(WINDOW_PARAM_CANCEL),
    META_METHOD(GadgetVmt, Activate, InputActivate),
    MetaEnd(CLASS_DIALOG, true),

    MetaClass(CLASS_URL_DIALOG),
    MetaSize<UrlDialog>(),
    MetaText(CTEXT_NAME, u"urldialog"),
    MetaName(URL_DIALOG_PARAM_URL, u"URL"),
    MetaType(URL_DIALOG_PARAM_URL, TYPE_STRING),
    MetaGet<GetUrl>(URL_DIALOG_PARAM_URL),
    MetaSet<SetUrl>(URL_DIALOG_PARAM_URL),
    MetaName(URL_DIALOG_PARAM_IS_PODCAST, u"IsPodcast"),
    MetaType(URL_DIALOG_PARAM_IS_PODCAST, TYPE_BOOL),
    META_STORE(URL_DIALOG_PARAM_IS_PODCAST, TYPE_BOOL, UrlDialog, IsPodcast),
    MetaEnd(CLASS_DIALOG),
};
