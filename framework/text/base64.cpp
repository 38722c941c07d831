/*
 * Converts bytes to padded Base64 text in UTF-16 and back, the encoder taking three bytes at a
 * time and the decoder one character at a time.
 */
#include "framework/text/base64.h"

#include "framework/text/wcs.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

}  // namespace

// The mask lets the encoder pass a shifted group with its higher bits still set.
char16_t Base64_Digit(uint32_t v) { return static_cast<char16_t>(kAlphabet[v & 63]); }

bool Base64_Encode(char16_t* out, size_t size, const void* data, size_t length) {
  if (!out || size == 0) return length == 0;
  const auto* in = static_cast<const uint8_t*>(data);
  size_t n = 0;
  // Four digits plus the terminator: a group is written whole or not at all, so 4 bytes need size
  // 9.
  while (length > 0 && n + 5 <= size) {
    uint32_t group = static_cast<uint32_t>(in[0]) << 16;
    if (length > 1) group |= static_cast<uint32_t>(in[1]) << 8;
    if (length > 2) group |= in[2];
    out[n + 0] = Base64_Digit(group >> 18);
    out[n + 1] = Base64_Digit(group >> 12);
    out[n + 2] = length > 1 ? Base64_Digit(group >> 6) : u'=';
    out[n + 3] = length > 2 ? Base64_Digit(group) : u'=';
    n += 4;
    size_t used = length < 3 ? length : 3;
    in += used;
    length -= used;
  }
  out[n] = 0;
  // Bytes left over mean out was too small; it then holds a terminated prefix.
  return length == 0;
}

size_t Base64_Decode(const char16_t** cursor, void* out, size_t size) {
  if (!cursor || !*cursor) return 0;
  const char16_t* p = *cursor;
  while (Wcs_IsSpace(*p)) ++p;
  auto* bytes = static_cast<uint8_t*>(out);
  size_t written = 0;
  int position = 0;  // of the character within its group of 4
  uint32_t previous = 0;
  for (int v; (v = DigitValue(*p)) >= 0; ++p) {
    uint32_t byte = 0;
    switch (position) {
      // "TW" gives 19 and 22: 76 | 1 = 77, 'M'.
      case 1: byte = (previous << 2) | (static_cast<uint32_t>(v) >> 4); break;
      case 2: byte = (previous << 4) | (static_cast<uint32_t>(v) >> 2); break;
      case 3: byte = (previous << 6) | static_cast<uint32_t>(v); break;
      default: break;
    }
    // The cast drops bits already used by the byte before. Once out is full the scan goes on, so
    // the cursor still passes every digit.
    if (position > 0 && written < size && bytes) bytes[written++] = static_cast<uint8_t>(byte);
    previous = static_cast<uint32_t>(v);
    position = (position + 1) & 3;
  }
  while (*p == u'=') ++p;
  *cursor = p;
  return written;
}
