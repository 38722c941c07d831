// Native menus: the item lists, and popup menus tracked in a modal loop of
// their own, drawn in windows of class "MNU".
#include "platform/gui/menu.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"

namespace {

// Flags holds just the four bits PlatMenu_Insert lets through. A submenu item uses Sub and leaves
// Id at 0; other items do the reverse. Sub is a handle looked up anew at each use, so a destroyed
// submenu yields null rather than a dangling pointer.
struct Item {
  uint32_t Flags = 0;
  uint32_t Id = 0;
  uint32_t Sub = 0;  // submenu handle
  uintptr_t Data = 0;
  std::u16string Text;
};

// ShownIn is set by OpenLevel and cleared by CloseLevelsFrom; while it is set, deletions and flag
// changes repaint that window.
struct Menu {
  uint32_t Handle = 0;
  bool Popup = false;
  std::vector<Item> Items;
  PlatWindow* ShownIn = nullptr;
};

// Owns the menus. The unique_ptr keeps a Menu at a fixed address when the map grows, so a Menu*
// stays valid until its entry is erased.
std::unordered_map<uint32_t, std::unique_ptr<Menu>> g_menus;
// Counts up by one per menu, so the handle of a destroyed menu is not given out again until the
// 32-bit counter wraps.
uint32_t g_nextMenu = 0x10000;

// The handle is a number dressed as a pointer and is not dereferenced here: an unknown or stale
// one finds no entry and gives null.
Menu* Find(PlatMenu* handle) {
  auto it = g_menus.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
  return it == g_menus.end() ? nullptr : it->second.get();
}
Menu* FindId(uint32_t id) {
  auto it = g_menus.find(id);
  return it == g_menus.end() ? nullptr : it->second.get();
}
PlatMenu* HandleOf(const Menu* m) {
  return m ? reinterpret_cast<PlatMenu*>(static_cast<uintptr_t>(m->Handle)) : nullptr;
}

PlatMenu* Make(bool popup) {
  auto m = std::make_unique<Menu>();
  m->Handle = g_nextMenu++;
  m->Popup = popup;
  // Taken before the move below, which leaves m empty; HandleOf would then answer null.
  PlatMenu* h = HandleOf(m.get());
  g_menus[m->Handle] = std::move(m);
  return h;
}

// The menu and index of an item by position or by command id (submenus
// searched depth first).
bool Locate(Menu* m, uint32_t item, uint32_t flags, Menu** owner, size_t* index) {
  // A position counts in this menu alone; submenus are not entered.
  if (flags & PLATMF_BYPOSITION) {
    if (item >= m->Items.size()) return false;
    *owner = m;
    *index = item;
    return true;
  }
  for (size_t i = 0; i < m->Items.size(); ++i) {
    const Item& it = m->Items[i];
    // Submenu items and separators cannot be found by id. A submenu is searched where it stands:
    // with a popup holding id 7 followed by a plain item with id 7, the one inside the popup is
    // found.
    if (!(it.Flags & (PLATMF_POPUP | PLATMF_SEPARATOR)) && it.Id == item) {
      *owner = m;
      *index = i;
      return true;
    }
    if (Menu* sub = (it.Flags & PLATMF_POPUP) ? FindId(it.Sub) : nullptr)
      if (Locate(sub, item, flags, owner, index)) return true;
  }
  return false;
}

// Destroys a menu and the submenus below it. The submenu handles are copied out first because
// erasing the entry frees the item list. Erasing before recursing also means that a handle met a
// second time finds nothing and ends there.
void DestroyMenu(uint32_t handle) {
  Menu* m = FindId(handle);
  if (!m) return;
  std::vector<uint32_t> subs;
  for (const Item& it : m->Items)
    if (it.Flags & PLATMF_POPUP) subs.push_back(it.Sub);
  g_menus.erase(handle);
  for (uint32_t s : subs) DestroyMenu(s);
}

}  // namespace

PlatMenu* PlatMenu_Create() { return Make(false); }
PlatMenu* PlatMenu_CreatePopup() { return Make(true); }

bool PlatMenu_Destroy(PlatMenu* menu) {
  Menu* m = Find(menu);
  if (!m) return false;
  DestroyMenu(m->Handle);
  return true;
}

bool PlatMenu_IsMenu(PlatMenu* menu) { return Find(menu) != nullptr; }

bool PlatMenu_Insert(PlatMenu* menu, uint32_t item, uint32_t flags, uintptr_t idOrSubmenu, const char16_t* text) {
  Menu* m = Find(menu);
  if (!m) return false;
  Item it;
  // The lookup bit PLATMF_BYPOSITION matters for this call and is not stored with the item.
  it.Flags = flags & (PLATMF_GRAYED | PLATMF_CHECKED | PLATMF_POPUP | PLATMF_SEPARATOR);
  if (it.Flags & PLATMF_POPUP) {
    Menu* sub = Find(reinterpret_cast<PlatMenu*>(idOrSubmenu));
    // Refuses a handle that is no live menu, and the menu itself, which would make an id search in
    // Locate recurse without end.
    if (!sub || sub == m) return false;
    it.Sub = sub->Handle;
  } else {
    it.Id = static_cast<uint32_t>(idOrSubmenu);
  }
  if (text && !(it.Flags & PLATMF_SEPARATOR)) it.Text = text;
  Menu* owner = m;
  size_t at = m->Items.size();
  // The new item goes in front of the one found, which for a command id may lie in a submenu. When
  // nothing is found, it goes to the end of the menu that was passed in.
  if (!Locate(m, item, flags, &owner, &at)) {
    owner = m;
    at = m->Items.size();
  }
  owner->Items.insert(owner->Items.begin() + static_cast<ptrdiff_t>(at), std::move(it));
  return true;
}

bool PlatMenu_Append(PlatMenu* menu, uint32_t flags, uintptr_t idOrSubmenu, const char16_t* text) {
  // Position 0xFFFFFFFF lies beyond the list, so Locate fails and PlatMenu_Insert falls back to
  // the end.
  return PlatMenu_Insert(menu, 0xFFFFFFFFu, flags | PLATMF_BYPOSITION, idOrSubmenu, text);
}

bool PlatMenu_Delete(PlatMenu* menu, uint32_t item, uint32_t flags) {
  Menu* m = Find(menu);
  Menu* owner = nullptr;
  size_t index = 0;
  if (!m || !Locate(m, item, flags, &owner, &index)) return false;
  // A copy, since Flags and Sub are still needed after the erase below.
  const Item gone = owner->Items[index];
  owner->Items.erase(owner->Items.begin() + static_cast<ptrdiff_t>(index));
  // Deleting a submenu item also destroys the submenu and what hangs below it.
  if (gone.Flags & PLATMF_POPUP) DestroyMenu(gone.Sub);
  if (owner->ShownIn) (void)PlatWin_Invalidate(owner->ShownIn, nullptr);
  return true;
}

namespace {

// Changes one state bit of an item and answers its old value (0 or the bit), or -1 when there is
// no such item. The flags argument does two jobs: PLATMF_BYPOSITION picks the kind of lookup, and
// the presence of bit gives the new state.
int32_t SetFlag(PlatMenu* menu, uint32_t item, uint32_t flags, uint32_t bit) {
  Menu* m = Find(menu);
  Menu* owner = nullptr;
  size_t index = 0;
  if (!m || !Locate(m, item, flags, &owner, &index)) return -1;
  uint32_t& f = owner->Items[index].Flags;
  const int32_t old = static_cast<int32_t>(f & bit);
  f = (f & ~bit) | (flags & bit);
  if (owner->ShownIn) (void)PlatWin_Invalidate(owner->ShownIn, nullptr);
  return old;
}

}  // namespace

// Flags without PLATMF_GRAYED enable the item; with it, they gray the item.
int32_t PlatMenu_Enable(PlatMenu* menu, uint32_t item, uint32_t flags) {
  return SetFlag(menu, item, flags, PLATMF_GRAYED);
}

int32_t PlatMenu_Check(PlatMenu* menu, uint32_t item, uint32_t flags) {
  return SetFlag(menu, item, flags, PLATMF_CHECKED);
}

// An empty menu gives 0, an invalid handle -1.
int32_t PlatMenu_GetCount(PlatMenu* menu) {
  Menu* m = Find(menu);
  return m ? static_cast<int32_t>(m->Items.size()) : -1;
}

PlatMenu* PlatMenu_GetSubMenu(PlatMenu* menu, int32_t position) {
  Menu* m = Find(menu);
  // The sign is tested before the cast, which would turn a negative position into a huge index.
  if (!m || position < 0 || static_cast<size_t>(position) >= m->Items.size()) return nullptr;
  const Item& it = m->Items[static_cast<size_t>(position)];
  return (it.Flags & PLATMF_POPUP) ? HandleOf(FindId(it.Sub)) : nullptr;
}

bool PlatMenu_GetItem(PlatMenu* menu, uint32_t item, bool byPosition, PlatMenuItem* out) {
  Menu* m = Find(menu);
  Menu* owner = nullptr;
  size_t index = 0;
  // A lookup by id may answer an item of a submenu; one by position stays in this menu.
  if (!m || !out || !Locate(m, item, byPosition ? PLATMF_BYPOSITION : 0, &owner, &index)) return false;
  const Item& it = owner->Items[index];
  *out = PlatMenuItem{};
  out->Flags = it.Flags;
  out->Id = it.Id;
  out->SubMenu = (it.Flags & PLATMF_POPUP) ? HandleOf(FindId(it.Sub)) : nullptr;
  out->Data = it.Data;
  // Longer text is cut to leave the array's last element untouched, so the copy stays
  // zero-terminated.
  const size_t n = std::min(it.Text.size(), std::size(out->Text) - 1);
  std::copy(it.Text.begin(), it.Text.begin() + static_cast<ptrdiff_t>(n), out->Text);
  return true;
}

bool PlatMenu_SetItemData(PlatMenu* menu, uint32_t item, bool byPosition, uintptr_t data) {
  Menu* m = Find(menu);
  Menu* owner = nullptr;
  size_t index = 0;
  if (!m || !Locate(m, item, byPosition ? PLATMF_BYPOSITION : 0, &owner, &index)) return false;
  owner->Items[index].Data = data;
  return true;
}

// Answers the position of the first match in this menu, without entering submenus. New items carry
// 0, so searching for 0 finds the first item whose data was not set.
int32_t PlatMenu_FindData(PlatMenu* menu, uintptr_t data) {
  Menu* m = Find(menu);
  if (!m) return -1;
  for (size_t i = 0; i < m->Items.size(); ++i)
    if (m->Items[i].Data == data) return static_cast<int32_t>(i);
  return -1;
}

// --- tracking -----------------------------------------------------------------------

namespace {

// The sum of both sides: ItemHeight adds all 6, and PaintMenu starts the text 3 below the item's
// top.
constexpr int32_t kItemPad = 6;     // above and below the text
constexpr int32_t kSeparator = 7;
constexpr int32_t kMargin = 18;     // for the check mark, and the submenu arrow
constexpr uint32_t kBack = 0x00FFFFFF;
constexpr uint32_t kText = 0x00000000;
constexpr uint32_t kGray = 0x00808080;
constexpr uint32_t kSelectedBack = 0x00800000;  // 0x00BBGGRR: dark blue
constexpr uint32_t kSelectedText = 0x00FFFFFF;

// One open menu window. Levels[0] is the menu given to PlatMenu_Track, and each later level is the
// submenu opened from the one before it. Menu is a handle, so a menu destroyed while open is
// noticed at the next lookup. Rects runs parallel to the menu's items as they were when the window
// opened; Selected is -1 for none.
struct Level {
  uint32_t Menu;
  PlatWindow* Window = nullptr;
  int32_t Selected = -1;
  std::vector<PlatRect> Rects;  // the items' rectangles, client coordinates
};

// The state of one PlatMenu_Track call, living on its stack. Done ends the loop; a Chosen of 0
// means cancelled.
struct Tracking {
  std::vector<Level> Levels;
  PlatWindow* Owner = nullptr;
  uint32_t Flags = 0;
  bool Done = false;
  uint32_t Chosen = 0;
};
// Non-null while a menu is tracked, which is also what makes a second PlatMenu_Track refuse to
// start.
Tracking* g_tracking = nullptr;

// The text before a tab, without '&' (doubled: one kept), and after it.
void SplitLabel(const std::u16string& text, std::u16string* left, std::u16string* right, char16_t* mnemonic) {
  // For example, "&Save\tCtrl+S" gives left "Save", right "Ctrl+S" and mnemonic 'S', while "A &&
  // B" gives left "A & B" and no mnemonic.
  left->clear();
  right->clear();
  *mnemonic = 0;
  std::u16string* out = left;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The first tab switches to the right part; a later one is kept there as text.
    if (c == u'\t' && out == left) {
      out = right;
      continue;
    }
    // An '&' at the very end has nothing to mark and is kept as a plain character.
    if (c == u'&' && i + 1 < text.size()) {
      // The first marked character wins, and a doubled '&' does not count as a mark.
      if (text[i + 1] != u'&' && !*mnemonic) *mnemonic = text[i + 1];
      *out += text[++i];
      continue;
    }
    *out += c;
  }
}

int32_t TextWidth(const std::u16string& text) {
  int32_t w = 0;
  PlatFont_Measure(PlatFont_Stock(), text.c_str(), static_cast<int32_t>(text.size()), -1, nullptr, nullptr, &w,
                   nullptr);
  return w;
}

int32_t ItemHeight() {
  PlatTextMetrics m{};
  PlatFont_GetMetrics(PlatFont_Stock(), &m);
  return m.Height + kItemPad;
}

// The size of a menu's window and its items' rectangles.
void Measure(Menu* m, std::vector<PlatRect>* rects, int32_t* width, int32_t* height) {
  // y starts at 1 to leave the top border line free; 40 is the least width.
  int32_t w = 40, y = 1;
  int32_t leftWidth = 0, rightWidth = 0;
  for (const Item& it : m->Items) {
    std::u16string l, r;
    char16_t mn;
    SplitLabel(it.Text, &l, &r, &mn);
    leftWidth = std::max(leftWidth, TextWidth(l));
    rightWidth = std::max(rightWidth, TextWidth(r));
  }
  // With a left part 50 wide and no right part this is 18 + 50 + 18 + 2 = 88; a right part 30 wide
  // adds 30 + 16, giving 134. The last 2 are the side borders.
  w = std::max(w, kMargin + leftWidth + (rightWidth ? rightWidth + 16 : 0) + kMargin + 2);
  rects->clear();
  // A second pass, because the items share a width known only after the widest label. With two
  // text items 19 high around a separator, y runs 1, 20, 27, 46 and the window is 47 high.
  for (const Item& it : m->Items) {
    const int32_t h = (it.Flags & PLATMF_SEPARATOR) ? kSeparator : ItemHeight();
    rects->push_back({1, y, w - 1, y + h});
    y += h;
  }
  *width = w;
  *height = y + 1;
}

PlatRect ScreenRect() {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  return {0, 0, f.Width, f.Height};
}

// A check mark in two strokes, each column 2 high: three columns going down, then five going up, 8
// wide in all, so it fits in the left kMargin.
void Tick(PlatDc* dc, int32_t x, int32_t y, uint32_t color) {
  for (int32_t i = 0; i < 3; ++i) (void)PlatGdi_FillRect(dc, x + i, y + 3 + i, x + i + 1, y + 5 + i, color);
  for (int32_t i = 0; i < 5; ++i) (void)PlatGdi_FillRect(dc, x + 3 + i, y + 4 - i, x + 4 + i, y + 6 - i, color);
}

// A triangle pointing right: four columns of heights 7, 5, 3 and 1.
void Arrow(PlatDc* dc, int32_t x, int32_t y, uint32_t color) {
  for (int32_t i = 0; i < 4; ++i) (void)PlatGdi_FillRect(dc, x + i, y + i, x + i + 1, y + 7 - i, color);
}

// The pointer goes into the Levels vector, so it is good only until a level is opened or that
// level is closed.
Level* LevelOfWindow(PlatWindow* w) {
  if (!g_tracking) return nullptr;
  for (Level& l : g_tracking->Levels)
    if (l.Window == w) return &l;
  return nullptr;
}

void PaintMenu(PlatWindow* window) {
  PlatPaint paint{};
  PlatDc* dc = PlatWin_BeginPaint(window, &paint);
  if (!dc) return;
  // No level is found once CloseLevelsFrom has taken it off the list; the window then gets its
  // border and background and no items.
  Level* level = LevelOfWindow(window);
  Menu* m = level ? FindId(level->Menu) : nullptr;
  PlatRect c{};
  // Filling everything gray and then the inside with the background leaves a border one pixel
  // wide, the space Measure keeps free.
  PlatWin_GetClientRect(window, &c);
  (void)PlatGdi_FillRect(dc, 0, 0, c.Right, c.Bottom, kGray);
  (void)PlatGdi_FillRect(dc, 1, 1, c.Right - 1, c.Bottom - 1, kBack);
  (void)PlatGdi_SetBkMode(dc, PLATGDI_TRANSPARENT);
  // Items may have been added or deleted since the rectangles were measured, so the loop stops at
  // the shorter of the two lists.
  for (size_t i = 0; m && i < m->Items.size() && i < level->Rects.size(); ++i) {
    const Item& it = m->Items[i];
    const PlatRect& r = level->Rects[i];
    if (it.Flags & PLATMF_SEPARATOR) {
      const int32_t y = (r.Top + r.Bottom) / 2;
      (void)PlatGdi_FillRect(dc, r.Left + 2, y, r.Right - 2, y + 1, kGray);
      continue;
    }
    const bool selected = static_cast<int32_t>(i) == level->Selected;
    if (selected) (void)PlatGdi_FillRect(dc, r.Left, r.Top, r.Right, r.Bottom, kSelectedBack);
    // Gray wins over the selected colour, so a disabled item still looks disabled under the
    // selection bar.
    const uint32_t color = (it.Flags & PLATMF_GRAYED) ? kGray : selected ? kSelectedText : kText;
    (void)PlatGdi_SetTextColor(dc, color);
    std::u16string left, right;
    char16_t mn;
    SplitLabel(it.Text, &left, &right, &mn);
    const int32_t ty = r.Top + kItemPad / 2;
    (void)PlatGdi_ExtTextOut(dc, r.Left + kMargin, ty, PLATGDI_ETO_CLIPPED, &r, left.c_str(),
                             static_cast<int32_t>(left.size()));
    if (!right.empty())
      (void)PlatGdi_ExtTextOut(dc, r.Right - kMargin - TextWidth(right), ty, PLATGDI_ETO_CLIPPED, &r, right.c_str(),
                               static_cast<int32_t>(right.size()));
    if (it.Flags & PLATMF_CHECKED) Tick(dc, r.Left + 5, (r.Top + r.Bottom) / 2 - 5, color);
    if (it.Flags & PLATMF_POPUP) Arrow(dc, r.Right - 10, (r.Top + r.Bottom) / 2 - 4, color);
  }
  PlatWin_EndPaint(window, &paint);
}

// Painting is the one message handled here: PlatMenu_Track takes keys and pointer messages out of
// the loop before they are dispatched.
intptr_t MenuProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_PAINT) {
    PaintMenu(w);
    return 0;
  }
  return PlatWin_DefProc(w, message, wParam, lParam);
}

// Registered when first needed (again after the window manager forgot its
// classes).
void RegisterMenuClass() {
  const PlatWindowClass cls{PLATMENU_CLASS, 0, MenuProc, PLATCURSOR_ARROW};
  (void)PlatWin_RegisterClass(&cls);
}

// Closes the deepest level first, down to the given depth; 0 closes the whole menu.
void CloseLevelsFrom(size_t from) {
  while (g_tracking->Levels.size() > from) {
    // Copied and taken off the list before the window is destroyed, so code that runs during the
    // destruction no longer finds this level.
    Level l = g_tracking->Levels.back();
    g_tracking->Levels.pop_back();
    if (Menu* m = FindId(l.Menu)) m->ShownIn = nullptr;
    (void)PlatWin_Destroy(l.Window);
  }
}

// Opens a menu as the next level at (x, y) by the alignment flags, kept on
// the screen and off the exclusion rectangle.
bool OpenLevel(uint32_t handle, int32_t x, int32_t y, uint32_t flags, const PlatRect* exclude, int32_t position) {
  Tracking& t = *g_tracking;
  // The owner hears of the menu before it is measured, so it can still fill or change the items.
  // The position is that of the item in the parent menu, 0 for the first level.
  if (!(t.Flags & PLATTPM_NONOTIFY) && PlatWin_IsWindow(t.Owner))
    (void)PlatWin_Send(t.Owner, PLATWM_INITMENUPOPUP, reinterpret_cast<uintptr_t>(static_cast<uintptr_t>(handle)),
                       position);
  // Looked up after the message, because the owner's handler may have destroyed or emptied the
  // menu or ended the tracking.
  Menu* m = FindId(handle);
  if (!m || m->Items.empty() || !g_tracking || t.Done) return false;
  Level level;
  level.Menu = handle;
  int32_t w = 0, h = 0;
  Measure(m, &level.Rects, &w, &h);
  // The flags say which edge of the menu x stands for: with x 200 and a width of 88, right
  // alignment starts the window at 112 and centring at 156.
  if (flags & PLATTPM_RIGHTALIGN) x -= w;
  else if (flags & PLATTPM_CENTERALIGN) x -= w / 2;
  if (flags & PLATTPM_BOTTOMALIGN) y -= h;
  else if (flags & PLATTPM_VCENTERALIGN) y -= h / 2;
  const PlatRect screen = ScreenRect();
  // The upper limit is applied first and the screen's left and top last, so a menu larger than the
  // screen keeps its top left corner visible. On a screen 240 wide, a menu 88 wide asked for at
  // 200 moves to 152.
  auto clamp = [&] {
    x = std::max(screen.Left, std::min(x, screen.Right - w));
    y = std::max(screen.Top, std::min(y, screen.Bottom - h));
  };
  clamp();
  // Tries below the rectangle, then above, then to its right; the left is taken without a test.
  // The clamp afterwards puts staying on the screen before keeping off the rectangle.
  if (exclude && !PlatRect_IsEmpty(PlatRect_Intersect({x, y, x + w, y + h}, *exclude))) {
    if (exclude->Bottom + h <= screen.Bottom) y = exclude->Bottom;
    else if (exclude->Top - h >= screen.Top) y = exclude->Top - h;
    else if (exclude->Right + w <= screen.Right) x = exclude->Right;
    else x = exclude->Left - w;
    clamp();
  }
  RegisterMenuClass();
  level.Window = PlatWin_Create(PLATWS_EX_TOPMOST | PLATWS_EX_NOACTIVATE, PLATMENU_CLASS, u"", PLATWS_POPUP, x, y, w,
                                h, t.Owner, nullptr);
  if (!level.Window) return false;
  m->ShownIn = level.Window;
  // Added before the window is shown, so that painting finds its level. Growing the vector may
  // move the levels: a Level reference held by a caller must not be used after this.
  t.Levels.push_back(level);
  (void)PlatWin_Show(level.Window, PLATSW_SHOWNA);
  return true;
}

// Grayed items can be selected too; Choose is what refuses them.
bool Selectable(const Item& it) { return !(it.Flags & PLATMF_SEPARATOR); }

void Select(Level& level, int32_t index) {
  if (level.Selected == index) return;
  level.Selected = index;
  (void)PlatWin_Invalidate(level.Window, nullptr);
}

// Opens the submenu of the selected item of the level at depth.
void OpenSelected(size_t depth, bool selectFirst) {
  Tracking& t = *g_tracking;
  // Closed first, so that the new submenu becomes the level directly after this one. Removing
  // later levels does not move the one at depth.
  CloseLevelsFrom(depth + 1);
  Level& level = t.Levels[depth];
  Menu* m = FindId(level.Menu);
  if (!m || level.Selected < 0) return;
  const Item& it = m->Items[static_cast<size_t>(level.Selected)];
  if (!(it.Flags & PLATMF_POPUP) || (it.Flags & PLATMF_GRAYED)) return;
  PlatRect frame{};
  PlatWin_GetRect(level.Window, &frame);
  const PlatRect r = level.Rects[static_cast<size_t>(level.Selected)];
  const PlatRect screen = ScreenRect();
  // Measured here just to pick a side; OpenLevel measures again after the owner had its chance to
  // change the submenu.
  int32_t subW = 0, subH = 0;
  std::vector<PlatRect> rects;
  if (Menu* sub = FindId(it.Sub)) Measure(sub, &rects, &subW, &subH);
  // The submenu overlaps its parent by 2 pixels on either side. With a parent from 100 to 188, a
  // submenu 88 wide and a screen 240 wide, 186 + 88 is too far right, so x becomes 100 - 88 + 2 =
  // 14.
  int32_t x = frame.Right - 2;
  if (x + subW > screen.Right) x = frame.Left - subW + 2;
  if (!OpenLevel(it.Sub, x, frame.Top + r.Top, 0, nullptr, level.Selected)) return;
  // Choosing the item by key selects the first entry so the arrows can go on from there; opening
  // by pointer leaves nothing selected.
  if (selectFirst) {
    Level& child = t.Levels.back();
    Menu* sm = FindId(child.Menu);
    for (size_t i = 0; sm && i < sm->Items.size(); ++i)
      if (Selectable(sm->Items[i])) {
        Select(child, static_cast<int32_t>(i));
        break;
      }
  }
}

// Chooses the selected item of the deepest level: a command ends the menu,
// a submenu opens.
void Choose(size_t depth) {
  Tracking& t = *g_tracking;
  Level& level = t.Levels[depth];
  Menu* m = FindId(level.Menu);
  if (!m || level.Selected < 0 || static_cast<size_t>(level.Selected) >= m->Items.size()) return;
  const Item& it = m->Items[static_cast<size_t>(level.Selected)];
  if ((it.Flags & (PLATMF_GRAYED | PLATMF_SEPARATOR))) return;
  if (it.Flags & PLATMF_POPUP) {
    OpenSelected(depth, true);
    return;
  }
  // Nothing is closed or reported here: PlatMenu_Track sees Done at its next turn and does both.
  t.Chosen = it.Id;
  t.Done = true;
}

void Key(uint32_t key, char16_t ch) {
  Tracking& t = *g_tracking;
  if (t.Levels.empty()) return;
  // Keys act on the deepest open level.
  const size_t depth = t.Levels.size() - 1;
  Level& level = t.Levels[depth];
  Menu* m = FindId(level.Menu);
  if (!m) return;
  const int32_t n = static_cast<int32_t>(m->Items.size());
  // Moves the selection by dir, wrapping at both ends and passing over separators. At most n tries
  // are made, so a menu of separators alone ends the search.
  auto step = [&](int32_t dir) {
    int32_t i = level.Selected;
    for (int32_t k = 0; k < n; ++k) {
      i = (i + dir + n) % n;
      if (i < 0) i = dir > 0 ? 0 : n - 1;
      if (Selectable(m->Items[static_cast<size_t>(i)])) {
        Select(level, i);
        return;
      }
    }
  };
  switch (key) {
    case PLATVK_DOWN: step(1); break;
    // With nothing selected, i is -1 and a step of 0 gives (-1 + 0 + n) % n = n - 1, the last
    // item; a step of -1 would land one above it.
    case PLATVK_UP: step(level.Selected < 0 ? 0 : -1); break;
    case PLATVK_RIGHT: OpenSelected(depth, true); break;
    case PLATVK_LEFT:
      // At the first level Left does nothing, whereas Escape there cancels the menu.
      if (depth > 0) CloseLevelsFrom(depth);
      break;
    case PLATVK_RETURN: Choose(depth); break;
    case PLATVK_ESCAPE:
      if (depth > 0) CloseLevelsFrom(depth);
      else t.Done = true;
      break;
    default:
      // Without a character from the message, the key code of a letter or digit serves as one.
      if (!ch && ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))) ch = static_cast<char16_t>(key);
      if (!ch) break;
      for (int32_t i = 0; i < n; ++i) {
        std::u16string l, r;
        char16_t mn;
        SplitLabel(m->Items[static_cast<size_t>(i)].Text, &l, &r, &mn);
        // Setting bit 0x20 makes ASCII letters compare without case: 'S' (0x53) and 's' (0x73)
        // both become 0x73. Digits already have the bit.
        if (mn && (mn | 0x20) == (ch | 0x20)) {
          Select(level, i);
          Choose(depth);
          break;
        }
      }
  }
}

// Relies on the message numbers between these two being one unbroken run.
bool IsPointer(uint32_t message) { return message >= PLATWM_MOUSEMOVE && message <= PLATWM_MBUTTONDBLCLK; }

void Pointer(const PlatMsg& msg) {
  Tracking& t = *g_tracking;
  PlatWindow* under = PlatWin_FromPoint(msg.X, msg.Y);
  // The number of levels stands for "outside the menu" until a window matches.
  size_t depth = t.Levels.size();
  for (size_t i = 0; i < t.Levels.size(); ++i)
    if (t.Levels[i].Window == under) depth = i;
  const bool press = msg.Message == PLATWM_LBUTTONDOWN || msg.Message == PLATWM_RBUTTONDOWN ||
                     msg.Message == PLATWM_MBUTTONDOWN || msg.Message == PLATWM_LBUTTONDBLCLK;
  if (depth == t.Levels.size()) {
    if (press) t.Done = true;  // a tap outside cancels
    return;
  }
  Level& level = t.Levels[depth];
  PlatRect frame{};
  PlatWin_GetRect(level.Window, &frame);
  // Stays -1 on the border, which belongs to no item; the selection is then left as it is.
  int32_t hit = -1;
  for (size_t i = 0; i < level.Rects.size(); ++i)
    if (PlatRect_Contains(level.Rects[i], msg.X - frame.Left, msg.Y - frame.Top)) hit = static_cast<int32_t>(i);
  Menu* m = FindId(level.Menu);
  if (!m || hit < 0 || !Selectable(m->Items[static_cast<size_t>(hit)])) return;
  // Entering another item closes the submenus opened from the old one, and opens the new item's
  // own without a press.
  if (hit != level.Selected) {
    Select(level, hit);
    CloseLevelsFrom(depth + 1);
    if (m->Items[static_cast<size_t>(hit)].Flags & PLATMF_POPUP) OpenSelected(depth, false);
  }
  if (msg.Message == PLATWM_LBUTTONUP || press) {
    if (!(m->Items[static_cast<size_t>(hit)].Flags & PLATMF_POPUP)) {
      // A command is chosen on release, not on press, so the pointer can still slide to another
      // item while held down.
      if (msg.Message == PLATWM_LBUTTONUP) Choose(depth);
    } else if (t.Levels.size() == depth + 1) {
      OpenSelected(depth, false);
    }
  }
}

}  // namespace

uint32_t PlatMenu_Track(PlatMenu* menu, uint32_t flags, int32_t x, int32_t y, PlatWindow* owner,
                        const PlatRect* exclude) {
  Menu* m = Find(menu);
  if (!m || g_tracking) return 0;
  Tracking tracking;
  tracking.Owner = owner;
  tracking.Flags = flags;
  g_tracking = &tracking;
  // A failure here has added no level, so resetting the pointer is all the cleanup needed.
  if (!OpenLevel(m->Handle, x, y, flags, exclude, 0)) {
    g_tracking = nullptr;
    return 0;
  }
  bool quit = false;
  int32_t quitCode = 0;
  while (!tracking.Done && !tracking.Levels.empty()) {
    PlatMsg msg{};
    // A quit request ends the menu too. Its code is kept and posted again once the menu is closed,
    // so that the caller's own message loop receives it.
    if (!PlatMsg_Get(&msg)) {
      quit = true;
      quitCode = static_cast<int32_t>(msg.WParam);
      break;
    }
    // The owner may be destroyed while the menu is open; Done is then still false and the result
    // is 0.
    if (owner && !PlatWin_IsWindow(owner)) break;
    switch (msg.Message) {
      case PLATWM_KEYDOWN:
      case PLATWM_SYSKEYDOWN:
        Key(static_cast<uint32_t>(msg.WParam), msg.Chars[0]);
        continue;
      case PLATWM_KEYUP:
      case PLATWM_SYSKEYUP:
      case PLATWM_CHAR:
      case PLATWM_SYSCHAR:
        // Swallowed, so that typing meant for the menu does not reach another window.
        continue;
      default:
        break;
    }
    if (IsPointer(msg.Message)) {
      Pointer(msg);
      continue;
    }
    (void)PlatMsg_Translate(&msg);
    (void)PlatMsg_Dispatch(&msg);
  }
  // Must come before the pointer is reset, since CloseLevelsFrom works through g_tracking.
  CloseLevelsFrom(0);
  g_tracking = nullptr;
  if (quit) PlatMsg_PostQuit(quitCode);
  const uint32_t chosen = tracking.Done ? tracking.Chosen : 0;
  // With this flag the caller gets the command id itself and nothing is posted; otherwise the
  // owner gets a posted PLATWM_COMMAND and the answer is just 1 or 0.
  if (flags & PLATTPM_RETURNCMD) return chosen;
  if (chosen && PlatWin_IsWindow(owner)) (void)PlatMsg_Post(owner, PLATWM_COMMAND, chosen, 0);
  return chosen ? 1 : 0;
}

// Sets the state and leaves the closing to PlatMenu_Track, so it can be called from a handler the
// loop dispatches to. A command already chosen is dropped.
bool PlatMenu_EndTracking() {
  if (!g_tracking) return false;
  g_tracking->Done = true;
  g_tracking->Chosen = 0;
  return true;
}

// Answers in screen coordinates, and just for a menu open in the current tracking; the rectangles
// are those measured when it opened.
bool PlatMenu_GetItemRect(PlatMenu* menu, int32_t position, PlatRect* out) {
  Menu* m = Find(menu);
  if (!m || !g_tracking || !out) return false;
  for (const Level& l : g_tracking->Levels) {
    if (l.Menu != m->Handle || position < 0 || static_cast<size_t>(position) >= l.Rects.size()) continue;
    PlatRect frame{};
    PlatWin_GetRect(l.Window, &frame);
    *out = PlatRect_Offset(l.Rects[static_cast<size_t>(position)], frame.Left, frame.Top);
    return true;
  }
  return false;
}

PlatWindow* PlatMenu_WindowOf(PlatMenu* menu) {
  Menu* m = Find(menu);
  return m ? m->ShownIn : nullptr;
}
