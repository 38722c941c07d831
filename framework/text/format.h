// The program's own formatter and scanner for UTF-16 text. Their rules are
// not printf's: 'u' is a prefix (%ud), %f truncates and has precision 0 by
// default, widths of floating-point conversions count integer digits only,
// and unknown conversions print nothing and take no argument. Stored files
// and network requests are written and read with them.
//
// Arguments travel as tagged values built by the variadic templates, so a
// conversion never reads an argument of another kind: a conversion whose
// argument has the wrong kind, or is missing, writes nothing. 64-bit
// integers are refused at compile time (narrow them explicitly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct FmtArg {
  enum Kind : uint8_t { kWord, kWText, kNText, kPointer, kDouble };
  Kind kind;
  union {
    uint32_t word;  // integers, characters, booleans (sign kept in the bits)
    const char16_t* wtext;
    const char* ntext;
    const void* pointer;
    double real;
  };
};

struct FmtArgs {
  const FmtArg* items;
  size_t count;
};

template <typename T>
constexpr FmtArg Fmt_MakeArg(T value) {
  using U = std::remove_cv_t<T>;
  FmtArg a{};
  if constexpr (std::is_same_v<U, const char16_t*> || std::is_same_v<U, char16_t*>) {
    a.kind = FmtArg::kWText;
    a.wtext = value;
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.kind = FmtArg::kNText;
    a.ntext = value;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = FmtArg::kPointer;
    a.pointer = nullptr;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = FmtArg::kDouble;
    a.real = static_cast<double>(value);
  } else if constexpr (std::is_enum_v<U>) {
    static_assert(sizeof(U) <= 4, "enums wider than 32 bits are not formatted");
    a.kind = FmtArg::kWord;
    a.word = static_cast<uint32_t>(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_integral_v<U>) {
    static_assert(sizeof(U) <= 4, "64-bit integers are not formatted: narrow the value to 32 bits first");
    a.kind = FmtArg::kWord;
    a.word = static_cast<uint32_t>(value);
  } else if constexpr (std::is_pointer_v<U>) {
    a.kind = FmtArg::kPointer;
    a.pointer = reinterpret_cast<const void*>(value);
  } else {
    static_assert(sizeof(U) == 0, "this type cannot be formatted");
  }
  return a;
}

// Formats into buffer (size in characters, terminator included).
void Fmt_VPrint(char16_t* buffer, size_t size, const char16_t* format, FmtArgs args);

template <typename... A>
void Fmt_Print(char16_t* buffer, size_t size, const char16_t* format, A... args) {
  if constexpr (sizeof...(A) == 0) {
    Fmt_VPrint(buffer, size, format, FmtArgs{nullptr, 0});
  } else {
    const FmtArg items[] = {Fmt_MakeArg(args)...};
    Fmt_VPrint(buffer, size, format, FmtArgs{items, sizeof...(A)});
  }
}

// Formats into the room after the text already in buffer; nothing when that
// text already fills size.
void Fmt_VPrintAppend(char16_t* buffer, size_t size, const char16_t* format, FmtArgs args);

template <typename... A>
void Fmt_PrintAppend(char16_t* buffer, size_t size, const char16_t* format, A... args) {
  if constexpr (sizeof...(A) == 0) {
    Fmt_VPrintAppend(buffer, size, format, FmtArgs{nullptr, 0});
  } else {
    const FmtArg items[] = {Fmt_MakeArg(args)...};
    Fmt_VPrintAppend(buffer, size, format, FmtArgs{items, sizeof...(A)});
  }
}

// The number of times (value + 1) can be multiplied by 10 before a 64-bit
// overflow, capped at limit: the formatter's bound on fraction digits.
int Fmt_MaxFracDigits(int limit, uint64_t value);

// The conversion letters that a format consumes arguments with, in order
// ('*' for a width taken from the arguments; 'd' for d, i, x, X and the
// 'u' forms; 'c', 's', 'S', 'p'; 'f' for f, g, G, e, E). Used to check that
// a format read from outside data expects the same arguments as the
// program's own text. Writes at most size - 1 letters and a terminator.
void Fmt_ArgumentKinds(const char16_t* format, char* out, size_t size);

// ---------------------------------------------------------------------------
// Scanner. Destinations are tagged pointers: int32_t*, uint32_t*, float* or
// double*. %d, %i, %x, %X and %o store into the integer kinds, %f into the
// floating kinds (a float unless the destination is a double). A conversion
// whose destination has the wrong kind stops the scan, uncounted.

struct FmtOut {
  enum Kind : uint8_t { kInt, kFloat, kDouble };
  Kind kind;
  void* target;
};

struct FmtOuts {
  const FmtOut* items;
  size_t count;
};

template <typename T>
constexpr FmtOut Fmt_MakeOut(T* target) {
  using U = std::remove_cv_t<T>;
  static_assert(!std::is_const_v<T>, "scan destinations must be writable");
  if constexpr (std::is_same_v<U, int32_t> || std::is_same_v<U, uint32_t>) {
    return FmtOut{FmtOut::kInt, target};
  } else if constexpr (std::is_same_v<U, float>) {
    return FmtOut{FmtOut::kFloat, target};
  } else if constexpr (std::is_same_v<U, double>) {
    return FmtOut{FmtOut::kDouble, target};
  } else {
    static_assert(sizeof(U) == 0, "scan destinations are int32_t*, uint32_t*, float* or double*");
  }
}

// Scans at most *available characters of text; answers the number of
// conversions stored and sets *available to the characters consumed.
int Fmt_VScan(const char16_t* text, size_t* available, const char16_t* format, FmtOuts outs);

template <typename... T>
int Fmt_Scan(const char16_t* text, const char16_t* format, T*... outs) {
  size_t available = 0;
  if (text)
    while (text[available]) ++available;
  if constexpr (sizeof...(T) == 0) {
    return Fmt_VScan(text, &available, format, FmtOuts{nullptr, 0});
  } else {
    const FmtOut items[] = {Fmt_MakeOut(outs)...};
    return Fmt_VScan(text, &available, format, FmtOuts{items, sizeof...(T)});
  }
}
