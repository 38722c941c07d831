// Filling a rectangle on memory bitmaps of every pixel size: every pixel
// inside takes the colour, none outside changes, at widths that end the
// row's repeated copies at every length.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gui/gdi.h"

namespace {

struct Format {
  int32_t Bits;
  int32_t Compression;
  uint32_t Masks[3];
};

struct Rect {
  int32_t Left, Top, Right, Bottom;
};

TEST(GdiFillTest, EveryPixelInsideAndNoneOutside) {
  const Format formats[] = {
      {16, PLATGDI_BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
      {24, PLATGDI_BI_RGB, {}},
      {32, PLATGDI_BI_RGB, {}},
  };
  // Within, across the edges, a single pixel, and lengths of 1 to 33.
  const Rect rects[] = {{3, 2, 4, 3}, {0, 0, 2, 1}, {5, 1, 8, 9}, {-4, 4, 29, 6}, {2, 7, 35, 40}, {36, 0, 50, 3}};
  constexpr int32_t kWidth = 37, kHeight = 11;
  constexpr uint32_t kBack = 0x204060, kInk = 0xC0A080;
  for (const Format& f : formats) {
    for (const Rect& r : rects) {
      SCOPED_TRACE(testing::Message() << f.Bits << " bits, " << r.Left << "," << r.Top << "," << r.Right << ","
                                      << r.Bottom);
      PlatBitmapInfo info{kWidth, -kHeight, f.Bits, f.Compression, 0, {f.Masks[0], f.Masks[1], f.Masks[2]}};
      PlatDc* dc = PlatGdi_CreateCompatibleDC(nullptr);
      void* bits = nullptr;
      PlatBitmap* bitmap = PlatGdi_CreateDIBSection(dc, &info, &bits);
      ASSERT_NE(bitmap, nullptr);
      PlatGdi_SelectObject(dc, bitmap);
      // The colours as this format holds them.
      ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, 1, 1, kInk));
      const uint32_t ink = PlatGdi_GetPixel(dc, 0, 0);
      ASSERT_TRUE(PlatGdi_FillRect(dc, 0, 0, kWidth, kHeight, kBack));
      const uint32_t back = PlatGdi_GetPixel(dc, 0, 0);
      ASSERT_NE(ink, back);

      ASSERT_TRUE(PlatGdi_FillRect(dc, r.Left, r.Top, r.Right, r.Bottom, kInk));
      int wrong = 0;
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
          const bool inside = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
          if (PlatGdi_GetPixel(dc, x, y) != (inside ? ink : back)) ++wrong;
        }
      EXPECT_EQ(wrong, 0);
      PlatGdi_DeleteDC(dc);
      PlatGdi_DeleteObject(bitmap);
    }
  }
}

}  // namespace
