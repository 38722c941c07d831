// Locale services of the host for UTF-16 text: case mapping and comparison
// in the C.UTF-8 locale (code point order, Unicode simple case mapping for
// the Basic Multilingual Plane; surrogate halves map to themselves).
#pragma once

#include <cstddef>

char16_t PlatText_ToUpper(char16_t c);
char16_t PlatText_ToLower(char16_t c);

// Compares na units of a with nb units of b, folding case when asked.
// Answers false when the locale is unavailable (the caller then compares
// ordinally); otherwise stores -1, 0 or 1 in *result.
bool PlatText_Compare(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool ignoreCase, int* result);
