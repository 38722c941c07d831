// Integer arithmetic on fractions and ratios: the narrowing that brings a
// 64-bit fraction into the 32-bit Fraction, and a rounded a x b / c.
#pragma once

#include <cstdint>

#include "base/types.h"

// Halves both (arithmetic shift) until both fit 31 bits plus sign.
void Value_NarrowFraction(Fraction* fraction, int64_t numerator, int64_t denominator);

// a x b / c with a 64-bit intermediate, rounded half away from zero; 0
// when c is 0.
int32_t Value_MulDiv(int32_t a, int32_t b, int32_t c);
