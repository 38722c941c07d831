// FOURCC codes as text: class ids, text groups and language codes are
// written and read as their four characters.
#pragma once

#include <cstddef>

#include "base/types.h"

// 0 for an empty text; the first 4 characters (upper-cased when asked),
// missing ones written as '_', the first character in the low byte.
FourCC Str_ToFourCC(const char16_t* text, bool upper);
// The 4 bytes as characters, trailing '_' removed.
void Str_FromFourCC(char16_t* out, size_t size, FourCC fourcc);
void Str_FromFourCCLower(char16_t* out, size_t size, FourCC fourcc);
