// Bounded UTF-16 string functions. Sizes are in characters (code units) and
// include the terminator; every bounded writer writes at most size - 1
// characters and then a terminator, and a size of 0 writes nothing at all.
// A NULL text reads as the empty text.
#pragma once

#include <cstddef>

size_t Wcs_Len(const char16_t* t);

// Locale comparisons (C.UTF-8): negative, zero or positive (-1, 0, 1).
int Wcs_ICompare(const char16_t* a, const char16_t* b);
int Wcs_ICompareN(const char16_t* a, const char16_t* b, size_t n);
int Wcs_Compare(const char16_t* a, const char16_t* b);
int Wcs_CompareN(const char16_t* a, const char16_t* b, size_t n);

// ASCII-only folding (A-Z = a-z); the result is the difference of the first
// unequal pair after mapping a-z to A-Z. This is the order of name maps.
int Wcs_AsciiICompare(const char16_t* a, const char16_t* b);
int Wcs_AsciiICompareN(const char16_t* a, const char16_t* b, size_t n);
bool Wcs_AsciiIEqual(const char16_t* a, const char16_t* b);

void Wcs_Copy(char16_t* dst, size_t size, const char16_t* src);
void Wcs_CopyN(char16_t* dst, size_t size, const char16_t* src, size_t n);
void Wcs_Cat(char16_t* dst, size_t size, const char16_t* src);
void Wcs_CatN(char16_t* dst, size_t size, const char16_t* src, size_t n);
// (length + 1) * 2; 0 for NULL.
size_t Wcs_ByteSize(const char16_t* t);

void Wcs_UpperCopy(char16_t* dst, size_t size, const char16_t* src);
char16_t* Wcs_Upper(char16_t* t);
char16_t* Wcs_Lower(char16_t* t);

bool Wcs_IsSpace(char16_t c);  // space, tab, CR, LF
// Removes the blanks (Wcs_IsSpace) at both ends of t, in place.
void Wcs_Trim(char16_t* t);
bool Wcs_IsAsciiLetter(char16_t c);
bool Wcs_IsDigit(char16_t c);
int Wcs_HexDigitValue(char16_t c);  // 0..15, or -1

// 0-based position of word in a comma-separated list, compared ASCII
// case-insensitively; an item matches when the character after the word's
// length is the end of the list, a space or a comma. -1 when nothing matches
// or when the list or the word is empty.
int Wcs_ListIndex(const char16_t* word, const char16_t* list);
