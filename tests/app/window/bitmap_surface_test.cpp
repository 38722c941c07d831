// The Bitmap's surface on the headless device screen: the window shape its
// colour key marks (and a shaped window kept as a PNG), tiles that line up
// with the picture's origin, an alpha map in the Style's colours and a
// translucent picture blended over a fill (against the blending rule of
// the reference pixel code), and shapes read within the buffer.
#include <cstring>

#include "app/window/native_controls.h"
#include "engine/graph/pixel_format.h"
#include "platform/gui/gdi.h"
#include "platform/gui/region.h"
#include "tests/app/window/native_ui_fixture.h"
#include "tests/ui/pixels/pixel_reference.h"

namespace nativetest {
namespace {

using pixeltest::FromColour;
using pixeltest::Rgba;

VideoFormat Rgb(int32_t bits, int32_t width, int32_t height) {
  VideoFormat f{};
  f.Width = width;
  f.Height = height;
  if (bits == 16) PixFmt_SetRgb(&f.Pixel, 16, 5, 6, 5, 0, 0, 0);
  else PixFmt_SetRgb(&f.Pixel, bits, 8, 8, 8, 0, 0, 0);
  (void)PixFmt_ComputePitch(&f);
  return f;
}

// The blending rule of the reference pixel code: t * c + (256 - t) * p.
Rgba Mix(const Rgba& c, const Rgba& p, int t) {
  return {(t * c.R + (256 - t) * p.R) >> 8, (t * c.G + (256 - t) * p.G) >> 8, (t * c.B + (256 - t) * p.B) >> 8, 255};
}

class BitmapSurfaceTest : public NativeUiTest {
 protected:
  void SetUp() override { StartScreen(32); }
  void StartScreen(int bits) {
    Stop();
    Start("screen = 240x320x" + std::to_string(bits) + "\nworkarea_top = 26\nlibraries = aygshell\n");
    for (const MetaEntry* block : {g_DataHolderClasses, g_ImageClass, g_BitmapClass})
      Class_Register(ctx_, block, nullptr);
  }
  void TearDown() override {
    for (Node* n : made_) Node_Release(n);
    made_.clear();
    NativeUiTest::TearDown();
  }

  Bitmap* Make(uint32_t flags) {
    Node* n = Node_Create(ctx_, CLASS_BITMAP);
    EXPECT_NE(n, nullptr);
    made_.push_back(n);
    auto* b = reinterpret_cast<Bitmap*>(n);
    b->Base.Base.Base.Flags |= flags;
    return b;
  }
  // Makes the surface as the bitmap base does before it converts a picture.
  static uint8_t* Surface(Bitmap* b, VideoFormat* format, int32_t mask) {
    b->Base.Mask = mask;
    Planes planes{};
    EXPECT_EQ(Bitmap_Vmt(&b->Base)->CreateSurface(&b->Base, format, mask, &planes), ERR_NONE);
    return static_cast<uint8_t*>(planes[0]);
  }
  static PlatRegion* Shape(Bitmap* b) {
    PlatRegion* shape = nullptr;
    EXPECT_EQ(Node_Get(reinterpret_cast<Node*>(b), BITMAP_PARAM_SHAPE, &shape, sizeof(shape)), ERR_NONE);
    return shape;
  }
  // Paints the bitmap on the screen with the picture's origin at (ox, oy);
  // with a colour beneath (0x00BBGGRR), into locked pixels holding it, as
  // the gadget tree paints what lies under a translucent gadget.
  void PaintAt(Bitmap* b, int32_t ox, int32_t oy, const UiRect& clip, Node* style = nullptr, int64_t beneath = -1) {
    PixelFormat screen{};
    PixFmt_SetRgb(&screen, 32, 8, 8, 8, 0, 0, 0);
    PlatDc* dc = PlatGdi_GetDC();
    Canvas c;
    Canvas_InitNative(&c, &screen, dc);
    c.OriginX = ox;
    c.OriginY = oy;
    c.Style = style;
    if (beneath >= 0) {
      CanvasSurface out{};
      ASSERT_EQ(c.LockPixels(&c, &clip, &out), ERR_NONE);
      const auto colour = static_cast<uint32_t>(beneath);
      const uint32_t word = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
      for (int32_t y = 0; y < clip.Bottom - clip.Top; ++y)
        for (int32_t x = 0; x < clip.Right - clip.Left; ++x) std::memcpy(out.Pixels + y * out.Pitch + 4 * x, &word, 4);
    }
    Gadget* g = &b->Base.Base.Base;
    Gadget_Vmt(g)->Paint(g, &c, &clip);
    if (beneath >= 0) c.UnlockPixels(&c, nullptr);
    PlatGdi_ReleaseDC(dc);
  }

  std::vector<Node*> made_;
};

TEST_F(BitmapSurfaceTest, AKeyColourMarksTheShapeWithBorder) {
  StartScreen(16);
  constexpr int32_t kKey = 0x00FF00FF;
  for (const bool border : {true, false}) {
    SCOPED_TRACE(border ? "with Border" : "without Border");
    Bitmap* b = Make(border ? BITMAP_BORDER : 0);
    VideoFormat f = Rgb(16, 8, 4);
    uint8_t* pixels = Surface(b, &f, kKey);
    ASSERT_NE(pixels, nullptr);
    ASSERT_NE(b->ColorKey, -1);
    // The key fills the left half.
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const uint16_t v = x < 4 ? static_cast<uint16_t>(b->ColorKey) : 0x1234;
        std::memcpy(pixels + y * f.Pitch + 2 * x, &v, 2);
      }
    Planes planes{pixels};
    Bitmap_Vmt(&b->Base)->FinishSurface(&b->Base, &f, border, &planes);
    PlatRegion* shape = Shape(b);
    if (!border) {
      EXPECT_EQ(shape, nullptr);
      continue;
    }
    ASSERT_NE(shape, nullptr);
    PlatRegion* half = PlatRgn_CreateRect({0, 0, 4, 4});
    EXPECT_TRUE(PlatRgn_Equal(shape, half));
    PlatRgn_Delete(half);
    EXPECT_EQ(b->ColorKey, -1);  // the shape took its place
  }
}

TEST_F(BitmapSurfaceTest, AShapedWindowShowsOnlyItsShape) {
  ASSERT_EQ(LoadText("<SKIN><bitmap NAME=\"pic\" Border=\"1\"/><application NAME=\"main\"/>"
                     "<window NAME=\"shaped\" Windowed=\"1\" Caption=\"0\" LEFT=\"20\" TOP=\"40\" WIDTH=\"100\" "
                     "HEIGHT=\"80\"><mode NAME=\"m\" DEFAULT=\"1\"><img NAME=\"i\" Src=\"pic\" LEFT=\"10\" TOP=\"5\" "
                     "WIDTH=\"80\" HEIGHT=\"60\"/></mode></window></SKIN>"),
            ERR_NONE);
  // A 80 x 60 picture: a blue disc of the key colour on green.
  auto* b = reinterpret_cast<Bitmap*>(Find(u"pic"));
  ASSERT_NE(b, nullptr);
  VideoFormat f = Rgb(32, 80, 60);
  uint8_t* pixels = Surface(b, &f, 0x00FF0000);
  ASSERT_NE(pixels, nullptr);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      const bool inside = (x - 40) * (x - 40) + (y - 30) * (y - 30) < 25 * 25;
      const uint32_t v = inside ? static_cast<uint32_t>(b->ColorKey) : 0x0000FF00;
      std::memcpy(pixels + y * f.Pitch + 4 * x, &v, 4);
    }
  Planes planes{pixels};
  Bitmap_Vmt(&b->Base)->FinishSurface(&b->Base, &f, true, &planes);
  NativeWindow* main = Show(u"main");
  NativeWindow* w = Show(u"shaped", main);
  ASSERT_TRUE(main && w);
  (void)PlatMsg_Pump();
  (void)Screen("shaped_window");
  // The disc's centre lies at (20 + 10 + 40, 40 + 5 + 30).
  EXPECT_EQ(PlatWin_FromPoint(70, 75), Handle(w));
  EXPECT_EQ(Pixel(70, 75), 0x00FF0000u);
  EXPECT_EQ(PlatWin_FromPoint(32, 47), Handle(main));  // a corner of the picture, outside the disc
}

TEST_F(BitmapSurfaceTest, TilesLineUpWithThePicturesOrigin) {
  Bitmap* b = Make(0);
  VideoFormat f = Rgb(32, 10, 2);
  uint8_t* pixels = Surface(b, &f, -1);
  ASSERT_NE(pixels, nullptr);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const uint32_t v = static_cast<uint32_t>(x * 20 + y) << 8;  // green carries the column
      std::memcpy(pixels + y * f.Pitch + 4 * x, &v, 4);
    }
  auto column = [](int32_t sx, int32_t sy) { return static_cast<uint32_t>(sx * 20 + sy) << 8; };
  struct Case {
    int32_t ClipLeft;
    int32_t FirstColumn;
  };
  for (const Case& c : {Case{10, 0}, Case{-3, 7}, Case{23, 3}}) {
    SCOPED_TRACE(c.ClipLeft);
    const int32_t ox = 100, oy = 100;
    PaintAt(b, ox, oy, {c.ClipLeft, -1, c.ClipLeft + 25, 3});
    for (int32_t i = 0; i < 25; ++i) {
      const int32_t sx = (c.FirstColumn + i) % 10;
      ASSERT_EQ(Pixel(ox + c.ClipLeft + i, oy + 0), column(sx, 0)) << i;
      ASSERT_EQ(Pixel(ox + c.ClipLeft + i, oy - 1), column(sx, 1)) << i;  // row -1 is the last row
    }
  }
}

TEST_F(BitmapSurfaceTest, AlphaPicturesBlendOverWhatLiesBeneath) {
  constexpr uint32_t kFill = 0x00306090;
  // An alpha map in the Style's colours, and a translucent picture over the fill.
  Node* style = Node_Create(ctx_, CLASS_STYLE);
  ASSERT_NE(style, nullptr);
  made_.push_back(style);
  (void)Node_SetInt(style, STYLE_PARAM_BACK_COLOR, 0x00102030);
  (void)Node_SetInt(style, STYLE_PARAM_COLOR, 0x00F0E0D0);
  for (const bool alphaMap : {true, false}) {
    SCOPED_TRACE(alphaMap ? "alpha map" : "translucent");
    Bitmap* b = Make(alphaMap ? BITMAP_ALPHA_MAP | GADGET_TRANSLUCENT : GADGET_TRANSLUCENT);
    VideoFormat f = Rgb(32, 4, 1);
    uint8_t* pixels = Surface(b, &f, -1);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(b->Surface.Kind, alphaMap ? FOURCC("A8__") : FOURCC("R32A"));
    const int alphas[4] = {0, 64, 200, 255};
    const uint32_t colour = 0x00A0B0C0;  // of the translucent picture
    for (int32_t x = 0; x < 4; ++x) {
      if (alphaMap) {
        pixels[x] = static_cast<uint8_t>(alphas[x]);
      } else {
        // 0xAARRGGBB: R32A keeps red in bits 16-23.
        const uint32_t v = static_cast<uint32_t>(alphas[x]) << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) |
                           (colour >> 16 & 0xFF);
        std::memcpy(pixels + 4 * x, &v, 4);
      }
    }
    PaintAt(b, 50, 50, {0, 0, 4, 1}, style, kFill);
    const Rgba fill = FromColour(kFill);
    for (int32_t x = 0; x < 4; ++x) {
      const int t = alphas[x];
      Rgba want;
      if (alphaMap) {
        const Rgba fg = FromColour(0x00F0E0D0), bg = FromColour(0x00102030);
        want = t == 255 ? fg : Mix(fg, bg, t);
      } else {
        want = t == 255 ? FromColour(colour) : t ? Mix(FromColour(colour), fill, t) : fill;
      }
      EXPECT_EQ(Pixel(50 + x, 50), pixeltest::Colour(want)) << x;
    }
  }
}

TEST_F(BitmapSurfaceTest, AShapeOfThreeBytePixelsReadsWithinItsRows) {
  StartScreen(24);
  // 4 pixels of 3 bytes: rows of 12 bytes without padding, so the last
  // pixel of the last row ends at the buffer's end.
  Bitmap* b = Make(BITMAP_BORDER);
  VideoFormat f = Rgb(24, 4, 3);
  uint8_t* pixels = Surface(b, &f, 0x00112233);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(b->Surface.Pitch, 12);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const auto key = static_cast<uint32_t>(b->ColorKey);
      const uint32_t v = (x + y) % 2 ? key : 0x00445566;
      std::memcpy(pixels + y * f.Pitch + 3 * x, &v, 3);  // little-endian
    }
  Planes planes{pixels};
  Bitmap_Vmt(&b->Base)->FinishSurface(&b->Base, &f, true, &planes);
  PlatRegion* shape = Shape(b);
  ASSERT_NE(shape, nullptr);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PlatRgn_Contains(shape, x, y), (x + y) % 2 == 1) << x << "," << y;
}

}  // namespace
}  // namespace nativetest
