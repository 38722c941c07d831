// Text cursors: small text formats (skin attribute values, probe
// expressions, dates, header values, SDP lines, command lines) are read by
// functions that take a cursor, a pointer into a terminated UTF-16 text
// passed by address. A function that succeeds moves the cursor past what it
// consumed; one that fails leaves it where it was. Blanks are space, tab, CR
// and LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/types.h"

// Moves past blanks.
void Text_SkipSpaces(const char16_t** cursor);

// c non-zero: moves past the next c. c 0: moves past the next blank and the
// blanks after it (skips a word). False, the cursor at the end of the text,
// when there is no such character.
bool Text_SkipPast(const char16_t** cursor, char16_t c);

// Skips blanks, then reads up to the next blank outside double quotes; the
// quotes (which toggle) are dropped. At most size - 1 characters are stored
// (the rest of the word is passed over). False at the end of the text.
bool Text_ReadWord(const char16_t** cursor, char16_t* out, size_t size);

// Skips blanks, then reads up to a blank or any of stops. True when at least
// one character was read.
bool Text_ReadUntil(const char16_t** cursor, char16_t* out, size_t size, const char16_t* stops);

// Skips blanks and consumes c when it is next. False on an empty text.
bool Text_ExpectChar(const char16_t** cursor, char16_t c);
// Skips blanks and consumes a directly followed by b.
bool Text_ExpectChars(const char16_t** cursor, char16_t a, char16_t b);
// Text_ExpectChar with ')'.
bool Text_ExpectClose(const char16_t** cursor);
// Consumes ',' and answers true; otherwise consumes a ')' when one is next
// and answers false.
bool Text_ExpectComma(const char16_t** cursor);

// Optional '+' or '-', then at least one decimal digit.
bool Text_ReadInt(const char16_t** cursor, int32_t* value);
// Optional sign, then exactly n decimal digits (false when fewer follow).
bool Text_ReadDigits(const char16_t** cursor, int n, int32_t* value);
// At least one hexadecimal digit. In colour mode the digits are RRGGBB (then
// alpha is 0) or RRGGBBAA and the result is the colour word 0xAABBGGRR (red
// in the low byte). negate negates the result.
bool Text_ReadHexDigits(const char16_t** cursor, uint32_t* value, bool colour, bool negate);
// Optional sign, "0x" (lower-case x), hexadecimal digits.
bool Text_ReadHexNumber(const char16_t** cursor, int32_t* value);
// '#' and hexadecimal digits in colour mode.
bool Text_ReadColor(const char16_t** cursor, uint32_t* colour);
// Optional sign, digits, then optionally '.' or ',' and more digits: all
// digits over 10 to the number of decimals ("1,25" is 125/100), both halved
// together until they fit 31 bits. The sign applies to the whole number.
bool Text_ReadDecimal(const char16_t** cursor, Fraction* value);
// A FOURCC between single quotes ('abcd'): at most 15 characters inside, the
// first four packed first-lowest, missing ones written as '_'; an empty
// text is 0.
bool Text_ReadQuotedFourCC(const char16_t** cursor, FourCC* fourcc);

// '_', an ASCII letter or a decimal digit.
bool Text_IsNameChar(char16_t c);

// ---------------------------------------------------------------------------
// Pattern matching. Blanks at the cursor are skipped first, then the
// pattern is walked while the text has characters:
//   ' '   skips blanks in the text;
//   %d    a signed integer (Text_ReadInt) into the next argument, an int32_t*;
//   %Nd   (N one digit) exactly N digits (Text_ReadDigits);
//   %s    text into the next argument, a char16_t* buffer, whose size in
//         characters is the argument after it; it stops at the end of the
//         text, at the pattern's next character or, at the pattern's end,
//         at a blank; at most size - 1 characters, the rest staying in the
//         text for what follows;
//   other characters up to a space or '%' must equal the text, ASCII case
//   ignored.
// The match succeeds only when the whole pattern was used, and not when the
// pattern ends in a letter that the text continues with another letter
// ("Jan" does not match "January"; "%d" does not match "12a"). Only then
// does the cursor move. An empty pattern never matches. A conversion whose
// argument is missing or of another kind fails the match.

struct TextScanArg {
  enum Kind : uint8_t { kInt, kText, kSize };
  Kind kind;
  union {
    int32_t* number;
    char16_t* text;
    size_t size;
  };
};

template <typename T>
constexpr TextScanArg Text_MakeScanArg(T value) {
  TextScanArg a{};
  if constexpr (std::is_same_v<T, int32_t*>) {
    a.kind = TextScanArg::kInt;
    a.number = value;
  } else if constexpr (std::is_same_v<T, char16_t*>) {
    a.kind = TextScanArg::kText;
    a.text = value;
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = TextScanArg::kSize;
    a.size = value > 0 ? static_cast<size_t>(value) : 0;
  } else {
    static_assert(sizeof(T) == 0, "scan arguments are int32_t*, or a char16_t* buffer followed by its size");
  }
  return a;
}

bool Text_VScan(const char16_t** cursor, const char16_t* pattern, const TextScanArg* args, size_t count);

template <typename... A>
bool Text_Scan(const char16_t** cursor, const char16_t* pattern, A... args) {
  if constexpr (sizeof...(A) == 0) {
    return Text_VScan(cursor, pattern, nullptr, 0);
  } else {
    const TextScanArg items[] = {Text_MakeScanArg(args)...};
    return Text_VScan(cursor, pattern, items, sizeof...(A));
  }
}

// Text_Scan with a pattern of literal text and no arguments.
bool Text_ScanAlias(const char16_t** cursor, const char16_t* word);
