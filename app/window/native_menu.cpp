// Screen metrics, the work area, and native menus built from menu gadgets:
// the soft-key bar's popups, the command bar's menu bar and popup menus
// list the visible entries in document order, each item carrying the entry
// as its data word and the entry's command id.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/window/native_ui.h"
#include "framework/object/class.h"
#include "platform/gui/gdi.h"
#include "ui/menu/entry.h"

namespace {

// Turns trees of menu entries into native menus and keeps them in step with the entries' visible,
// disabled and checked states; it also works out screen density and the usable screen area.
// Menu_BuildNative makes a menu and hands out command ids, Menu_Update later inserts, deletes,
// grays and checks items in place, and Win_FillMenuBarPopups expands generated entries before such
// an update. The link between the two sides is the entry pointer in the item's data word, with the
// command id stored on the entry for the way back through Menu_FindById.
constexpr const char16_t* kTray = u"Tray";

// A bare pointer that holds no reference, so an item must leave the native menu before its entry
// is freed.
uintptr_t DataOf(Node* entry) { return reinterpret_cast<uintptr_t>(entry); }

// The menu entries among a gadget's children in child-list order (the
// reverse of the document), the ones an Enum entry generated reversed as
// well: the native menus insert each item before the one walked before it.
std::vector<Node*> Entries(Node* menu) {
  std::vector<Gadget*> children;
  Gadget* g = Gadget_From(menu);
  for (Gadget* c = g ? Gadget_FirstChild(g) : nullptr; c; c = Gadget_Next(c))
    if (Menu_IsEntry(Gadget_Node(c))) children.push_back(c);
  Menu_ReverseEnumRuns(children);
  std::vector<Node*> list;
  list.reserve(children.size());
  for (Gadget* c : children) list.push_back(Gadget_Node(c));
  return list;
}

uint32_t IdOf(Node* entry) { return static_cast<uint32_t>(Node_GetInt(entry, MENU_PARAM_NATIVE_ID)); }

bool IsSeparator(const char16_t* text) { return text[0] == u'-' && text[1] == 0; }

// Whether the entry's action param is an event (no check mark then).
bool ActsOnEvent(Node* entry) {
  // An entry with no readable action answers false, and so still gets its check mark updated.
  ParamRef ref{};
  if (Node_Get(entry, CONTROL_PARAM_ACTION, &ref, sizeof(ref)) != ERR_NONE || !ref.Node_) return false;
  ParamInfo info{};
  return Node_GetParamInfo(ref.Node_, ref.Id, &info) && Type_Code(info.TypeWord) == TYPE_EVENT;
}

}  // namespace

// The results are 16.16 fixed point: 96 dots per inch is returned as 96 << 16 = 6291456.
void Win_GetScreenDpi(int32_t* dpiX, int32_t* dpiY) {
  PlatDc* dc = PlatGdi_GetDC();
  *dpiX = PlatGdi_GetDeviceCaps(dc, PLATGDI_LOGPIXELSX) << 16;
  *dpiY = PlatGdi_GetDeviceCaps(dc, PLATGDI_LOGPIXELSY) << 16;
  PlatGdi_ReleaseDC(dc);
}

void Win_GetWorkArea(NativeWindow* w, int16_t out[4]) {
  PlatRect area{};
  PlatShell_GetWorkArea(&area);
  // A visible bar covers the bottom of the area: with an area ending at 320 and a bar starting at
  // 294, the bottom becomes 294.
  if (w && w->Bar && w->BarHeight == 0) {
    PlatRect bar{};
    if (PlatWin_GetRect(w->Bar, &bar) && PlatWin_IsVisible(w->Bar)) area.Bottom = std::min(area.Bottom, bar.Top);
  }
  if (w && !(w->Base.Style & (WINDOW_STYLE_WINDOWED | WINDOW_STYLE_TASK_BAR))) {
    // Such a window hides the taskbar and the tray: their space is its own.
    for (const char16_t* name : {PLATSHELL_TASKBAR_CLASS, kTray}) {
      PlatRect r{};
      PlatWindow* bar = PlatWin_Find(name, nullptr);
      if (!bar || !PlatWin_GetRect(bar, &r)) continue;
      // Only a bar that touches the area's edge is added. A taskbar from 0 to 26 above an area
      // that starts at 26 moves the top to 0; one lying elsewhere changes nothing.
      if (r.Bottom == area.Top) area.Top = r.Top;
      else if (r.Top == area.Bottom) area.Bottom = r.Bottom;
    }
  }
  out[0] = static_cast<int16_t>(area.Left);
  out[1] = static_cast<int16_t>(area.Top);
  out[2] = static_cast<int16_t>(area.Right);
  out[3] = static_cast<int16_t>(area.Bottom);
}

// Looks one level down only. It decides whether an entry becomes a popup or a plain command, so an
// entry whose children are all hidden is a plain command.
bool Menu_HasVisibleEntries(Node* entry) {
  for (Node* e : Entries(entry))
    if (Menu_IsItemVisible(e)) return true;
  return false;
}

int32_t Menu_InsertItem(PlatMenu* menu, int32_t position, Node* entry, uint32_t flags, uintptr_t idOrSubmenu,
                        const char16_t* text) {
  // A negative position appends. With three items already there the count becomes 4, so the new
  // item's position is 3.
  const uint32_t at = position < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(position);
  if (!PlatMenu_Insert(menu, at, flags | PLATMF_BYPOSITION, idOrSubmenu, text)) return -1;
  const int32_t pos = position < 0 ? PlatMenu_GetCount(menu) - 1 : position;
  (void)PlatMenu_SetItemData(menu, static_cast<uint32_t>(pos), true, DataOf(entry));
  return pos;
}

// Fills *handle, creating it at the first item, so a menu with nothing to show leaves it as it
// was. The position is only recorded on this level's entries; items are always inserted at 0. As
// the walk runs backwards, a document order A, B, C is built as C, then B C, then A B C.
void Menu_BuildNative(Node* menu, bool popup, bool skipSeparators, PlatMenu** handle, uint32_t* lastId,
                      int32_t position, bool hidden) {
  for (Node* e : Entries(menu)) {
    // Hidden entries, and those below them, are still walked so that they receive ids: Menu_Update
    // passes over an entry without one and could not show it later.
    const bool shown = !hidden && Menu_IsItemVisible(e);
    const uint32_t id = IdOf(e);
    // Ids outside this range are kept unless a position is given. The counter is raised before
    // use, so a caller passes one less than the first id wanted. The variable id is then out of
    // date, which is why the insert below reads it again.
    if (position >= 0 || id == 0 || (id >= 3000 && id <= 40119)) {
      (void)Node_SetInt(e, MENU_PARAM_NATIVE_ID, static_cast<int32_t>(++*lastId));
      if (position >= 0) (void)Node_SetInt(e, MENU_PARAM_NATIVE_POS, position);
    }
    char16_t text[MAXPATH];
    Menu_GetItemText(e, text, MAXPATH, true);
    const bool separator = IsSeparator(text);
    if (separator && skipSeparators) continue;
    const bool sub = !separator && Menu_HasVisibleEntries(e);
    PlatMenu* subMenu = nullptr;
    if (sub) Menu_BuildNative(e, true, skipSeparators, &subMenu, lastId, -1, !shown);
    if (!shown) {
      if (subMenu) PlatMenu_Destroy(subMenu);
      continue;
    }
    if (!*handle) *handle = popup ? PlatMenu_CreatePopup() : PlatMenu_Create();
    if (!*handle) return;
    if (separator) {
      (void)Menu_InsertItem(*handle, 0, e, PLATMF_SEPARATOR, 0, nullptr);
    } else if (sub) {
      // The visible children may all have been skipped separators; the item still needs a popup
      // handle.
      if (!subMenu) subMenu = PlatMenu_CreatePopup();
      (void)Menu_InsertItem(*handle, 0, e, PLATMF_POPUP, reinterpret_cast<uintptr_t>(subMenu), text);
    } else {
      (void)Menu_InsertItem(*handle, 0, e, PLATMF_STRING, IdOf(e), text);
    }
  }
}

// Sets states in one menu and inserts or deletes in another; with items null, this level only has
// its states changed. Answers true when no entry is shown, which the level above uses to gray the
// popup.
bool Menu_Update(Node* menu, PlatMenu* states, PlatMenu* items, bool skipSeparators) {
  bool anyShown = false;
  int32_t previous = -1;  // the position of the previous shown entry
  for (Node* e : Entries(menu)) {
    const uint32_t id = IdOf(e);
    if (!id) continue;
    const bool shown = Menu_IsItemVisible(e);
    char16_t text[MAXPATH];
    Menu_GetItemText(e, text, MAXPATH, true);
    const bool separator = IsSeparator(text);
    const bool sub = !separator && Menu_HasVisibleEntries(e);
    // Found by the data word, because separators and popups carry no command id in the native
    // menu.
    int32_t pos = PlatMenu_FindData(items ? items : states, DataOf(e));
    if (items && shown && pos < 0 && !(separator && skipSeparators)) {
      // The entry walked before this one follows it in the document, so inserting at its position
      // places the new item in front. With A at 0 and C at 1, a newly shown B goes in at 1 and C
      // moves to 2.
      const int32_t at = previous < 0 ? -1 : previous;
      if (separator) {
        pos = Menu_InsertItem(items, at, e, PLATMF_SEPARATOR, 0, nullptr);
      } else if (sub) {
        PlatMenu* subMenu = nullptr;
        uint32_t last = MENU_FIRST_ID - 1;
        Menu_BuildNative(e, true, skipSeparators, &subMenu, &last, -1, false);
        if (!subMenu) subMenu = PlatMenu_CreatePopup();
        pos = Menu_InsertItem(items, at, e, PLATMF_POPUP, reinterpret_cast<uintptr_t>(subMenu), text);
      } else {
        pos = Menu_InsertItem(items, at, e, PLATMF_STRING, id, text);
      }
    }
    if (!shown) {
      if (items && pos >= 0) (void)PlatMenu_Delete(items, static_cast<uint32_t>(pos), PLATMF_BYPOSITION);
      continue;
    }
    anyShown = true;
    // Shown but not in the native menu, such as a skipped separator: it counts as shown, but there
    // is no item to change.
    if (pos < 0) continue;
    previous = pos;
    if (separator) continue;
    const Gadget* g = reinterpret_cast<Gadget*>(e);
    if (sub) {
      PlatMenu* subMenu = PlatMenu_GetSubMenu(items ? items : states, pos);
      // A popup that is missing counts as empty. It is grayed by position because its id field
      // holds the submenu handle.
      const bool empty = subMenu ? Menu_Update(e, subMenu, subMenu, skipSeparators) : true;
      (void)PlatMenu_Enable(states, static_cast<uint32_t>(pos), PLATMF_BYPOSITION | (empty ? PLATMF_GRAYED : 0));
      continue;
    }
    (void)PlatMenu_Enable(states, id, (g->Flags & GADGET_DISABLED) ? PLATMF_GRAYED : PLATMF_ENABLED);
    if (!ActsOnEvent(e))
      (void)PlatMenu_Check(states, id, (g->Flags & MENU_CHECKED) ? PLATMF_CHECKED : PLATMF_UNCHECKED);
  }
  return !anyShown;
}

// Climbs to the topmost entry and marks the ids in that whole tree, but not those of its siblings.
// The array starts at id 1000, so id 1005 marks used[5].
void Menu_CollectUsedIds(Node* entry, uint8_t* used) {
  Node* top = entry;
  for (Gadget* p = Gadget_Parent(reinterpret_cast<Gadget*>(entry)); p && Menu_IsEntry(Gadget_Node(p));
       p = Gadget_Parent(p))
    top = Gadget_Node(p);
  std::vector<Node*> stack{top};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    const uint32_t id = IdOf(n);
    if (id >= 1000 && id <= MENU_ENUM_LAST_ID) used[id - 1000] = 1;
    for (Node* c : Entries(n)) stack.push_back(c);
  }
}

// Called by Menu_ExpandEnums for generated entries, with the window as data. On deletion the
// native items go too, as they would otherwise keep a pointer to the entry.
void Menu_AssignFreeId(Node* entry, void* data, int deleting) {
  auto* w = static_cast<NativeWindow*>(data);
  if (deleting) {
    const uint32_t id = IdOf(entry);
    if (!id || !w) return;
    if (w->NativeMenu) (void)PlatMenu_Delete(w->NativeMenu, id, PLATMF_BYCOMMAND);
    if (w->Bar && w->BarHeight == 0) (void)PlatMenu_Delete(PlatBar_GetMenu(w->Bar), id, PLATMF_BYCOMMAND);
    return;
  }
  uint8_t used[MENU_ENUM_LAST_ID - 1000 + 1] = {};
  (void)Node_SetInt(entry, MENU_PARAM_NATIVE_ID, 0);
  // The entry's own id has just been set to 0, so its old number counts as free.
  Menu_CollectUsedIds(entry, used);
  // The lowest free id wins. If none is left the id stays 0, and Menu_Update leaves the entry out.
  for (uint32_t id = MENU_FIRST_ID; id <= MENU_ENUM_LAST_ID; ++id)
    if (!used[id - 1000]) {
      (void)Node_SetInt(entry, MENU_PARAM_NATIVE_ID, static_cast<int32_t>(id));
      break;
    }
  (void)Node_SetInt(entry, MENU_PARAM_NATIVE_POS, -1);
}

void Win_FillMenuBarPopups(NativeWindow* w) {
  Node* menu = Win_GetMenu(w);
  if (!menu) return;
  if (w->NativeMenu) {
    Menu_ExpandEnums(menu, Menu_AssignFreeId, w);
    (void)Menu_Update(menu, w->NativeMenu, w->NativeMenu, false);
    return;
  }
  if (!w->Bar || w->BarHeight != 0) return;
  int32_t n = 0;
  std::vector<Node*> shown;
  for (Node* e : Entries(menu))
    if (Menu_IsItemVisible(e)) shown.push_back(e);
  // Back to document order, so that n counts the bar's items from the first one on.
  std::reverse(shown.begin(), shown.end());
  for (Node* e : shown) {
    if (Menu_HasVisibleEntries(e)) {
      // Bar ids go up in steps of two: the second visible entry, n = 1, is PLATBAR_FIRST_ID + 2.
      // If that gives no popup, the bar's menu is asked by position.
      PlatMenu* sub = PlatBar_GetSubMenu(w->Bar, PLATBAR_FIRST_ID + 2 * static_cast<uint32_t>(n));
      if (!sub) sub = PlatMenu_GetSubMenu(PlatBar_GetMenu(w->Bar), n);
      if (sub) {
        Menu_ExpandEnums(e, Menu_AssignFreeId, w);
        (void)Menu_Update(e, sub, sub, false);
      }
    }
    // Entries without a popup take a place on the bar too, so they are counted as well.
    ++n;
  }
}

// Searches depth first, each entry before its children. Id 0 means that none was assigned, so it
// is refused and does not match the first such entry.
Node* Menu_FindById(Node* menu, uint32_t id) {
  if (!menu || !id) return nullptr;
  for (Node* e : Entries(menu)) {
    if (IdOf(e) == id) return e;
    if (Node* found = Menu_FindById(e, id)) return found;
  }
  return nullptr;
}
