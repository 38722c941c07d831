/*
 * Fractions and products are handled in 64 bits and then brought down to 32.
 */
#include "framework/runtime/fraction.h"

void Value_NarrowFraction(Fraction* fraction, int64_t numerator, int64_t denominator) {
  while (numerator > INT32_MAX || numerator < -INT32_MAX || denominator > INT32_MAX || denominator < -INT32_MAX) {
    numerator >>= 1;
    denominator >>= 1;
  }
  *fraction = Fraction{static_cast<int32_t>(numerator), static_cast<int32_t>(denominator)};
}

int32_t Value_MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t half = c / 2;
  if (half < 0) half = -half;
  // Division truncates toward zero, so half of c is added with the product's sign: 7 x 1 / 2
  // becomes 8 / 2 = 4, and -7 gives -4.
  product += product >= 0 ? half : -half;
  return static_cast<int32_t>(product / c);
}
