// EBML primitives of the Matroska parser: its formatter and error raising,
// 32.32 fixed-point products, growing arrays, and the readers of element
// ids, sizes, integers, floats, texts and children.
#include <algorithm>

#include "formats/mkv/mkv_internal.h"
#include "framework/runtime/muldiv.h"

// --- formatting and errors --------------------------------------------------------

namespace {

// Appends to a buffer of size bytes, keeping the last one for the
// terminator.
struct Output {
  char* Buffer;
  size_t Size;
  // Characters written so far, without the terminator; at most Size - 1.
  size_t Length;
  // Characters that do not fit are dropped silently: a Size of 4 takes three.
  void Put(char c) {
    if (Length + 1 < Size) Buffer[Length++] = c;
  }
};

// The sign goes after padding spaces but before padding zeros. For -42 in width 6 the results are
// "   -42" without a flag, "-00042" with '0' and "-42   " with '-'. Text longer than the width is
// not cut.
void PutPadded(Output& out, const char* text, size_t length, size_t width, char flag, bool negative) {
  const size_t total = length + (negative ? 1 : 0);
  const size_t pad = width > total ? width - total : 0;
  if (flag != '-' && flag != '0')
    for (size_t i = 0; i < pad; ++i) out.Put(' ');
  if (negative) out.Put('-');
  if (flag == '0')
    for (size_t i = 0; i < pad; ++i) out.Put('0');
  for (size_t i = 0; i < length; ++i) out.Put(text[i]);
  if (flag == '-')
    for (size_t i = 0; i < pad; ++i) out.Put(' ');
}

// Digits of value in base (10 or 16) into the end of digits[20]; answers
// the first digit.
char* Digits(uint64_t value, unsigned base, bool upper, char (&digits)[20]) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Filled from the end backwards; 20 characters are just enough for the largest 64-bit value in
  // decimal.
  char* p = digits + sizeof digits;
  // The body runs at least once, so 0 gives "0" and not an empty text.
  do {
    *--p = set[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

}  // namespace

// Arguments are used up in order, and the result is the length actually written, not the length
// the full text would have needed.
size_t Mkv_VFormat(char* buffer, size_t size, const char* format, const MkvFormatArg* args, size_t count) {
  // There is no room even for the terminator, so the buffer is not touched.
  if (size == 0) return 0;
  Output out{buffer, size, 0};
  size_t next = 0;
  for (const char* f = format; *f;) {
    if (*f != '%') {
      out.Put(*f++);
      continue;
    }
    ++f;
    if (*f == '%') {
      out.Put(*f++);
      continue;
    }
    char flag = 0;
    if (*f == '-' || *f == '0') flag = *f++;
    size_t width = 0;
    // Capping the width at the buffer size keeps the multiplication from overflowing and loses
    // nothing, as more padding could not be stored anyway.
    for (; *f >= '0' && *f <= '9'; ++f) width = std::min<size_t>(width * 10 + static_cast<size_t>(*f - '0'), size);
    int longs = 0;
    for (; *f == 'l'; ++f) ++longs;
    const char conversion = *f;
    // The format ended inside a conversion, so the unfinished part prints nothing.
    if (conversion == 0) break;
    ++f;
    const bool known = conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' ||
                       conversion == 's';
    // An unknown conversion is dropped without using an argument: "%q%d" with 7 prints "7".
    if (!known || longs > 2) continue;
    if (next >= count) continue;
    const MkvFormatArg& arg = args[next++];
    if (conversion == 's') {
      // An argument of the wrong type prints nothing but is used up, so later conversions still
      // match their own arguments.
      if (arg.Type != MkvFormatArg::TEXT || arg.Text == nullptr) continue;
      PutPadded(out, arg.Text, strlen(arg.Text), width, flag, false);
      continue;
    }
    if (arg.Type == MkvFormatArg::TEXT) continue;
    // Without "ll" the argument is a 32-bit word.
    uint64_t bits = arg.Type == MkvFormatArg::SIGNED ? static_cast<uint64_t>(arg.Signed) : arg.Unsigned;
    bool negative = false;
    if (conversion == 'd') {
      // The bits 0xFFFFFFFF print as -1 with %d and as 4294967295 with %lld. A single 'l' counts
      // as 32 bits.
      const int64_t value = longs == 2 ? static_cast<int64_t>(bits) : static_cast<int32_t>(static_cast<uint32_t>(bits));
      negative = value < 0;
      // Negating as unsigned gives INT64_MIN its magnitude of 2^63 without signed overflow.
      bits = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else if (longs < 2) {
      bits = static_cast<uint32_t>(bits);
    }
    char digits[20];
    const char* first = Digits(bits, conversion == 'x' || conversion == 'X' ? 16 : 10, conversion == 'X', digits);
    PutPadded(out, first, static_cast<size_t>(digits + sizeof digits - first), width, flag, negative);
  }
  out.Buffer[out.Length] = 0;
  return out.Length;
}

// The flag is set before the throw so that it outlasts the unwinding. Code that carries on after a
// failure, such as Mkv_ParseCues, has to clear it.
void Mkv_Raise(MkvParser* parser) {
  parser->Flags |= MKV_ERROR_STATE;
  throw MkvFailure{};
}

// --- fixed point ------------------------------------------------------------------

int64_t Mkv_MulFixedPortable(int64_t a, int64_t b) {
  // The unsigned 128-bit product, then the sign correction of a
  // two's-complement one: b off the high half when a is negative, a when b is.
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  const muldiv::U128 p = muldiv::Multiply(ua, ub);
  uint64_t high = p.Hi;
  // For a = -1 and b = 2^32 (1.0) the unsigned high half is 2^32 - 1; taking b off leaves all bits
  // set, and the result is -1.
  if (a < 0) high -= ub;
  if (b < 0) high -= ua;
  return static_cast<int64_t>((high << 32) | (p.Lo >> 32));
}

// The product of two 32.32 values has 64 fraction bits, and the shift drops 32 of them: 10 *
// 0x180000000 (1.5) gives 15. It rounds down, so -1 times 0.5 is -1. A result beyond 64 bits keeps
// its low bits.
int64_t Mkv_MulFixed(int64_t a, int64_t b) {
#if defined(__SIZEOF_INT128__)
  const __int128 product = static_cast<__int128>(a) * b;
  return static_cast<int64_t>(static_cast<unsigned __int128>(product >> 32));
#else
  return Mkv_MulFixedPortable(a, b);
#endif
}

// --- arrays -----------------------------------------------------------------------

void* ArrayAllocRaw(MkvParser* parser, uint32_t& count, uint32_t& capacity, void*& items, size_t entrySize) {
  // Growing may move the array, so entry pointers handed out earlier are stale after a further
  // append to the same array.
  if (count >= capacity) {
    const uint64_t grown = capacity == 0 ? 1 : uint64_t{capacity} * 2;
    void* moved = nullptr;
    // The new capacity must fit 32 bits and its byte count size_t. Otherwise moved stays null and
    // takes the same failure path as a refused allocation, with the old array still in place.
    if (grown <= UINT32_MAX && grown <= SIZE_MAX / entrySize)
      moved = parser->Input->Realloc(parser->Input, items, static_cast<size_t>(grown) * entrySize);
    if (moved == nullptr) Mkv_Fail(parser, "Out of memory in ArrayAlloc");
    items = moved;
    capacity = static_cast<uint32_t>(grown);
  }
  void* entry = static_cast<uint8_t*>(items) + size_t{count} * entrySize;
  // The memory can hold old entries, for example after Mkv_ParseCues resets Count, and callers
  // rely on fields starting at zero.
  memset(entry, 0, entrySize);
  ++count;
  return entry;
}

void ArrayShrinkRaw(MkvParser* parser, uint32_t count, uint32_t& capacity, void*& items, size_t entrySize) {
  if (count == capacity) return;
  // An empty array is freed outright, which avoids a Realloc to size 0.
  if (count == 0) {
    Mkv_Free(parser, items);
    items = nullptr;
    capacity = 0;
    return;
  }
  // If shrinking fails, the old block and its capacity stay in use; they still hold the entries.
  if (void* shrunk = parser->Input->Realloc(parser->Input, items, size_t{count} * entrySize)) {
    items = shrunk;
    capacity = count;
  }
}

// --- reading ----------------------------------------------------------------------

void Mkv_ReadBytes(MkvParser* parser, void* buffer, uint32_t count) {
  // Bytes that ReadData does not write stay zero, so callers never see uninitialised memory.
  memset(buffer, 0, count);
  if (count > 0) parser->Input->ReadData(parser->Input, buffer, count);
}

void Mkv_SkipTo(MkvParser* parser, filepos_t end) {
  const filepos_t position = Mkv_Tell(parser);
  // The move is relative and may go backwards. Nothing is sent to the input when it already stands
  // at end.
  if (position != end) parser->Input->SeekData(parser->Input, Mkv_Sub(end, position), 1);
}

// Answers -1 only when the data ends before the first byte; an end inside the ID raises. The
// length marker stays part of the ID, so the bytes 1A 45 DF A3 give 0x1A45DFA3.
int64_t Ebml_ReadId(MkvParser* parser) {
  MkvInput* input = parser->Input;
  const int32_t first = input->ReadByte(input);
  if (first < 0) return -1;
  int length;
  if (first & 0x80)
    length = 1;
  else if (first & 0x40)
    length = 2;
  else if (first & 0x20)
    length = 3;
  else if (first & 0x10)
    length = 4;
  else
    Mkv_Fail(parser, "Invalid first byte of EBML ID: %02X", first);
  int64_t id = first;
  for (int i = 1; i < length; ++i) {
    const int32_t next = input->ReadByte(input);
    if (next < 0) Mkv_Fail(parser, "Got EOF while reading EBML ID");
    id = id << 8 | next;
  }
  return id;
}

// The leading zero bits of the first byte give the length, and the marker bit is removed from the
// value: 40 02 is two bytes long and reads as 2. At the end of the input the answer is 0, without
// a failure.
uint64_t Ebml_ReadVint(MkvParser* parser, bool* unknown) {
  MkvInput* input = parser->Input;
  if (unknown) *unknown = false;
  const int32_t first = input->ReadByte(input);
  if (first < 0) return 0;
  if (first == 0) Mkv_Fail(parser, "Invalid first byte of EBML integer: 0");
  int length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  uint64_t value = static_cast<uint32_t>(first) & (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    const int32_t next = input->ReadByte(input);
    if (next < 0) Mkv_Fail(parser, "Got EOF while reading EBML unsigned integer");
    value = value << 8 | static_cast<uint32_t>(next);
  }
  // All value bits set means an unknown size: the single byte FF leaves 0x7F, which is 2^7 - 1.
  if (unknown) *unknown = value == (uint64_t{1} << (7 * length)) - 1;
  return value;
}

uint64_t Ebml_ReadSize(MkvParser* parser) {
  bool unknown;
  const uint64_t size = Ebml_ReadVint(parser, &unknown);
  if (unknown) Mkv_Fail(parser, "Unspecified element size is not supported here.");
  return size;
}

// Big-endian. A size of 0 reads nothing and gives 0.
uint64_t readUInt(MkvParser* parser, uint64_t size) {
  if (size > 8) Mkv_Fail(parser, "Unsupported integer size in readUInt: %u", size);
  uint8_t bytes[8];
  Mkv_ReadBytes(parser, bytes, static_cast<uint32_t>(size));
  uint64_t value = 0;
  for (uint64_t i = 0; i < size; ++i) value = value << 8 | bytes[i];
  return value;
}

// Converts an IEEE float or double to 32.32 fixed point with integer operations only.
int64_t readFloat(MkvParser* parser, uint64_t size) {
  if (size != 4 && size != 8) Mkv_Fail(parser, "Invalid float size in readFloat: %u", size);
  const uint64_t bits = readUInt(parser, size);
  bool negative;
  int exponent;
  int64_t mantissa;
  int shift;
  bool saturate;
  if (size == 4) {
    negative = bits >> 31 & 1;
    exponent = static_cast<int>(bits >> 23 & 0xFF);
    mantissa = static_cast<int64_t>(bits & 0x7FFFFF) | int64_t{1} << 23;
    // The exponent bias 127 plus 23 mantissa bits, less the 32 fraction bits of the result. For
    // 1.0 the exponent is 127, so 2^23 shifted left by 9 gives 2^32.
    shift = exponent - 118;
    saturate = exponent > 157;
  } else {
    negative = bits >> 63 & 1;
    exponent = static_cast<int>(bits >> 52 & 0x7FF);
    mantissa = static_cast<int64_t>(bits & 0xFFFFFFFFFFFFFull) | int64_t{1} << 52;
    // The same with bias 1023 and 52 mantissa bits: 1.0 has a shift of -20, and 2^52 becomes 2^32.
    shift = exponent - 1043;
    saturate = exponent >= 1054;
  }
  // Zero and subnormal numbers, which are far below the smallest fraction the result can hold.
  if (exponent == 0) return 0;
  // 2^31 and beyond, infinities and NaNs: the largest value of the sign.
  if (saturate) return negative ? INT64_MIN : INT64_MAX;
  if (negative) mantissa = -mantissa;
  // Shifted as unsigned because the mantissa may be negative. After the saturation test the shift
  // is at most 39 for a float and 10 for a double, so the magnitude stays below 2^63.
  if (shift >= 0) return static_cast<int64_t>(static_cast<uint64_t>(mantissa) << shift);
  // Small doubles can ask for shifts of 64 and more, which the language leaves undefined, so the
  // rounded-down result is given directly.
  return -shift >= 63 ? (mantissa < 0 ? -1 : 0) : mantissa >> -shift;
}

void readString(MkvParser* parser, uint64_t size, char* buffer, int64_t capacity) {
  if (capacity < 1) Mkv_Fail(parser, "Invalid buffer size in readString: %d", capacity);
  // Taken before reading, so the position ends behind the whole element even when the text is cut
  // to fit.
  const filepos_t end = Mkv_Offset(Mkv_Tell(parser), size);
  const uint64_t kept = std::min<uint64_t>(size, static_cast<uint64_t>(capacity - 1));
  Mkv_ReadBytes(parser, buffer, static_cast<uint32_t>(kept));
  buffer[kept] = 0;
  Mkv_SkipTo(parser, end);
}

// Keeps three characters and the terminator; "en-US" is stored as "en-".
void Ebml_ReadLanguage(MkvParser* parser, uint64_t size, char code[4]) { readString(parser, size, code, 4); }

// Replaces the text in slot, which must be null or an earlier allocation. When memory runs out, a
// required text raises; otherwise the slot stays null and the element is skipped.
void Mkv_ReadText(MkvParser* parser, uint64_t size, char** slot, bool required) {
  Mkv_Free(parser, *slot);
  *slot = nullptr;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(size, MKV_TEXT_MAX)) + 1;
  char* text = static_cast<char*>(Mkv_Alloc(parser, capacity));
  if (text == nullptr) {
    if (required) Mkv_Fail(parser, "Out of memory");
    Mkv_SkipTo(parser, Mkv_Offset(Mkv_Tell(parser), size));
    return;
  }
  *slot = text;
  // The slot already owns the buffer here, so a failure while reading does not lose it.
  readString(parser, size, text, static_cast<int64_t>(capacity));
}

// The old content of slot is not freed, so callers pass an empty one. Data beyond MKV_TEXT_MAX is
// cut, and length gives the bytes kept without the extra terminator.
void Mkv_ReadData(MkvParser* parser, uint64_t size, uint8_t** slot, uint32_t* length) {
  char* data = nullptr;
  Mkv_ReadText(parser, size, &data, true);
  *slot = reinterpret_cast<uint8_t*>(data);
  *length = static_cast<uint32_t>(std::min<uint64_t>(size, MKV_TEXT_MAX));
}

bool MkvChildren::Step(MkvElement& child) {
  // Moves to the end of the previous child however much of it was read, so callers can ignore or
  // partly read a child.
  Mkv_SkipTo(Parser, Next);
  if (Next >= End) return false;
  const int64_t id = Ebml_ReadId(Parser);
  if (id < 0) Mkv_Fail(Parser, "Unexpected EOF while reading EBML container");
  const uint64_t size = Ebml_ReadSize(Parser);
  child.Id = static_cast<uint32_t>(id);
  child.Size = size;
  child.Start = Mkv_Tell(Parser);
  // Clipped to the container: a child starting at 90 with size 30 in a container ending at 100
  // gets End 100. Size keeps the declared 30.
  child.End = std::min(Mkv_Offset(child.Start, size), End);
  Next = child.End;
  return true;
}
