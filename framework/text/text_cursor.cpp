/*
 * Reads small pieces of UTF-16 text (words, numbers, colours, single characters, patterns) through
 * a cursor passed by address. Start turns a null cursor or text into an empty one; the readers
 * then advance a private pointer and write it back once the whole piece is accepted. Composite
 * readers pass that private pointer on to other readers, so a failure halfway leaves the caller's
 * cursor alone. Text_SkipPast and Text_ExpectComma can move the cursor and still answer false.
 */
#include "framework/text/text_cursor.h"

#include "framework/runtime/fraction.h"
#include "framework/text/fourcc.h"
#include "framework/text/wcs.h"

namespace {

const char16_t kEmpty[1] = {0};

// The readers built on this need at least one character to succeed, so with a null cursor they
// fail before the write to *cursor.
inline const char16_t* Start(const char16_t** cursor) { return cursor && *cursor ? *cursor : kEmpty; }

inline const char16_t* SkipBlanks(const char16_t* p) {
  while (Wcs_IsSpace(*p)) ++p;
  return p;
}

inline bool IsStop(char16_t c, const char16_t* stops) {
  for (const char16_t* s = stops; s && *s; ++s)
    if (*s == c) return true;
  return false;
}

// Reads an optional sign; answers true for '-'.
inline bool ReadSign(const char16_t** p) {
  if (**p == u'+' || **p == u'-') return *(*p)++ == u'-';
  return false;
}

// Decimal digits (at most limit of them) into a value that wraps like a
// 32-bit register; answers the number of digits read.
int ReadDecimalDigits(const char16_t** p, int limit, uint32_t* value) {
  int n = 0;
  uint32_t v = 0;
  while (n < limit && Wcs_IsDigit(**p)) {
    // Unsigned arithmetic keeps an overflow defined: "4294967297" comes out as 1.
    v = v * 10 + static_cast<uint32_t>(*(*p)++ - u'0');
    ++n;
  }
  *value = v;
  return n;
}

}  // namespace

void Text_SkipSpaces(const char16_t** cursor) {
  if (cursor && *cursor) *cursor = SkipBlanks(*cursor);
}

bool Text_SkipPast(const char16_t** cursor, char16_t c) {
  if (!cursor || !*cursor) return false;
  const char16_t* p = *cursor;
  if (c) {
    while (*p && *p != c) ++p;
  } else {
    while (*p && !Wcs_IsSpace(*p)) ++p;
  }
  // Reaching the end moves the cursor there although the answer is false; a caller that wants to
  // go back must keep its own copy.
  if (!*p) {
    *cursor = p;
    return false;
  }
  ++p;
  *cursor = c ? p : SkipBlanks(p);
  return true;
}

bool Text_ReadWord(const char16_t** cursor, char16_t* out, size_t size) {
  const char16_t* p = SkipBlanks(Start(cursor));
  if (!*p) return false;
  size_t n = 0;
  bool quoted = false;
  // The text a"b c"d e stores ab cd and stops at the blank before e; an unclosed quote runs to the
  // end of the text.
  for (; *p && (quoted || !Wcs_IsSpace(*p)); ++p) {
    if (*p == u'"') {
      quoted = !quoted;
    } else if (out && n + 1 < size) {
      out[n++] = *p;
    }
  }
  if (out && size) out[n] = 0;
  *cursor = p;
  return true;
}

bool Text_ReadUntil(const char16_t** cursor, char16_t* out, size_t size, const char16_t* stops) {
  const char16_t* p = SkipBlanks(Start(cursor));
  const char16_t* begin = p;
  while (*p && !Wcs_IsSpace(*p) && !IsStop(*p, stops)) ++p;
  if (p == begin) return false;
  if (out) Wcs_CopyN(out, size, begin, static_cast<size_t>(p - begin));
  *cursor = p;
  return true;
}

bool Text_ExpectChar(const char16_t** cursor, char16_t c) {
  const char16_t* p = Start(cursor);
  if (!*p) return false;
  p = SkipBlanks(p);
  // Without the test on c, a c of 0 would match the terminator and put the cursor beyond the text.
  if (*p != c || !c) return false;
  *cursor = p + 1;
  return true;
}

bool Text_ExpectChars(const char16_t** cursor, char16_t a, char16_t b) {
  const char16_t* p = SkipBlanks(Start(cursor));
  if (!a || !b || p[0] != a || p[1] != b) return false;
  *cursor = p + 2;
  return true;
}

bool Text_ExpectClose(const char16_t** cursor) { return Text_ExpectChar(cursor, u')'); }

bool Text_ExpectComma(const char16_t** cursor) {
  if (Text_ExpectChar(cursor, u',')) return true;
  // The result is dropped, so a list closed by ')' and one that just breaks off both answer false.
  Text_ExpectChar(cursor, u')');
  return false;
}

bool Text_ReadInt(const char16_t** cursor, int32_t* value) {
  const char16_t* p = Start(cursor);
  bool negative = ReadSign(&p);
  uint32_t v;
  if (ReadDecimalDigits(&p, INT32_MAX, &v) == 0) return false;
  // Negating as unsigned lets "-2147483648" reach INT32_MIN without a signed overflow.
  if (value) *value = static_cast<int32_t>(negative ? 0u - v : v);
  *cursor = p;
  return true;
}

bool Text_ReadDigits(const char16_t** cursor, int n, int32_t* value) {
  const char16_t* p = Start(cursor);
  bool negative = ReadSign(&p);
  uint32_t v;
  // n counts digits, not the sign, and later digits stay in the text: n = 2 on "2024" gives 20 and
  // leaves "24".
  if (n <= 0 || ReadDecimalDigits(&p, n, &v) != n) return false;
  if (value) *value = static_cast<int32_t>(negative ? 0u - v : v);
  *cursor = p;
  return true;
}

bool Text_ReadHexDigits(const char16_t** cursor, uint32_t* value, bool colour, bool negate) {
  const char16_t* p = Start(cursor);
  uint32_t v = 0;
  int n = 0;
  // Takes every hexadecimal digit that follows; past eight, the earliest ones are shifted out at
  // the top.
  for (int d; (d = Wcs_HexDigitValue(*p)) >= 0; ++p, ++n) v = (v << 4) | static_cast<uint32_t>(d);
  if (n == 0) return false;
  if (colour) {
    if (n <= 6) v <<= 8;  // RRGGBB: alpha 0
    // Reverses the four bytes: "112233", shifted to 0x11223300 above, becomes 0x00332211, and
    // "11223344" becomes 0x44332211.
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  if (negate) v = 0u - v;
  if (value) *value = v;
  *cursor = p;
  return true;
}

bool Text_ReadHexNumber(const char16_t** cursor, int32_t* value) {
  const char16_t* p = Start(cursor);
  bool negative = ReadSign(&p);
  if (p[0] != u'0' || p[1] != u'x') return false;
  p += 2;
  uint32_t v;
  if (!Text_ReadHexDigits(&p, &v, false, negative)) return false;
  if (value) *value = static_cast<int32_t>(v);
  *cursor = p;
  return true;
}

bool Text_ReadColor(const char16_t** cursor, uint32_t* colour) {
  const char16_t* p = Start(cursor);
  if (*p != u'#') return false;
  ++p;
  if (!Text_ReadHexDigits(&p, colour, true, false)) return false;
  *cursor = p;
  return true;
}

bool Text_ReadDecimal(const char16_t** cursor, Fraction* value) {
  const char16_t* p = Start(cursor);
  bool negative = ReadSign(&p);
  if (!Wcs_IsDigit(*p)) return false;
  // Past about 18 digits the value no longer fits the 64-bit register;
  // such digits cannot matter once the fraction is narrowed to 31 bits, so
  // they are passed over.
  constexpr int64_t kCap = INT64_MAX / 10 - 10;
  int64_t num = 0, den = 1;
  // kCap leaves room for one more step: a num at the cap, times 10 plus 9, is still below
  // INT64_MAX.
  for (; Wcs_IsDigit(*p); ++p)
    if (num <= kCap) num = num * 10 + (*p - u'0');
  // The mark is consumed only when a digit follows it, so "5, 6" reads 5 and leaves the comma to
  // the caller.
  if ((*p == u'.' || *p == u',') && Wcs_IsDigit(p[1])) {
    for (++p; Wcs_IsDigit(*p); ++p) {
      // num and den stand still together, so the ratio holds and only further decimals are lost.
      if (num > kCap || den > kCap) continue;
      num = num * 10 + (*p - u'0');
      den *= 10;
    }
  }
  if (value) Value_NarrowFraction(value, negative ? -num : num, den);
  *cursor = p;
  return true;
}

bool Text_ReadQuotedFourCC(const char16_t** cursor, FourCC* fourcc) {
  const char16_t* p = Start(cursor);
  if (*p != u'\'') return false;
  const char16_t* begin = ++p;
  while (*p && *p != u'\'' && p - begin <= 15) ++p;
  if (*p != u'\'' || p - begin > 15) return false;
  char16_t inside[16];
  Wcs_CopyN(inside, CountOf(inside), begin, static_cast<size_t>(p - begin));
  if (fourcc) *fourcc = Str_ToFourCC(inside, false);
  *cursor = p + 1;
  return true;
}

bool Text_IsNameChar(char16_t c) { return c == u'_' || Wcs_IsAsciiLetter(c) || Wcs_IsDigit(c); }

bool Text_VScan(const char16_t** cursor, const char16_t* pattern, const TextScanArg* args, size_t count) {
  if (!pattern || !*pattern) return false;
  const char16_t* t = SkipBlanks(Start(cursor));
  const char16_t* f = pattern;
  size_t next = 0;
  auto take = [&](TextScanArg::Kind kind) -> const TextScanArg* {
    if (next >= count || args[next].kind != kind) return nullptr;
    return &args[next++];
  };
  // Ends as soon as the text runs out; pattern left over then, even a single space, fails the
  // match below.
  while (*f && *t) {
    if (*f == u' ') {
      t = SkipBlanks(t);
      ++f;
    } else if (*f == u'%') {
      if (f[1] == u'd') {
        const TextScanArg* a = take(TextScanArg::kInt);
        if (!a || !Text_ReadInt(&t, a->number)) return false;
        f += 2;
      } else if (Wcs_IsDigit(f[1]) && f[2] == u'd') {
        const TextScanArg* a = take(TextScanArg::kInt);
        if (!a || !Text_ReadDigits(&t, f[1] - u'0', a->number)) return false;
        f += 3;
      } else if (f[1] == u's') {
        const TextScanArg* buffer = take(TextScanArg::kText);
        const TextScanArg* size = buffer ? take(TextScanArg::kSize) : nullptr;
        if (!size) return false;
        // The pattern character after %s ends the field: with "%s=%d" on "key=5" the buffer gets
        // key, '=' matches as a literal and %d reads 5.
        char16_t stop = f[2];
        size_t n = 0;
        while (*t && n + 1 < size->size) {
          if (stop == 0 || stop == u' ' ? Wcs_IsSpace(*t) : *t == stop) break;
          buffer->text[n++] = *t++;
        }
        if (size->size) buffer->text[n] = 0;
        f += 2;
      } else {
        return false;
      }
    } else {
      size_t n = 0;
      while (f[n] && f[n] != u' ' && f[n] != u'%') ++n;
      if (Wcs_AsciiICompareN(f, t, n) != 0) return false;
      f += n;
      t += n;
    }
  }
  // Past this test the non-empty pattern is used up, so f[-1] below lies inside it. Arguments
  // filled before a failure keep their new values.
  if (*f) return false;
  // A literal word (or a conversion letter) must end at a word boundary.
  if (Wcs_IsAsciiLetter(f[-1]) && Wcs_IsAsciiLetter(*t)) return false;
  if (cursor) *cursor = t;
  return true;
}

// word is still a pattern: a space in it accepts any run of blanks, even none, and a '%' fails the
// match because there are no arguments.
bool Text_ScanAlias(const char16_t** cursor, const char16_t* word) { return Text_Scan(cursor, word); }
