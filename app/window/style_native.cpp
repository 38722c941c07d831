// The Style's fonts: made on first use from TextHeight, Bold, Italic and
// Font, kept until one of those (or BackColor) changes; and measuring text
// with them.
#include <cstring>

#include "app/window/native_ui.h"
#include "platform/gui/font.h"

namespace {

PlatFont* MakeFont(Style* s, bool italic) {
  PlatFontSpec spec{};
  spec.Height = s->TextHeight;
  spec.Weight = (s->Base.Flags & STYLE_BOLD) ? 700 : 400;
  spec.Italic = italic;
  const char16_t* face = s->Font[0] ? s->Font : u"MS Sans Serif Unicode";
  for (size_t i = 0; face[i] && i + 1 < PLATFONT_FACE_CHARS; ++i) spec.Face[i] = face[i];
  return PlatFont_Create(&spec);
}

}  // namespace

PlatFont* Style_GetFont(Style* s, bool forDrawing) {
  if (!s || s->TextHeight == 0) return PlatFont_Stock();
  const bool italic = (s->Base.Flags & STYLE_ITALIC) != 0;
  // An Italic Style measures with an upright face of its own.
  if (!forDrawing && italic) {
    if (!s->MeasureFont) s->MeasureFont = MakeFont(s, false);
    return s->MeasureFont ? s->MeasureFont : PlatFont_Stock();
  }
  if (!s->DrawFont) s->DrawFont = MakeFont(s, italic);
  return s->DrawFont ? s->DrawFont : PlatFont_Stock();
}

void Font_MeasureText(Style* s, const char16_t* text, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  if (text && *text) {
    PlatFont* font = Style_GetFont(s, false);
    PlatTextMetrics m{};
    PlatFont_GetMetrics(font, &m);
    int32_t count = 0;
    while (text[count]) ++count;
    PlatFont_Measure(font, text, count, -1, nullptr, nullptr, &w, &h);
    w -= m.Overhang;
  }
  if (width) *width = w;
  if (height) *height = h;
}

ErrorCode Style_ReleaseCache(Style* s) {
  PlatFont_Delete(s->DrawFont);
  PlatFont_Delete(s->MeasureFont);
  s->DrawFont = s->MeasureFont = nullptr;
  return ERR_NONE;
}
