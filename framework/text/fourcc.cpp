/*
 * Converts between text and a code with one character per byte, both ways through a five-character
 * buffer that cuts longer text to four.
 */
#include "framework/text/fourcc.h"

#include "framework/text/wcs.h"

FourCC Str_ToFourCC(const char16_t* text, bool upper) {
  if (!text || !*text) return 0;
  char16_t chars[5];
  if (upper)
    Wcs_UpperCopy(chars, 5, text);
  else
    Wcs_Copy(chars, 5, text);
  FourCC v = 0;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    // Nothing after the terminator is read, so "DE" becomes 'D', 'E', '_', '_'.
    ended = ended || !chars[i];
    const char16_t c = ended ? u'_' : chars[i];
    v |= static_cast<FourCC>(c & 0xFF) << (8 * i);
  }
  return v;
}

void Str_FromFourCC(char16_t* out, size_t size, FourCC fourcc) {
  char16_t chars[5];
  for (int i = 0; i < 4; ++i) chars[i] = static_cast<char16_t>((fourcc >> (8 * i)) & 0xFF);
  chars[4] = 0;
  // Only underscores at the end go; one between letters stays.
  for (size_t n = Wcs_Len(chars); n > 0 && chars[n - 1] == u'_'; --n) chars[n - 1] = 0;
  Wcs_Copy(out, size, chars);
}

void Str_FromFourCCLower(char16_t* out, size_t size, FourCC fourcc) {
  Str_FromFourCC(out, size, fourcc);
  if (out && size) Wcs_Lower(out);
}
