/*
 * Compares, copies, appends, trims and searches zero-terminated UTF-16 text. The locale
 * comparisons measure both texts, cap the lengths where a count is given, and pass them to the
 * platform's collation, with a code unit comparison as fallback. The ASCII family needs neither
 * lengths nor locale: it walks both texts together, and the list search is built on it. Copying
 * and appending share one bounded loop, which truncates what doesn't fit.
 */
#include "framework/text/wcs.h"

#include "platform/os/text.h"

namespace {

const char16_t kEmpty[1] = {0};

inline const char16_t* OrEmpty(const char16_t* t) { return t ? t : kEmpty; }

inline size_t Min(size_t a, size_t b) { return a < b ? a : b; }

inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

// Folds pair by pair, so both texts are only read. When the shared length matches, the shorter
// text sorts first: "ab" comes before "abc".
int Ordinal(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool fold) {
  size_t n = Min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (fold) {
      x = PlatText_ToLower(x);
      y = PlatText_ToLower(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

int LocaleCompare(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool ignoreCase) {
  int result;
  // The result is set only when this call succeeds, so it must not be read on the fallback path.
  if (PlatText_Compare(a, na, b, nb, ignoreCase, &result)) return result;
  return Ordinal(a, na, b, nb, ignoreCase);
}

}  // namespace

size_t Wcs_Len(const char16_t* t) {
  if (!t) return 0;
  size_t n = 0;
  while (t[n]) ++n;
  return n;
}

int Wcs_ICompare(const char16_t* a, const char16_t* b) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  return LocaleCompare(a, Wcs_Len(a), b, Wcs_Len(b), true);
}

int Wcs_ICompareN(const char16_t* a, const char16_t* b, size_t n) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  return LocaleCompare(a, Min(Wcs_Len(a), n), b, Min(Wcs_Len(b), n), true);
}

int Wcs_Compare(const char16_t* a, const char16_t* b) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  return LocaleCompare(a, Wcs_Len(a), b, Wcs_Len(b), false);
}

int Wcs_CompareN(const char16_t* a, const char16_t* b, size_t n) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  return LocaleCompare(a, Min(Wcs_Len(a), n), b, Min(Wcs_Len(b), n), false);
}

int Wcs_AsciiICompareN(const char16_t* a, const char16_t* b, size_t n) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x != y) {
      // Folding up decides where the characters between Z and a sort: '_' (0x5F) against 'a' gives
      // 0x5F - 0x41 = 30, so '_' comes after letters.
      x = AsciiUpper(x);
      y = AsciiUpper(y);
      if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
    // The pair is equal here, so a zero x means both texts end together; going on would read past
    // them.
    if (!x) break;
  }
  return 0;
}

int Wcs_AsciiICompare(const char16_t* a, const char16_t* b) { return Wcs_AsciiICompareN(a, b, static_cast<size_t>(-1)); }

bool Wcs_AsciiIEqual(const char16_t* a, const char16_t* b) { return Wcs_AsciiICompare(a, b) == 0; }

void Wcs_CopyN(char16_t* dst, size_t size, const char16_t* src, size_t n) {
  if (!dst || size == 0) return;
  src = OrEmpty(src);
  size_t i = 0;
  // The size check above keeps size - 1 from wrapping round.
  size_t limit = Min(n, size - 1);
  for (; i < limit && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void Wcs_Copy(char16_t* dst, size_t size, const char16_t* src) { Wcs_CopyN(dst, size, src, static_cast<size_t>(-1)); }

// n limits the characters taken from src, not the total. With size 6 and "abc" in dst, 3 places
// remain: two characters and the terminator.
void Wcs_CatN(char16_t* dst, size_t size, const char16_t* src, size_t n) {
  if (!dst) return;
  size_t used = 0;
  while (used < size && dst[used]) ++used;
  if (used >= size) return;  // the text already fills the buffer
  Wcs_CopyN(dst + used, size - used, src, n);
}

void Wcs_Cat(char16_t* dst, size_t size, const char16_t* src) { Wcs_CatN(dst, size, src, static_cast<size_t>(-1)); }

size_t Wcs_ByteSize(const char16_t* t) { return t ? (Wcs_Len(t) + 1) * 2 : 0; }

void Wcs_UpperCopy(char16_t* dst, size_t size, const char16_t* src) {
  if (!dst || size == 0) return;
  src = OrEmpty(src);
  size_t i = 0;
  for (; i + 1 < size && src[i]; ++i) dst[i] = PlatText_ToUpper(src[i]);
  dst[i] = 0;
}

char16_t* Wcs_Upper(char16_t* t) {
  if (t)
    for (char16_t* p = t; *p; ++p) *p = PlatText_ToUpper(*p);
  return t;
}

char16_t* Wcs_Lower(char16_t* t) {
  if (t)
    for (char16_t* p = t; *p; ++p) *p = PlatText_ToLower(*p);
  return t;
}

bool Wcs_IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

void Wcs_Trim(char16_t* t) {
  size_t length = Wcs_Len(t);
  while (length && Wcs_IsSpace(t[length - 1])) t[--length] = 0;
  size_t start = 0;
  while (Wcs_IsSpace(t[start])) ++start;
  if (start)
    for (size_t i = 0; i + start <= length; ++i) t[i] = t[i + start];
}

bool Wcs_IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool Wcs_IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int Wcs_HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

int Wcs_ListIndex(const char16_t* word, const char16_t* list) {
  if (!word || !*word || !list || !*list) return -1;
  const size_t n = Wcs_Len(word);
  int index = 0;
  for (const char16_t* item = list;;) {
    if (Wcs_AsciiICompareN(item, word, n) == 0) {
      // In bounds, because n non-zero characters of item have just matched. For "bc" in "a,bcd,bc
      // x", item 1 fails on 'd' and item 2 matches before the space, giving 2.
      char16_t after = item[n];
      if (after == 0 || after == u' ' || after == u',') return index;
    }
    while (*item && *item != u',') ++item;
    if (!*item) return -1;
    ++item;
    ++index;
  }
}
