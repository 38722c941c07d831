// Fonts and text on memory surfaces, with the face pinned (DejaVu Sans, as
// every test has it): the system's default face names, cell heights from
// the requested font height, bold and italic, measuring and fitting, and ExtTextOut's
// background modes and clipping against the ink it leaves. A pinned family
// that is missing gives the built-in font, which draws the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "platform/gui/region.h"

namespace {

PlatFontSpec Spec(int32_t height, const char16_t* face = u"", int32_t weight = 400, bool italic = false) {
  PlatFontSpec s{};
  s.Height = height;
  s.Weight = weight;
  s.Italic = italic;
  for (size_t i = 0; face[i] && i + 1 < PLATFONT_FACE_CHARS; ++i) s.Face[i] = face[i];
  return s;
}

struct Font {
  explicit Font(const PlatFontSpec& spec) : F(PlatFont_Create(&spec)) {}
  ~Font() { PlatFont_Delete(F); }
  int32_t Width(const std::u16string& text) const {
    int32_t w = 0;
    PlatFont_Measure(F, text.c_str(), static_cast<int32_t>(text.size()), -1, nullptr, nullptr, &w, nullptr);
    return w;
  }
  PlatFont* F;
};

// A 32-bit memory surface filled white, with a context on it.
class Surface {
 public:
  Surface(int32_t w, int32_t h) : width_(w), height_(h) {
    PlatBitmapInfo info{w, -h, 32, PLATGDI_BI_RGB, 0, {}};
    dc_ = PlatGdi_CreateCompatibleDC(nullptr);
    bitmap_ = PlatGdi_CreateDIBSection(dc_, &info, &bits_);
    PlatGdi_SelectObject(dc_, bitmap_);
    PlatGdi_FillRect(dc_, 0, 0, w, h, 0xFFFFFF);
  }
  ~Surface() {
    PlatGdi_DeleteDC(dc_);
    PlatGdi_DeleteObject(bitmap_);
  }
  PlatDc* dc() { return dc_; }
  uint32_t At(int32_t x, int32_t y) { return PlatGdi_GetPixel(dc_, x, y); }
  // The box of pixels that are not white (empty when none).
  PlatRect Ink() {
    PlatRect box{width_, height_, 0, 0};
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x)
        if (At(x, y) != 0xFFFFFF) box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                                         std::max(box.Bottom, y + 1)};
    return box;
  }

 private:
  int32_t width_, height_;
  PlatDc* dc_;
  PlatBitmap* bitmap_;
  void* bits_ = nullptr;
};

TEST(FontTest, FacesHeightsAndStyles) {
  Font plain(Spec(20)), legacy(Spec(20, u"MS Sans Serif Unicode")), bold(Spec(20, u"", 700)),
      italic(Spec(20, u"", 400, true)), em(Spec(-13));
  ASSERT_NE(plain.F, nullptr);
#ifndef VELMORA_NO_FREETYPE
  EXPECT_TRUE(PlatFont_IsScalable(plain.F));
#endif
  PlatTextMetrics m{};
  PlatFont_GetMetrics(plain.F, &m);
  EXPECT_EQ(m.Height, 20);
  EXPECT_EQ(m.Ascent + m.Descent, 20);
  EXPECT_GT(m.Ascent, m.Descent);
  PlatFont_GetMetrics(em.F, &m);
  EXPECT_GT(m.Height, 13);  // the em is smaller than the cell
  EXPECT_LT(m.Height, 20);
  PlatFont_GetMetrics(PlatFont_Stock(), &m);
  EXPECT_EQ(m.Height, PLATFONT_SYSTEM_HEIGHT);
  EXPECT_EQ(plain.Width(u"Velmora"), legacy.Width(u"Velmora"));  // the system's face is the default one
  EXPECT_GT(bold.Width(u"Velmora"), plain.Width(u"Velmora"));
#ifndef VELMORA_NO_FREETYPE
  EXPECT_GT(plain.Width(u"WWW"), plain.Width(u"iii"));  // proportional (the built-in font is not)
#endif
  EXPECT_NE(PlatFont_Glyph(italic.F, U'V'), nullptr);
  // Fitting: the units that fit within an extent, and the advance after each.
  int32_t fit = 0, partial[4] = {};
  const int32_t one = plain.Width(u"a");
  PlatFont_Measure(plain.F, u"aaaa", 4, one * 2, &fit, partial, nullptr, nullptr);
  EXPECT_EQ(fit, 2);
  EXPECT_EQ(partial[3], plain.Width(u"aaaa"));
  // A surrogate pair is one character.
  int32_t w = 0;
  PlatFont_Measure(plain.F, u"\U0001F600", 2, -1, nullptr, partial, &w, nullptr);
  EXPECT_EQ(partial[0], partial[1]);
  EXPECT_EQ(w, partial[1]);
}

// ExtTextOut's modes: the ink of transparent text lies in the text's cell,
// the opaque mode fills that cell, ETO_OPAQUE the rectangle, and
// ETO_CLIPPED keeps everything inside the rectangle.
void CheckTextModes() {
  Font font(Spec(20));
  PlatTextMetrics m{};
  PlatFont_GetMetrics(font.F, &m);
  const std::u16string text = u"Hello";
  const int32_t width = font.Width(text);
  {
    Surface s(120, 40);
    PlatGdi_SelectFont(s.dc(), font.F);
    PlatGdi_SetTextColor(s.dc(), 0x0000FF);
    PlatGdi_SetBkMode(s.dc(), PLATGDI_TRANSPARENT);
    ASSERT_TRUE(PlatGdi_ExtTextOut(s.dc(), 10, 5, 0, nullptr, text.c_str(), 5));
    const PlatRect ink = s.Ink();
    EXPECT_GE(ink.Left, 10);
    EXPECT_LE(ink.Right, 10 + width + m.Overhang + 1);
    EXPECT_GE(ink.Top, 5);
    EXPECT_LE(ink.Bottom, 5 + m.Height);
    EXPECT_GT(ink.Right - ink.Left, width / 2);
    bool full = false;
    for (int32_t y = ink.Top; y < ink.Bottom; ++y)
      for (int32_t x = ink.Left; x < ink.Right; ++x) full |= s.At(x, y) == 0x0000FF;
    EXPECT_TRUE(full);
  }
  {
    Surface s(120, 40);
    PlatGdi_SelectFont(s.dc(), font.F);
    PlatGdi_SetBkColor(s.dc(), 0x00FF00);
    ASSERT_TRUE(PlatGdi_ExtTextOut(s.dc(), 10, 5, 0, nullptr, text.c_str(), 5));  // opaque mode
    EXPECT_EQ(s.At(10, 5), 0x00FF00u);
    EXPECT_EQ(s.At(10 + width - 1, 5 + m.Height - 1), 0x00FF00u);
    EXPECT_EQ(s.At(9, 5), 0xFFFFFFu);
    EXPECT_EQ(s.At(10, 5 + m.Height), 0xFFFFFFu);
  }
  {
    Surface s(120, 40);
    PlatGdi_SelectFont(s.dc(), font.F);
    PlatGdi_SetBkMode(s.dc(), PLATGDI_TRANSPARENT);
    PlatGdi_SetBkColor(s.dc(), 0x00FF00);
    const PlatRect clip{12, 8, 30, 20};
    ASSERT_TRUE(PlatGdi_ExtTextOut(s.dc(), 10, 5, PLATGDI_ETO_CLIPPED | PLATGDI_ETO_OPAQUE, &clip, text.c_str(), 5));
    const PlatRect ink = s.Ink();
    EXPECT_EQ(ink.Left, clip.Left);
    EXPECT_EQ(ink.Top, clip.Top);
    EXPECT_EQ(ink.Right, clip.Right);
    EXPECT_EQ(ink.Bottom, clip.Bottom);
    int green = 0;
    for (int32_t y = clip.Top; y < clip.Bottom; ++y)
      for (int32_t x = clip.Left; x < clip.Right; ++x) green += s.At(x, y) == 0x00FF00u;
    EXPECT_GT(green, 0);
  }
}

TEST(FontTest, ExtTextOutModesAndClipping) { CheckTextModes(); }

// Every row of the low glyphs (an underscore, a descender, a comma) lies
// inside the text's cell at the heights the skins use, plain and bold: text
// clipped to its cell keeps them (a file name's underscores stay visible).
TEST(FontTest, LowGlyphsStayInsideTheCell) {
  for (int32_t height = 8; height <= 32; ++height)
    for (int32_t weight : {400, 700}) {
      SCOPED_TRACE(testing::Message() << "height " << height << ", weight " << weight);
      Font font(Spec(height, u"", weight));
      PlatTextMetrics m{};
      PlatFont_GetMetrics(font.F, &m);
      for (char32_t c : {U'_', U'g', U'j', U'y', U','}) {
        const PlatGlyph* g = PlatFont_Glyph(font.F, c);
        ASSERT_NE(g, nullptr);
        if (!g->Rows) continue;
        EXPECT_LE(g->Rows - g->Top, m.Descent) << "the bottom row of U+" << std::hex << static_cast<uint32_t>(c);
        EXPECT_LE(g->Top, m.Ascent) << "the top row of U+" << std::hex << static_cast<uint32_t>(c);
      }
      // Drawn clipped to its cell, the underscore leaves ink.
      Surface s(40, height);
      PlatGdi_SelectFont(s.dc(), font.F);
      PlatGdi_SetBkMode(s.dc(), PLATGDI_TRANSPARENT);
      PlatGdi_SetTextColor(s.dc(), 0);
      const PlatRect cell{0, 0, 40, height};
      ASSERT_TRUE(PlatGdi_ExtTextOut(s.dc(), 2, 0, PLATGDI_ETO_CLIPPED, &cell, u"_", 1));
      const PlatRect ink = s.Ink();
      EXPECT_LT(ink.Top, ink.Bottom) << "no ink of the underscore";
    }
}

TEST(FontTest, AMissingPinnedFamilyGivesTheBuiltInFont) {
  setenv("VELMORA_FONT", "No Such Family Anywhere", 1);
  Font font(Spec(24, u"", 700, true));
  ASSERT_NE(font.F, nullptr);
  EXPECT_FALSE(PlatFont_IsScalable(font.F));
  PlatTextMetrics m{};
  PlatFont_GetMetrics(font.F, &m);
  EXPECT_EQ(m.Height, 24);
  CheckTextModes();
}

}  // namespace
