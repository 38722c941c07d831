/*
 * Maps case and compares UTF-16 text one unit at a time through a single shared C.UTF-8 locale.
 * ASCII is mapped directly and needs no locale.
 */
#include "platform/os/text.h"

#include <locale.h>
#include <wctype.h>

namespace {

locale_t Utf8Locale() {
  // Created once on first use and kept for the process; a failure is kept too, as a null locale.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

char16_t PlatText_ToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  locale_t loc = Utf8Locale();
  if (!loc || IsSurrogate(c)) return c;
  wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  // A mapping that does not fit one UTF-16 unit leaves the character unchanged.
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t PlatText_ToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  locale_t loc = Utf8Locale();
  if (!loc || IsSurrogate(c)) return c;
  wint_t u = towlower_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

bool PlatText_Compare(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool ignoreCase, int* result) {
  if (!Utf8Locale()) return false;
  // The first differing unit decides; with an equal common part the shorter text sorts first, so
  // "ab" against "abc" gives -1.
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (ignoreCase) {
      x = PlatText_ToLower(x);
      y = PlatText_ToLower(y);
    }
    if (x != y) {
      *result = x < y ? -1 : 1;
      return true;
    }
  }
  *result = na == nb ? 0 : (na < nb ? -1 : 1);
  return true;
}
