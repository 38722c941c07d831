// The window layer's message box: the text laid out in lines once, when
// the box is made (the record is kept by window handle and goes with
// WM_DESTROY), painted with the system font; the OK button closes it.
#include "platform/gui/message_box.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "platform/gui/screen.h"
#include "platform/gui/window.h"

namespace {

constexpr int32_t kMargin = 12;          // around the text and the button, pixels
constexpr int32_t kButtonWidth = 72;
constexpr int32_t kButtonHeight = 24;
constexpr int32_t kMinTextWidth = 160;
constexpr int32_t kStackOffset = 16;     // a box over another moves down and right by this
constexpr uint32_t kBack = 0x00F0F0F0;   // 0x00BBGGRR
constexpr uint32_t kText = 0x00000000;
constexpr uint32_t kButtonFace = 0x00E0E0E0;
constexpr uint32_t kButtonEdge = 0x00804000;  // the caption's dark blue: the button has the focus

struct Box {
  std::vector<std::u16string> Lines;
  PlatRect Button{};
};

// The boxes shown, by window (UI thread only).
std::map<PlatWindow*, std::unique_ptr<Box>> g_boxes;
// The windows the boxes hold off: disabled while a box stands, as under
// a modal box, so that keys and taps reach the box (UI thread only).
std::vector<PlatWindow*> g_heldOff;
PlatWindow* g_returnTo = nullptr;  // active when the first box came

void HoldOffWindows() {
  if (g_heldOff.empty()) g_returnTo = PlatWin_GetActive();
  PlatWindow* windows[64];
  const size_t n = std::min<size_t>(PlatWin_GetTopLevels(windows, 64), 64);
  for (size_t i = 0; i < n; ++i) {
    PlatWindow* w = windows[i];
    if (g_boxes.count(w) || !PlatWin_IsOwnThread(w) || !PlatWin_IsVisible(w) || !PlatWin_IsEnabled(w)) continue;
    (void)PlatWin_Enable(w, false);
    g_heldOff.push_back(w);
  }
}

// After the last box: the windows take input again, the one that was
// active before active again.
void ReleaseWindows() {
  std::vector<PlatWindow*> held;
  held.swap(g_heldOff);
  for (PlatWindow* w : held)
    if (PlatWin_IsWindow(w)) (void)PlatWin_Enable(w, true);
  PlatWindow* back = g_returnTo;
  g_returnTo = nullptr;
  if (back && PlatWin_IsWindow(back) && PlatWin_IsVisible(back)) (void)PlatWin_SetActive(back);
}

Box* BoxOf(PlatWindow* w) {
  auto it = g_boxes.find(w);
  return it != g_boxes.end() && PlatWin_IsWindow(w) ? it->second.get() : nullptr;
}

int32_t Width(const std::u16string& text) {
  int32_t w = 0;
  PlatFont_Measure(PlatFont_Stock(), text.c_str(), static_cast<int32_t>(text.size()), -1, nullptr, nullptr, &w,
                   nullptr);
  return w;
}

int32_t LineHeight() {
  PlatTextMetrics m{};
  PlatFont_GetMetrics(PlatFont_Stock(), &m);
  return m.Height;
}

// The text's lines (at its line feeds, a CR before one dropped), each cut
// at spaces, or anywhere in a word longer than the width, to fit width.
std::vector<std::u16string> Wrap(const std::u16string& text, int32_t width) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(u'\n', start);
    std::u16string part = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!part.empty() && part.back() == u'\r') part.pop_back();
    while (Width(part) > width) {
      int32_t fit = 0, w = 0;
      PlatFont_Measure(PlatFont_Stock(), part.c_str(), static_cast<int32_t>(part.size()), width, &fit, nullptr, &w,
                       nullptr);
      size_t cut = std::max<int32_t>(fit, 1);
      const size_t space = part.rfind(u' ', cut);
      if (space != std::u16string::npos && space > 0) cut = space;
      lines.push_back(part.substr(0, cut));
      part.erase(0, cut);
      while (!part.empty() && part.front() == u' ') part.erase(0, 1);
    }
    lines.push_back(part);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return lines;
}

void Paint(PlatWindow* w, Box* box) {
  PlatPaint paint{};
  PlatDc* dc = PlatWin_BeginPaint(w, &paint);
  if (!dc) return;
  PlatRect c{};
  (void)PlatWin_GetClientRect(w, &c);
  (void)PlatGdi_FillRect(dc, 0, 0, c.Right, c.Bottom, kBack);
  (void)PlatGdi_SetBkMode(dc, PLATGDI_TRANSPARENT);
  (void)PlatGdi_SetTextColor(dc, kText);
  const int32_t h = LineHeight();
  int32_t y = kMargin;
  for (const std::u16string& line : box->Lines) {
    (void)PlatGdi_ExtTextOut(dc, kMargin, y, 0, nullptr, line.c_str(), static_cast<int32_t>(line.size()));
    y += h;
  }
  const PlatRect& b = box->Button;
  (void)PlatGdi_FillRect(dc, b.Left, b.Top, b.Right, b.Bottom, kButtonEdge);
  (void)PlatGdi_FillRect(dc, b.Left + 2, b.Top + 2, b.Right - 2, b.Bottom - 2, kButtonFace);
  const std::u16string ok = u"OK";
  (void)PlatGdi_ExtTextOut(dc, b.Left + (b.Right - b.Left - Width(ok)) / 2, b.Top + (b.Bottom - b.Top - h) / 2,
                           PLATGDI_ETO_CLIPPED, &b, ok.c_str(), static_cast<int32_t>(ok.size()));
  PlatWin_EndPaint(w, &paint);
}

intptr_t BoxProc(PlatWindow* w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Box* box = BoxOf(w);
  switch (message) {
    case PLATWM_PAINT:
      if (box) Paint(w, box);
      else (void)PlatWin_DefProc(w, message, wParam, lParam);
      return 0;
    case PLATWM_KEYDOWN:
      if (wParam == PLATVK_RETURN || wParam == PLATVK_ESCAPE || wParam == PLATVK_SPACE) (void)PlatWin_Destroy(w);
      return 0;
    case PLATWM_LBUTTONUP:
      if (box && PlatRect_Contains(box->Button, PlatLowWord(lParam), PlatHighWord(lParam))) (void)PlatWin_Destroy(w);
      return 0;
    case PLATWM_COMMAND:
      if ((wParam & 0xFFFF) == PLATID_OK || (wParam & 0xFFFF) == PLATID_CANCEL) (void)PlatWin_Destroy(w);
      return 0;
    case PLATWM_DESTROY: {
      g_boxes.erase(w);
      bool others = false;
      for (const auto& b : g_boxes) others |= PlatWin_IsWindow(b.first);
      if (!others) ReleaseWindows();
      return 0;
    }
    default:
      return PlatWin_DefProc(w, message, wParam, lParam);
  }
}

}  // namespace

bool PlatMsgBox_CanShow() {
  PlatWindow* windows[64];
  const size_t n = std::min<size_t>(PlatWin_GetTopLevels(windows, 64), 64);
  for (size_t i = 0; i < n; ++i)
    if (PlatWin_IsOwnThread(windows[i]) && PlatWin_IsVisible(windows[i])) return true;
  return false;
}

PlatWindow* PlatMsgBox_Show(const char16_t* title, const char16_t* text) {
  // Registered when first needed (again after the window manager forgot
  // its classes).
  const PlatWindowClass cls{PLATMSGBOX_CLASS, 0, BoxProc, PLATCURSOR_ARROW};
  (void)PlatWin_RegisterClass(&cls);
  PlatScreenFormat screen{};
  PlatScreen_GetFormat(&screen);
  constexpr uint32_t kStyle = PLATWS_POPUP | PLATWS_CAPTION | PLATWS_SYSMENU;
  const PlatRect frame = PlatWin_AdjustRect({0, 0, 0, 0}, kStyle, PLATWS_EX_TOPMOST);
  const int32_t frameWidth = frame.Right - frame.Left, frameHeight = frame.Bottom - frame.Top;
  auto owned = std::make_unique<Box>();
  Box* box = owned.get();
  const int32_t room = std::max(kMinTextWidth, screen.Width - frameWidth - 2 * kMargin - 2 * kStackOffset);
  box->Lines = Wrap(text ? text : u"", room);
  int32_t textWidth = kButtonWidth;
  for (const std::u16string& line : box->Lines) textWidth = std::max(textWidth, Width(line));
  const int32_t width = std::min(textWidth, room) + 2 * kMargin;
  const int32_t textHeight = static_cast<int32_t>(box->Lines.size()) * LineHeight();
  const int32_t height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  box->Button = {(width - kButtonWidth) / 2, height - kMargin - kButtonHeight, (width + kButtonWidth) / 2,
                 height - kMargin};
  // Centred on the screen, below and right of the boxes already shown.
  int32_t x = std::max(0, (screen.Width - width - frameWidth) / 2);
  int32_t y = std::max(0, (screen.Height - height - frameHeight) / 2);
  PlatWindow* shown[64];
  const size_t n = std::min<size_t>(PlatWin_GetTopLevels(shown, 64), 64);
  for (size_t i = 0; i < n; ++i)
    if (BoxOf(shown[i])) x += kStackOffset, y += kStackOffset;
  PlatWindow* w = PlatWin_Create(PLATWS_EX_TOPMOST, PLATMSGBOX_CLASS, title ? title : u"", kStyle, x, y,
                                 width + frameWidth, height + frameHeight, nullptr, nullptr);
  if (!w) return nullptr;
  HoldOffWindows();
  g_boxes[w] = std::move(owned);
  (void)PlatWin_Show(w, PLATSW_SHOW);
  (void)PlatWin_SetFocus(w);
  return w;
}

bool PlatMsgBox_GetText(PlatWindow* w, char16_t* out, size_t count) {
  Box* box = BoxOf(w);
  if (!box || !out || !count) return false;
  std::u16string joined;
  for (size_t i = 0; i < box->Lines.size(); ++i) joined += (i ? u"\n" : u"") + box->Lines[i];
  const size_t n = std::min(joined.size(), count - 1);
  joined.copy(out, n);
  out[n] = 0;
  return true;
}

bool PlatMsgBox_GetButtonRect(PlatWindow* w, PlatRect* out) {
  Box* box = BoxOf(w);
  if (!box || !out) return false;
  *out = box->Button;
  return true;
}
