// The enum box and the enum list.
#include "ui/controls/enum_box.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/tree.h"
#include "framework/text/wcs.h"
#include "ui/gadget/desktop.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"

using gadget_detail::GadgetHold;

namespace {

// Group under which the two dialog texts below are looked up.
inline constexpr FourCC kLangGroup = FOURCC("UI__");
inline constexpr int32_t kTextNewKeyword = 0x142;    // "New Keyword"
inline constexpr int32_t kTextEnterKeyword = 0x143;  // "Enter a new keyword value"
// Bytes of a value compared when the enum list finds the current choice.
inline constexpr size_t kCompareBytes = 1024;

// NULL when the control's Action names no node; callers test this before they use the target.
Node* Target(Control* c) { return c->Action.Node_; }

// The choice list of the control's target, freed on scope exit.
class Choices {
 public:
  // Asks the target for its choices through its param id combined with PARAM_ENUM_LIST. Without a
  // target, or when the query fails, ElementSize is 0 and the list counts as empty.
  explicit Choices(Control* c) {
    Array_InitOn(&list_.Texts, nullptr);
    Array_InitOn(&list_.Values, nullptr);
    if (Target(c) &&
        Node_Get(Target(c), c->Action.Id | PARAM_ENUM_LIST, &list_, sizeof(list_)) != ERR_NONE)
      list_.ElementSize = 0;
  }
  ~Choices() { EnumList_Free(&list_); }
  Choices(const Choices&) = delete;
  Choices& operator=(const Choices&) = delete;

  // Values are packed without gaps: 12 bytes with an ElementSize of 4 are 3 choices. An
  // ElementSize of 0 means no list, and testing it also avoids a division by zero.
  size_t Count() const { return list_.ElementSize ? Array_Size(&list_.Values) / list_.ElementSize : 0; }
  // Points into the list, so it is valid only as long as this object, and i must be below Count().
  const uint8_t* Value(size_t i) const { return Array_Data<uint8_t>(&list_.Values) + i * list_.ElementSize; }
  // NULL when the list holds fewer texts than values, so callers check it.
  const char16_t* Text(size_t i) const { return EnumTexts_At(&list_.Texts, i); }
  EnumList& List() { return list_; }

 private:
  EnumList list_{};
};

// Returns 0 for a missing target and also for a value larger than BUTTON_VALUE_BYTES, the size of
// the callers' stack buffers. Callers take 0 as a reason not to read or write the value.
size_t ValueSize(Control* c) {
  if (!Target(c)) return 0;
  const size_t size = Node_ParamSize(Target(c), c->Action.Id, c->TargetType);
  return size <= BUTTON_VALUE_BYTES ? size : 0;
}

ErrorCode SetTarget(Control* c, const void* value, size_t size) {
  const ErrorCode err = Node_Set(Target(c), c->Action.Id, value, size);
  // A target that notifies syncs the control through its listener after a successful set. In the
  // other cases nobody would: a silent target, or a failed set after which the control must go
  // back to showing the value the target really has.
  if (Target(c) && (!(c->TargetType & TFLAG_NOTIFIES) || err != ERR_NONE)) Control_SyncFromTarget(c);
  return err;
}

// --- enum box ----------------------------------------------------------------------------

EnumBox* AsBox(Control* c) { return reinterpret_cast<EnumBox*>(c); }

ErrorCode StepNext(EnumBox* b) {
  EnumBox_Step(b, 1, nullptr, 0);
  return ERR_NONE;
}
ErrorCode StepPrev(EnumBox* b) {
  EnumBox_Step(b, -1, nullptr, 0);
  return ERR_NONE;
}

ErrorCode GetName(EnumBox* b, uint32_t, void* out, size_t size) {
  // There must be room for at least the terminator.
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // Direction 0 only reads the current choice's text and leaves the target alone. Size turns from
  // bytes into characters: 64 bytes hold 32. When no choice matches, the name is empty and the
  // call still succeeds.
  EnumBox_Step(b, 0, static_cast<char16_t*>(out), size / sizeof(char16_t));
  return ERR_NONE;
}

ErrorCode GetValue(EnumBox* b, uint32_t, void* out, size_t size) {
  Control* c = &b->Base;
  if (!Target(c)) return ERR_INVALID_DATA;
  // The box keeps no copy of the value, so each read goes to the target.
  return Node_Get(Target(c), c->Action.Id, out, size);
}

ErrorCode GetValueChoices(EnumBox* b, uint32_t, void* out, size_t size) {
  Control* c = &b->Base;
  if (!Target(c)) return ERR_INVALID_DATA;
  // Lets something bound to EnumValue list the same choices as the target itself.
  return Node_Get(Target(c), c->Action.Id | PARAM_ENUM_LIST, out, size);
}

ErrorCode SetValue(EnumBox* b, uint32_t, const void* data, size_t size) {
  Control* c = &b->Base;
  if (!Target(c)) return ERR_INVALID_DATA;
  // Goes through SetTarget rather than straight to the node, so the box also syncs when the target
  // does not notify.
  return SetTarget(c, data, size);
}

// EnumValue takes the target's type with the notify flag; every other
// query about it goes to the target.
int ValueMeta(EnumBox* b, uint32_t, uint32_t kind, uintptr_t* out) {
  Control* c = &b->Base;
  if (!Target(c)) return 0;
  // The target's cached type word is reused with its save and setting flags removed, since
  // EnumValue is only a view of a value that belongs to the target.
  if (kind == META_TYPE) {
    *out = (c->TargetType & ~(TFLAG_SAVE | TFLAG_SETTING)) | TFLAG_NOTIFIES | TFLAG_VOLATILE;
    return 1;
  }
  // Only kinds listed here are passed to the target; for the others the function returns 0 and
  // leaves out untouched.
  switch (kind) {
    case META_MIN: case META_MAX: case META_KEYWORDS: case META_ENUM: case META_ENUM_VALUES:
    case META_ENUM_VALUES_SIZE: case META_STRING_SIZE: case META_CLASS_FILTER: case META_BIT:
      *out = Node_Meta(Target(c), c->Action.Id, kind);
      return 1;
    default:
      return 0;
  }
}

// Adds the text to the target's choices, then selects the choice whose
// text equals it without regard to case.
ErrorCode SetNewChoice(EnumBox* b, uint32_t, const void* data, size_t size) {
  Control* c = &b->Base;
  if (!Target(c) || !data) return ERR_INVALID_DATA;
  // Zeroed, so the string stays terminated whatever the length of the incoming data.
  char16_t text[MAXPATH] = {};
  Wcs_CopyN(text, MAXPATH, static_cast<const char16_t*>(data), size / sizeof(char16_t));
  // Spans both sets on the target, which can run listeners, while the box is still in use.
  GadgetHold hold(EnumBox_Gadget(b));
  // The size passed includes the terminator: "red" is 4 characters, 8 bytes. If the target refuses
  // the text, nothing is selected.
  if (ErrorCode err = Node_Set(Target(c), c->Action.Id | PARAM_ENUM_LIST, text, (Wcs_Len(text) + 1) * sizeof(char16_t)))
    return err;
  // Read only after the add, otherwise the new choice would not be in the list.
  Choices choices(c);
  const size_t valueSize = ValueSize(c);
  // The first match wins, so text that differs from an existing choice only in case can select
  // that one. Without a match the value stays as it is and the call succeeds.
  for (size_t i = 0; i < choices.Count(); ++i)
    if (choices.Text(i) && Wcs_ICompare(choices.Text(i), text) == 0) {
      // The bytes are handed over as a value of the target, so an element of another size cannot
      // be used.
      if (choices.List().ElementSize != valueSize) return ERR_INVALID_DATA;
      return SetTarget(c, choices.Value(i), valueSize);
    }
  return ERR_NONE;
}

// Opens the skin's input dialog with its input bound to the new-choice
// param.
ErrorCode AddChoice(EnumBox* b) {
  Node* node = EnumBox_Node(b);
  // Binding the dialog's input to the box's own param closes the circle: what the user enters is
  // set on ENUM_PARAM_NEW_CHOICE and arrives in SetNewChoice.
  const ParamRef input{node, ENUM_PARAM_NEW_CHOICE};
  return InputDialog_Popup(node, Node_GetLangText(node, kLangGroup, kTextNewKeyword),
                           Node_GetLangText(node, kLangGroup, kTextEnterKeyword), &input, nullptr, nullptr);
}

void PushPopup(EnumBox* b) {
  // A box without a Popup ignores the request.
  if (b->Popup) (void)Node_SendEvent(b->Popup, BUTTON_PARAM_PUSH);
}

// All three params are derived from the target and none is stored, so a change of the target must
// be announced for each of them.
void BoxSync(Control* c) {
  Node* n = EnumBox_Node(AsBox(c));
  Node_Notify(n, CONTROL_PARAM_DATA);
  Node_Notify(n, ENUM_PARAM_NAME);
  Node_Notify(n, ENUM_PARAM_VALUE);
}

ErrorCode BoxHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  EnumBox* b = reinterpret_cast<EnumBox*>(g);
  // Without a target there is nothing to step or pop up, and the plain control behaviour applies.
  if (!Target(&b->Base)) return Control_HandleEvent(g, code, arg, out);
  // For these codes arg carries a KeyEvent pointer; a null one falls through to the control's
  // handler.
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    if (b->Popup) {
      // With a popup these keys open it; without one they go on to the tests below and then to the
      // control's handler.
      if (Hotkey_Match(e, KEY_ACTION, false) || Hotkey_Match(e, KEY_ENTER, false)) {
        // The release is swallowed too, but does nothing. Acting on it would open the menu twice
        // for one key press, and passing it on would give the base handler a release without its
        // press.
        if (code != UIEV_KEY_UP) PushPopup(b);
        return ERR_NONE;
      }
    }
    const bool forward = Hotkey_Match(e, KEY_RIGHT, true) || Hotkey_Match(e, KEY_SPACE, true);
    const bool back = Hotkey_Match(e, KEY_LEFT, true);
    if (forward || back) {
      // Steps on the press or hotkey only, for the same reason, so one press moves one choice.
      if (code != UIEV_KEY_UP) EnumBox_Step(b, forward ? 1 : -1, nullptr, 0);
      return ERR_NONE;
    }
  } else if (code == UIEV_ATTACHED_PUSH) {
    // The push is consumed even when the box has no popup.
    PushPopup(b);
    return ERR_NONE;
  }
  return Control_HandleEvent(g, code, arg, out);
}

// --- enum list ---------------------------------------------------------------------------

EnumListView* AsEnumList(ListView* l) { return reinterpret_cast<EnumListView*>(l); }
Control* ListControl(EnumListView* e) { return &e->Base.Base.Base; }

// ElementSize is cleared together with the arrays, so ChoiceCount returns 0 and no row can index
// freed values.
void FreeChoices(EnumListView* e) {
  Array_Free(&e->Texts);
  Array_Free(&e->Values);
  e->ElementSize = 0;
}

ErrorCode EnumListCreate(EnumListView* e) {
  // The arrays must be set up before the first sync, which starts by freeing them.
  Array_InitOn(&e->Texts, nullptr);
  Array_InitOn(&e->Values, nullptr);
  return ERR_NONE;
}

void EnumListDelete(EnumListView* e) { FreeChoices(e); }

int32_t ChoiceCount(EnumListView* e) {
  return e->ElementSize ? static_cast<int32_t>(Array_Size(&e->Values) / e->ElementSize) : 0;
}

// Rebuilds the list's own copy of the choices, finds the row of the target's value, then updates
// the rows. The copy is kept because cells and row changes need texts and values long after the
// query.
void EnumListSync(Control* c) {
  auto* e = reinterpret_cast<EnumListView*>(c);
  ListView* l = &e->Base;
  GadgetHold hold(ListView_Gadget(l));
  FreeChoices(e);
  // Stays -1 when no choice equals the target's value or the value cannot be read, and the list
  // then has no current row.
  int32_t current = -1;
  {
    Choices choices(c);
    // ElementSize is set only when both copies succeeded. A half-finished copy therefore counts as
    // zero rows.
    if (choices.Count() && Array_Copy(&e->Texts, &choices.List().Texts) &&
        Array_Copy(&e->Values, &choices.List().Values))
      e->ElementSize = choices.List().ElementSize;
    const size_t valueSize = ValueSize(c);
    alignas(8) uint8_t value[BUTTON_VALUE_BYTES] = {};
    if (e->ElementSize && valueSize && Node_Get(Target(c), c->Action.Id, value, valueSize) == ERR_NONE) {
      // Compares no further than the shorter of value and element, and at most kCompareBytes, so
      // memcmp stays inside both buffers: a 4-byte value against 8-byte elements compares 4 bytes.
      const size_t compare = std::min<size_t>({valueSize, e->ElementSize, kCompareBytes});
      // Stops at the first equal choice, so of two choices with the same value the upper one is
      // shown.
      for (int32_t i = 0; i < ChoiceCount(e) && current < 0; ++i)
        if (std::memcmp(Array_Data<uint8_t>(&e->Values) + i * e->ElementSize, value, compare) == 0) current = i;
    }
  }
  // Changing the rows and the current row can raise UIEV_ROW_CHANGED. While Syncing is set,
  // EnumListEvent does not write that row back to the target the list is just reading from.
  e->Syncing = 1;
  (void)Node_SetInt(ListView_Node(l), LIST_PARAM_ROWS, ChoiceCount(e));
  // Set after the row count, because current is an index into the new rows.
  List_SetCurrentRow(l, current, true);
  e->Syncing = 0;
  Node_Notify(ListView_Node(l), CONTROL_PARAM_DATA);
}

Gadget* EnumListCell(ListView* l, int32_t row, int32_t, char16_t* text, size_t size) {
  // A negative row or one beyond the texts yields an empty cell.
  const char16_t* t = row >= 0 ? EnumTexts_At(&AsEnumList(l)->Texts, static_cast<size_t>(row)) : nullptr;
  Wcs_Copy(text, size, t ? t : u"");
  // NULL because the cell consists of the text alone and has no gadget of its own.
  return nullptr;
}

void EnumListPushRow(ListView* l, int32_t row) {
  EnumListView* e = AsEnumList(l);
  Gadget* g = ListView_Gadget(l);
  // The pushed row may close the window the list lives in, so the list is held until the end.
  GadgetHold hold(g);
  // Selecting the row is what sets the target, by way of the row change handled in EnumListEvent.
  // It comes first so that the value is in place before the focus moves or the window gets its OK.
  List_SetCurrentRow(l, row, true);
  // PushFocus takes precedence; only a list without one confirms its window.
  if (Gadget* focus = Gadget_From(e->PushFocus)) {
    (void)Gadget_SetFocus(focus);
  } else if (Gadget* window = Gadget_GetWindow(g)) {
    (void)Node_SendEvent(Gadget_Node(window), WINDOW_PARAM_OK);
  }
}

ErrorCode EnumListEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* e = reinterpret_cast<EnumListView*>(g);
  ListView* l = &e->Base;
  // Reacts to rows chosen by the user, not to those set during a sync, and only while the row lies
  // inside the copied choices.
  if (code == UIEV_ROW_CHANGED && !e->Syncing && l->Current >= 0 && l->Current < ChoiceCount(e) &&
      Target(ListControl(e))) {
    // The size is asked again, since the target's value must match the stored elements exactly. If
    // it does not, the event goes to the list view's handler. With 4-byte elements, row 2 sends
    // bytes 8 to 11.
    const size_t size = ValueSize(ListControl(e));
    if (size == e->ElementSize)
      return SetTarget(ListControl(e), Array_Data<uint8_t>(&e->Values) + l->Current * e->ElementSize, size);
  }
  return ListView_HandleEvent(g, code, arg, out);
}

void EnumListDeactivate(Gadget* g) {
  const NodeVmt* inherited = Node_GetInheritedVmt(Gadget_Node(g), CLASS_ENUM_LIST);
  // The inherited step detaches the control from its target first. Freed earlier, the choices
  // could be filled again by a sync that still came in.
  reinterpret_cast<const GadgetVmt*>(inherited)->Deactivate(g);
  FreeChoices(reinterpret_cast<EnumListView*>(g));
}

}  // namespace

ErrorCode InputDialog_Popup(const void* anyNode, const char16_t* title, const char16_t* query,
                            const ParamRef* input, const ParamRef* ok, const WindowCloseCallback* closed) {
  // Any node serves to find the desktop whose skin supplies the dialog.
  DesktopBase* desk = Desk_Find(anyNode);
  TreeNode* found =
      desk ? Tree_FindChild(&Desktop_Gadget(desk)->Base, ENUM_INPUT_DIALOG, CLASS_WINDOW_BASE, true) : nullptr;
  WindowBase* dialog = found ? Window_From(Gadget_From(&found->Base)) : nullptr;
  // A desktop without such a dialog makes the call fail before anything is changed.
  if (!dialog) return ERR_NOT_SUPPORTED;
  // The same dialog node serves every caller, so each param is written each time, with null or
  // empty values where the caller gave none. A skipped one would keep its value from the previous
  // use. Without an input, NO_QUERY is set to 1.
  Node* d = Window_Node(dialog);
  // The lengths are measured below, so both strings must be real.
  if (!title) title = u"";
  if (!query) query = u"";
  (void)Node_Set(d, INPUT_PARAM_INPUT, input, input ? sizeof(*input) : 0);
  (void)Node_Set(d, INPUT_PARAM_OK_TARGET, ok, ok ? sizeof(*ok) : 0);
  (void)Node_Set(d, INPUT_PARAM_CANCEL_TARGET, nullptr, 0);
  (void)Node_SetInt(d, INPUT_PARAM_NO_QUERY, input ? 0 : 1);
  (void)Node_Set(d, WINDOW_PARAM_TITLE, title, (Wcs_Len(title) + 1) * sizeof(char16_t));
  (void)Node_Set(d, INPUT_PARAM_QUERY, query, (Wcs_Len(query) + 1) * sizeof(char16_t));
  (void)Node_Set(d, WINDOW_PARAM_CLOSE_CALLBACK, closed, closed ? sizeof(*closed) : 0);
  // Sent last, when the dialog has its complete set of params.
  return Node_SendEvent(d, WINDOW_PARAM_POPUP);
}

EnumBox* EnumBox_From(Node* node) {
  return node && Node_IsA(node, CLASS_ENUM_BOX) ? reinterpret_cast<EnumBox*>(node) : nullptr;
}
EnumListView* EnumList_From(Node* node) {
  return node && Node_IsA(node, CLASS_ENUM_LIST) ? reinterpret_cast<EnumListView*>(node) : nullptr;
}

// The texts lie back to back, each with its terminator. For "red", "blue" and index 1, the scan
// stops at the terminator at 3, index drops to 0, and the next round returns position 4.
const char16_t* EnumTexts_At(const Array* texts, size_t index) {
  const char16_t* at = Array_Data<char16_t>(texts);
  const char16_t* end = at + Array_Count<char16_t>(texts);
  for (; at < end; ++at) {
    // Tested at the start of a string only, so the result never points into the middle of one.
    if (index == 0) return at;
    while (at < end && *at) ++at;
    --index;
  }
  return nullptr;
}

// Finds the choice equal to the target's value, writes its text to out if given, and for a
// direction other than 0 sets the next or previous choice. Only the sign of direction counts.
void EnumBox_Step(EnumBox* b, int32_t direction, char16_t* out, size_t size) {
  Control* c = &b->Base;
  // Cleared before the first return, so every failure leaves an empty string.
  if (out && size) out[0] = 0;
  if (!Target(c)) return;
  GadgetHold hold(EnumBox_Gadget(b));
  Choices choices(c);
  const size_t count = choices.Count();
  const size_t valueSize = ValueSize(c);
  // Choices are compared with and written to the target as its own values, which needs elements of
  // exactly that size.
  if (!count || !valueSize || choices.List().ElementSize != valueSize) return;
  alignas(8) uint8_t current[BUTTON_VALUE_BYTES] = {};
  if (Node_Get(Target(c), c->Action.Id, current, valueSize) != ERR_NONE) return;
  // The value count stands for "not found", as valid indexes end at count - 1.
  size_t found = count;
  for (size_t i = 0; i < count && found == count; ++i)
    if (Node_ParamEqual(Target(c), c->Action.Id, c->TargetType, choices.Value(i), current)) found = i;
  // The text is that of the choice before the step, not of the one picked below.
  if (found < count && out && choices.Text(found)) Wcs_Copy(out, size, choices.Text(found));
  if (direction == 0) return;
  // A value that is not among the choices steps to the first one in either direction.
  size_t pick = 0;
  // Wraps at both ends. With 3 choices, forward from 2 gives 3 % 3 = 0 and back from 0 gives (0 +
  // 3 - 1) % 3 = 2. Adding count first keeps the unsigned index from going below zero.
  if (found < count) pick = direction > 0 ? (found + 1) % count : (found + count - 1) % count;
  (void)SetTarget(c, choices.Value(pick), valueSize);
}

// ENUM_PARAM_NEW_CHOICE has a type and a setter but no name: it exists for the input dialog that
// AddChoice opens. EnumValue answers metadata through ValueMeta, so it follows the target's type
// instead of staying an int.
const MetaEntry g_EnumClasses[] = {
    MetaClass(CLASS_ENUM_BOX),
    MetaSize<EnumBox>(),
    MetaText(CTEXT_NAME, u"enumbox"),
    MetaName(ENUM_PARAM_NEXT, u"EnumNext"),
    MetaType(ENUM_PARAM_NEXT, TYPE_EVENT),
    MetaEvent<StepNext>(ENUM_PARAM_NEXT),
    MetaName(ENUM_PARAM_PREV, u"EnumPrev"),
    MetaType(ENUM_PARAM_PREV, TYPE_EVENT),
    MetaEvent<StepPrev>(ENUM_PARAM_PREV),
    MetaName(ENUM_PARAM_NAME, u"EnumName"),
    MetaType(ENUM_PARAM_NAME, TYPE_STRING | TFLAG_NOTIFIES | TFLAG_READONLY | TFLAG_VOLATILE),
    MetaGet<GetName>(ENUM_PARAM_NAME),
    MetaOptions(ENUM_PARAM_NAME, POPT_NO_SET),
    MetaName(ENUM_PARAM_VALUE, u"EnumValue"),
    MetaDynamic<ValueMeta>(ENUM_PARAM_VALUE),
    MetaType(ENUM_PARAM_VALUE, TYPE_INT | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<GetValue>(ENUM_PARAM_VALUE),
    MetaGet<GetValueChoices>(ENUM_PARAM_VALUE | PARAM_ENUM_LIST),
    MetaSet<SetValue>(ENUM_PARAM_VALUE),
    MetaName(ENUM_PARAM_POPUP, u"Popup"),
    MetaType(ENUM_PARAM_POPUP, TYPE_NODE),
    MetaClassFilter(ENUM_PARAM_POPUP, CLASS_POPUP_MENU),
    META_STORE(ENUM_PARAM_POPUP, TYPE_NODE, EnumBox, Popup),
    MetaName(ENUM_PARAM_ADD, u"Add"),
    MetaType(ENUM_PARAM_ADD, TYPE_EVENT),
    MetaEvent<AddChoice>(ENUM_PARAM_ADD),
    MetaType(ENUM_PARAM_NEW_CHOICE, TYPE_STRING | TFLAG_VOLATILE),
    MetaSet<SetNewChoice>(ENUM_PARAM_NEW_CHOICE),
    META_METHOD(GadgetVmt, HandleEvent, BoxHandleEvent),
    META_METHOD(ControlVmt, SyncFromTarget, BoxSync),
    MetaEnd(CLASS_CONTROL, true),

    MetaClass(CLASS_ENUM_LIST),
    MetaSize<EnumListView>(),
    MetaText(CTEXT_NAME, u"enumlist"),
    MetaCreate<EnumListCreate>(),
    MetaDelete<EnumListDelete>(),
    MetaName(ENUM_LIST_PARAM_PUSH_FOCUS, u"PushFocus"),
    MetaType(ENUM_LIST_PARAM_PUSH_FOCUS, TYPE_NODE),
    MetaClassFilter(ENUM_LIST_PARAM_PUSH_FOCUS, FOURCC("UIGD")),
    META_STORE(ENUM_LIST_PARAM_PUSH_FOCUS, TYPE_NODE, EnumListView, PushFocus),
    META_METHOD(GadgetVmt, HandleEvent, EnumListEvent),
    META_METHOD(GadgetVmt, Deactivate, EnumListDeactivate),
    META_METHOD(ControlVmt, SyncFromTarget, EnumListSync),
    META_METHOD(ListViewVmt, GetCell, EnumListCell),
    META_METHOD(ListViewVmt, PushRow, EnumListPushRow),
    MetaEnd(CLASS_LIST_VIEW),
};
