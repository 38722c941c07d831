// The Window 'UIW_': the native window of a window gadget, its place, the
// soft-key or command bar built from the mode's menu, full screen and the
// taskbar, hot keys, popup menus and the window's shape; and the gadgets
// that move and size a windowed window ('UIWM', 'UIWS').
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/window/native_controls.h"
#include "app/window/native_ui.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/device/device.h"
#include "framework/context/power.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "ui/menu/entry.h"

namespace {

constexpr uint32_t kFrameStyles = 0x00CF0000;  // caption, system menu, sizing frame, minimize and maximize boxes
constexpr const char16_t* kTray = u"Tray";

// Per process: the window that hid the taskbar, and whether the fallback
// path hid the "HHTaskbar" window itself.
PlatWindow* g_taskbarOwner = nullptr;
// Set when full screen is entered without the shell's full-screen entry or without a native
// window. It is cleared on leaving full screen while no window owns the taskbar.
bool g_fallbackHidTaskbar = false;

// The cast holds because NativeWindow is standard layout with Base as its first member, so both
// share one address. It is valid just for windows allocated at the size of NativeWindow, as the
// class table below asks for.
NativeWindow* AsNative(WindowBase* w) { return reinterpret_cast<NativeWindow*>(w); }

// The format is read again on each call, so a rotation shows in the next result. Win_SetFullScreen
// depends on this to notice that the screen changed while it was covered.
PlatRect ScreenRect() {
  PlatScreenFormat f;
  PlatScreen_GetFormat(&f);
  return {0, 0, f.Width, f.Height};
}

// The result can be null, so callers test it before reading a field.
const DeviceFacts* Facts(NativeWindow* w) { return Device_Of(Window_Node(&w->Base)); }

// A desktop: the skin draws its own menu bar there, and the screen is a
// window of the desktop's that can cover the whole display.
bool OnDesktop(NativeWindow* w) {
  const DeviceFacts* facts = Facts(w);
  return facts && (facts->UiCaps & DEVICE_CAP_DESKTOP);
}

bool IsSmartphone(NativeWindow* w) {
  const DeviceFacts* f = Facts(w);
  return f && f->Type == DEVICE_TYPE_SMARTPHONE;
}

// A window length of the rectangle param: the code's offset placed against
// the screen's extent along the axis; false when unset.
bool DecodeEdge(Gadget* g, int16_t code, bool horizontal, int32_t extent, int32_t* out) {
  const int32_t kind = EdgeCode_Kind(code);
  // An unset edge leaves *out untouched; callers start from 0 and go by the returned flag.
  if (code == 0 || kind == EDGE_UNSET) return false;
  const int32_t offset = horizontal ? Gadget_ScaleX(g, EdgeCode_Offset(code)) : Gadget_ScaleY(g, EdgeCode_Offset(code));
  switch (kind) {
    case EDGE_END: *out = extent - offset; break;
    case EDGE_CENTER: *out = extent / 2 + offset; break;
    // With an extent of 240 and unscaled offsets, an end offset of 10 gives 230, a centre offset
    // of -20 gives 100 and 50 percent gives 120. The percentage uses the raw offset, not the
    // scaled one, and is multiplied in 64 bits so that the product cannot overflow.
    case EDGE_PERCENT: *out = static_cast<int32_t>(int64_t{extent} * EdgeCode_Offset(code) / 100); break;
    default: *out = offset; break;
  }
  return true;
}

// The frame of a windowed window: the rectangle param's edges plus the
// frame's margins; a missing size is half the screen (or of the owner with
// OwnerCenter), a missing place centres it.
PlatRect WindowedRect(NativeWindow* w, uint32_t style, uint32_t exStyle) {
  WindowBase* wb = &w->Base;
  Gadget* g = Window_Gadget(wb);
  // Adjusting an empty rectangle yields just what the styles add on each side. With margins of -3
  // and 3, edges at 10 and 110 become a frame from 7 to 113.
  const PlatRect margins = PlatWin_AdjustRect({0, 0, 0, 0}, style, exStyle);
  const PlatRect screen = ScreenRect();
  PlatRect around = screen;
  const bool ownerCenter = (wb->Style & WINDOW_STYLE_OWNER_CENTER) != 0;
  const EdgeCodes codes = Gadget_GetEdges(g);
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  const bool hasLeft = DecodeEdge(g, codes.Code[0], true, screen.Right, &left);
  const bool hasTop = DecodeEdge(g, codes.Code[1], false, screen.Bottom, &top);
  const bool hasRight = DecodeEdge(g, codes.Code[2], true, screen.Right, &right);
  const bool hasBottom = DecodeEdge(g, codes.Code[3], false, screen.Bottom, &bottom);
  // The owner's frame replaces the screen as the reference only when neither left nor top is
  // given. Without an owner, or when its rectangle cannot be read, the screen stays the reference.
  if (ownerCenter && !hasLeft && !hasTop) {
    PlatWindow* owner = wb->Owner ? static_cast<PlatWindow*>(wb->Owner->NativeHandle) : nullptr;
    PlatRect r{};
    if (owner && PlatWin_GetRect(owner, &r)) around = r;
  }
  const int32_t aroundW = around.Right - around.Left, aroundH = around.Bottom - around.Top;
  // The halving belongs to the fallback alone: two known edges give their exact distance. On a 240
  // wide screen a missing edge gives 120.
  const int32_t width = hasLeft && hasRight ? right - left : (ownerCenter ? aroundW : screen.Right) / 2;
  const int32_t height = hasTop && hasBottom ? bottom - top : (ownerCenter ? aroundH : screen.Bottom) / 2;
  PlatRect r{};
  // With just the right edge known, the left one follows from the width. With neither known it
  // stays 0 for now and the centring below moves the frame.
  if (hasLeft) r.Left = left + margins.Left;
  else if (hasRight) r.Left = right - width + margins.Left;
  if (hasTop) r.Top = top + margins.Top;
  else if (hasBottom) r.Top = bottom - height + margins.Top;
  r.Right = r.Left + width + (margins.Right - margins.Left);
  r.Bottom = r.Top + height + (margins.Bottom - margins.Top);
  const int32_t frameW = r.Right - r.Left, frameH = r.Bottom - r.Top;
  // Centring uses the frame size, margins included, and shifts by the difference to the present
  // left edge. A 120 wide client with 6 of margins on a 240 wide screen lands at (240 - 126) / 2 =
  // 57.
  if (!hasLeft && !hasRight) r = PlatRect_Offset(r, around.Left + (aroundW - frameW) / 2 - r.Left, 0);
  if (!hasTop && !hasBottom) r = PlatRect_Offset(r, 0, around.Top + (aroundH - frameH) / 2 - r.Top);
  return r;
}

// The visible entries of a menu gadget in document order.
std::vector<Node*> VisibleEntries(Node* menu) {
  std::vector<Node*> list;
  Gadget* g = Gadget_From(menu);
  // A menu that is no gadget counts as a menu without entries. UpdateSoftKeyBar relies on this
  // when the window has no menu to show.
  if (!g) return list;
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c))
    if (Menu_IsItemVisible(Gadget_Node(c))) list.push_back(Gadget_Node(c));
  // The child list runs from the last entry to the first, so it is turned round here. Button
  // numbers are positions in this list, and without the reversal the soft keys would swap sides.
  std::reverse(list.begin(), list.end());
  return list;
}

bool HasVisibleChildren(Node* entry) { return !VisibleEntries(entry).empty(); }

// Serves both kinds of bar. Handle and height are cleared together because Win_UpdateSoftKeys
// tells a command bar from a soft-key bar by a height above 0.
void DestroyBar(NativeWindow* w) {
  if (w->Bar) (void)PlatWin_Destroy(w->Bar);
  w->Bar = nullptr;
  w->BarHeight = 0;
}

// The soft-key bar of the menu's entries (steps 1 to 4).
void UpdateSoftKeyBar(NativeWindow* w, Node* menu) {
  WindowBase* wb = &w->Base;
  PlatWindow* handle = Win_Handle(w);
  const bool softKey = (wb->Style & WINDOW_STYLE_SOFT_KEY) != 0;
  const bool keepsSip = (Window_Gadget(wb)->Flags & MODE_SIP) != 0;
  std::vector<Node*> entries = VisibleEntries(menu);
  // Bit n is set when entry n opens a popup. With a plain first entry and a second one that has
  // children, bits is 2. The loop stops at 32 entries, the width of the mask.
  uint32_t bits = 0;
  for (size_t n = 0; n < entries.size() && n < 32; ++n)
    if (HasVisibleChildren(entries[n])) bits |= 1u << n;
  // Soft-key mode has two buttons, so later entries must not influence the bar variant chosen from
  // bits.
  if (softKey) bits &= 3;
  const int32_t count = static_cast<int32_t>(entries.size());
  const DeviceFacts* facts = Facts(w);
  // A minimum label width for older devices that are not smartphones, counted in quarters of a
  // character: 28 asks for 7 characters, 32 for 8, and 0 switches the padding off.
  const int32_t pad = facts && facts->Ver < 500 && facts->Type != DEVICE_TYPE_SMARTPHONE ? (keepsSip ? 28 : 32) : 0;
  // The native bar is rebuilt only when its structure changes: the number of entries, which of
  // them have popups, or the input panel setting. A changed text or popup content takes the path
  // below and keeps the bar.
  if (!w->Bar || w->SoftKeyCount != count || w->SoftKeyPopups != bits || w->SoftKeySip != (keepsSip ? 1 : 0)) {
    DestroyBar(w);
    PlatMenuBarInfo info{};
    info.Size = IsSmartphone(w) ? 36 : 32;
    info.Parent = handle;
    // The four values of bits, 0 to 3, select four consecutive bar variants, one for each
    // combination of plain and popup keys.
    if (softKey) info.ToolBarId = PLATBAR_SOFTKEYS + static_cast<int32_t>(bits);
    else if (count) info.ToolBarId = PLATBAR_EIGHT_ITEMS;
    else info.Flags |= PLATBAR_EMPTY;
    if (!keepsSip) info.Flags |= PLATBAR_NO_SIP;
    // On failure Bar is still null from DestroyBar, so the next update tries again whatever the
    // saved counts say.
    if (!Win_Shell().CreateMenuBar(&info)) return;
    w->Bar = info.Bar;
    // A soft-key bar lies outside the window's client area, so it takes no height from the layout.
    w->BarHeight = 0;
    w->SoftKeyCount = count;
    w->SoftKeyPopups = bits;
    w->SoftKeySip = keepsSip ? 1 : 0;
    // A window that reaches under the new bar is shortened to end where the bar begins. With a
    // frame from 26 to 320 and a bar at 294, the height becomes 268; left, top and width stay.
    PlatRect bar{}, frame{};
    if (PlatWin_GetRect(w->Bar, &bar) && PlatWin_GetRect(handle, &frame) && bar.Top < frame.Bottom)
      (void)PlatWin_Move(handle, frame.Left, frame.Top, frame.Right - frame.Left, bar.Top - frame.Top, true);
    if (wb->Owner) (void)PlatBar_OverrideKey(w->Bar, PLATVK_ESCAPE, 0x30003);
    if (!softKey && count) {
      // The unused buttons are deleted from the highest index down, so that a deletion does not
      // shift the ones still to go. With 3 entries, buttons 7, 6, 5, 4 and 3 are removed.
      for (int32_t n = 7; n >= count; --n) (void)PlatBar_DeleteButton(w->Bar, n);
      // The remaining buttons without children are turned into plain ones. Their ids use the same
      // formula as the labelling loop, and the two must agree for the labels to reach the right
      // button.
      for (int32_t n = 0; n < count && n < 8; ++n)
        if (!(bits & (1u << n))) (void)PlatBar_SetPlainButton(w->Bar, n, PLATBAR_FIRST_ID + 2 * static_cast<uint32_t>(n));
    }
  }
  // The labels: the n-th visible entry is button n. The popups' entries
  // take ids from 1001 on, counted across the popups.
  uint32_t last = MENU_FIRST_ID - 1;
  // Soft-key mode labels both keys even with fewer entries, and blanks the spare ones so that no
  // old text stays. Otherwise at most eight entries get a button.
  const int32_t labelled = softKey ? 2 : std::min(count, 8);
  for (int32_t n = 0; n < labelled; ++n) {
    const uint32_t id = PLATBAR_FIRST_ID + 2 * static_cast<uint32_t>(n);
    if (n >= count) {
      (void)PlatBar_SetButton(w->Bar, n, id, u" ");
      continue;
    }
    // The entry is given its button's command id and position, which ties the native button to the
    // menu gadget's entry.
    Node* entry = entries[static_cast<size_t>(n)];
    (void)Node_SetInt(entry, MENU_PARAM_NATIVE_ID, static_cast<int32_t>(id));
    (void)Node_SetInt(entry, MENU_PARAM_NATIVE_POS, n);
    char16_t text[MAXPATH];
    Menu_GetItemText(entry, text, MAXPATH, true);
    // Each round of the padding adds one space on either side, so the text stays centred. With pad
    // 32, "OK" grows from 2 to 4, 6 and then 8 characters.
    std::u16string label = text;
    while (static_cast<int32_t>(label.size()) < pad / 4 && pad) label = u" " + label + u" ";
    (void)PlatBar_SetButton(w->Bar, n, id, label.c_str());
    if (!(bits & (1u << n))) continue;
    // The popup is looked up by command id first, then by position in the bar's menu. An entry
    // whose popup is found neither way keeps its label and gets no content.
    PlatMenu* sub = PlatBar_GetSubMenu(w->Bar, id);
    if (!sub) sub = PlatMenu_GetSubMenu(PlatBar_GetMenu(w->Bar), n);
    if (!sub) continue;
    while (PlatMenu_GetCount(sub) > 0) (void)PlatMenu_Delete(sub, 0, PLATMF_BYPOSITION);
    // The popup belongs to the bar and is filled again after being emptied, so its existing handle
    // is passed in. UpdateCommandBar instead passes a null handle and takes over the menu that
    // comes back.
    Menu_BuildNative(entry, true, false, &sub, &last, -1, false);
  }
}

// The command bar with a native menu bar of the menu's entries (step 5).
void UpdateCommandBar(NativeWindow* w, Node* menu) {
  PlatMenu* bar = nullptr;
  uint32_t last = MENU_FIRST_ID - 1;
  Menu_BuildNative(menu, false, false, &bar, &last, -1, false);
  // Nothing was built, so the window gives up both the bar and the menu it held. The height goes
  // back to 0 and the client area starts at the top again.
  if (!bar) {
    DestroyBar(w);
    if (w->NativeMenu) PlatMenu_Destroy(w->NativeMenu);
    w->NativeMenu = nullptr;
    return;
  }
  // The command bar is created once and then kept; later updates swap just its menu. Its height is
  // read straight after creation, since Win_BarOffset shifts painting and layout by it.
  if (!w->Bar) {
    w->Bar = PlatBar_CreateCommandBar(nullptr, Win_Handle(w), 1000);
    w->BarHeight = PlatBar_Height(w->Bar);
  }
  (void)PlatBar_InsertMenuBar(w->Bar, bar, 0);
  (void)PlatBar_Show(w->Bar, true);
  // The old menu is destroyed after the new one has been inserted, so the bar does not refer to a
  // destroyed menu in between. NativeMenu owns the new one from here on.
  if (w->NativeMenu) PlatMenu_Destroy(w->NativeMenu);
  w->NativeMenu = bar;
}

}  // namespace

// Acts as a filter as well as a cast: null, a gadget that is no window and a window of another
// class all give NULL. Callers can therefore pass any sibling or ancestor they meet.
NativeWindow* Win_Native(Gadget* g) {
  return g && Gadget_IsWindow(g) && Node_IsA(Gadget_Node(g), CLASS_WINDOW) ? reinterpret_cast<NativeWindow*>(g)
                                                                            : nullptr;
}

PlatWindow* Win_Handle(NativeWindow* w) { return w ? static_cast<PlatWindow*>(w->Base.NativeHandle) : nullptr; }

NativeWindow* Win_FromHandle(PlatWindow* handle) {
  if (!PlatWin_IsWindow(handle)) return nullptr;
  const ShellEntries& shell = Win_Shell();
  // The pointer must be read from the place where it was stored, so the choice depends on both
  // property entries being present. Win_Native reads through the pointer, so that place must hold
  // a gadget or null.
  void* g = shell.GetProp && shell.SetProp ? shell.GetProp(handle, u"gadget")
                                           : reinterpret_cast<void*>(PlatWin_GetUserData(handle));
  return Win_Native(static_cast<Gadget*>(g));
}

int32_t Win_BarOffset(NativeWindow* w) {
  // In full screen the bar is hidden but BarHeight may still hold its height, so the state decides
  // and not the field.
  return Window_IsFullScreen(Window_Gadget(&w->Base)) ? 0 : w->BarHeight;
}

ErrorCode Win_Create(NativeWindow* w) {
  // A second call while the native window exists changes nothing and counts as success.
  if (Win_Handle(w)) return ERR_NONE;
  WindowBase* wb = &w->Base;
  Gadget* g = Window_Gadget(wb);
  (void)PlatShell_StartTaskbar();
  uint32_t style = 0, exStyle = 0;
  if (wb->Style & WINDOW_STYLE_CHILD) {
    style = PLATWS_CHILD | PLATWS_VISIBLE;
  } else {
    style = wb->Owner ? (PLATWS_POPUP | PLATWS_VISIBLE) : PLATWS_VISIBLE;
    if (Window_IsWindowed(wb) && (wb->Style & WINDOW_STYLE_CAPTION)) style |= kFrameStyles;
  }
  // Where the shell has menu bars, an owned window gets an OK button in its caption. A window
  // without an owner does not.
  if (Win_Shell().CreateMenuBar && wb->Owner) exStyle |= PLATWS_EX_CAPTIONOKBTN;
  if (Window_IsAlwaysOnTop(g)) exStyle |= PLATWS_EX_TOPMOST;
  PlatRect r{};
  // A window that is not windowed fills the work area. A windowed one needs its styles settled
  // first, because WindowedRect derives the frame's margins from them.
  if (!Window_IsWindowed(wb)) {
    int16_t area[4];
    Win_GetWorkArea(w, area);
    r = {area[0], area[1], area[2], area[3]};
  } else {
    r = WindowedRect(w, style, exStyle);
  }
  g->Left = g->Top = g->Right = g->Bottom = 0;  // WM_MOVE and WM_SIZE fill it
  PlatWindow* parent = wb->Owner ? static_cast<PlatWindow*>(wb->Owner->NativeHandle) : nullptr;
  const char16_t* title = Class_GetTextById(Node_Context(Gadget_Node(g)), Gadget_Node(g)->Vmt->ClassId, CTEXT_NAME);
  // Creating a native window runs the window procedure before the call returns, and handlers run
  // there could drop the last reference to the gadget. The hold keeps it alive to the end of the
  // method.
  NodeHold hold(Gadget_Node(g));
  PlatWindow* handle = PlatWin_Create(exStyle, Win_ClassName(), title, style, r.Left, r.Top, r.Right - r.Left,
                                      r.Bottom - r.Top, parent, g);
  if (!handle) return ERR_INVALID_DATA;
  // Stored before the calls below because Win_BringToFrontNative finds the window through this
  // field.
  wb->NativeHandle = handle;
  // The two private messages are posted, not sent, so they are handled by the message loop after
  // creation has finished. A hidden window gets the layout message but is not asked to come to the
  // front.
  if (g->Flags & GADGET_VISIBLE) {
    (void)PlatWin_Show(handle, PLATSW_SHOW);
    (void)PlatMsg_Post(handle, MSG_BRING_TO_FRONT, 0, 0);
  } else {
    (void)PlatWin_Show(handle, PLATSW_HIDE);
  }
  (void)PlatMsg_Post(handle, MSG_LAYOUT_FRAME, 0, 0);
  // A disabled window is not activated, since it could not take input.
  if (g->Flags & GADGET_DISABLED) (void)PlatWin_Enable(handle, false);
  else Win_BringToFrontNative(w, false);
  return ERR_NONE;
}

void Win_Destroy(NativeWindow* w) {
  PlatWindow* handle = Win_Handle(w);
  if (handle) (void)PlatWin_Destroy(handle);
}

// With owned set, the front goes to the window at the end of the chain of disabled windows, and
// the private message is posted to it too. Without it, w itself is activated, disabled or not, as
// Win_Create needs for a window it has just made.
void Win_BringToFrontNative(NativeWindow* w, bool owned) {
  PlatWindow* handle = Win_Handle(w);
  if (!handle) return;
  if (owned) {
    // A disabled window gives the front to the window it waits for.
    for (int guard = 0; guard < 64 && (Window_Gadget(&w->Base)->Flags & GADGET_DISABLED); ++guard) {
      // Windows are children of the desktop, so the waiting window's successor is a sibling whose
      // Owner is w. If A is disabled and owns B, and B is disabled and owns C, the loop ends at C.
      // The limit of 64 steps ends the search even if owners form a ring.
      Gadget* desk = Gadget_Parent(Window_Gadget(&w->Base));
      NativeWindow* next = nullptr;
      for (Gadget* c = desk ? Gadget_FirstChild(desk) : nullptr; c && !next; c = Gadget_Next(c)) {
        NativeWindow* n = Win_Native(c);
        if (n && Win_Handle(n) && n->Base.Owner == &w->Base) next = n;
      }
      // No owned window with a native handle was found, so the front stays with the last one
      // reached.
      if (!next) break;
      w = next;
    }
    (void)PlatMsg_Post(Win_Handle(w), MSG_BRING_TO_FRONT, 0, 0);
  }
  (void)PlatWin_SetActive(Win_Handle(w));
}

namespace {

// The native window a gadget has of its own (param 0xad), or NULL.
PlatWindow* OwnNativeWindow(Gadget* g) {
  void* handle = nullptr;
  // A gadget that does not answer the param has no native window. The handle is also checked with
  // the window manager, because it may be null or already destroyed.
  if (!g || Node_Get(Gadget_Node(g), GADGET_PARAM_NATIVE_WINDOW, &handle, sizeof(handle)) != ERR_NONE) return nullptr;
  return PlatWin_IsWindow(static_cast<PlatWindow*>(handle)) ? static_cast<PlatWindow*>(handle) : nullptr;
}

}  // namespace

void Win_HandleEventNative(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  PlatWindow* handle = OwnNativeWindow(g);
  if (!handle) return;
  switch (code) {
    // On losing focus, out carries the gadget that gets it next. If that gadget is drawn by the
    // toolkit, its nearest ancestor with a native window takes the native focus, so keys no longer
    // go to the old control. If it has a native window of its own, nothing is done here and its
    // own focus event sets it.
    case UIEV_FOCUS:
      if (arg) {
        (void)PlatWin_SetFocus(handle);  // the input panel: no device here has one
      } else if (Gadget* next = static_cast<Gadget*>(out); next && !OwnNativeWindow(next)) {
        for (Gadget* a = Gadget_Parent(next); a; a = Gadget_Parent(a))
          if (PlatWindow* h = OwnNativeWindow(a)) {
            (void)PlatWin_SetFocus(h);
            break;
          }
      }
      break;
    // A control is placed instead of simply shown, and a window is shown without being activated.
    // Hiding is the same for both.
    case UIEV_VISIBLE_CHANGED:
      // A control shows only the part of it its ancestors show.
      if (arg && !Gadget_IsWindow(g)) NativeChild_Place(handle, g);
      else (void)PlatWin_Show(handle, arg ? PLATSW_SHOWNA : PLATSW_HIDE);
      break;
    case UIEV_DISABLED_CHANGED: (void)PlatWin_Enable(handle, arg == 0); break;
    case UIEV_LAYOUT_DONE:
      // Moved: the control follows its gadget inside the window.
      if (!Gadget_IsWindow(g)) NativeChild_Place(handle, g);
      break;
    default: break;
  }
}

Node* Win_GetMenu(NativeWindow* w) {
  WindowBase* wb = &w->Base;
  Mode* mode = wb->CurrentMode;
  Node* menu = nullptr;
  if (wb->Style & WINDOW_STYLE_SOFT_KEY) menu = mode ? mode->SoftMenu : wb->Base.SoftMenu;
  else menu = mode ? mode->Menu : wb->Base.Menu;
  // A mode without a menu of the needed kind falls back to the window's own. A mode whose menu
  // exists but is hidden does not: the test below then gives NULL, which is how a mode can hide
  // the menu.
  if (!menu) menu = (wb->Style & WINDOW_STYLE_SOFT_KEY) ? wb->Base.SoftMenu : wb->Base.Menu;
  Gadget* g = Gadget_From(menu);
  if (!g || !(g->Flags & GADGET_VISIBLE)) return nullptr;
  return menu;
}

void Win_UpdateSoftKeys(WindowBase* wb, uint32_t) {
  NativeWindow* w = AsNative(wb);
  if (!Win_Handle(w)) return;
  Node* menu = Win_GetMenu(w);
  // Expanding the enums changes the menu's entries, so the menu is held until the bar has been
  // built from it.
  NodeHold hold(menu);
  if (menu) Menu_ExpandEnums(menu, Menu_AssignFreeId, w);
  // A positive bar height means that a command bar is in place, and such a window keeps that kind.
  // A null menu still reaches UpdateSoftKeyBar, which then makes an empty bar or two blank soft
  // keys.
  if (Win_Shell().CreateMenuBar && !(w->Bar && w->BarHeight > 0)) UpdateSoftKeyBar(w, menu);
  else if (OnDesktop(w)) DestroyBar(w);  // the skin's menu bar stands in its place
  else UpdateCommandBar(w, menu);
}

void Win_GetClientOrigin(NativeWindow* w, UiRect* out) {
  PlatRect frame{};
  PlatWin_GetRect(Win_Handle(w), &frame);
  // The client origin is turned into screen coordinates and taken off the frame. With a frame at
  // (10, 20) and a client area at (13, 46), the result starts at (-3, -26).
  int32_t x = 0, y = 0;
  (void)PlatWin_ClientToScreen(Win_Handle(w), &x, &y);
  *out = {frame.Left - x, frame.Top - y, frame.Right - x, frame.Bottom - y};
}

void Win_LimitSize(NativeWindow* w, int32_t* width, int32_t* height) {
  UiRect r{0, 0, *width, *height};
  Gadget_ApplyLimits(Window_Gadget(&w->Base), &r);
  *width = r.Right - r.Left;
  *height = r.Bottom - r.Top;
}

// Adds up positions until it meets a window, whose own place on the screen is left out. A gadget
// at (5, 10) in a group at (20, 30), under a command bar of 24, gives (25, 64).
Point Win_GetOffsetInWindow(Gadget* g) {
  Point p{0, 0};
  for (Gadget* a = g; a; a = Gadget_Parent(a)) {
    if (Gadget_IsWindow(a)) {
      if (NativeWindow* w = Win_Native(a)) p.y += Win_BarOffset(w);
      break;
    }
    p.x += a->Left;
    p.y += a->Top;
  }
  return p;
}

ErrorCode Win_SetFullScreen(WindowBase* wb, bool on) {
  NativeWindow* w = AsNative(wb);
  Gadget* g = Window_Gadget(wb);
  // The flag changes first, so Win_BarOffset already answers for the new state during the steps
  // below. A request for the state already in force ends here and cannot overwrite the saved
  // place.
  if (!Gadget_ChangeFlags(g, WINDOW_FULL_SCREEN, on)) return ERR_NONE;
  PlatWindow* handle = Win_Handle(w);
  PlatWindow* taskbar = PlatWin_Find(PLATSHELL_TASKBAR_CLASS, nullptr);
  PlatWindow* tray = PlatWin_Find(kTray, nullptr);
  Context* context = Node_Context(Window_Node(wb));
  // Switching modes can run handlers, so the window is held until the update has ended.
  NodeHold hold(Window_Node(wb));
  // Must be matched by Win_EndUpdate at the end, so nothing between the two may return early.
  Win_BeginUpdate(wb);
  const PlatRect screen = ScreenRect();
  if (on) {
    bool fallback = false;
    if (Win_Shell().FullScreen && handle) {
      (void)Win_Shell().FullScreen(handle, PLATSHFS_HIDETASKBAR);
      (void)Win_Shell().FullScreen(handle, PLATSHFS_HIDESIPBUTTON);
    } else {
      // Without the shell's help the taskbar is hidden by hand, but only if it starts at the
      // screen's top left corner. The window is then made topmost so that it covers the rest.
      PlatRect r{};
      if (taskbar && PlatWin_GetRect(taskbar, &r) && r.Left == 0 && r.Top == 0) {
        (void)PlatWin_Show(taskbar, PLATSW_HIDE);
        g_fallbackHidTaskbar = fallback = true;
      }
    }
    // Mode and bar height are saved before the switch to the mode named "fullscreen", which may
    // change both. PreviousMode is set after the switch, so that it names the mode that was really
    // left. Without such a child the current mode stays.
    w->SavedMode = wb->CurrentMode;
    w->SavedBarHeight = w->BarHeight;
    for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c))
      if (Mode_Is(c) && Tree_Name(&c->Base) && std::u16string(Tree_Name(&c->Base)) == u"fullscreen") {
        (void)Win_SetMode(wb, reinterpret_cast<Mode*>(c));
        wb->PreviousMode = w->SavedMode;
        break;
      }
    if (w->Bar) (void)PlatWin_Show(w->Bar, PLATSW_HIDE);
    if (tray) (void)PlatWin_Show(tray, PLATSW_HIDE);
    // The screen size is saved with the window's place so that a rotation in between can be evened
    // out on the way back.
    w->SavedScreen[0] = static_cast<int16_t>(screen.Right);
    w->SavedScreen[1] = static_cast<int16_t>(screen.Bottom);
    PlatRect r{};
    if (handle && PlatWin_GetRect(handle, &r)) {
      w->SavedRect[0] = static_cast<int16_t>(r.Left);
      w->SavedRect[1] = static_cast<int16_t>(r.Top);
      w->SavedRect[2] = static_cast<int16_t>(r.Right);
      w->SavedRect[3] = static_cast<int16_t>(r.Bottom);
      (void)PlatWin_SetPos(handle, fallback ? PLATHWND_TOPMOST : PLATHWND_TOP, 0, 0, screen.Right, screen.Bottom, 0);
    }
    (void)Power_SetKeyLight(context, false);
  } else {
    (void)Power_SetKeyLight(context, true);
    w->BarHeight = w->SavedBarHeight;
    if (w->Bar) (void)PlatWin_Show(w->Bar, PLATSW_SHOWNA);
    if (handle) {
      // The window grows or shrinks by as much as the screen did. A 240 by 294 window saved at 240
      // by 320 comes back on a 320 by 240 screen as 320 by 214; its top left corner is unchanged.
      const int32_t dw = screen.Right - w->SavedScreen[0], dh = screen.Bottom - w->SavedScreen[1];
      (void)PlatWin_SetPos(handle, PLATHWND_NOTOPMOST, w->SavedRect[0], w->SavedRect[1],
                           w->SavedRect[2] - w->SavedRect[0] + dw, w->SavedRect[3] - w->SavedRect[1] + dh,
                           PLATSWP_NOACTIVATE);
    }
    // If a window has hidden the taskbar through Win_ShowTaskbar, leaving full screen must not
    // bring it back, so the whole step is skipped.
    if (!g_taskbarOwner) {
      if (Win_Shell().FullScreen && handle) (void)Win_Shell().FullScreen(handle, PLATSHFS_SHOWTASKBAR);
      else if (g_fallbackHidTaskbar && taskbar) (void)PlatWin_Show(taskbar, PLATSW_SHOWNA);
      g_fallbackHidTaskbar = false;
      if (tray) (void)PlatWin_Show(tray, PLATSW_SHOWNA);
    }
    // The mode is restored last, after bar, place and taskbar, and inside the update, so the
    // layout is worked out for the final size.
    if (w->SavedMode && w->SavedMode != wb->CurrentMode) (void)Win_SetMode(wb, w->SavedMode);
    w->SavedMode = nullptr;
  }
  Win_EndUpdate(wb);
  return ERR_NONE;
}

PlatWindow* Win_TaskbarOwner() { return g_taskbarOwner; }

void Win_ShowTaskbar(NativeWindow* w, bool show, uint32_t what) {
  // Bit 2: the input panel, which no device here has.
  if (!(what & 1)) return;
  PlatWindow* handle = Win_Handle(w);
  // Showing does nothing when no window hid the taskbar, and hiding does nothing when this window
  // already did. Another window that hides it takes over the ownership, and a show from any window
  // gives it up.
  if (show ? !g_taskbarOwner : g_taskbarOwner == handle) return;
  g_taskbarOwner = show ? nullptr : handle;
  for (const char16_t* name : {PLATSHELL_TASKBAR_CLASS, kTray})
    if (PlatWindow* bar = PlatWin_Find(name, nullptr)) (void)PlatWin_Show(bar, show ? PLATSW_SHOWNA : PLATSW_HIDE);
  if (Win_Shell().FullScreen && handle)
    (void)Win_Shell().FullScreen(handle, show ? PLATSHFS_SHOWTASKBAR : PLATSHFS_HIDETASKBAR);
}

void Win_UpdateShape(WindowBase* wb) {
  NativeWindow* w = AsNative(wb);
  PlatWindow* handle = Win_Handle(w);
  // On a desktop the application window's full-screen view (the skin's
  // mode "fullscreen", or the window's full-screen state) covers the whole
  // display; any other view goes back to the window's place.
  if (handle && !wb->Owner && OnDesktop(w)) {
    Gadget* mode = wb->CurrentMode ? &wb->CurrentMode->Base : nullptr;
    const bool full = Window_IsFullScreen(Window_Gadget(wb)) ||
                      (mode && Tree_Name(&mode->Base) && std::u16string(Tree_Name(&mode->Base)) == u"fullscreen");
    PlatScreen_SetFullScreen(full);
  }
  // Only a windowed window without a caption takes its outline from its pictures.
  if (!handle || !Window_IsWindowed(wb) || (wb->Style & WINDOW_STYLE_CAPTION) || !Win_Shell().SetWindowRgn) return;
  PlatRegion* region = PlatRgn_Create();
  if (!region) return;
  // The region is in coordinates of the native window, so the pictures are moved down by the bar's
  // height.
  Region_AddImageMasks(region, Window_Gadget(wb), 0, Win_BarOffset(w));
  // No picture has a shape and none was set before, so the window stays rectangular. The region
  // was not handed over and must be deleted here.
  if (PlatRgn_IsEmpty(region) && !w->HasRegion) {
    PlatRgn_Delete(region);
    return;
  }
  // The window takes the region; the one it had goes.
  (void)Win_Shell().SetWindowRgn(handle, region, true);
  w->HasRegion = 1;
}

void Region_AddImageMasks(PlatRegion* region, Gadget* g, int32_t dx, int32_t dy) {
  constexpr uint32_t kImageSrc = 0x100, kOfsLeft = 0x101, kOfsTop = 0x102;
  constexpr uint32_t kBitmapShape = 0x2f2;  // the bitmap's shape region (a pointer, read-only)
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    // A hidden or skipped gadget drops out with its whole subtree. Nested windows are left out
    // too, since they have native windows and shapes of their own.
    if ((c->Flags & (GADGET_VISIBLE | GADGET_SKIP)) != GADGET_VISIBLE || Gadget_IsWindow(c)) continue;
    const int32_t x = dx + c->Left, y = dy + c->Top;
    if (Node_IsA(Gadget_Node(c), FOURCC("UIIM"))) {
      Node* bitmap = Node_GetNode(Gadget_Node(c), kImageSrc);
      PlatRegion* shape = nullptr;
      if (bitmap && Node_Get(bitmap, kBitmapShape, &shape, sizeof(shape)) == ERR_NONE && shape) {
        // The shape belongs to the bitmap, which other gadgets may share, so a copy is moved and
        // the original keeps its place. For a picture at (10, 20) with a source offset of (2, 3),
        // the copy moves by (12, 23) plus dx and dy.
        PlatRegion* part = PlatRgn_Create();
        PlatRgn_Combine(part, shape, nullptr, PLATRGN_COPY);
        PlatRgn_Offset(part, x + Node_GetInt(Gadget_Node(c), kOfsLeft), y + Node_GetInt(Gadget_Node(c), kOfsTop));
        PlatRgn_Combine(region, region, part, PLATRGN_OR);
        PlatRgn_Delete(part);
      }
    }
    // Children are placed relative to this gadget, so its accumulated position becomes their base.
    Region_AddImageMasks(region, c, x, y);
  }
}

ErrorCode Win_TrackPopupMenu(NativeWindow* w, Node* menu, Point at, int32_t hAlign, int32_t vAlign,
                             const UiRect* exclude) {
  WindowBase* wb = &w->Base;
  Node* node = Window_Node(wb);
  Node* current = nullptr;
  (void)Node_GetValue(node, WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &current, sizeof(current));
  // Asking for the menu that is already open is no error and does not open it twice.
  if (current == menu) return ERR_NONE;
  NodeHold hold(node), holdMenu(menu);
  Node_SetValue(node, WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &menu);
  Node_Notify(node, WINDOW_PARAM_MENU_IN_USE);
  PlatMenu* native = nullptr;
  // Popup ids start at 3001, clear of the ids from 1001 on that the bars use.
  uint32_t last = MENU_POPUP_FIRST_ID - 1;
  Menu_ExpandEnums(menu, Menu_AssignFreeId, w);
  Menu_BuildNative(menu, true, false, &native, &last, -1, false);
  uint32_t chosen = 0;
  PlatWindow* handle = Win_Handle(w);
  if (native) {
    (void)PlatWin_SetActive(handle);
    (void)Menu_Update(menu, native, nullptr, false);
    // Hot keys are switched off and MenuOpen is set before tracking starts, because the menu runs
    // its own message loop and other code must see this state meanwhile. Neither is set back in
    // this method.
    Win_UpdateHotkeysNative(w, 0);
    w->MenuOpen = 1;
    (void)PlatWin_SetTimer(handle, TIMER_HOTKEYS, 200);
    // The chosen id comes back as the result of the tracking call instead of as a command message;
    // 0 means that nothing was chosen.
    uint32_t flags = PLATTPM_RETURNCMD | PLATTPM_NONOTIFY;
    if (hAlign < 0) flags |= PLATTPM_RIGHTALIGN;
    else if (hAlign == 0) flags |= PLATTPM_CENTERALIGN;
    if (vAlign < 0) flags |= PLATTPM_BOTTOMALIGN;
    else if (vAlign == 0) flags |= PLATTPM_VCENTERALIGN;
    // The anchor and the rectangle are in the window's coordinates; the
    // menu is placed on the screen.
    int32_t ox = 0, oy = Win_BarOffset(w);
    (void)PlatWin_ClientToScreen(handle, &ox, &oy);
    // With a bar of 24 and a client area at (0, 26) on the screen, the window's point (0, 24)
    // becomes (0, 50), so an anchor at (10, 20) is tracked at (10, 70). The excluded rectangle
    // moves by the same amount.
    PlatRect ex{};
    if (exclude) ex = {exclude->Left + ox, exclude->Top + oy, exclude->Right + ox, exclude->Bottom + oy};
    chosen = PlatMenu_Track(native, flags, at.x + ox, at.y + oy, handle, exclude ? &ex : nullptr);
    (void)PlatMsg_Post(handle, PLATWM_NULL, 0, 0);
  }
  // The param is cleared and the native menu destroyed before the choice is reported. The entry's
  // handler can therefore open the same menu again without being stopped by the check at the top.
  Node* none = nullptr;
  Node_SetValue(node, WINDOW_PARAM_MENU_IN_USE, TYPE_NODE, &none);
  Node_Notify(node, WINDOW_PARAM_MENU_IN_USE);
  if (native) PlatMenu_Destroy(native);
  if (chosen) {
    // The entry is looked up in the gadget tree, so the native menu is no longer needed. It is
    // held because its handler may change or remove the menu it stands in.
    if (Node* entry = Menu_FindById(menu, chosen)) {
      NodeHold holdEntry(entry);
      (void)Node_SendEvent(entry, BUTTON_PARAM_PUSH);
    }
  }
  Window_Gadget(wb)->Flags |= WINDOW_INACTIVE;
  return ERR_NONE;
}

void Win_UpdateHotkeysNative(NativeWindow* w, int32_t on) {
  // The field keeps the exact value, so -1 stays distinguishable from 0. The base class is told
  // just on or off.
  w->HotkeysOn = on;
  Win_UpdateHotkeys(&w->Base, on > 0 ? 1 : 0);
}

// --- method table slots ------------------------------------------------------------------

namespace {

// Starts from the class block of the Window and not from the object's own class. An override here
// therefore reaches the implementation below it even on an object of a derived class, and does not
// call itself.
const GadgetVmt* Inherited(Gadget* g) {
  return reinterpret_cast<const GadgetVmt*>(Node_GetInheritedVmt(Gadget_Node(g), CLASS_WINDOW));
}

// The native window is made first so that the inherited activation finds it. Activation goes on
// even if creation failed.
void WinActivate(Gadget* g) {
  (void)Win_Create(reinterpret_cast<NativeWindow*>(g));
  Inherited(g)->Activate(g);
}

// The closing flag is set before anything is torn down. The inherited part runs while the native
// window still exists, and the hold keeps the gadget alive through both steps.
void WinDeactivate(Gadget* g) {
  g->Flags |= WINDOW_CLOSING;
  NodeHold hold(Gadget_Node(g));
  Inherited(g)->Deactivate(g);
  Win_Destroy(reinterpret_cast<NativeWindow*>(g));
}

ErrorCode WinHandleEventNative(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  Win_HandleEventNative(g, code, arg, out);
  return Inherited(g)->HandleEvent(g, code, arg, out);
}

void WinInvalidateNative(Gadget* g, const UiRect* rect) {
  NativeWindow* w = reinterpret_cast<NativeWindow*>(g);
  // While updates are locked, requests are dropped, not collected.
  if (w->Base.UpdateLock > 0 || !Win_Handle(w)) return;
  if (!rect) {
    (void)PlatWin_Invalidate(Win_Handle(w), nullptr);
    return;
  }
  // Gadget coordinates start below the command bar, native ones above it. With a bar of 24, rows
  // 10 to 30 become 34 to 54.
  const int32_t bar = Win_BarOffset(w);
  const PlatRect r{rect->Left, rect->Top + bar, rect->Right, rect->Bottom + bar};
  (void)PlatWin_Invalidate(Win_Handle(w), &r);
}

// The message is sent, so the window procedure has dealt with it before this returns. A window
// without a native handle counts as closed.
ErrorCode WinClose(WindowBase* w) {
  PlatWindow* handle = Win_Handle(AsNative(w));
  if (!handle) return ERR_NONE;
  (void)PlatWin_Send(handle, PLATWM_CLOSE, 0, 0);
  return ERR_NONE;
}

ErrorCode WinCloseEvent(WindowBase* w) { return WinClose(w); }

ErrorCode WinScroll(WindowBase* w, int32_t dx, int32_t dy) {
  (void)PlatWin_Scroll(Win_Handle(AsNative(w)), dx, dy, nullptr);
  return ERR_NONE;
}

ErrorCode WinBringToFront(WindowBase* w) {
  Win_BringToFrontNative(AsNative(w), true);
  return ERR_NONE;
}

ErrorCode WinUpdateNow(WindowBase* w) {
  NativeWindow* n = AsNative(w);
  (void)PlatWin_Update(Win_Handle(n));
  // The bar is a native window of its own and is not repainted with its parent.
  if (n->Bar) (void)PlatWin_Update(n->Bar);
  return ERR_NONE;
}

void WinSetCaptureNative(WindowBase* w, Gadget* g) {
  // The old capture is given up before the new one is taken. In the other order, capturing the
  // same gadget twice would clear the flag just set. A null gadget only releases.
  if (Gadget* old = w->Capture) {
    old->Flags &= ~GADGET_CAPTURED;
    (void)PlatWin_ReleaseCapture();
  }
  w->Capture = g;
  if (g) {
    g->Flags |= GADGET_CAPTURED;
    (void)PlatWin_SetCapture(Win_Handle(AsNative(w)));
  }
}

ErrorCode WinRotationChanged(WindowBase* w) {
  DeviceFacts* facts = Device_Of(Window_Node(w));
  if (!facts || facts->Rotation == DEVICE_ROTATION_UNKNOWN) return ERR_NONE;
  const int32_t cached = facts->Rotation;
  // The stored rotation is cleared first so that the query has to find it anew. The result 1 means
  // "changed" and is not a failure; an unknown rotation reports no change.
  facts->Rotation = DEVICE_ROTATION_UNKNOWN;
  return Platform_GetRotation(Node_Context(Window_Node(w))) != cached ? static_cast<ErrorCode>(1) : ERR_NONE;
}

ErrorCode WinRegisterHotkey(WindowBase* w, Node* hotkey, int32_t id) {
  Gadget* hk = Gadget_From(hotkey);
  if (!hk) return ERR_INVALID_PARAM;
  // A hot key that is hidden, skipped or disabled must not stay registered, so this call also
  // serves to withdraw it. It goes through the method table, so an overriding class takes part.
  if ((hk->Flags & (GADGET_VISIBLE | GADGET_SKIP | GADGET_DISABLED)) != GADGET_VISIBLE) {
    Window_Vmt(w)->UnregisterHotkey(w, hotkey);
    return ERR_NONE;
  }
  PlatWindow* handle = Win_Handle(AsNative(w));
  const uint32_t code = static_cast<uint32_t>(Node_GetInt(hotkey, HOTKEY_PARAM_KEY));
  if (!handle || !code) return ERR_NONE;
  // The flag marks a key that was already handed to the system, which keeps a repeated call from
  // registering it twice. WinUnregisterHotkey clears it.
  if (hk->Flags & HOTKEY_SYSTEM) return ERR_NONE;
  hk->Flags |= HOTKEY_SYSTEM;
  uint32_t modifiers = PLATMOD_KEYUP;
  // The bits above the low 16 are modifiers. Code 0x60041 gives Alt and Control besides the key-up
  // flag, and 0x41 goes to the key lookup.
  if (code & 0x40000) modifiers |= PLATMOD_ALT;
  if (code & 0x20000) modifiers |= PLATMOD_CONTROL;
  if (code & 0x10000) modifiers |= PLATMOD_SHIFT;
  if (code & 0x80000) modifiers |= PLATMOD_WIN;
  const uint32_t key = Win_VirtualKeyFromKeyCode(code & 0xFFFF);
  // For these virtual keys the Windows modifier is flipped: it is added when the code lacks it and
  // removed when the code has it.
  if (key >= 0xC1 && key <= 0xCF) modifiers ^= PLATMOD_WIN;
  // UnregisterFunc1 (taking the key from the shell) is missing here.
  (void)PlatWin_RegisterHotKey(handle, id, modifiers, key);
  (void)Node_SetInt(hotkey, HOTKEY_PARAM_NATIVE_ID, id);
  return ERR_NONE;
}

void WinUnregisterHotkey(WindowBase* w, Node* hotkey) {
  Gadget* hk = Gadget_From(hotkey);
  // Only a key flagged as registered is withdrawn, under the id saved on the hotkey at
  // registration.
  if (!hk || !(hk->Flags & HOTKEY_SYSTEM)) return;
  hk->Flags &= ~HOTKEY_SYSTEM;
  (void)PlatWin_UnregisterHotKey(Win_Handle(AsNative(w)), Node_GetInt(hotkey, HOTKEY_PARAM_NATIVE_ID));
}

int WinNeedsSystemHotkey(WindowBase*, Node* hotkey) {
  // Modifiers are masked off, so 0x29012 is treated like 0x9012 and answers 1.
  const uint32_t code = static_cast<uint32_t>(Node_GetInt(hotkey, HOTKEY_PARAM_KEY)) & 0xFFFF;
  return (code >= 0x9010 && code <= 0x9014) || code == 0x9020 ? 1 : 0;
}

void WinSetAllKeys(WindowBase* w, bool on) {
  NativeWindow* n = AsNative(w);
  n->AllKeys = on ? 1 : 0;
  NativeDesktop* desk = Desk_Native(Window_Node(w));
  if (!Win_Handle(n) || !desk) return;
  // Only the window recorded as owner can give the keys up, so a late release by another window
  // does not take them from the present owner. Claiming them replaces whoever was recorded.
  if (!on && desk->AllKeysOwner != Window_Node(w)) return;
  // The system's AllKeys is missing here; the key owner is recorded.
  desk->AllKeysOwner = on ? Window_Node(w) : nullptr;
}

ErrorCode WinTrackPopup(WindowBase* w, Node* menu, Point at, int32_t hAlign, int32_t vAlign, const UiRect* exclude) {
  return Win_TrackPopupMenu(AsNative(w), menu, at, hAlign, vAlign, exclude);
}

ErrorCode WinStyleChanged(WindowBase* w) {
  NativeWindow* n = AsNative(w);
  const DeviceFacts* facts = Facts(n);
  // On a smartphone the soft-key bit is put back after a change of style, so a style value without
  // it cannot switch the window to a command bar.
  if (facts && facts->Type == DEVICE_TYPE_SMARTPHONE) w->Style |= WINDOW_STYLE_SOFT_KEY;
  return ERR_NONE;
}

ErrorCode WinCreate(NativeWindow* w) {
  if (Win_Shell().CreateMenuBar) w->Base.Style |= WINDOW_STYLE_SOFT_KEY;
  // Matches a window whose hot keys are on from the start; without it the field would read as
  // switched off.
  w->HotkeysOn = 1;
  return ERR_NONE;
}

// Minimized and maximized read as 0 whatever the window looks like. Code that needs the real state
// asks the window manager, as DragHandleEvent does before toggling.
ErrorCode GetZero(NativeWindow*, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memset(out, 0, size);
  return ERR_NONE;
}

// Zero restores the window for either param; another value minimizes or maximizes it according to
// the id. Listeners are notified and the shape is worked out again even without a native window.
ErrorCode SetMinMax(NativeWindow* w, uint32_t id, const void* data, size_t size) {
  int32_t v = 0;
  if (!data || size != sizeof(v)) return ERR_INVALID_PARAM;
  std::memcpy(&v, data, sizeof(v));
  if (PlatWindow* handle = Win_Handle(w))
    (void)PlatWin_Show(handle, v ? (id == WINDOW_PARAM_MINIMIZED ? PLATSW_MINIMIZE : PLATSW_MAXIMIZE) : PLATSW_RESTORE);
  Node_Notify(Window_Node(&w->Base), id);
  Win_UpdateShape(&w->Base);
  return ERR_NONE;
}

ErrorCode AlwaysOnTopChanged(NativeWindow* w) {
  // The new flag is already in place when this runs. The size and move flags make the zeros have
  // no effect, so only the stacking order changes.
  if (PlatWindow* handle = Win_Handle(w))
    (void)PlatWin_SetPos(handle, Window_IsAlwaysOnTop(Window_Gadget(&w->Base)) ? PLATHWND_TOPMOST : PLATHWND_NOTOPMOST,
                         0, 0, 0, 0, PLATSWP_NOSIZE | PLATSWP_NOMOVE);
  return ERR_NONE;
}

ErrorCode GetNativeWindow(NativeWindow* w, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(void*)) return ERR_INVALID_PARAM;
  // Before creation this answers a null handle with success, so callers must check the handle as
  // OwnNativeWindow does.
  std::memcpy(out, &w->Base.NativeHandle, sizeof(void*));
  return ERR_NONE;
}

// --- window move and size gadgets ------------------------------------------------------------

struct WindowDrag {
  // Must stay first, because the event handler casts the gadget pointer to this type.
  Gadget Base;
  Point Start;     // the press, in screen coordinates
  uint32_t Flags;  // the press's button flags
  PlatRect Frame;  // the window's frame at the press
};

ErrorCode DragHandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* d = reinterpret_cast<WindowDrag*>(g);
  NativeWindow* w = Win_Native(Gadget_GetWindow(g));
  const bool sizing = Node_IsA(Gadget_Node(g), CLASS_WINDOW_SIZE);
  // In full screen or without a native window there is nothing to move, so the gadget acts like a
  // plain one.
  if (!w || !Window_IsWindowed(&w->Base) || !Win_Handle(w)) return GadgetBase_HandleEvent(g, code, arg, out);
  if (code == UIEV_POINTER_HOVER && sizing) {
    (void)PlatWin_SetCursor(PLATCURSOR_SIZENWSE);
    // Tells the desktop that this gadget set the cursor itself, so that its own choice does not
    // replace the sizing arrow.
    Desk_CursorChosenBy(g);
    return ERR_NONE;
  }
  if (code != UIEV_POINTER_DOWN && code != UIEV_POINTER_MOVE && code != UIEV_POINTER_UP)
    return GadgetBase_HandleEvent(g, code, arg, out);
  // Positions are taken on the screen because the gadget moves along with its window. Coordinates
  // relative to the gadget would shift under the pointer during the drag.
  int32_t x = 0, y = 0;
  PlatWin_GetCursorPos(&x, &y);
  if (code == UIEV_POINTER_DOWN) {
    const auto* e = reinterpret_cast<const PointerEvent*>(arg);
    d->Start = {x, y};
    d->Flags = e ? e->Flags : 0;
    PlatWin_GetRect(Win_Handle(w), &d->Frame);
    // A press with this flag on the move gadget toggles the maximized state and starts no drag. It
    // goes through the param, so SetMinMax also notifies and updates the shape.
    if (!sizing && (d->Flags & 2)) {
      (void)Node_SetInt(Window_Node(&w->Base), WINDOW_PARAM_MAXIMIZED, PlatWin_IsMaximized(Win_Handle(w)) ? 0 : 1);
      return ERR_NONE;
    }
    // Capture brings the moves here even when the pointer leaves the gadget, and its flag is what
    // marks a drag in progress below.
    Gadget_CapturePointer(g);
    return ERR_NONE;
  }
  if (!(g->Flags & GADGET_CAPTURED)) return ERR_NONE;
  // The distance is measured from the press, not from the last event, so rounding and size limits
  // do not add up. A press at x 150 and a pointer at 180 move a frame from 100 to 130, or widen it
  // from 200 to 230.
  const int32_t dx = x - d->Start.x, dy = y - d->Start.y;
  const PlatRect& f = d->Frame;
  if (sizing) {
    int32_t width = f.Right - f.Left + dx, height = f.Bottom - f.Top + dy;
    // The limits apply to the frame's size, while its top left corner stays fixed.
    Win_LimitSize(w, &width, &height);
    (void)PlatWin_Move(Win_Handle(w), f.Left, f.Top, width, height, true);
  } else {
    (void)PlatWin_Move(Win_Handle(w), f.Left + dx, f.Top + dy, f.Right - f.Left, f.Bottom - f.Top, true);
  }
  return ERR_NONE;
}

}  // namespace

// The three class blocks stand back to back, and the second argument of MetaEnd is true where
// another block follows. The move and size gadgets share one handler, which tells them apart by
// class id. A method added to the window must sit in the slot of the matching method table, since
// the base class calls it through there.
const MetaEntry g_NativeWindowClasses[] = {
    MetaClass(CLASS_WINDOW),
    MetaSize<NativeWindow>(),
    MetaText(CTEXT_NAME, u"window"),
    MetaCreate<WinCreate>(),
    MetaEvent<WinCloseEvent>(WINDOW_PARAM_CLOSE),
    MetaGet<GetZero>(WINDOW_PARAM_MINIMIZED),
    MetaSet<SetMinMax>(WINDOW_PARAM_MINIMIZED),
    MetaGet<GetZero>(WINDOW_PARAM_MAXIMIZED),
    MetaSet<SetMinMax>(WINDOW_PARAM_MAXIMIZED),
    MetaOptions(WINDOW_PARAM_ALWAYS_ON_TOP, POPT_SKIP_UNCHANGED),
    MetaPostSet<AlwaysOnTopChanged>(WINDOW_PARAM_ALWAYS_ON_TOP),
    MetaType(GADGET_PARAM_NATIVE_WINDOW, TYPE_POINTER | TFLAG_VOLATILE | TFLAG_NODUMP | TFLAG_READONLY),
    MetaGet<GetNativeWindow>(GADGET_PARAM_NATIVE_WINDOW),
    META_METHOD(GadgetVmt, Activate, WinActivate),
    META_METHOD(GadgetVmt, Deactivate, WinDeactivate),
    META_METHOD(GadgetVmt, HandleEvent, WinHandleEventNative),
    META_METHOD(GadgetVmt, Invalidate, WinInvalidateNative),
    META_METHOD(WindowBaseVmt, Run, Win_RunLoop),
    META_METHOD(WindowBaseVmt, Close, WinClose),
    META_METHOD(WindowBaseVmt, SetFullScreen, Win_SetFullScreen),
    META_METHOD(WindowBaseVmt, Scroll, WinScroll),
    META_METHOD(WindowBaseVmt, BringToFront, WinBringToFront),
    META_METHOD(WindowBaseVmt, UpdateNow, WinUpdateNow),
    META_METHOD(WindowBaseVmt, SetCapture, WinSetCaptureNative),
    META_METHOD(WindowBaseVmt, UpdateShape, Win_UpdateShape),
    META_METHOD(WindowBaseVmt, RotationChanged, WinRotationChanged),
    META_METHOD(WindowBaseVmt, UpdateSoftKeys, Win_UpdateSoftKeys),
    META_METHOD(WindowBaseVmt, RegisterHotkey, WinRegisterHotkey),
    META_METHOD(WindowBaseVmt, UnregisterHotkey, WinUnregisterHotkey),
    META_METHOD(WindowBaseVmt, NeedsSystemHotkey, WinNeedsSystemHotkey),
    META_METHOD(WindowBaseVmt, SetAllKeys, WinSetAllKeys),
    META_METHOD(WindowBaseVmt, TrackPopup, WinTrackPopup),
    META_METHOD(WindowBaseVmt, StyleChanged, WinStyleChanged),
    MetaEnd(CLASS_WINDOW_BASE, true),

    MetaClass(CLASS_WINDOW_MOVE),
    MetaSize<WindowDrag>(),
    MetaText(CTEXT_NAME, u"winmove"),
    META_METHOD(GadgetVmt, HandleEvent, DragHandleEvent),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_WINDOW_SIZE),
    MetaSize<WindowDrag>(),
    MetaText(CTEXT_NAME, u"winsize"),
    META_METHOD(GadgetVmt, HandleEvent, DragHandleEvent),
    MetaEnd(FOURCC("UIGD")),
};
