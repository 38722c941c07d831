// Base64 (the standard alphabet with '=' padding) between bytes and UTF-16
// text.
#pragma once

#include <cstddef>
#include <cstdint>

// The character of a 6-bit value (the low 6 bits of v are used).
char16_t Base64_Digit(uint32_t v);

// Encodes length bytes into out (size in characters, terminator included).
// Writes only whole groups of 4 characters; false when the room runs out
// before the data does (out then holds the groups that fitted).
bool Base64_Encode(char16_t* out, size_t size, const void* data, size_t length);

// Skips blanks at the cursor, then decodes characters of the alphabet; a
// '=' ends the data (all the '=' that follow are consumed), as does any
// other character. At most size bytes are written; the cursor is left after
// what was consumed. Answers the number of bytes written.
size_t Base64_Decode(const char16_t** cursor, void* out, size_t size);
