// The library's one text collation. Every UTF-16 unit goes to its simple
// upper case (PlatText_ToUpper: Unicode simple case mapping of the Basic
// Multilingual Plane, surrogate halves unchanged) and the folded units
// compare as numbers; texts equal after folding are ordered by their UTF-8
// bytes (shorter first when one is a prefix of the other). It does not
// depend on the user's locale, so dictionaries sort the same everywhere.
//
// UTF-8 is read as the platform converts it: a byte that is not part of a
// valid sequence stands for the unit 0xDC00 + byte, code points above
// U+FFFF become surrogate pairs.
#pragma once

#include <cstddef>
#include <cstdint>

// The folded form of one unit.
char16_t TextFold_Unit(char16_t unit);

// Reads the character at s[*pos] (n bytes in all) as one or two UTF-16
// units; answers how many (0 at the end) and advances *pos.
size_t TextFold_Next(const uint8_t* s, size_t n, size_t* pos, char16_t units[2]);

// Folded comparison only: negative, 0 or positive.
int TextFold_Compare(const uint8_t* a, size_t na, const uint8_t* b, size_t nb);
// The same against a UTF-16 text.
int TextFold_CompareWide(const uint8_t* a, size_t na, const char16_t* b, size_t nb);
// The collation: folded comparison, then the bytes.
int TextFold_Collate(const uint8_t* a, size_t na, const uint8_t* b, size_t nb);

// The text in UTF-16, folded; writes at most size units (no terminator)
// and answers how many were written.
size_t TextFold_ToWide(const uint8_t* s, size_t n, char16_t* out, size_t size);

// UTF-8 form of a UTF-16 text as a text cell stores it: cut at a character
// boundary so that it fits maxBytes - 1 bytes, then terminated. Answers the
// length without the terminator. out holds maxBytes bytes.
size_t Text_ToUtf8Cell(const char16_t* text, char* out, size_t maxBytes);
