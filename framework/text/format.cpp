/*
 * Prints formatted text into bounded UTF-16 buffers and scans text by a format. Printing parses
 * one directive at a time, takes its typed argument from ArgCursor and writes through Out, which
 * drops what does not fit and keeps room for the terminator. An argument of the wrong kind is
 * still used up, so later directives keep their places. Fmt_ArgumentKinds walks the same directive
 * grammar as Fmt_VPrint, and the two must change together. Scanning moves an In cursor over
 * counted input and stores through typed targets until something does not match.
 */
#include "framework/text/format.h"

#include <cmath>

#include "framework/text/wcs.h"

namespace {

// Output cursor: a character is written only while at least two characters
// of room remain (one for it, one for the terminator).
struct Out {
  char16_t* buffer;
  size_t size;
  size_t pos;

  size_t Room() const { return size - pos; }
  void Put(char16_t c) {
    // size is tested first because size - 2 is unsigned and would wrap. With size 4, positions 0
    // to 2 can be written and 3 is left for the terminator.
    if (size >= 2 && pos <= size - 2) buffer[pos++] = c;
  }
  void Terminate() {
    if (size >= 1) buffer[pos < size ? pos : size - 1] = 0;
  }
};

struct ArgCursor {
  FmtArgs args;
  size_t next = 0;

  // Gives null once the arguments are used up; the conversions then print nothing, and a '*'
  // counts as width 0.
  const FmtArg* Take() { return next < args.count ? &args.items[next++] : nullptr; }
};

// The most digits a 32-bit value has in each base. They also cap the padded width, so "%12d" of 7
// prints 9 blanks and the 7.
constexpr uint32_t kDecimalPositions = 10;
constexpr uint32_t kHexPositions = 8;

// Integer conversion: digit positions from the highest of the value's
// highest non-zero position and the width, leading zero positions as spaces
// (or '0'), the sign just before the first printed digit.
void PutInteger(Out& out, uint32_t magnitude, bool negative, bool hex, bool upper, int width, bool zeroPad) {
  const uint32_t base = hex ? 16 : 10;
  const uint32_t maxPositions = hex ? kHexPositions : kDecimalPositions;
  // The sign takes one column of the width. For -42, "%5d" leaves 4 positions and prints two
  // blanks, '-' and 42, while "%05d" prints -0042.
  if (negative) --width;
  if (width < 0) width = 0;
  uint32_t positions = static_cast<uint32_t>(width) > maxPositions ? maxPositions : static_cast<uint32_t>(width);
  uint32_t digits[10];
  uint32_t count = 0;
  uint32_t v = magnitude;
  // Runs at least once, so that 0 gets a digit. Digits are stored lowest first and printed
  // backwards.
  do {
    digits[count++] = v % base;
    v /= base;
  } while (v);
  if (positions < count) positions = count;
  bool signDone = !negative;
  // With zeros the sign goes before the padding, with blanks after it.
  if (zeroPad && !signDone) {
    out.Put(u'-');
    signDone = true;
  }
  for (uint32_t p = positions; p > count; --p) out.Put(zeroPad ? u'0' : u' ');
  if (!signDone) out.Put(u'-');
  const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  for (uint32_t i = count; i > 0; --i) out.Put(set[digits[i - 1]]);
}

// One of wide and narrow is set. Narrow bytes become the characters of the same value, through
// unsigned char so that those above 127 do not sign-extend.
void PutPadded(Out& out, const char16_t* wide, const char* narrow, size_t length, int width, bool left) {
  size_t pad = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
  if (pad > out.size) pad = out.size;  // nothing past the buffer is written anyway
  if (!left)
    for (size_t i = 0; i < pad; ++i) out.Put(u' ');
  for (size_t i = 0; i < length; ++i)
    out.Put(wide ? wide[i] : static_cast<char16_t>(static_cast<unsigned char>(narrow[i])));
  if (left)
    for (size_t i = 0; i < pad; ++i) out.Put(u' ');
}

void PutFixed(Out& out, double value, int width, int precision, bool zeroPad) {
  bool negative = false;
  // Handled before the conversions to integer below, which are undefined for NaN.
  if (std::isnan(value)) {
    PutPadded(out, u"nan", nullptr, 3, 0, false);
    return;
  }
  if (value < 0) {
    negative = true;
    value = -value;
  }
  if (std::isinf(value)) {
    if (negative) out.Put(u'-');
    PutPadded(out, u"inf", nullptr, 3, 0, false);
    return;
  }
  // Integer parts beyond 32 bits saturate: nothing the program prints is
  // that large.
  const uint32_t integer = value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);

  uint32_t digits[10];
  uint32_t count = 0;
  uint32_t v = integer;
  do {
    digits[count++] = v % 10;
    v /= 10;
  } while (v);
  uint32_t positions = width < 0 ? 0 : static_cast<uint32_t>(width);
  if (positions > kDecimalPositions) positions = kDecimalPositions;
  if (positions < count) positions = count;
  const uint32_t leading = positions - count;
  // No spare position: the sign is printed in addition to the width.
  if (leading == 0) {
    if (negative) out.Put(u'-');
  } else if (zeroPad) {
    if (negative) out.Put(u'-');
    // The sign has taken the first spare position, so the zeros start at 1: -3.5 with width 5
    // prints -0003.5, or three blanks and -3.5 without zeros.
    for (uint32_t i = negative ? 1 : 0; i < leading; ++i) out.Put(u'0');
  } else {
    for (uint32_t i = 0; i + 1 < leading; ++i) out.Put(u' ');
    out.Put(negative ? u'-' : u' ');
  }
  for (uint32_t i = count; i > 0; --i) out.Put(static_cast<char16_t>(u'0' + digits[i - 1]));

  // Limits the digits so that prefix * 10 stays within 64 bits below.
  const int k = Fmt_MaxFracDigits(precision, integer);
  if (k <= 0) return;
  // Fmt_MaxFracDigits gives at most 19, reached when the integer part is 0.
  uint32_t frac[20];
  int lastNonZero = -1;
  uint64_t prefix = integer;
  double scale = 1.0;
  for (int i = 0; i < k; ++i) {
    scale *= 10.0;
    // Each digit comes from the original value rather than from a running remainder, so rounding
    // errors do not pile up. For 2.5 the products are 25 and 250, and the digits 25 - 20 = 5 and
    // 250 - 250 = 0.
    double scaled = value * scale;
    uint64_t whole = scaled >= 18446744073709551615.0 ? ~0ull : static_cast<uint64_t>(scaled);
    uint64_t d = whole - prefix * 10;
    // Rounding of the product can put whole below the digits already printed; the unsigned
    // difference would then wrap.
    if (whole < prefix * 10) d = 0;
    if (d > 9) d = 9;
    frac[i] = static_cast<uint32_t>(d);
    prefix = prefix * 10 + d;
    if (d) lastNonZero = i;
  }
  if (lastNonZero < 0) return;
  out.Put(u'.');
  int written = 0;
  for (int i = 0; i <= lastNonZero; ++i, ++written) out.Put(static_cast<char16_t>(u'0' + frac[i]));
  // The room test ends the loop early when the precision is far larger than the buffer.
  for (; written < precision && out.Room() >= 2; ++written) out.Put(u'0');
}

// Prints two significant digits and a three-digit exponent, with a sign on the exponent when it is
// negative: 1500 gives 1.5e003. Width and precision play no part.
void PutScientific(Out& out, double value, char16_t letter) {
  if (value < 0) {
    out.Put(u'-');
    value = -value;
  }
  int exponent = 0;
  double m = value;
  // Zero and non-finite values must skip the scaling loops: zero would stay below 1 and infinity
  // above 10 for good.
  if (std::isfinite(m) && m != 0) {
    while (m >= 10.0) {
      m /= 10.0;
      ++exponent;
    }
    while (m < 1.0) {
      m *= 10.0;
      --exponent;
    }
  } else if (!std::isfinite(m)) {
    m = 0;
  }
  uint32_t first = static_cast<uint32_t>(m);
  double rest = (m - first) * 10.0;
  uint32_t second = static_cast<uint32_t>(rest);
  if (rest - second >= 0.5) ++second;
  // For 9.96 the digits are 9 and 9 with a rest of .6, so both carry and the result is 1.0e001.
  if (second >= 10) {  // the second digit rounded up: carry into the first
    second = 0;
    if (++first >= 10) {
      first = 1;
      ++exponent;
    }
  }
  // Four characters and the terminator: the mantissa is written whole or not at all.
  if (out.Room() > 4) {
    out.Put(static_cast<char16_t>(u'0' + first));
    out.Put(u'.');
    out.Put(static_cast<char16_t>(u'0' + second));
    out.Put(letter);
  }
  if (exponent < 0) {
    out.Put(u'-');
    exponent = -exponent;
  }
  if (out.Room() > 3) {
    if (exponent > 999) exponent = 999;
    out.Put(static_cast<char16_t>(u'0' + exponent / 100));
    out.Put(static_cast<char16_t>(u'0' + exponent / 10 % 10));
    out.Put(static_cast<char16_t>(u'0' + exponent % 10));
  }
}

bool IsWordArg(const FmtArg* a) { return a && a->kind == FmtArg::kWord; }

constexpr int kMaxWidth = 1 << 20;

int AddDigit(int value, char16_t digit) {
  // value is at most kMaxWidth on entry, so the product stays well inside an int.
  value = value * 10 + (digit - u'0');
  return value > kMaxWidth ? kMaxWidth : value;
}

}  // namespace

// The largest n up to limit for which (value + 1) * 10^n still fits 64 bits. It is 19 for 0 and 9
// for 4294967295.
int Fmt_MaxFracDigits(int limit, uint64_t value) {
  int n = 0;
  // value + 1 would wrap to 0, and the loop would then run up to limit.
  if (value == ~0ull) return 0;
  uint64_t x = value + 1;
  while (n < limit && x <= ~0ull / 10) {
    x *= 10;
    ++n;
  }
  return n;
}

void Fmt_VPrint(char16_t* buffer, size_t size, const char16_t* format, FmtArgs args) {
  if (!buffer || size == 0) return;
  Out out{buffer, size, 0};
  ArgCursor cursor{args};
  const char16_t* f = format ? format : u"";
  while (*f) {
    if (*f != u'%') {
      out.Put(*f++);
      continue;
    }
    ++f;
    if (!*f) break;  // a '%' ending the format ends the output
    if (*f == u'%') {
      out.Put(u'%');
      ++f;
      continue;
    }
    bool left = false, zeroPad = false, isUnsigned = false;
    int width = 0, precision = 0;
    // The flags are accepted in this order only, '-' and then '0'.
    if (*f == u'-') {
      left = true;
      ++f;
    }
    if (*f == u'0') {
      zeroPad = true;
      ++f;
    }
    // Widths and precisions beyond any buffer are capped: the output is
    // bounded anyway, and the number must not overflow.
    while (Wcs_IsDigit(*f)) width = AddDigit(width, *f++);
    if (*f == u'.') {
      ++f;
      while (Wcs_IsDigit(*f)) precision = AddDigit(precision, *f++);
    }
    // The star is read after the precision and replaces a width given in digits. A negative
    // argument ends up as no padding in the functions that use the width.
    if (*f == u'*') {
      ++f;
      const FmtArg* a = cursor.Take();
      width = IsWordArg(a) ? static_cast<int32_t>(a->word) : 0;
      if (width > kMaxWidth) width = kMaxWidth;
    }
    while (*f == u'l') ++f;
    // 'u' is a modifier here, as in "%ud": the character after it is taken as the conversion.
    if (*f == u'u') {
      isUnsigned = true;
      ++f;
    }
    if (!*f) break;
    const char16_t conversion = *f++;
    switch (conversion) {
      case u'd':
      case u'i': {
        const FmtArg* a = cursor.Take();
        if (!IsWordArg(a)) break;
        const int32_t s = static_cast<int32_t>(a->word);
        const bool negative = !isUnsigned && s < 0;
        // Unsigned negation also works for the lowest value, -2147483648, whose magnitude does not
        // fit an int32_t.
        const uint32_t magnitude = negative ? 0u - a->word : a->word;
        PutInteger(out, magnitude, negative, false, false, width, zeroPad);
        break;
      }
      case u'x':
      case u'X': {
        const FmtArg* a = cursor.Take();
        if (!IsWordArg(a)) break;
        PutInteger(out, a->word, false, true, conversion == u'X', width, zeroPad);
        break;
      }
      case u'c': {
        const FmtArg* a = cursor.Take();
        if (!IsWordArg(a)) break;
        const char16_t c = static_cast<char16_t>(a->word & 0xFFFF);
        PutPadded(out, &c, nullptr, 1, width, left);
        break;
      }
      case u's': {
        const FmtArg* a = cursor.Take();
        if (!a || a->kind != FmtArg::kWText || !a->wtext) break;  // NULL writes nothing, no padding
        PutPadded(out, a->wtext, nullptr, Wcs_Len(a->wtext), width, left);
        break;
      }
      case u'S': {
        const FmtArg* a = cursor.Take();
        if (!a || a->kind != FmtArg::kNText || !a->ntext) break;
        size_t n = 0;
        while (a->ntext[n]) ++n;
        PutPadded(out, nullptr, a->ntext, n, width, left);
        break;
      }
      case u'p': {
        const FmtArg* a = cursor.Take();
        if (!a || (a->kind != FmtArg::kPointer && a->kind != FmtArg::kWord)) break;
        const uint64_t v = a->kind == FmtArg::kPointer ? reinterpret_cast<uintptr_t>(a->pointer) : a->word;
        // Addresses print at the full pointer width of the host.
        constexpr size_t kDigits = sizeof(void*) * 2;
        // Prefix, digits and terminator must all fit, otherwise nothing is printed: a cut address
        // would read as a different one.
        if (out.Room() > kDigits + 2) {
          out.Put(u'0');
          out.Put(u'x');
          for (size_t i = kDigits; i > 0; --i) out.Put(u"0123456789abcdef"[(v >> (4 * (i - 1))) & 15]);
        }
        break;
      }
      case u'f':
      case u'g':
      case u'G':
      case u'e':
      case u'E': {
        const FmtArg* a = cursor.Take();
        if (!a) break;
        double value;
        if (a->kind == FmtArg::kDouble)
          value = a->real;
        else if (a->kind == FmtArg::kWord)
          value = static_cast<int32_t>(a->word);
        else
          break;
        if (conversion == u'e' || conversion == u'E')
          PutScientific(out, value, conversion);
        else
          PutFixed(out, value, width, precision, zeroPad);
        break;
      }
      default:
        break;  // unknown conversions print nothing and take no argument
    }
  }
  out.Terminate();
}

void Fmt_VPrintAppend(char16_t* buffer, size_t size, const char16_t* format, FmtArgs args) {
  if (!buffer) return;
  size_t used = 0;
  while (used < size && buffer[used]) ++used;
  // No terminator within size means there is no place to append, and the buffer stays untouched.
  if (used >= size) return;
  Fmt_VPrint(buffer + used, size - used, format, args);
}

// Writes one letter per argument the format takes, with '*' for a width argument: "%*d %s" gives
// "*ds". Letters that do not fit are dropped.
void Fmt_ArgumentKinds(const char16_t* format, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = 0;
  auto add = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  for (const char16_t* f = format ? format : u""; *f;) {
    if (*f++ != u'%') continue;
    if (!*f) break;
    if (*f == u'%') {
      ++f;
      continue;
    }
    if (*f == u'-') ++f;
    if (*f == u'0') ++f;
    while (Wcs_IsDigit(*f)) ++f;
    if (*f == u'.') {
      ++f;
      while (Wcs_IsDigit(*f)) ++f;
    }
    if (*f == u'*') {
      add('*');
      ++f;
    }
    while (*f == u'l') ++f;
    if (*f == u'u') ++f;
    if (!*f) break;
    switch (*f++) {
      case u'd': case u'i': case u'x': case u'X': add('d'); break;
      case u'c': add('c'); break;
      case u's': add('s'); break;
      case u'S': add('S'); break;
      case u'p': add('p'); break;
      case u'f': case u'g': case u'G': case u'e': case u'E': add('f'); break;
      default: break;
    }
  }
  out[n] = 0;
}

// ---------------------------------------------------------------------------

namespace {

// The input is bounded by a count and not by a terminator; Peek gives 0 at the end.
struct In {
  const char16_t* text;
  size_t available;
  size_t consumed = 0;

  bool More() const { return consumed < available; }
  char16_t Peek() const { return More() ? text[consumed] : 0; }
  void Next() { ++consumed; }
  void SkipBlanks() {
    while (More() && Wcs_IsSpace(Peek())) Next();
  }
};

// The hexadecimal value is cut to the base, so '8' is no digit in base 8.
int DigitValue(char16_t c, int base) {
  int v = Wcs_HexDigitValue(c);
  return v >= 0 && v < base ? v : -1;
}

}  // namespace

// available holds the number of characters to read on entry and the number consumed on return;
// null means none to read. The result counts the values stored.
int Fmt_VScan(const char16_t* text, size_t* available, const char16_t* format, FmtOuts outs) {
  In in{text ? text : u"", available ? *available : 0};
  size_t nextOut = 0;
  int stored = 0;
  const char16_t* f = format ? format : u"";
  // Ends with the input too, so targets of directives not reached keep their old values.
  while (*f && in.More()) {
    const char16_t fc = *f;
    // A blank in the format matches a run of blanks in the text, or none.
    if (fc == u' ' || fc == u'\t') {
      ++f;
      in.SkipBlanks();
      continue;
    }
    if (fc != u'%') {
      if (in.Peek() != fc) break;
      in.Next();
      ++f;
      continue;
    }
    ++f;
    // The largest size_t stands for no limit.
    size_t width = static_cast<size_t>(-1);
    if (Wcs_IsDigit(*f)) {
      width = 0;
      while (Wcs_IsDigit(*f)) width = width * 10 + static_cast<size_t>(*f++ - u'0');
    }
    while (*f == u'l') ++f;
    if (!*f) break;
    const char16_t conversion = *f++;
    int base;
    switch (conversion) {
      case u'd': case u'i': base = 10; break;
      case u'x': case u'X': base = 16; break;
      case u'o': base = 8; break;
      case u'f': base = 0; break;
      // Goes on with the outer loop, without using up a target.
      default: continue;  // nothing read, nothing stored
    }
    // Done before start is set, so leading blanks count neither toward the width nor as something
    // read.
    in.SkipBlanks();
    const size_t start = in.consumed;
    bool negative = false;
    if (in.More() && in.Peek() == u'-') {
      negative = true;
      in.Next();
    }
    const FmtOut* out = nextOut < outs.count ? &outs.items[nextOut] : nullptr;
    if (base) {
      // The '-' counts toward the width of hexadecimal conversions only.
      size_t limit = width;
      // From "-1F", "%2x" reads one digit and gives -1, whereas "%2d" reads "-12" in full.
      if (base == 16 && negative && limit != static_cast<size_t>(-1)) limit = limit ? limit - 1 : 0;
      uint32_t value = 0;
      size_t digits = 0;
      while (digits < limit && in.More()) {
        int d = DigitValue(in.Peek(), base);
        if (d < 0) break;
        // Wraps at 32 bits without an error: 4294967295 read by "%d" is stored as the bits of -1.
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        in.Next();
        ++digits;
      }
      if (in.consumed == start) break;
      // The digits are already consumed at this point and are included in *available, though
      // nothing is stored.
      if (!out || out->kind != FmtOut::kInt) break;
      if (negative) value = 0u - value;
      *static_cast<uint32_t*>(out->target) = value;
    } else {
      // A width in the format has no effect on "%f", and exponents are not read.
      uint64_t integer = 0;
      while (in.More() && Wcs_IsDigit(in.Peek())) {
        integer = integer * 10 + static_cast<uint64_t>(in.Peek() - u'0');
        in.Next();
      }
      double value = static_cast<double>(integer);
      if (in.More() && in.Peek() == u'.') {
        in.Next();
        uint64_t fraction = 0;
        double scale = 1.0;
        while (in.More() && Wcs_IsDigit(in.Peek())) {
          fraction = fraction * 10 + static_cast<uint64_t>(in.Peek() - u'0');
          scale *= 0.1;
          in.Next();
        }
        // For "2.25" the fraction is 25 and the scale 0.01, which adds 0.25.
        value += static_cast<double>(fraction) * scale;
      }
      if (in.consumed == start) break;
      if (negative) value = -value;
      if (!out) break;
      if (out->kind == FmtOut::kFloat)
        *static_cast<float*>(out->target) = static_cast<float>(value);
      else if (out->kind == FmtOut::kDouble)
        *static_cast<double*>(out->target) = value;
      else
        break;
    }
    // Reached only after a store, so both counters move together.
    ++nextOut;
    ++stored;
  }
  if (available) *available = in.consumed;
  return stored;
}
