// The built-in bitmap font: printable ASCII in cells of 8 x 16 pixels
// (tools/fonts/bitmap_font), scaled to the asked cell height by the
// nearest row and column; bold doubles each column to the right, italic
// shears the rows. Other characters draw as a box.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/gui/font_internal.h"

namespace platfont {

namespace {

constexpr int kCellWidth = 8, kCellHeight = 16, kBaseline = 12;

const uint8_t kGlyphs[][kCellHeight] = {
#include "platform/gui/font_builtin_glyphs.inc"
};
constexpr char32_t kFirst = 0x20;
constexpr char32_t kCount = sizeof(kGlyphs) / sizeof(kGlyphs[0]);

// A box for the characters the table lacks.
constexpr uint8_t kBox[kCellHeight] = {0, 0, 0, 0x7e, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7e, 0, 0, 0, 0};

// Glyph.Coverage points into the vector beside it. The map never moves its nodes, so pointers
// handed out stay valid while the cache grows.
struct CachedGlyph {
  PlatGlyph Glyph{};
  std::vector<uint8_t> Coverage;
};

class BuiltinEngine : public Engine {
 public:
  explicit BuiltinEngine(const PlatFontSpec& spec) : bold_(IsBold(spec)), italic_(spec.Italic) {
    height_ = std::max(1, CellHeight(spec, 16.0 / 13.0));
    // Both sizes round to the nearest pixel: a height of 20 gives a width of (160 + 8) / 16 = 10
    // and an ascent of (240 + 8) / 16 = 15.
    width_ = std::max(1, (kCellWidth * height_ + kCellHeight / 2) / kCellHeight);
    ascent_ = (kBaseline * height_ + kCellHeight / 2) / kCellHeight;
    shear_ = italic_ ? height_ / 4 : 0;
  }

  void Metrics(PlatTextMetrics* out) override {
    out->Height = height_;
    out->Ascent = ascent_;
    out->Descent = height_ - ascent_;
    out->AveCharWidth = width_ + (bold_ ? 1 : 0);
    out->Overhang = (bold_ ? 1 : 0) + shear_;
  }
  bool Scalable() const override { return false; }

  const PlatGlyph* Glyph(char32_t c) override {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return &it->second.Glyph;
    CachedGlyph& g = glyphs_[c];
    const uint8_t* rows = c >= kFirst && c - kFirst < kCount ? kGlyphs[c - kFirst] : kBox;
    // Each row has room for the furthest shear and the extra bold column, so the writes below stay
    // inside their row.
    const int32_t w = width_ + (bold_ ? 1 : 0) + shear_;
    g.Coverage.assign(static_cast<size_t>(w) * height_, 0);
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t row = rows[y * kCellHeight / height_];
      // The top row moves by the whole shear and the bottom row not at all: at height 16 the shear
      // is 4, and row 8 moves by 4 * 7 / 15 = 1.
      const int32_t shift = shear_ ? shear_ * (height_ - 1 - y) / std::max(1, height_ - 1) : 0;
      for (int32_t x = 0; x < width_; ++x) {
        // The highest bit is the leftmost column. At width 16, x 0 and 1 both test 0x80.
        if (!(row & (0x80 >> (x * kCellWidth / width_)))) continue;
        uint8_t* out = g.Coverage.data() + static_cast<size_t>(y) * w + x + shift;
        out[0] = 255;
        if (bold_) out[1] = 255;
      }
    }
    g.Glyph.Left = 0;
    g.Glyph.Top = ascent_;
    g.Glyph.Width = w;
    g.Glyph.Rows = height_;
    // The shear is left out, so a slanted glyph leans over the next cell; Metrics reports that as
    // overhang.
    g.Glyph.Advance = width_ + (bold_ ? 1 : 0);
    g.Glyph.Coverage = g.Coverage.data();
    return &g.Glyph;
  }

 private:
  bool bold_, italic_;
  int32_t height_ = kCellHeight, width_ = kCellWidth, ascent_ = kBaseline, shear_ = 0;
  std::unordered_map<char32_t, CachedGlyph> glyphs_;
};

}  // namespace

std::unique_ptr<Engine> MakeBuiltin(const PlatFontSpec& spec) { return std::make_unique<BuiltinEngine>(spec); }

}  // namespace platfont
