// The small text formats of outside data: dates from feeds and headers,
// Base64 from SDP lines, URLs and paths from playlists and redirects, and
// text-cursor patterns (the first half of the input) over the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/types.h"
#include "framework/text/base64.h"
#include "framework/text/date.h"
#include "framework/text/escape.h"
#include "framework/text/text_cursor.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

namespace {

// Joins byte pairs, low byte first, into 16-bit units and leaves one extra zero element as
// terminator. Five bytes give three elements: two units and the zero; the odd last byte is
// dropped.
std::vector<char16_t> Units(const uint8_t* data, size_t bytes) {
  std::vector<char16_t> text(bytes / 2 + 1, 0);
  for (size_t i = 0; i < bytes / 2; ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Rounded down to an even count so that the pattern uses whole pairs: of 7 bytes, 2 go to the
  // pattern and 5 to the text.
  const size_t half = (size / 2) & ~size_t(1);
  std::vector<char16_t> pattern = Units(data, half), text = Units(data + half, size - half);
  const char16_t* t = text.data();

  Date_ParseRfc822(t);
  Date_ParseIso(t);

  // These calls share one cursor, so each starts where the one before left it, and reordering them
  // changes what an existing input exercises.
  const char16_t* cursor = t;
  int32_t a, b;
  char16_t word[8], big[MAXPATH];
  Text_Scan(&cursor, pattern.data(), &a, word, 8, &b);
  Text_ReadWord(&cursor, word, 8);
  Text_ReadUntil(&cursor, word, 8, u",;");
  Fraction f;
  Text_ReadDecimal(&cursor, &f);
  uint32_t colour;
  Text_ReadColor(&cursor, &colour);
  FourCC fourcc;
  Text_ReadQuotedFourCC(&cursor, &fourcc);
  uint8_t bytes[16];
  Base64_Decode(&cursor, bytes, sizeof(bytes));

  char16_t x[MAXPATH], y[MAXPATH], z[MAXPATH];
  int32_t port = 0;
  Url_SplitHost(t, x, 16, y, MAXPATH, &port, z, MAXPATH);
  Url_SplitAtSign(t, x, MAXPATH, y, MAXPATH);
  Url_SplitPath(t, x, MAXPATH, y, MAXPATH, z, MAXPATH);
  Url_ExtType(t, u"mp3:A;m4v:V");
  Url_Relative(x, MAXPATH, t, pattern.data());
  Url_Combine(x, MAXPATH, t, pattern.data());
  Path_RemoveDots(x);
  Path_SplitLast(x, y, MAXPATH);
  // The path calls edit this copy in place, one after another, leaving the text itself intact.
  Wcs_Copy(big, MAXPATH, t);
  Path_Normalize(big, MAXPATH);
  Path_SetExtension(big, MAXPATH, pattern.data());
  Path_AddSeparator(big, MAXPATH);
  Path_TrimSeparator(big);
  // Copied afresh, because the calls above have changed the buffer.
  Wcs_Copy(big, MAXPATH, t);
  // An empty input has no first byte to read.
  Url_Unescape(big, size ? data[0] : 0);
  Url_EscapeSpaces(big, MAXPATH);
  Base64_Encode(big, MAXPATH, data, size);
  return 0;
}
