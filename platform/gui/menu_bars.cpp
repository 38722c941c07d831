// The soft-key menu bar and the command bar: windows of the platform that
// show buttons and open popup menus for the window they serve.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "platform/gui/menu.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"

namespace {

// Creates two kinds of button bar and turns taps and soft keys into commands for the window each
// bar serves. Both kinds run through one window procedure and keep their state in one record per
// window, found by handle. Painting and taps first lay the buttons out afresh, and Press then
// posts a plain button's id or tracks its popup menu. A soft-key bar owns its menu and fixed
// buttons, while a command bar borrows a menu and derives its buttons from it. The newest two-key
// bar holds F1 and F2, and passes them back to the one before when it is destroyed.
constexpr const char16_t* kMenuBarClass = u"menu_worker";
constexpr const char16_t* kCommandBarClass = u"CommandBar";
constexpr uint32_t kBarBack = 0x00C0C0C0;
constexpr uint32_t kBarText = 0x00000000;
constexpr uint32_t kPressedBack = 0x00800000;  // 0x00BBGGRR: dark blue
constexpr uint32_t kPressedText = 0x00FFFFFF;
constexpr int32_t kButtonPad = 8;
constexpr int32_t kAdornment = 24;
// Hot-key ids of the soft keys on the bar.
constexpr int32_t kSoftKeyIds[2] = {0x7F01, 0x7F02};

struct Button {
  uint32_t Id = 0;
  PlatMenu* Popup = nullptr;  // the item of the bar's menu holds it
  std::u16string Text;
  PlatRect Rect{};            // client coordinates
};

// For a soft-key bar, Buttons and the items of Menu run in parallel by position, so code that
// removes or replaces one must do the same to the other.
struct Bar {
  bool SoftKeys = false;  // the soft-key menu bar; else a command bar
  int32_t Layout = 0;
  PlatWindow* Parent = nullptr;
  std::vector<Button> Buttons;
  PlatMenu* Menu = nullptr;     // soft-key bar: item n holds button n's popup
  PlatMenu* MenuBar = nullptr;  // command bar: the menu it shows (not owned)
  uint32_t Adornments = 0;
  std::vector<uint32_t> OverrideKeys;
  // -1 when no menu is open; set only around the tracking in Press, and read by Paint to pick the
  // pressed colours.
  int32_t Pressed = -1;         // the button whose menu is open
};

// Records are added once the window exists and erased in WM_DESTROY. A map keeps its entries in
// place, so a Bar pointer stays good while other bars come and go.
std::map<PlatWindow*, Bar> g_bars;
std::vector<PlatWindow*> g_softKeyBars;  // the last made holds F1 and F2

// NULL for a dead handle or a window that is no bar, so callers need just this one check. Look the
// record up again after anything that can run messages, since the bar may have been destroyed
// meanwhile.
Bar* BarOf(PlatWindow* w) {
  if (!PlatWin_IsWindow(w)) return nullptr;
  auto it = g_bars.find(w);
  return it == g_bars.end() ? nullptr : &it->second;
}

int32_t TextWidth(const std::u16string& text) {
  int32_t w = 0;
  PlatFont_Measure(PlatFont_Stock(), text.c_str(), static_cast<int32_t>(text.size()), -1, nullptr, nullptr, &w,
                   nullptr);
  return w;
}

// Button text as shown: '&' marks are dropped.
std::u16string Shown(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the mark and keeps the character after it: "&File" gives "File" and "A&&B" gives
    // "A&B". A lone '&' at the very end stays.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

void Rebuild(Bar& bar);

// The buttons' rectangles (a command bar's buttons made anew from its menu).
void Layout(PlatWindow* w, Bar& bar) {
  Rebuild(bar);
  PlatRect c{};
  PlatWin_GetClientRect(w, &c);
  if (bar.SoftKeys && bar.Layout != PLATBAR_EIGHT_ITEMS) {
    // The second key takes what the first leaves, so an odd width loses no pixel: at 241 wide the
    // keys span 0 to 120 and 120 to 241. The split goes by index, so if the first button is
    // deleted the other moves to the left half.
    const int32_t half = c.Right / 2;
    for (size_t i = 0; i < bar.Buttons.size(); ++i)
      bar.Buttons[i].Rect = {i == 0 ? 0 : half, 0, i == 0 ? half : c.Right, c.Bottom};
    return;
  }
  int32_t x = 0;
  for (Button& b : bar.Buttons) {
    // Measured without the '&' marks, as painted: a 40 pixel text gives a button 56 wide, and the
    // next one starts where it ends.
    const int32_t width = TextWidth(Shown(b.Text)) + 2 * kButtonPad;
    b.Rect = {x, 0, x + width, c.Bottom};
    x += width;
  }
}

// The command bar's buttons come from the menu it shows.
void Rebuild(Bar& bar) {
  if (bar.SoftKeys) return;
  // Replaces every Button, so references into Buttons do not survive a Layout of a command bar.
  bar.Buttons.clear();
  // The count is -1 when there is no menu; the loop then does not run and the bar is left without
  // buttons.
  const int32_t n = PlatMenu_GetCount(bar.MenuBar);
  for (int32_t i = 0; i < n; ++i) {
    PlatMenuItem item{};
    if (!PlatMenu_GetItem(bar.MenuBar, static_cast<uint32_t>(i), true, &item)) continue;
    Button b;
    b.Id = item.Id;
    b.Popup = item.SubMenu;
    b.Text = item.Text;
    bar.Buttons.push_back(b);
  }
}

void Paint(PlatWindow* w) {
  PlatPaint paint{};
  PlatDc* dc = PlatWin_BeginPaint(w, &paint);
  if (!dc) return;
  Bar* bar = BarOf(w);
  PlatRect c{};
  PlatWin_GetClientRect(w, &c);
  (void)PlatGdi_FillRect(dc, 0, 0, c.Right, c.Bottom, kBarBack);
  (void)PlatGdi_FillRect(dc, 0, bar && bar->SoftKeys ? 0 : c.Bottom - 1, c.Right,
                         bar && bar->SoftKeys ? 1 : c.Bottom, 0x00808080);
  if (bar) {
    // Laying out here picks up changes the program made to the shown menu or to button texts since
    // the last paint.
    Layout(w, *bar);
    (void)PlatGdi_SetBkMode(dc, PLATGDI_TRANSPARENT);
    PlatTextMetrics m{};
    PlatFont_GetMetrics(PlatFont_Stock(), &m);
    for (size_t i = 0; i < bar->Buttons.size(); ++i) {
      const Button& b = bar->Buttons[i];
      const bool pressed = static_cast<int32_t>(i) == bar->Pressed;
      if (pressed) (void)PlatGdi_FillRect(dc, b.Rect.Left, b.Rect.Top, b.Rect.Right, b.Rect.Bottom, kPressedBack);
      (void)PlatGdi_SetTextColor(dc, pressed ? kPressedText : kBarText);
      const std::u16string text = Shown(b.Text);
      const int32_t x = b.Rect.Left + (b.Rect.Right - b.Rect.Left - TextWidth(text)) / 2;
      const int32_t y = (b.Rect.Bottom - m.Height) / 2;
      (void)PlatGdi_ExtTextOut(dc, x, y, PLATGDI_ETO_CLIPPED, &b.Rect, text.c_str(), static_cast<int32_t>(text.size()));
    }
    int32_t right = c.Right;
    (void)PlatGdi_SetTextColor(dc, kBarText);
    // Taken from the right edge inwards, close box first: on a bar 240 wide, close spans 216 to
    // 240 and OK 192 to 216. BarProc walks the same order to test taps, so the two loops must
    // change together.
    for (const auto& [flag, label] : {std::pair{PLATBAR_ADORN_CLOSE, u"x"}, std::pair{PLATBAR_ADORN_OK, u"ok"}}) {
      if (!(bar->Adornments & flag)) continue;
      right -= kAdornment;
      const std::u16string text = label;
      const PlatRect box{right, 0, right + kAdornment, c.Bottom};
      (void)PlatGdi_ExtTextOut(dc, right + (kAdornment - TextWidth(text)) / 2, (c.Bottom - m.Height) / 2,
                               PLATGDI_ETO_CLIPPED, &box, text.c_str(), static_cast<int32_t>(text.size()));
    }
  }
  PlatWin_EndPaint(w, &paint);
}

// A button was pressed: a popup opens its menu, a plain one sends its id.
void Press(PlatWindow* w, size_t index) {
  Bar* bar = BarOf(w);
  // Also covers a soft key without a button, such as F2 on a bar left with one.
  if (!bar || index >= bar->Buttons.size()) return;
  // A copy, because repainting a command bar rebuilds Buttons and tracking runs other messages; a
  // reference could dangle before the menu is even shown.
  const Button b = bar->Buttons[index];
  PlatWindow* parent = bar->Parent;
  if (!b.Popup || !PlatMenu_IsMenu(b.Popup)) {
    (void)PlatMsg_Post(parent, PLATWM_COMMAND, b.Id, reinterpret_cast<intptr_t>(w));
    return;
  }
  PlatRect frame{};
  PlatWin_GetRect(w, &frame);
  // Marked and painted before tracking starts, because PlatMenu_Track does not return until the
  // menu closes.
  bar->Pressed = static_cast<int32_t>(index);
  (void)PlatWin_Invalidate(w, nullptr);
  (void)PlatWin_Update(w);
  uint32_t flags = 0;
  int32_t x = frame.Left + b.Rect.Left, y = frame.Bottom;
  if (bar->SoftKeys) {
    // The bar lies along the bottom of the screen, so its menus stand on its top edge and grow
    // upwards; a command bar's menus hang from its bottom edge.
    flags |= PLATTPM_BOTTOMALIGN;
    y = frame.Top;
    // The right soft key lines its menu up with the button's right edge, so the menu extends
    // leftwards over the screen instead of past its side.
    if (bar->Layout != PLATBAR_EIGHT_ITEMS && index == 1) {
      flags |= PLATTPM_RIGHTALIGN;
      x = frame.Left + b.Rect.Right;
    }
  }
  (void)PlatMenu_Track(b.Popup, flags, x, y, parent, nullptr);
  // The bar may have been destroyed while the menu was open, so its record is looked up again
  // before it is touched.
  if ((bar = BarOf(w))) {
    bar->Pressed = -1;
    (void)PlatWin_Invalidate(w, nullptr);
  }
}

intptr_t BarProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case PLATWM_PAINT:
      Paint(w);
      return 0;
    case PLATWM_LBUTTONDOWN: {
      Bar* bar = BarOf(w);
      if (!bar) return 0;
      const int32_t x = PlatLowWord(lParam), y = PlatHighWord(lParam);
      PlatRect c{};
      PlatWin_GetClientRect(w, &c);
      int32_t right = c.Right;
      // Adornments are tested before the buttons, so where a long menu runs under them the tap
      // goes to the adornment.
      for (uint32_t flag : {PLATBAR_ADORN_CLOSE, PLATBAR_ADORN_OK}) {
        if (!(bar->Adornments & flag)) continue;
        right -= kAdornment;
        if (x >= right && x < right + kAdornment) {
          if (flag == PLATBAR_ADORN_CLOSE) (void)PlatMsg_Post(bar->Parent, PLATWM_CLOSE, 0, 0);
          else (void)PlatMsg_Post(bar->Parent, PLATWM_COMMAND, PLATID_OK, 0);
          return 0;
        }
      }
      Layout(w, *bar);
      for (size_t i = 0; i < bar->Buttons.size(); ++i)
        if (PlatRect_Contains(bar->Buttons[i].Rect, x, y)) {
          Press(w, i);
          // Leaving at once matters: after Press the bar's record and its Buttons may no longer
          // exist.
          break;
        }
      return 0;
    }
    case PLATWM_HOTKEY: {
      Bar* bar = BarOf(w);
      // The mask drops any sign extension from the high word, leaving the plain key code to
      // compare.
      const uint32_t key = static_cast<uint32_t>(PlatHighWord(lParam)) & 0xFFFF;
      // Soft keys act on the release; the message for the key going down is swallowed here.
      if (!bar || !(static_cast<uint32_t>(lParam) & PLATMOD_KEYUP)) return 0;
      if (key == PLATVK_F1 || key == PLATVK_F2) Press(w, key == PLATVK_F1 ? 0 : 1);
      return 0;
    }
    case PLATWM_SIZE:
      if (Bar* bar = BarOf(w)) Layout(w, *bar);
      return 0;
    case PLATWM_DESTROY: {
      // Searched directly, not through BarOf, so the record goes whatever PlatWin_IsWindow answers
      // for a window being destroyed.
      auto it = g_bars.find(w);
      if (it != g_bars.end()) {
        // Takes the buttons' popups with it, as they are its submenus. MenuBar is left alone,
        // since it belongs to the program.
        PlatMenu_Destroy(it->second.Menu);
        g_bars.erase(it);
      }
      // Must be worked out before the handle is removed, as the last entry is a different bar
      // afterwards. Destroying a bar that is not the holder leaves the keys where they are.
      const bool holder = !g_softKeyBars.empty() && g_softKeyBars.back() == w;
      g_softKeyBars.erase(std::remove(g_softKeyBars.begin(), g_softKeyBars.end(), w), g_softKeyBars.end());
      if (holder && !g_softKeyBars.empty()) {
        PlatWindow* next = g_softKeyBars.back();
        for (int k = 0; k < 2; ++k)
          (void)PlatWin_RegisterHotKey(next, kSoftKeyIds[k], PLATMOD_KEYUP, PLATVK_F1 + static_cast<uint32_t>(k));
      }
      return 0;
    }
    default:
      return PlatWin_DefProc(w, message, wParam, lParam);
  }
}

// Run before each bar is created; the results are ignored, so a refused repeat registration does
// not stop the creation.
void RegisterClasses() {
  const PlatWindowClass menuBar{kMenuBarClass, 0, BarProc, PLATCURSOR_ARROW};
  const PlatWindowClass commandBar{kCommandBarClass, 0, BarProc, PLATCURSOR_ARROW};
  (void)PlatWin_RegisterClass(&menuBar);
  (void)PlatWin_RegisterClass(&commandBar);
}

// How many buttons a layout has and which are popups.
bool LayoutButtons(int32_t layout, std::vector<bool>* popups) {
  switch (layout) {
    case PLATBAR_SOFTKEYS: *popups = {false, false}; return true;
    case PLATBAR_SOFTKEYS_LEFT_POPUP: *popups = {true, false}; return true;
    case PLATBAR_SOFTKEYS_RIGHT_POPUP: *popups = {false, true}; return true;
    case PLATBAR_SOFTKEYS_BOTH_POPUP: *popups = {true, true}; return true;
    case PLATBAR_EIGHT_ITEMS: *popups = std::vector<bool>(8, true); return true;
    default: return false;
  }
}

}  // namespace

bool PlatBar_CreateMenuBar(PlatMenuBarInfo* info) {
  if (!info || !PlatWin_IsWindow(info->Parent)) return false;
  std::vector<bool> popups;
  // An unknown layout is refused before anything is created, so this exit has nothing to undo.
  // With PLATBAR_EMPTY the layout number is not looked at and popups stays empty.
  if (!(info->Flags & PLATBAR_EMPTY) && !LayoutButtons(info->ToolBarId, &popups)) return false;
  RegisterClasses();
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  Bar bar;
  bar.SoftKeys = true;
  bar.Layout = (info->Flags & PLATBAR_EMPTY) ? 0 : info->ToolBarId;
  bar.Parent = info->Parent;
  bar.Menu = PlatMenu_Create();
  // Plain buttons get a menu item too, so that item n always stands for button n. Ids go up in
  // twos: 40120, 40122, and 40134 for the last of eight.
  for (size_t n = 0; n < popups.size(); ++n) {
    Button b;
    b.Id = PLATBAR_FIRST_ID + 2 * static_cast<uint32_t>(n);
    if (popups[n]) {
      b.Popup = PlatMenu_CreatePopup();
      (void)PlatMenu_Append(bar.Menu, PLATMF_POPUP, reinterpret_cast<uintptr_t>(b.Popup), u"");
    } else {
      (void)PlatMenu_Append(bar.Menu, PLATMF_STRING, b.Id, u"");
    }
    bar.Buttons.push_back(b);
  }
  PlatWindow* w = PlatWin_Create(PLATWS_EX_NOACTIVATE, kMenuBarClass, u"", PLATWS_POPUP, 0,
                                 f.Height - PLATBAR_HEIGHT, f.Width, PLATBAR_HEIGHT, info->Parent, nullptr);
  if (!w) {
    // The popups are already attached to this menu, so destroying it frees them as well.
    PlatMenu_Destroy(bar.Menu);
    return false;
  }
  // Recorded only now, so messages sent during creation find no record; the handlers allow for
  // that, and the first paint does the layout.
  g_bars[w] = std::move(bar);
  if (info->ToolBarId != PLATBAR_EIGHT_ITEMS && !(info->Flags & PLATBAR_EMPTY)) {
    // The keys are taken from the current holder before the new bar registers them. The older bar
    // stays in the list to get them back later.
    if (!g_softKeyBars.empty())
      for (int k = 0; k < 2; ++k) (void)PlatWin_UnregisterHotKey(g_softKeyBars.back(), kSoftKeyIds[k]);
    g_softKeyBars.push_back(w);
    for (int k = 0; k < 2; ++k)
      (void)PlatWin_RegisterHotKey(w, kSoftKeyIds[k], PLATMOD_KEYUP, PLATVK_F1 + static_cast<uint32_t>(k));
  }
  (void)PlatWin_Show(w, PLATSW_SHOWNA);
  info->Bar = w;
  return true;
}

int32_t PlatBar_ButtonCount(PlatWindow* bar) {
  Bar* b = BarOf(bar);
  return b ? static_cast<int32_t>(b->Buttons.size()) : -1;
}

bool PlatBar_DeleteButton(PlatWindow* bar, int32_t index) {
  Bar* b = BarOf(bar);
  if (!b || index < 0 || static_cast<size_t>(index) >= b->Buttons.size()) return false;
  b->Buttons.erase(b->Buttons.begin() + index);
  // The popup is destroyed with its item, and later items move down one just as the later buttons
  // do.
  if (b->Menu) (void)PlatMenu_Delete(b->Menu, static_cast<uint32_t>(index), PLATMF_BYPOSITION);
  (void)PlatWin_Invalidate(bar, nullptr);
  return true;
}

bool PlatBar_SetPlainButton(PlatWindow* bar, int32_t index, uint32_t id) {
  Bar* b = BarOf(bar);
  if (!b || index < 0 || static_cast<size_t>(index) >= b->Buttons.size()) return false;
  Button& button = b->Buttons[static_cast<size_t>(index)];
  // The item is deleted, which destroys the popup, and a plain one is put in the same place so the
  // positions of the others hold. The button's text is kept.
  if (button.Popup && b->Menu) {
    (void)PlatMenu_Delete(b->Menu, static_cast<uint32_t>(index), PLATMF_BYPOSITION);
    (void)PlatMenu_Insert(b->Menu, static_cast<uint32_t>(index), PLATMF_BYPOSITION, id, u"");
  }
  button.Popup = nullptr;
  button.Id = id;
  (void)PlatWin_Invalidate(bar, nullptr);
  return true;
}

bool PlatBar_SetButton(PlatWindow* bar, int32_t index, uint32_t id, const char16_t* text) {
  Bar* b = BarOf(bar);
  if (!b || index < 0 || static_cast<size_t>(index) >= b->Buttons.size()) return false;
  Button& button = b->Buttons[static_cast<size_t>(index)];
  // From here on PlatBar_GetSubMenu finds the button's popup under the new id.
  button.Id = id;
  button.Text = text ? text : u"";
  (void)PlatWin_Invalidate(bar, nullptr);
  return true;
}

PlatMenu* PlatBar_GetSubMenu(PlatWindow* bar, uint32_t id) {
  Bar* b = BarOf(bar);
  if (!b) return nullptr;
  // With duplicate ids the first button decides, even if it is a plain one and the answer is NULL.
  for (const Button& button : b->Buttons)
    if (button.Id == id) return button.Popup;
  return nullptr;
}

PlatMenu* PlatBar_GetMenu(PlatWindow* bar) {
  Bar* b = BarOf(bar);
  return b ? (b->SoftKeys ? b->Menu : b->MenuBar) : nullptr;
}

bool PlatBar_OverrideKey(PlatWindow* bar, uint32_t key, uint32_t) {
  Bar* b = BarOf(bar);
  if (!b) return false;
  b->OverrideKeys.push_back(key);
  return true;
}

int32_t PlatBar_GetLayout(PlatWindow* bar) {
  Bar* b = BarOf(bar);
  // 0 for a bar made with PLATBAR_EMPTY and for a command bar, -1 for a window that is no bar.
  return b ? b->Layout : -1;
}

bool PlatBar_GetButton(PlatWindow* bar, int32_t index, PlatBarButton* out) {
  Bar* b = BarOf(bar);
  if (!b || !out || index < 0 || static_cast<size_t>(index) >= b->Buttons.size()) return false;
  const Button& button = b->Buttons[static_cast<size_t>(index)];
  *out = PlatBarButton{};
  out->Id = button.Id;
  out->Popup = button.Popup != nullptr;
  // At most 63 units are copied; the record was zeroed above, so the text always ends in a zero.
  const size_t n = std::min(button.Text.size(), std::size(out->Text) - 1);
  std::copy(button.Text.begin(), button.Text.begin() + static_cast<ptrdiff_t>(n), out->Text);
  return true;
}

// --- the command bar -----------------------------------------------------------------------

PlatWindow* PlatBar_CreateCommandBar(void*, PlatWindow* parent, int32_t) {
  PlatRect c{};
  // Also the check on parent: without a client rectangle no bar is made.
  if (!PlatWin_GetClientRect(parent, &c)) return nullptr;
  RegisterClasses();
  PlatWindow* w = PlatWin_Create(0, kCommandBarClass, u"", PLATWS_CHILD, 0, 0, c.Right, PLATBAR_COMMAND_HEIGHT,
                                 parent, nullptr);
  if (!w) return nullptr;
  Bar bar;
  bar.Parent = parent;
  g_bars[w] = std::move(bar);
  return w;
}

bool PlatBar_InsertMenuBar(PlatWindow* bar, PlatMenu* menu, int32_t) {
  Bar* b = BarOf(bar);
  if (!b || b->SoftKeys || !PlatMenu_IsMenu(menu)) return false;
  b->MenuBar = menu;
  // Done at once so that the button count and PlatBar_GetButton are right before the first paint.
  Rebuild(*b);
  (void)PlatWin_Invalidate(bar, nullptr);
  return true;
}

PlatMenu* PlatBar_GetMenuBar(PlatWindow* bar) {
  Bar* b = BarOf(bar);
  return b && !b->SoftKeys ? b->MenuBar : nullptr;
}

bool PlatBar_Show(PlatWindow* bar, bool show) {
  if (!BarOf(bar)) return false;
  (void)PlatWin_Show(bar, show ? PLATSW_SHOWNA : PLATSW_HIDE);
  return true;
}

int32_t PlatBar_Height(PlatWindow* bar) {
  PlatRect r{};
  if (!BarOf(bar) || !PlatWin_GetRect(bar, &r)) return 0;
  return r.Bottom - r.Top;
}

bool PlatBar_AddAdornments(PlatWindow* bar, uint32_t flags) {
  Bar* b = BarOf(bar);
  if (!b) return false;
  // Flags add up over calls and the close box always comes along: PLATBAR_ADORN_OK alone gives
  // 0x3, and 0 gives 0x2.
  b->Adornments |= flags | PLATBAR_ADORN_CLOSE;
  (void)PlatWin_Invalidate(bar, nullptr);
  return true;
}
