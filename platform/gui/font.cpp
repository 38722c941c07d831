/*
 * Puts one set of functions over whichever engine could be made for a request, FreeType first and
 * the built-in bitmap font second. Metrics and glyph lookups hold the font's lock for a single
 * engine call. Measuring takes no lock itself: it walks the text and asks for one glyph at a time,
 * which also fills the engine's cache for later drawing.
 */
#include "platform/gui/font.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "platform/gui/font_internal.h"

struct PlatFont {
  std::unique_ptr<platfont::Engine> Engine;
  std::mutex Lock;  // the engine's glyph cache
};

namespace platfont {

int32_t CellHeight(const PlatFontSpec& spec, double cellPerEm) {
  if (spec.Height > 0) return spec.Height;
  // The em is scaled up to a cell: -13 with 16/13 gives 16. At least 1, since engines divide by
  // the height.
  if (spec.Height < 0) return std::max(1, static_cast<int32_t>(std::lround(-spec.Height * cellPerEm)));
  return PLATFONT_SYSTEM_HEIGHT;
}

bool IsBold(const PlatFontSpec& spec) { return spec.Weight >= 600; }

}  // namespace platfont

PlatFont* PlatFont_Create(const PlatFontSpec* spec) {
  if (!spec) return nullptr;
  PlatFontSpec s = *spec;
  // Engines read the name up to its zero, so the copy is ended here whatever the caller passed.
  s.Face[PLATFONT_FACE_CHARS - 1] = 0;
  auto* font = new (std::nothrow) PlatFont;
  if (!font) return nullptr;
  try {
    font->Engine = platfont::MakeFreeType(s);
    if (!font->Engine) font->Engine = platfont::MakeBuiltin(s);
  } catch (const std::bad_alloc&) {
    font->Engine.reset();
  }
  if (!font->Engine) {
    delete font;
    return nullptr;
  }
  return font;
}

PlatFont* PlatFont_Stock() {
  static PlatFont* stock = [] {
    PlatFontSpec spec{};
    spec.Height = PLATFONT_SYSTEM_HEIGHT;
    spec.Weight = 400;
    return PlatFont_Create(&spec);
  }();
  return stock;
}

void PlatFont_Delete(PlatFont* font) {
  if (font && font != PlatFont_Stock()) delete font;
}

void PlatFont_GetMetrics(PlatFont* font, PlatTextMetrics* out) {
  *out = PlatTextMetrics{};
  if (!font) return;
  std::lock_guard<std::mutex> hold(font->Lock);
  font->Engine->Metrics(out);
}

const PlatGlyph* PlatFont_Glyph(PlatFont* font, char32_t c) {
  if (!font) return nullptr;
  std::lock_guard<std::mutex> hold(font->Lock);
  return font->Engine->Glyph(c);
}

bool PlatFont_IsScalable(PlatFont* font) { return font && font->Engine->Scalable(); }

void PlatFont_Measure(PlatFont* font, const char16_t* text, int32_t count, int32_t maxExtent, int32_t* fit,
                      int32_t* partial, int32_t* width, int32_t* height) {
  PlatTextMetrics m{};
  PlatFont_GetMetrics(font, &m);
  int32_t x = 0, fits = 0;
  for (int32_t i = 0; text && i < count;) {
    char32_t c = text[i];
    int32_t units = 1;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner is
    // looked up as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    const PlatGlyph* g = PlatFont_Glyph(font, c);
    x += g ? g->Advance : 0;
    for (int32_t u = 0; u < units; ++u) {
      if (partial) partial[i + u] = x;
      // Both units of a pair see the same x, so a pair fits whole or not at all.
      if (maxExtent >= 0 && x <= maxExtent) fits = i + u + 1;
    }
    i += units;
  }
  if (fit) *fit = fits;
  if (width) *width = x;
  if (height) *height = m.Height;
}
