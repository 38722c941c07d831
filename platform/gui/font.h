// Fonts: faces found through fontconfig and drawn through FreeType, or a
// small built-in bitmap font where neither exists (the ARM build) or no
// face can be found. The GDI draws text with them (gdi.h ExtTextOut).
//
// Faces: "" and "MS Sans Serif Unicode" (the system's default face) ask
// for the default sans-serif face; other names are family names. Bold
// (weight 600 and more) and italic take the family's bold and italic faces,
// made from the regular one where the family has none.
//
// $VELMORA_FONT pins the faces (tests set it for pixels that do not depend
// on the machine's fonts): a family name every request is answered from,
// or a font file (a path with '/'). A family that is not installed is
// logged once, and the built-in font stands in.
//
// Thread-safe; a font is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatFont;

inline constexpr size_t PLATFONT_FACE_CHARS = 32;

// What a font is made from (the system's LOGFONT, the part that counts).
struct PlatFontSpec {
  // > 0: the cell height (ascent + descent) in pixels; < 0: the character
  // height (the em) in pixels; 0: the system font's height.
  int32_t Height;
  int32_t Weight;  // 400 normal, 700 bold
  bool Italic;
  char16_t Face[PLATFONT_FACE_CHARS];  // zero-terminated
};

struct PlatTextMetrics {
  int32_t Height;   // cell height: Ascent + Descent
  int32_t Ascent;   // from the top of the cell to the baseline
  int32_t Descent;
  int32_t AveCharWidth;
  int32_t Overhang;  // extra width of synthesized bold or italic
};

// A font, or NULL when out of memory. The system font's cell is 16 pixels.
PlatFont* PlatFont_Create(const PlatFontSpec* spec);
void PlatFont_Delete(PlatFont* font);  // NULL and the stock font allowed
// The system font (stock object): never deleted.
PlatFont* PlatFont_Stock();
inline constexpr int32_t PLATFONT_SYSTEM_HEIGHT = 16;

void PlatFont_GetMetrics(PlatFont* font, PlatTextMetrics* out);
// The advance of count UTF-16 units (a surrogate pair is one character)
// and the cell height. With maxExtent >= 0, *fit receives how many units
// fit within it (may be NULL); partial (count entries, may be NULL) the
// advance after each unit.
void PlatFont_Measure(PlatFont* font, const char16_t* text, int32_t count, int32_t maxExtent, int32_t* fit,
                      int32_t* partial, int32_t* width, int32_t* height);

// A glyph's coverage (0 none .. 255 full), for the GDI's drawing.
struct PlatGlyph {
  int32_t Left;     // from the pen position to the bitmap's left column
  int32_t Top;      // from the baseline up to the bitmap's top row
  int32_t Width, Rows;
  int32_t Advance;  // pixels to the next pen position
  const uint8_t* Coverage;  // Rows rows of Width bytes; valid until the font is deleted
};
// The glyph of a character (a missing one: the face's box).
const PlatGlyph* PlatFont_Glyph(PlatFont* font, char32_t c);
// Which engine draws the font: true for FreeType, false for the built-in
// bitmap font.
bool PlatFont_IsScalable(PlatFont* font);
