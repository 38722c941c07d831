// Window frames: the border and the title bar with its title, close box
// and OK box, drawn by the window manager in the frame's visible part.
#include <string>

#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "platform/gui/window_internal.h"

namespace platwin {

namespace {

constexpr uint32_t kBorderColor = 0x00808080;
constexpr uint32_t kCaptionColor = 0x00804000;  // 0x00BBGGRR: a dark blue
constexpr uint32_t kCaptionText = 0x00FFFFFF;

// A cross or the letters of a box, as 1-pixel lines.
void Cross(PlatDc* dc, int32_t x, int32_t y, int32_t size, uint32_t color) {
  for (int32_t i = 0; i < size; ++i) {
    (void)PlatGdi_FillRect(dc, x + i, y + i, x + i + 1, y + i + 1, color);
    (void)PlatGdi_FillRect(dc, x + size - 1 - i, y + i, x + size - i, y + i + 1, color);
  }
}

// Text in the system font, inside box (centred or from its left),
// vertically centred.
void Label(PlatDc* dc, const PlatRect& box, const std::u16string& text, bool centre) {
  int32_t width = 0, height = 0;
  const auto count = static_cast<int32_t>(text.size());
  (void)PlatGdi_GetTextExtentExPoint(dc, text.c_str(), count, -1, nullptr, nullptr, &width, &height);
  const int32_t x = centre ? box.Left + (box.Right - box.Left - width) / 2 : box.Left;
  const int32_t y = box.Top + (box.Bottom - box.Top - height) / 2;
  (void)PlatGdi_ExtTextOut(dc, x, y, PLATGDI_ETO_CLIPPED, &box, text.c_str(), count);
}

}  // namespace

void PaintFrame(Window* w) {
  PlatRegion* clip = PlatRgn_Create();
  if (!clip) return;
  VisibleRegion(w, false, clip);
  PlatRgn_CombineRect(clip, ScreenClient(w), PLATRGN_DIFF);
  const PlatRect frame = ScreenFrame(w);
  PlatDc* dc = PlatGdi_CreateWindowDC(frame.Left, frame.Top, clip);
  PlatRgn_Delete(clip);
  if (!dc) return;
  const int32_t width = frame.Right - frame.Left, height = frame.Bottom - frame.Top;
  (void)PlatGdi_FillRect(dc, 0, 0, width, height, kBorderColor);
  if ((w->Style & PLATWS_CAPTION) == PLATWS_CAPTION) {
    const PlatRect client = ScreenClient(w);
    const int32_t b = client.Left - frame.Left;
    const PlatRect caption{b, b, width - b, b + kCaptionHeight};
    (void)PlatGdi_FillRect(dc, caption.Left, caption.Top, caption.Right, caption.Bottom, kCaptionColor);
    int32_t right = caption.Right;
    const int32_t inset = 5, size = kCaptionHeight - 2 * inset;
    if (w->Style & PLATWS_SYSMENU) {
      right -= kCaptionHeight;
      Cross(dc, right + inset, caption.Top + inset, size, kCaptionText);
    }
    (void)PlatGdi_SetTextColor(dc, kCaptionText);
    (void)PlatGdi_SetBkMode(dc, PLATGDI_TRANSPARENT);
    if (w->ExStyle & PLATWS_EX_CAPTIONOKBTN) {
      right -= kCaptionHeight;
      Label(dc, {right, caption.Top, right + kCaptionHeight, caption.Bottom}, u"ok", true);
    }
    if (!w->Title.empty()) Label(dc, {caption.Left + 4, caption.Top, right - 2, caption.Bottom}, w->Title, false);
  }
  PlatGdi_ReleaseDC(dc);
}

}  // namespace platwin
