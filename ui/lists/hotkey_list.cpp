// The hot-key list (rows, the current row's params, Add, Delete and the
// two dialogs) and the hot-key capture (codes, commit timer, all keys).
#include "ui/lists/hotkey_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"
#include "ui/gadget/internal.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"

using gadget_detail::GadgetHold;

namespace {

// --- key names ----------------------------------------------------------------------------

struct KeyText {
  // Matched whole by KeyName, so an entry stands for exactly this code, without modifier bits
  // added to it.
  uint32_t Key;
  int32_t Number;  // in group PLAT
};

// Searched from the front by KeyName; if a code were listed twice, the earlier entry would win.
constexpr KeyText kKeyTexts[] = {
    {KEY_SHIFT, 0x76},      {KEY_CTRL, 0x75},      {KEY_ALT, 0x77},       {KEY_WIN, 0x78},
    {KEY_HOLD, 0x89},       {KEY_STOP, 0x87},      {KEY_PLAY, 0x86},      {KEY_PREV, 0x84},
    {KEY_NEXT, 0x85},       {KEY_VOL_UP, 0x8A},    {KEY_VOL_DOWN, 0x8B},  {KEY_MUTE, 0x99},
    {KEY_MOVE_FWD, 0x9A},   {KEY_MOVE_BACK, 0x9B}, {KEY_ACTION, 0x7B},    {KEY_LEFT, 0x71},
    {KEY_RIGHT, 0x72},      {KEY_UP, 0x6F},        {KEY_DOWN, 0x70},      {KEY_ENTER, 0x6E},
    {KEY_SPACE, 0x73},      {KEY_ESCAPE, 0x83},    {KEY_TAB_NEXT, 0x8C},  {KEY_TAB_PREV, 0x8D},
    {0x9025, 0x9D},         {0x9026, 0x9E},        {KEY_SELECT, 0xAA},    {KEY_START, 0xAB},
    {KEY_TRIANGLE, 0xAC},   {KEY_SQUARE, 0xAD},    {KEY_CIRCLE, 0xAE},    {KEY_CROSS, 0xAF},
    {KEY_APP1, 0x74},
};

// Used as the callback of Hotkey_FormatName, which hands back the node as anyNode; the text comes
// from the language tables through that node. A code missing from the table gives null, not an
// empty string.
const char16_t* KeyName(void* anyNode, uint32_t key) {
  for (const KeyText& t : kKeyTexts)
    if (t.Key == key) return Node_GetLangText(anyNode, LANG_GROUP_PLATFORM, t.Number);
  return nullptr;
}

// --- the list -------------------------------------------------------------------------------

HotkeyList* AsList(Gadget* g) { return reinterpret_cast<HotkeyList*>(g); }
// The casts hold because the list view is the first member of HotkeyList and the gadget in turn
// starts the list view. Nothing is checked here; for an arbitrary node use HotkeyList_From, which
// tests the class.
HotkeyList* AsList(ListView* l) { return reinterpret_cast<HotkeyList*>(l); }
Gadget* ListGadget(HotkeyList* l) { return ListView_Gadget(&l->Base); }

// The rows: the visible, not skipped hot keys under List, the last in the
// child list first (the child list runs against document order).
std::vector<Hotkey*> Rows(HotkeyList* l) {
  // Built anew on each call, so row numbers are good only until a hot key is added, removed, shown
  // or hidden. Don't keep an index across such a change.
  std::vector<Hotkey*> rows;
  Gadget* list = Gadget_From(l->List);
  for (Gadget* c = list ? Gadget_FirstChild(list) : nullptr; c; c = Gadget_Next(c)) {
    Hotkey* h = Hotkey_From(Gadget_Node(c));
    // Both bits are tested at once: visible must be set and skip must be clear. Inserting at the
    // front turns the order round: children A, B, C become rows C, B, A. ColumnWidth repeats this
    // filter and has to stay in step with it.
    if (h && (c->Flags & (GADGET_VISIBLE | GADGET_SKIP)) == GADGET_VISIBLE) rows.insert(rows.begin(), h);
  }
  return rows;
}

// Null when no row is current or the index has run past the rows; callers must test it.
Hotkey* Current(HotkeyList* l) { return HotkeyList_GetRow(l, l->Base.Current); }

// Call this after each change to the hot keys under List. The row count goes through the param,
// and the repaint is asked for separately because the contents of rows can change while their
// count stays the same.
void ResetRows(HotkeyList* l) {
  (void)Node_SetInt(HotkeyList_Node(l), LIST_PARAM_ROWS, static_cast<int32_t>(Rows(l).size()));
  Gadget_Invalidate(ListGadget(l), nullptr);
}

WindowBase* Owner(HotkeyList* l) { return Window_From(Gadget_GetWindow(ListGadget(l))); }

// Runs a dialog owned by the list's window; the close callback, when
// given, holds a reference to the list until it runs.
ErrorCode RunDialog(HotkeyList* l, Node* dialog, void (*onClose)(void*, WindowBase*, uint32_t)) {
  WindowBase* w = Window_From(Gadget_From(dialog));
  // Leaves before a reference is taken or a callback set, so on this error the caller has nothing
  // to undo but its own work.
  if (!w) return ERR_NOT_SUPPORTED;
  if (onClose) {
    // The callback gets a bare pointer to the list, so this reference keeps the list alive while
    // the dialog is open. Each close callback gives it back as its last step.
    Node_AddRef(HotkeyList_Node(l));
    const WindowCloseCallback callback{onClose, l};
    (void)Node_Set(dialog, WINDOW_PARAM_CLOSE_CALLBACK, &callback, sizeof(callback));
  }
  const ErrorCode err = Window_Vmt(w)->Run(w, Owner(l));
  // The dialog did not run, so the callback is taken off again and its reference released here.
  // Without this the list would never be freed.
  if (err != ERR_NONE && onClose) {
    (void)Node_Set(dialog, WINDOW_PARAM_CLOSE_CALLBACK, nullptr, 0);
    Node_Release(HotkeyList_Node(l));
  }
  return err;
}

// Takes the hot key Add made out of the list again.
void DropAdded(HotkeyList* l) {
  Hotkey* h = l->Adding;
  // Cleared before anything else, so that a second call finds nothing to drop and Add can be used
  // again.
  l->Adding = nullptr;
  if (!h) return;
  Hotkey_SetRegistration(h, nullptr, 0, 0);
  Gadget* g = Button_Gadget(&h->Base);
  // The release happens only when the detach worked; a hot key still in the tree must not lose its
  // reference. One that already has no parent is left alone.
  if (Gadget_Parent(g) && Tree_SetParent(&g->Base, nullptr, nullptr) == ERR_NONE) Node_Release(Gadget_Node(g));
  ResetRows(l);
}

// Ends the second step of Add. OK keeps the new hot key and merely forgets that it was pending;
// any other reason takes it out again.
void CmdDialogClosed(void* data, WindowBase*, uint32_t reason) {
  auto* l = static_cast<HotkeyList*>(data);
  if (reason == WINDOW_PARAM_OK) {
    l->Adding = nullptr;
    ResetRows(l);
  } else {
    DropAdded(l);
  }
  // Must stay last: this may be the final reference, and the list can't be touched afterwards.
  Node_Release(HotkeyList_Node(l));
}

void KeyDialogClosed(void* data, WindowBase*, uint32_t reason) {
  auto* l = static_cast<HotkeyList*>(data);
  if (reason != WINDOW_PARAM_OK) {
    // The key is chosen, so Add goes on with the command dialog, which takes a reference of its
    // own. Adding is null if the hot key was deleted meanwhile, and then no second dialog opens.
    // If the command dialog can't run, the half-made hot key is dropped.
    DropAdded(l);
  } else if (l->Adding && RunDialog(l, l->DlgCmd, CmdDialogClosed) != ERR_NONE) {
    DropAdded(l);
  }
  Node_Release(HotkeyList_Node(l));
}

ErrorCode Add(HotkeyList* l) {
  Gadget* list = Gadget_From(l->List);
  // Adding also serves as the lock: while one hot key is still going through its dialogs, a
  // further Add does nothing and reports success.
  if (!list || l->Adding) return ERR_NONE;
  GadgetHold hold(ListGadget(l));
  Gadget* created = Gadget_CreateChild(Node_Context(HotkeyList_Node(l)), list, nullptr, CLASS_HOTKEY);
  Hotkey* h = created ? Hotkey_From(Gadget_Node(created)) : nullptr;
  if (!h) return ERR_OUT_OF_MEMORY;
  l->Adding = h;
  // The row count has to be brought up to date first, since the next line selects the row Rows -
  // 1. The dialogs then work on the current row through the Key and Cmd params.
  ResetRows(l);
  List_SetCurrentRow(&l->Base, l->Base.Rows - 1, true);
  // Only starts the chain: KeyDialogClosed opens the command dialog, and CmdDialogClosed settles
  // whether the hot key stays. A dialog that fails to run undoes the creation, yet the event still
  // returns ERR_NONE.
  if (RunDialog(l, l->DlgKey, KeyDialogClosed) != ERR_NONE) DropAdded(l);
  return ERR_NONE;
}

ErrorCode Delete(HotkeyList* l) {
  Hotkey* h = Current(l);
  if (!h) return ERR_NONE;
  GadgetHold hold(ListGadget(l));
  // If the row is the one Add is still working on, the pointer is cleared so that a dialog closing
  // later doesn't reach for a hot key that is gone.
  if (h == l->Adding) l->Adding = nullptr;
  // The registration is taken away while the hot key still exists, before the release below may
  // free it.
  Hotkey_SetRegistration(h, nullptr, 0, 0);
  Gadget* g = Button_Gadget(&h->Base);
  if (Tree_SetParent(&g->Base, nullptr, nullptr) == ERR_NONE) Node_Release(Gadget_Node(g));
  ResetRows(l);
  return ERR_NONE;
}

// A list without the dialog does nothing.
ErrorCode ModifyKey(HotkeyList* l) {
  (void)RunDialog(l, l->DlgKey, nullptr);
  return ERR_NONE;
}
ErrorCode ModifyCmd(HotkeyList* l) {
  (void)RunDialog(l, l->DlgCmd, nullptr);
  return ERR_NONE;
}

ErrorCode GetKey(HotkeyList* l, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // With no current row the key reads as 0, which Hotkey_FormatShownName turns into an empty name.
  const int32_t key = Current(l) ? Current(l)->Key : 0;
  std::memcpy(out, &key, sizeof(key));
  return ERR_NONE;
}

ErrorCode SetKey(HotkeyList* l, uint32_t, const void* data, size_t size) {
  Hotkey* h = Current(l);
  if (!data || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  // Writing with no current row is accepted and ignored; a wrong size is refused even then,
  // because it is tested first.
  if (!h) return ERR_NONE;
  int32_t key = 0;
  std::memcpy(&key, data, sizeof(key));
  const ErrorCode err = Node_SetInt(Hotkey_Node(h), HOTKEY_PARAM_KEY, key);
  // KeyName is worked out from the key and has no setter, so those who show it learn of the change
  // only from this notification.
  Node_Notify(HotkeyList_Node(l), HOTKEY_LIST_PARAM_KEY_NAME);
  Gadget_Invalidate(ListGadget(l), nullptr);
  return err;
}

ErrorCode GetKeyName(HotkeyList* l, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  Hotkey* h = Current(l);
  // The param size is in bytes and the formatter counts characters: 64 bytes give 32 characters,
  // and an odd last byte is unused.
  Hotkey_FormatShownName(HotkeyList_Node(l), static_cast<char16_t*>(out), size / sizeof(char16_t),
                         h ? static_cast<uint32_t>(h->Key) : 0);
  return ERR_NONE;
}

ErrorCode GetCmd(HotkeyList* l, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  Hotkey* h = Current(l);
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), h ? h->Cmd : u"");
  return ERR_NONE;
}

ErrorCode SetCmd(HotkeyList* l, uint32_t, const void* data, size_t) {
  Hotkey* h = Current(l);
  if (!h) return ERR_NONE;
  const ErrorCode err = Node_SetString(Hotkey_Node(h), HOTKEY_PARAM_CMD, data ? static_cast<const char16_t*>(data) : u"");
  // Done after the command is stored, with the window in ListBase, so that the registration is
  // made with the new command in place.
  Hotkey_RegisterMode(h, Window_From(Gadget_From(l->ListBase)));
  Gadget_Invalidate(ListGadget(l), nullptr);
  return err;
}

// The choices of Cmd are those of the hot key's command param.
ErrorCode ListCmds(HotkeyList* l, uint32_t, void* out, size_t size) {
  Hotkey* h = Current(l);
  if (h) return Node_Get(Hotkey_Node(h), HOTKEY_PARAM_CMD | PARAM_ENUM_LIST, out, size);
  // With no current row the enumeration is still started, with room per entry for the longest
  // command, so the caller gets a valid list instead of an error.
  return EnumList_Start(out, size, static_cast<uint32_t>(HOTKEY_CMD_CHARS * sizeof(char16_t))) ? ERR_NONE
                                                                                                 : ERR_INVALID_PARAM;
}

void ListActivate(Gadget* g) {
  HotkeyList* l = AsList(g);
  // Columns and rows are set before the inherited Activate runs, so it already finds the right
  // table size.
  l->Base.Columns = 2;
  l->Base.Rows = static_cast<int32_t>(Rows(l).size());
  // Looks up the method table above this class by class id. Calling Activate through the gadget's
  // own table would come straight back here.
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_HOTKEY_LIST))->Activate(g);
}

// Column 0 holds the key names: naturalHeight * 4 wide, wider where a name
// needs it (with the cell's padding on both sides), so that no name is cut;
// at most three fifths of the list, which leaves the commands their room.
int32_t ColumnWidth(ListView* lv, int32_t column) {
  if (column != 0) return 0;
  int32_t width = lv->NaturalHeight * 4;
  Style* style = Style_From(lv->Base.Base.Style);
  // Without a style no text can be measured, so the plain default is returned, without the
  // three-fifths limit.
  if (!style) return width;
  Gadget* list = Gadget_From(AsList(lv)->List);
  for (Gadget* c = list ? Gadget_FirstChild(list) : nullptr; c; c = Gadget_Next(c)) {
    Hotkey* h = Hotkey_From(Gadget_Node(c));
    if (!h || (c->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE) continue;
    char16_t name[LIST_CELL_CHARS] = {};
    Hotkey_FormatShownName(ListView_Node(lv), name, LIST_CELL_CHARS, static_cast<uint32_t>(h->Key));
    int32_t w = 0, ignored = 0;
    Style_MeasureText(style, name, &w, &ignored);
    // With a natural height of 20 and a pad of 4 the start value is 80. A name 90 wide needs 90 +
    // 16 + 10 = 116, so the column grows to 116; in a list 150 wide the limit below then cuts it
    // to 90.
    width = std::max(width, w + 4 * lv->Pad + lv->NaturalHeight / 2);
  }
  return std::min(width, Gadget_Width(ListView_Gadget(lv)) * 3 / 5);
}

Gadget* GetCell(ListView* lv, int32_t row, int32_t column, char16_t* text, size_t size) {
  if (!text || !size) return nullptr;
  // Emptied first, so a row that no longer exists shows as blank, not as whatever the buffer held
  // before.
  text[0] = 0;
  Hotkey* h = HotkeyList_GetRow(AsList(lv), row);
  if (!h) return nullptr;
  if (column == 0) {
    Hotkey_FormatShownName(ListView_Node(lv), text, size, static_cast<uint32_t>(h->Key));
  } else {
    const void* value = nullptr;
    const void* delta = nullptr;
    // The hot key's stored value and delta are only borrowed as pointers, then formatted together
    // with its action into the text of the command column.
    const size_t valueSize = Hotkey_GetCommandValue(h, &value, &delta);
    Hotkey_FormatCommandText(text, size, h->Base.Base.Action, value, delta, valueSize);
  }
  // Cells here are pure text, so no gadget is returned even on success.
  return nullptr;
}

void PushRow(ListView* lv, int32_t row) {
  HotkeyList* l = AsList(lv);
  // The row is made current before the dialog opens, because the Cmd param reads and writes the
  // current row.
  List_SetCurrentRow(lv, row, true);
  (void)ModifyCmd(l);
}

// --- the capture -------------------------------------------------------------------------

HotkeyCapture* AsCapture(Gadget* g) { return reinterpret_cast<HotkeyCapture*>(g); }

void CaptureTimerExpired(Gadget* owner, GadgetTimer*);

void CaptureCommit(HotkeyCapture* c) {
  Gadget* g = &c->Base.Base;
  // Storing the action and sending OK may run handlers that close the window, so the gadget is
  // held until the function ends.
  GadgetHold hold(g);
  // A second key can commit while the timer is still running; stopping it keeps the same capture
  // from being committed twice.
  if (GadgetTimer* t = Gadget_GetTimer(g, CaptureTimerExpired)) (void)Timer_Stop(t);
  const ParamRef action = c->Base.Action;
  // The code is written before OK is sent, so whoever handles OK already reads the new key.
  if (action.Node_) (void)Node_SetInt(action.Node_, action.Id, static_cast<int32_t>(c->First));
  if (WindowBase* w = Window_From(Gadget_GetWindow(g))) (void)Node_SendEvent(Window_Node(w), WINDOW_PARAM_OK);
}

void CaptureTimerExpired(Gadget* owner, GadgetTimer*) { CaptureCommit(AsCapture(owner)); }

// Keys the capture leaves to others: key 134, and the soft keys F1 and F2
// where the window shows soft keys on a device of kind 2 or 3.
bool PassedOn(HotkeyCapture* c, uint32_t code) {
  // Only the bits under KEY_MASK are compared, so these keys are passed on whatever modifiers come
  // with them.
  const uint32_t key = code & KEY_MASK;
  if (key == HOTKEY_CAPTURE_PASSED_KEY) return true;
  if (key != KEY_F1 && key != KEY_F1 + 1) return false;
  WindowBase* w = Window_From(Gadget_GetWindow(&c->Base.Base));
  const DeviceFacts* device = Device_Of(Control_Node(&c->Base));
  return w && (w->Style & WINDOW_STYLE_SOFT_KEY) && device && (device->Type == 2 || device->Type == 3);
}

ErrorCode CaptureEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  HotkeyCapture* c = AsCapture(g);
  if (code == UIEV_FOCUS) {
    // While the capture has the focus its window is asked for all keys, and losing the focus
    // switches that off. The event then still goes on to the control's own handling below.
    if (WindowBase* w = Window_From(Gadget_GetWindow(g)))
      (void)Node_SetBool(Window_Node(w), WINDOW_PARAM_ALL_KEYS, arg != 0);
  } else if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY) && arg) {
    const auto* e = reinterpret_cast<const KeyEvent*>(arg);
    // The alternative code wins where the event carries one.
    const uint32_t key = e->AltCode ? e->AltCode : e->Code;
    if (!PassedOn(c, key)) {
      if (code != UIEV_KEY_UP) {
        // Codes that differ only in KEY_HOLD count as the same key: K followed by K with KEY_HOLD
        // replaces First, so a held key is captured as held. Any other difference, a modifier
        // included, goes to Second and leaves First as it is.
        if (c->First && ((c->First ^ key) & ~KEY_HOLD)) c->Second = key;
        else c->First = key;
      }
      // A UIEV_HOTKEY event passes through both blocks, as it stands for press and release in one.
      if (code != UIEV_KEY_DOWN) {
        // Releasing the first key only starts the wait, which leaves time for another press;
        // CaptureTimerExpired commits when it is over. Modifiers are masked out, since they may
        // have been let go before the key.
        if ((key & KEY_MASK) == (c->First & KEY_MASK)) {
          if (GadgetTimer* t = Gadget_GetTimer(g, CaptureTimerExpired)) {
            t->User = 3072;
            (void)Timer_Start(t, HOTKEY_CAPTURE_PERIOD);
          }
        } else if (c->Second && (key & KEY_MASK) == (c->Second & KEY_MASK)) {
          // Letting go of a second, different key commits at once without waiting for the timer.
          // The code stored is still First.
          CaptureCommit(c);
        }
      }
      // Keys that were not passed on end here, even when they changed nothing, so the control
      // never acts on them.
      return ERR_NONE;
    }
  }
  return Control_HandleEvent(g, code, arg, out);
}

void CaptureActivate(Gadget* g) {
  HotkeyCapture* c = AsCapture(g);
  // Both codes start empty at each activation; a leftover First would make the next key pressed
  // count as the second.
  c->First = c->Second = 0;
  reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_HOTKEY_CAPTURE))->Activate(g);
}

// Declares a node param completely: name, type, the class it accepts and the member it is stored
// in. It needs no get or set function.
#define HOTKEY_LIST_NODE(id, name, member, filter)                                                  \
  MetaName((id), (name)), MetaType((id), TYPE_NODE), MetaClassFilter((id), (filter)),             \
      META_STORE((id), TYPE_NODE, HotkeyList, member)
// The handler is a template argument, so it must be a function known at compile time, such as Add
// or Delete.
#define HOTKEY_LIST_EVENT(id, name, fn) MetaName((id), (name)), MetaType((id), TYPE_EVENT), MetaEvent<fn>(id)

}  // namespace

HotkeyList* HotkeyList_From(Node* node) {
  return node && Node_IsA(node, CLASS_HOTKEY_LIST) ? reinterpret_cast<HotkeyList*>(node) : nullptr;
}

Hotkey* HotkeyList_GetRow(HotkeyList* l, int32_t row) {
  const std::vector<Hotkey*> rows = Rows(l);
  // The sign is tested before the cast: -1 as size_t would be a huge number. Each call walks the
  // children again, so a loop over many rows is better served by Rows.
  return row >= 0 && static_cast<size_t>(row) < rows.size() ? rows[static_cast<size_t>(row)] : nullptr;
}

void Hotkey_FormatShownName(const void* anyNode, char16_t* out, size_t size, uint32_t code) {
  if (!out || !size) return;
  out[0] = 0;
  // Code 0 means no key and leaves the text empty. The const_cast is there only because the name
  // callback takes a plain void pointer; KeyName uses it just to look up texts.
  if (code) Hotkey_FormatName(out, size, code, KeyName, const_cast<void*>(anyNode));
}

const MetaEntry g_HotkeyListClasses[] = {
    MetaClass(CLASS_HOTKEY_LIST),
    MetaSize<HotkeyList>(),
    MetaText(CTEXT_NAME, u"hotkeylist"),
    HOTKEY_LIST_NODE(HOTKEY_LIST_PARAM_LIST, u"List", List, FOURCC("UIGD")),
    HOTKEY_LIST_NODE(HOTKEY_LIST_PARAM_LIST_BASE, u"ListBase", ListBase, CLASS_WINDOW_BASE),
    HOTKEY_LIST_NODE(HOTKEY_LIST_PARAM_DLG_KEY, u"DlgKey", DlgKey, CLASS_WINDOW_BASE),
    HOTKEY_LIST_NODE(HOTKEY_LIST_PARAM_DLG_CMD, u"DlgCmd", DlgCmd, CLASS_WINDOW_BASE),
    MetaName(HOTKEY_LIST_PARAM_KEY, u"Key"),
    MetaType(HOTKEY_LIST_PARAM_KEY, Type_WithFormat(TYPE_INT | TFLAG_VOLATILE, DISPLAY_HOTKEY)),
    MetaGet<GetKey>(HOTKEY_LIST_PARAM_KEY),
    MetaSet<SetKey>(HOTKEY_LIST_PARAM_KEY),
    MetaName(HOTKEY_LIST_PARAM_KEY_NAME, u"KeyName"),
    MetaType(HOTKEY_LIST_PARAM_KEY_NAME, TYPE_STRING | TFLAG_READONLY | TFLAG_VOLATILE | TFLAG_NOTIFIES),
    MetaGet<GetKeyName>(HOTKEY_LIST_PARAM_KEY_NAME),
    MetaName(HOTKEY_LIST_PARAM_CMD, u"Cmd"),
    MetaType(HOTKEY_LIST_PARAM_CMD, TYPE_STRING | TFLAG_VOLATILE | TFLAG_CHOICES),
    MetaGet<GetCmd>(HOTKEY_LIST_PARAM_CMD),
    MetaSet<SetCmd>(HOTKEY_LIST_PARAM_CMD),
    MetaGet<ListCmds>(HOTKEY_LIST_PARAM_CMD | PARAM_ENUM_LIST),
    HOTKEY_LIST_EVENT(HOTKEY_LIST_PARAM_ADD, u"Add", Add),
    HOTKEY_LIST_EVENT(HOTKEY_LIST_PARAM_DELETE, u"Delete", Delete),
    HOTKEY_LIST_EVENT(HOTKEY_LIST_PARAM_MODIFY_KEY, u"ModifyKey", ModifyKey),
    HOTKEY_LIST_EVENT(HOTKEY_LIST_PARAM_MODIFY_CMD, u"ModifyCmd", ModifyCmd),
    META_METHOD(GadgetVmt, Activate, ListActivate),
    META_METHOD(ListViewVmt, GetColumnWidth, ColumnWidth),
    META_METHOD(ListViewVmt, GetCell, GetCell),
    META_METHOD(ListViewVmt, PushRow, PushRow),
    MetaEnd(CLASS_LIST_VIEW, true),

    MetaClass(CLASS_HOTKEY_CAPTURE),
    MetaSize<HotkeyCapture>(),
    MetaText(CTEXT_NAME, u"hotkeycapture"),
    META_METHOD(GadgetVmt, HandleEvent, CaptureEvent),
    META_METHOD(GadgetVmt, Activate, CaptureActivate),
    MetaEnd(CLASS_CONTROL),
};

#undef HOTKEY_LIST_NODE
#undef HOTKEY_LIST_EVENT
