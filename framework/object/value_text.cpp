/*
 * Turns parameter values into text and text into parameter values. The Str_ functions handle one
 * notation each, and Value_ToText and Value_FromText choose among them by the type code and
 * display format packed in the type word. Value_SetFromText is the full route: it loads the
 * parameter's keywords and class filter, offers expressions to the caller's callback, converts
 * other texts in a temporary buffer and passes the result to Node_Set. References to nodes and
 * parameters are left to the resolvers of param_ref.h.
 */
#include "framework/object/value_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/clamp.h"
#include "framework/object/class.h"
#include "framework/object/hotkey.h"
#include "framework/object/param_ref.h"
#include "framework/text/format.h"
#include "framework/text/text_cursor.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"

namespace {

// 10^9 is the largest power of ten that fits 32 bits, so the decimals of a number can be printed
// as one int32_t.
constexpr int kMaxDecimals = 9;
constexpr int64_t kTicksPerMinute = 60 * int64_t{TICKSPERSEC};
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr size_t kSetBufferBytes = 520;  // the conversion buffer of Value_SetFromText
constexpr char16_t kHex[] = u"0123456789ABCDEF";


int64_t PowerOf10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A skin length scaled by a 16.16 factor, rounded; 0 leaves it alone.
int32_t ScaleLength(int32_t n, int32_t scale) {
  if (!scale) return n;
  // Adding half before the shift rounds to the nearest, with halves going up: at scale 0x18000
  // (1.5), 5 becomes 8 and -5 becomes -7.
  return ClampToInt32((static_cast<int64_t>(n) * scale + 0x8000) >> 16);
}

bool AllZero(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    if (p[i]) return false;
  return true;
}

bool IsTextType(uint32_t type) { return type == TYPE_STRING || type == TYPE_TEXT_A || type == TYPE_TEXT_B; }

// Types whose values are plain 32-bit numbers written as decimals.
bool IsPlainNumber(uint32_t type) { return type == TYPE_NUMBER || type == 33 || type == 34; }

// A text that (after an optional sign) holds a letter or an operator is an
// expression for the skin's compiler.
bool LooksLikeExpression(const char16_t* text) {
  // Only one leading sign is skipped: "-5" is a number, "5-3" and "--5" are expressions. The test
  // against 0x80 keeps the cast from turning a character such as U+012B into '+'.
  const char16_t* p = text;
  if (*p == u'+' || *p == u'-') ++p;
  for (; *p; ++p)
    if (Wcs_IsAsciiLetter(*p) || (*p < 0x80 && std::strchr("+-<>()=*/!%", static_cast<char>(*p)))) return true;
  return false;
}

// Copies bytewise, so out needs no alignment; when the value does not fit, nothing is written.
template <typename T>
bool Store(void* out, size_t outSize, T value) {
  if (outSize < sizeof(T)) return false;
  std::memcpy(out, &value, sizeof(T));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Basic conversions

void Str_FromGuid(char16_t* out, size_t size, const Guid* guid) {
  const uint8_t* d = guid->Data4;
  Fmt_Print(out, size, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid->Data1, guid->Data2, guid->Data3,
            d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

bool Str_ToGuid(const char16_t* text, Guid* guid) {
  const char16_t* p = text ? text : u"";
  // The opening brace is optional, and a closing one is simply left unread after the last field.
  if (*p == u'{') ++p;
  // The scan writes 32-bit numbers, so the fields are collected at that width and narrowed
  // afterwards.
  uint32_t f[11] = {};
  const int n = Fmt_Scan(p, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &f[0], &f[1], &f[2], &f[3], &f[4],
                         &f[5], &f[6], &f[7], &f[8], &f[9], &f[10]);
  *guid = Guid{};
  // With fewer than 11 fields the caller is left with an all-zero GUID, not a partly filled one.
  if (n != 11) return false;
  guid->Data1 = f[0];
  guid->Data2 = static_cast<uint16_t>(f[1]);
  guid->Data3 = static_cast<uint16_t>(f[2]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(f[3 + i]);
  return true;
}

// Mode 0 reads decimal, a positive mode hexadecimal, and a negative one decides by a lower-case
// "0x" after any spaces: "0x10" gives 16 and "10" gives 10. A text without a number gives 0.
int32_t Str_ToInt(const char16_t* text, int mode) {
  int32_t v = 0;
  if (!text) return 0;
  if (mode == 0) {
    Fmt_Scan(text, u"%d", &v);
  } else if (mode > 0) {
    Fmt_Scan(text, u"%X", &v);
  } else {
    const char16_t* p = text;
    Text_SkipSpaces(&p);
    if (p[0] == u'0' && p[1] == u'x')
      Fmt_Scan(p + 2, u"%X", &v);
    else
      Fmt_Scan(p, u"%d", &v);
  }
  return v;
}

void Str_FromInt(char16_t* out, size_t size, int32_t value, bool hex) {
  Fmt_Print(out, size, hex ? u"0x%08X" : u"%d", value);
}

int64_t Str_ToHex64(const char16_t* text) {
  if (!text || text[0] != u'0' || text[1] != u'x') return 0;
  // Up to 16 digits make one number (the written form always has 16).
  uint64_t v = 0;
  int d;
  // Stops at the first character that is no hex digit, so "0x1F" gives 31; digits past the 16th
  // are ignored and cannot push the first ones out.
  for (const char16_t* p = text + 2; p < text + 18 && (d = Wcs_HexDigitValue(*p)) >= 0; ++p)
    v = v << 4 | static_cast<uint64_t>(d);
  return static_cast<int64_t>(v);
}

void Str_FromHex64(char16_t* out, size_t size, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  // Both halves are padded to eight digits, which gives the fixed width of 16 that Str_ToHex64 can
  // take in whole.
  Fmt_Print(out, size, u"0x%08x%08x", static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

// A positive percent multiplies by 100 and adds the sign, a negative one multiplies only, and 0
// prints the plain value.
void Str_FromFraction(char16_t* out, size_t size, const Fraction* fraction, int percent, int decimals) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  int64_t num = fraction->Num, den = fraction->Den;
  if (percent) {
    // 21474836 is the largest number that still fits 32 bits after the multiplication by 100.
    while (num > 21474836 || num < -21474836) {
      num >>= 1;
      den >>= 1;
    }
    num *= 100;
  }
  // The sign moves to the numerator, so the rounding and the remainder below can count on a
  // positive denominator.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  if (den == 0) {
    num = 0;
    den = 1;
  }
  // Negative values are written as '-' and the text of their magnitude.
  const bool negative = num < 0;
  if (negative) num = -num;
  const int64_t scale = PowerOf10(decimals);
  // Adds half a unit of the last decimal before the cut: 1999/1000 with two decimals becomes
  // 2004/1000 and prints "2.00". The limit keeps the integer part within 32 bits.
  num = std::min<int64_t>(num + den / (2 * scale), INT32_MAX);
  const auto integer = static_cast<int32_t>(num / den);
  const auto decimal = static_cast<int32_t>(num % den * scale / den);
  // The sign is dropped when all written digits are zero: -1/1000 with two decimals prints "0.00",
  // not "-0.00".
  const char16_t* sign = negative && (integer || decimal) ? u"-" : u"";
  if (decimals)
    Fmt_Print(out, size, u"%s%d.%0*d", sign, integer, decimals, decimal);
  else
    Fmt_Print(out, size, u"%s%d", sign, integer);
  if (percent > 0) Fmt_PrintAppend(out, size, u"%%");
}

bool Str_ToFraction(const char16_t* text, Fraction* fraction, bool percent) {
  const char16_t* p = text ? text : u"";
  Text_SkipSpaces(&p);
  Fraction v;
  if (!Text_ReadDecimal(&p, &v)) {
    *fraction = Fraction{0, 0};
    return false;
  }
  // A percent text is divided by 100 through the denominator, so "50" yields one half without
  // losing digits.
  if (percent)
    Value_NarrowFraction(fraction, v.Num, static_cast<int64_t>(v.Den) * 100);
  else
    *fraction = v;
  return true;
}

void Str_FromColor(char16_t* out, size_t size, uint32_t colour) {
  // Reverses the byte order, because the text starts with the lowest byte of the value: 0x80332211
  // prints as "#11223380". When the top byte is 0 it is left out, so 0x00332211 prints as
  // "#112233".
  const uint32_t rgba = (colour & 0xFF) << 24 | (colour >> 8 & 0xFF) << 16 | (colour >> 16 & 0xFF) << 8 | colour >> 24;
  if (colour >> 24)
    Fmt_Print(out, size, u"#%08X", rgba);
  else
    Fmt_Print(out, size, u"#%06X", rgba >> 8);
}

uint32_t Str_ToColor(const char16_t* text) {
  const char16_t* p = text ? text : u"";
  if (*p == u'#') ++p;
  uint32_t v = 0;
  return Text_ReadHexDigits(&p, &v, true, false) ? v : 0;
}

Tick Str_ToTicks(const char16_t* text) {
  const char16_t* p = text ? text : u"";
  Text_SkipSpaces(&p);
  bool negative = false;
  // The sign is taken off first and applied to the finished sum; read as part of the first number
  // it would be lost in "-0:30".
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int32_t f[3] = {};
  const FmtOut outs[] = {Fmt_MakeOut(&f[0]), Fmt_MakeOut(&f[1]), Fmt_MakeOut(&f[2])};
  // Goes in as the length of the text and comes back as the number of characters scanned, which is
  // where a decimal part may begin.
  size_t used = Wcs_Len(p);
  const int n = Fmt_VScan(p, &used, u"%d:%d:%d", FmtOuts{outs, 3});
  int64_t seconds = 0;
  // The last number is always seconds: "90" and "1:30" are both 90 seconds, and "1:00:05" is 3605.
  if (n == 1) seconds = f[0];
  if (n == 2) seconds = int64_t{f[0]} * 60 + f[1];
  if (n == 3) seconds = int64_t{f[0]} * 3600 + int64_t{f[1]} * 60 + f[2];
  int64_t ticks = seconds * TICKSPERSEC;
  const char16_t* q = p + used;
  if (q[0] == u'.' && Wcs_IsDigit(q[1])) {
    // Digits past the ninth cannot change the result by a tick.
    int64_t digits = 0;
    int count = 0;
    for (++q; Wcs_IsDigit(*q) && count < kMaxDecimals; ++q, ++count) digits = digits * 10 + (*q - u'0');
    const int64_t scale = PowerOf10(count);
    // Rounds to the nearest tick: for ".25" digits is 25 and scale 100, which adds a quarter of
    // TICKSPERSEC.
    ticks += (digits * TICKSPERSEC + scale / 2) / scale;
  }
  return ClampToInt32(negative ? -ticks : ticks);
}

void Str_FromTicks(char16_t* out, size_t size, Tick ticks, bool millisecondsMode, bool withMilliseconds,
                   bool twoDigitMinutes) {
  // Widened first, so that the lowest 32-bit value can be negated.
  int64_t v = ticks;
  const char16_t* sign = u"";
  if (v < 0) {
    sign = u"-";
    v = -v;
  }
  if (millisecondsMode) {
    // Works in hundredths of a millisecond: half a second gives 50000 and prints as "500.00 ms".
    const int64_t hundredths = v * 100000 / TICKSPERSEC;
    Fmt_Print(out, size, u"%s%d.%02d ms", sign, static_cast<int32_t>(hundredths / 100),
              static_cast<int32_t>(hundredths % 100));
    return;
  }
  // The added ticks let a time that falls up to 8 ticks short of a full second show as that
  // second.
  const int64_t t = v + 8;
  const auto hours = static_cast<int32_t>(t / kTicksPerHour);
  const auto minutes = static_cast<int32_t>(t % kTicksPerHour / kTicksPerMinute);
  const int64_t inMinute = t % kTicksPerMinute;
  const auto seconds = static_cast<int32_t>(inMinute / TICKSPERSEC);
  const auto milliseconds = static_cast<int32_t>(inMinute % TICKSPERSEC * 1000 / TICKSPERSEC);
  // Hours appear only when there are any: 3605 seconds print as "1:00:05", and 65 seconds as
  // "1:05", or "01:05" with twoDigitMinutes.
  if (hours > 0) {
    Fmt_Print(out, size, u"%s%d:%02d:%02d", sign, hours, minutes, seconds);
  } else if (minutes > 0 && !twoDigitMinutes) {
    Fmt_Print(out, size, u"%s%d:%02d", sign, minutes, seconds);
  } else if (twoDigitMinutes) {
    Fmt_Print(out, size, u"%s%02d:%02d", sign, minutes, seconds);
  } else {
    if (withMilliseconds)
      Fmt_Print(out, size, u"%s%d.%03d", sign, seconds, milliseconds);
    else
      Fmt_Print(out, size, u"%s0:%02d", sign, seconds);
    // This form has its milliseconds already, so it must not reach the append below.
    return;
  }
  if (withMilliseconds) Fmt_PrintAppend(out, size, u".%03d", milliseconds);
}

void Str_FromBitrate(char16_t* out, size_t size, int32_t bytesPerSecond) {
  // 40000 bytes per second give "320 kbit/s"; 187500 give 1500 kbit, which goes on as 1500/1000
  // and prints "1.50 Mbit/s".
  const auto kbit = static_cast<int32_t>(int64_t{bytesPerSecond} * 8 / 1000);
  if (kbit < 1000) {
    Fmt_Print(out, size, u"%d kbit/s", kbit);
    return;
  }
  const Fraction mbit{kbit, 1000};
  Str_FromFraction(out, size, &mbit, 0, 2);
  Fmt_PrintAppend(out, size, u" Mbit/s");
}

void Str_UnderlineToSpace(char16_t* out, size_t size, const char16_t* text) {
  if (!out || size == 0) return;
  size_t n = 0;
  // The limit n + 1 < size keeps room for the terminator. "%20" is the one escape decoded here;
  // others are copied as they are.
  for (const char16_t* p = text ? text : u""; *p && n + 1 < size;) {
    if (p[0] == u'%' && p[1] == u'2' && p[2] == u'0') {
      out[n++] = u' ';
      p += 3;
    } else {
      out[n++] = *p == u'_' ? u' ' : *p;
      ++p;
    }
  }
  out[n] = 0;
}

void Url_Encode(const void* anyNode, char16_t* out, size_t size, const char16_t* text) {
  (void)anyNode;  // UTF-8 needs no converter of the Context
  if (!out || size == 0) return;
  // Works in two passes, UTF-16 to UTF-8 and then bytes to escapes: U+00E9 becomes C3 A9 and is
  // written "%C3%A9".
  std::vector<uint8_t> utf8;
  for (const char16_t* p = text ? text : u""; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // Each half of the pair carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      utf8.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
      utf8.insert(utf8.end(), {static_cast<uint8_t>(0xC0 | c >> 6), static_cast<uint8_t>(0x80 | (c & 0x3F))});
    } else if (c < 0x10000) {
      utf8.insert(utf8.end(), {static_cast<uint8_t>(0xE0 | c >> 12), static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)),
                               static_cast<uint8_t>(0x80 | (c & 0x3F))});
    } else {
      utf8.insert(utf8.end(), {static_cast<uint8_t>(0xF0 | c >> 18), static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F)),
                               static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F)), static_cast<uint8_t>(0x80 | (c & 0x3F))});
    }
  }
  size_t n = 0;
  for (uint8_t b : utf8) {
    const bool plain = (b < 0x80 && (Wcs_IsAsciiLetter(b) || Wcs_IsDigit(b))) || b == '$' || b == '+' || b == '-' ||
                       b == '.' || b == '_';
    if (plain) {
      // A plain character needs two places, itself and the terminator; an escape needs four.
      if (size - n < 2) break;
      out[n++] = b;
    } else {
      // A byte that does not fit whole ends the text: dropping it and
      // going on would name another resource.
      if (size - n < 4) break;
      out[n++] = u'%';
      out[n++] = kHex[b >> 4];
      out[n++] = kHex[b & 15];
    }
  }
  out[n] = 0;
}

void Value_FractionFromDouble(Fraction* fraction, double value) {
  uint64_t bits;
  // Takes the IEEE 754 double apart: sign in bit 63, 11 bits of exponent, 52 bits of mantissa.
  std::memcpy(&bits, &value, sizeof(bits));
  const bool negative = bits >> 63;
  const int exponent = static_cast<int>(bits >> 52 & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  // Zero and subnormals (below 2^-1022) are 0; NaN is 0 as well.
  if (exponent == 0 || (exponent == 0x7FF && mantissa)) {
    *fraction = Fraction{0, 1};
    return;
  }
  mantissa |= uint64_t{1} << 52;
  // 1075 is the exponent bias 1023 plus the 52 mantissa bits: 0.5 has exponent 1022, so the shift
  // is 53 and the value 2^52 / 2^53. Infinity gives a negative shift and saturates below.
  const int shift = 1075 - exponent;  // value = mantissa / 2^shift
  // Below a shift of 22 the magnitude is 2^31 or more: it saturates.
  if (shift < 22) {
    *fraction = Fraction{negative ? -INT32_MAX : INT32_MAX, 1};
    return;
  }
  int64_t den;
  if (shift <= 62) {
    den = int64_t{1} << shift;
  } else {
    // 2^62 is the largest power of two an int64_t holds, so smaller values lose low mantissa bits
    // instead. Shifting by 64 or more is undefined in C++, hence the explicit 0.
    mantissa = shift - 62 < 64 ? mantissa >> (shift - 62) : 0;
    den = int64_t{1} << 62;
  }
  const auto num = static_cast<int64_t>(mantissa);
  Value_NarrowFraction(fraction, negative ? -num : num, den);
}

// ---------------------------------------------------------------------------
// Typed values

int32_t Value_ParseInt(const char16_t* text, uint32_t typeWord, const ParamTextInfo* info) {
  // A keyword stands for its position in the list; a text that is not in the list is still read as
  // a number.
  const int keyword = info && info->Keywords ? Wcs_ListIndex(text, info->Keywords) : -1;
  const int32_t n = keyword >= 0 ? keyword : Str_ToInt(text, -1);
  if (!info) return n;
  const uint32_t format = Type_Format(typeWord);
  if (format == DISPLAY_XLENGTH) return ScaleLength(n, info->ScaleX);
  if (format == DISPLAY_YLENGTH) return ScaleLength(n, info->ScaleY);
  return n;
}

void Value_LoadParamMeta(ParamTextInfo* info, Node* node, uint32_t id, uint32_t typeWord) {
  if (!info || !node) return;
  // Set or cleared on each call, so an info used for several parameters does not carry one
  // parameter's keywords over to the next.
  info->Keywords = Type_Format(typeWord) == DISPLAY_KEYWORDS
                       ? reinterpret_cast<const char16_t*>(Node_Meta(node, id, META_KEYWORDS))
                       : nullptr;
  if (Type_Code(typeWord) == TYPE_NODE) {
    const auto filter = static_cast<FourCC>(Node_Meta(node, id, META_CLASS_FILTER));
    info->ClassFilter = filter ? filter : FOURCC("NODE");
  }
}

bool Value_ReadPoint(void* out, size_t* size, uint32_t typeWord, const ParamTextInfo* info, const char16_t** cursor) {
  if (Type_Code(typeWord) != TYPE_POINT16 || !info || !out || !size || *size < 4 || !cursor || !*cursor) return false;
  const char16_t* p = *cursor;
  int32_t x, y;
  // Reads through a copy of the cursor; the caller's cursor and size change only on success. On
  // entry *size is the room in out, on return the bytes written.
  if (!Text_Scan(&p, u"( %d , %d )", &x, &y)) return false;
  const int16_t point[2] = {static_cast<int16_t>(ScaleLength(x, info->ScaleX)),
                            static_cast<int16_t>(ScaleLength(y, info->ScaleY))};
  std::memcpy(out, point, sizeof(point));
  *size = sizeof(point);
  *cursor = p;
  return true;
}

bool Value_ToText(char16_t* out, size_t size, const void* value, size_t valueSize, uint32_t typeWord) {
  if (!out || size == 0) return false;
  // Cleared before anything else, so a false result leaves an empty text. With a valid buffer,
  // false means that TFLAG_OMIT_EMPTY applies and the value is empty.
  out[0] = 0;
  const uint32_t type = Type_Code(typeWord), format = Type_Format(typeWord);
  const bool display = (typeWord & TFLAG_DISPLAY) != 0;
  const bool omitEmpty = (typeWord & TFLAG_OMIT_EMPTY) != 0;

  if (IsTextType(type)) {
    const auto* text = value ? static_cast<const char16_t*>(value) : u"";
    if (omitEmpty && !*text) return false;
    // A valueSize of 0 means the length is unknown, and the text is then copied up to its
    // terminator.
    if (type == TYPE_STRING) Wcs_CopyN(out, size, text, valueSize ? valueSize / 2 : static_cast<size_t>(-1));
    return true;
  }
  if (type == TYPE_BINARY) {
    const size_t n = valueSize ? valueSize : Param_TypeSize(type);
    if (omitEmpty && (!value || AllZero(value, n))) return false;
    const auto* bytes = static_cast<const uint8_t*>(value);
    size_t k = 0;
    // Stops while two digits and the terminator still fit, so a byte is written whole or not at
    // all.
    for (size_t i = 0; value && i < n && k + 3 <= size; ++i) {
      out[k++] = kHex[bytes[i] >> 4];
      out[k++] = kHex[bytes[i] & 15];
    }
    out[k] = 0;
    return true;
  }

  // Fixed-size values are read from a zeroed copy, so a short value never
  // reads past its end.
  const size_t typeSize = Param_TypeSize(type);
  alignas(8) uint8_t v[32] = {};
  if (typeSize > sizeof(v)) {
    // Block types of another size (expressions) have no text form; they
    // count as empty only for an explicitly sized all-zero value.
    if (omitEmpty && valueSize && (!value || AllZero(value, valueSize))) return false;
    return true;
  }
  if (value) std::memcpy(v, value, std::min(valueSize ? valueSize : typeSize, typeSize));
  if (omitEmpty && AllZero(v, typeSize)) return false;

  int32_t i32;
  std::memcpy(&i32, v, sizeof(i32));
  switch (type) {
    case TYPE_BOOL:
    case TYPE_BIT:
      Fmt_Print(out, size, u"%d", i32 ? 1 : 0);
      break;
    case TYPE_INT:
      if (format == DISPLAY_PERCENT) {
        // 1024 stands for 100 percent: 512 prints as "50.0", without a percent sign even for
        // display.
        const Fraction f{i32, 1024};
        Str_FromFraction(out, size, &f, -1, 1);
      } else if (format == DISPLAY_HOTKEY) {
        Hotkey_FormatName(out, size, static_cast<uint32_t>(i32), nullptr, nullptr);
      } else if (format == DISPLAY_BITRATE && display) {
        Str_FromBitrate(out, size, i32);
      } else {
        Fmt_Print(out, size, format == DISPLAY_KBYTES && display ? u"%d KB" : u"%d", i32);
      }
      break;
    case TYPE_FRACTION: {
      Fraction f;
      std::memcpy(&f, v, sizeof(f));
      // For display 1/4 becomes "25.00%" or "0.250". The stored form without percent is "1:4",
      // which keeps both numbers exactly and is what Value_FromText looks for with its colon test.
      if (format == DISPLAY_PERCENT)
        Str_FromFraction(out, size, &f, display ? 1 : -1, 2);
      else if (display)
        Str_FromFraction(out, size, &f, 0, 3);
      else
        Fmt_Print(out, size, u"%d:%d", f.Num, f.Den);
      break;
    }
    case TYPE_RECT: {
      Rect r;
      std::memcpy(&r, v, sizeof(r));
      Fmt_Print(out, size, u"%d,%d,%d,%d", r.x, r.y, r.Width, r.Height);
      break;
    }
    case TYPE_POINT: {
      Point p;
      std::memcpy(&p, v, sizeof(p));
      Fmt_Print(out, size, u"%d,%d", p.x, p.y);
      break;
    }
    case TYPE_RGB:
      Str_FromColor(out, size, static_cast<uint32_t>(i32));
      break;
    case TYPE_FOURCC:
      Str_FromFourCC(out, size, static_cast<FourCC>(i32));
      break;
    case TYPE_NODE: {
      Node* node;
      std::memcpy(&node, v, sizeof(node));
      Value_NodeToText(out, size, node);
      break;
    }
    case TYPE_TICK:
      Str_FromTicks(out, size, i32, false, true, display);
      break;
    case TYPE_INT8:
      // Printed from the unsigned byte, so 0xFF gives 255, matching the uint8_t that
      // Value_FromText stores.
      Fmt_Print(out, size, u"%d", v[0]);
      break;
    case TYPE_INT16: {
      int16_t s;
      std::memcpy(&s, v, sizeof(s));
      Fmt_Print(out, size, u"%d", s);
      break;
    }
    case TYPE_INT64: {
      int64_t w;
      std::memcpy(&w, v, sizeof(w));
      Str_FromHex64(out, size, w);
      break;
    }
    case TYPE_PARAM_REF: {
      ParamRef ref;
      std::memcpy(&ref, v, sizeof(ref));
      Value_ParamRefToText(out, size, &ref);
      break;
    }
    case TYPE_GUID: {
      Guid g;
      std::memcpy(&g, v, sizeof(g));
      Str_FromGuid(out, size, &g);
      break;
    }
    case TYPE_FIXED: {
      // A 16.16 number is a fraction over 0x10000: 0x18000 prints as "1.500".
      const Fraction f{i32, 0x10000};
      Str_FromFraction(out, size, &f, 0, 3);
      break;
    }
    default:
      if (IsPlainNumber(type)) Fmt_Print(out, size, format == DISPLAY_HEX ? u"0x%08X" : u"%d", i32);
      break;
  }
  return true;
}

bool Value_FromText(void* out, size_t outSize, uint32_t typeWord, ParamTextInfo* info, const char16_t* text) {
  if (!out) return false;
  if (!text) text = u"";
  const uint32_t type = Type_Code(typeWord), format = Type_Format(typeWord);
  switch (type) {
    case TYPE_BOOL:
    case TYPE_BIT:
      return Store(out, outSize, Str_ToInt(text, -1));
    case TYPE_INT:
      if (format == DISPLAY_PERCENT) {
        Fraction f;
        Str_ToFraction(text, &f, true);
        // The reverse of the 1024 scale above: "50" is read as one half and stored as 512.
        return Store(out, outSize, Value_MulDiv(1024, f.Num, f.Den));
      }
      if (format == DISPLAY_HOTKEY) return Store(out, outSize, Hotkey_ParseName(text));
      return Store(out, outSize, Value_ParseInt(text, typeWord, info));
    case TYPE_FRACTION: {
      Fraction f;
      const char16_t* colon = text;
      if (Text_SkipPast(&colon, u':')) {
        if (Fmt_Scan(text, u"%d:%d", &f.Num, &f.Den) != 2) return false;
      } else if (!Str_ToFraction(text, &f, format == DISPLAY_PERCENT)) {
        return false;
      }
      return Store(out, outSize, f);
    }
    case TYPE_STRING:
      if (outSize < 2) return false;
      Wcs_Copy(static_cast<char16_t*>(out), outSize / 2, text);
      return true;
    case TYPE_RGB:
      return Store(out, outSize, Str_ToColor(text));
    case TYPE_FOURCC:
      return Store(out, outSize, Str_ToFourCC(text, format == DISPLAY_FOURCC_UPPER));
    case TYPE_NODE: {
      Node* node = nullptr;
      const char16_t* cursor = text;
      return info && outSize >= sizeof(node) && Value_ResolveNodeRef(&node, info, &cursor) && Store(out, outSize, node);
    }
    case TYPE_TICK:
      return Store(out, outSize, Str_ToTicks(text));
    case TYPE_BINARY: {
      auto* bytes = static_cast<uint8_t*>(out);
      std::memset(bytes, 0, outSize);
      for (size_t i = 0; i < outSize; ++i) {
        const int hi = Wcs_HexDigitValue(text[2 * i]);
        // The second digit is looked at only when the first is valid, which keeps the read from
        // passing the terminator. An incomplete pair ends the value: "0AF" gives 0A followed by
        // zeros.
        const int lo = hi < 0 ? -1 : Wcs_HexDigitValue(text[2 * i + 1]);
        if (lo < 0) break;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      return true;
    }
    case TYPE_INT8:
      return Store(out, outSize, static_cast<uint8_t>(Value_ParseInt(text, typeWord, info)));
    case TYPE_INT16:
      return Store(out, outSize, static_cast<int16_t>(Value_ParseInt(text, typeWord, info)));
    case TYPE_INT64:
      return Store(out, outSize, Str_ToHex64(text));
    case TYPE_PARAM_REF: {
      ParamRef ref{};
      ParamInfo param;
      const char16_t* cursor = text;
      return info && outSize >= sizeof(ref) && Value_ResolveParamRef(&ref, &param, info, &cursor) &&
             Store(out, outSize, ref);
    }
    case TYPE_POINT16: {
      size_t room = outSize;
      const char16_t* cursor = text;
      return Value_ReadPoint(out, &room, typeWord, info, &cursor);
    }
    case TYPE_GUID: {
      Guid g;
      const bool ok = Str_ToGuid(text, &g);
      // Store comes first, so a malformed text still overwrites out with the zero GUID before
      // false is returned.
      return Store(out, outSize, g) && ok;
    }
    case TYPE_FIXED: {
      Fraction f;
      Str_ToFraction(text, &f, false);
      // Str_ToFraction marks an unreadable text with a zero denominator, which becomes 0 here
      // instead of a division by zero; "1.5" gives 0x18000.
      return Store(out, outSize, f.Den ? ClampToInt32(int64_t{f.Num} * 0x10000 / f.Den) : 0);
    }
    default:
      if (IsPlainNumber(type)) return Store(out, outSize, Value_ParseInt(text, typeWord, info));
      return false;
  }
}

bool Value_SetFromText(const char16_t* text, Node* node, const ParamInfo* param, ParamTextInfo* info,
                       ValueExprFn callback, uintptr_t user) {
  if (!node || !param) return false;
  if (!text) text = u"";
  ParamTextInfo local{};
  if (!info) info = &local;
  const uint32_t id = param->Id, typeWord = param->TypeWord;
  const uint32_t type = Type_Code(typeWord), format = Type_Format(typeWord);
  info->Ctx = Node_Context(node);
  // Overwrites the keywords, and for node parameters the class filter, in the caller's info too;
  // its scales and name map are left as they were.
  Value_LoadParamMeta(info, node, id, typeWord);

  if (type == TYPE_ARRAY) {
    // Array parameters are lists of points: "(x,y), (x,y) ...".
    const auto itemType = static_cast<uint32_t>(Node_Meta(node, id, META_ARRAY_ITEM));
    Array points;
    Array_InitOn(&points, nullptr);
    const char16_t* cursor = text;
    uint8_t point[4];
    // n goes back to the full room on each pass because Value_ReadPoint writes to it. The list
    // ends at the first text that is no point, and the comma between points may be missing.
    for (size_t n = sizeof(point); Value_ReadPoint(point, &n, itemType, info, &cursor); n = sizeof(point)) {
      if (!Array_Append(&points, point, n, 0)) {
        Array_Free(&points);
        return false;
      }
      Text_ExpectChar(&cursor, u',');
    }
    // The array is freed right after the call, so a Set that keeps the points must copy them, as
    // Node_AddValue does.
    const bool ok = Node_Set(node, id, &points, sizeof(points)) == ERR_NONE;
    Array_Free(&points);
    return ok;
  }

  // A keyword param takes its keyword as it stands, unless the text names
  // a template's variable ("%name"), whose value is known only where the
  // template is used.
  if (callback && (!info->Keywords || text[0] == u'%') && format != DISPLAY_HOTKEY) {
    switch (type) {
      case TYPE_BOOL: case TYPE_INT: case TYPE_FRACTION: case TYPE_RGB: case TYPE_BIT: case 34: case TYPE_FIXED:
        // "12" falls through to the conversion below, while "Width-4" goes to the callback, whose
        // result is final. The callback returns 0 for success.
        if (LooksLikeExpression(text)) return callback(node, param, info, text, user) == 0;
        break;
      case TYPE_STRING: case TYPE_FOURCC: case TYPE_EXPR:
        // These types have no plain form that could be told from an expression, so any text that
        // is not empty goes to the callback.
        if (*text) return callback(node, param, info, text, user) == 0;
        break;
      default:
        break;
    }
  }

  const size_t paramSize = Node_ParamSize(node, id, typeWord);
  // A text is converted whole; the parameter's Set decides how much of it
  // it keeps.
  const size_t textBytes = type == TYPE_STRING ? Wcs_ByteSize(text) : 0;
  // Elements of uint64_t give the converted value 8-byte alignment, and the size is rounded up to
  // whole elements: 520 bytes take 65, a text of 602 bytes takes 76.
  std::vector<uint64_t> buffer((std::max({kSetBufferBytes, paramSize, textBytes}) + 7) / 8, 0);
  if (Value_FromText(buffer.data(), buffer.size() * 8, typeWord, info, text)) {
    // A text is passed with its real size; other types use the declared parameter size, not that
    // of the buffer.
    const size_t size = type == TYPE_STRING ? Wcs_ByteSize(reinterpret_cast<const char16_t*>(buffer.data())) : paramSize;
    return Node_Set(node, id, buffer.data(), size) == ERR_NONE;
  }
  // A node text that did not resolve is offered to the callback with the info, whatever user is.
  if (type == TYPE_NODE) return callback && callback(node, param, info, text, user) == 0;
  // For the other types a nonzero user asks for a second chance. The callback then gets a null
  // info and 1 in place of user, so it must not rely on either.
  if (callback && user) return callback(node, param, nullptr, text, 1) == 0;
  return false;
}
