/*
 * Checks 64-bit multiply-then-divide in a truncating and a rounding form, first against a table of
 * known results, then by comparing the portable form with the native one on random operands where
 * the compiler has a 128-bit integer. In the table the public functions and the portable form must
 * agree on both results.
 */
#include "framework/runtime/muldiv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

struct Case {
  int64_t Value, Num, Den, Trunc, Round;
};

// Known answers: these hold with or without native 128-bit integers, so the
// 32-bit ARM run checks the portable form.
TEST(MulDiv, KnownAnswersSaturateAndRound) {
  // 7 x 3 / 2 is 10.5: truncated 10, rounded 11. The negative rows mirror this, so halves go away
  // from zero. INT64_MIN x -1 is one past INT64_MAX and saturates.
  const Case cases[] = {
      {7, 3, 2, 10, 11},
      {-7, 3, 2, -10, -11},
      {7, -3, 2, -10, -11},
      {7, 3, -2, -10, -11},
      {0, INT64_MAX, 5, 0, 0},
      {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
      {INT64_MAX, 2, 1, INT64_MAX, INT64_MAX},
      {INT64_MIN, 2, 1, INT64_MIN, INT64_MIN},
      {INT64_MIN, 1, 1, INT64_MIN, INT64_MIN},
      {INT64_MIN, -1, 1, INT64_MAX, INT64_MAX},
      {int64_t{1} << 40, 10000000, int64_t{1} << 20, int64_t{10000000} << 20, int64_t{10000000} << 20},
      {4000000000LL, 16384, 44100, 1486077097LL, 1486077098LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " x " << c.Num << " / " << c.Den);
    EXPECT_EQ(MulDiv64(c.Value, c.Num, c.Den), c.Trunc);
    EXPECT_EQ(MulDivRound64(c.Value, c.Num, c.Den), c.Round);
    EXPECT_EQ(muldiv::PortableTrunc(c.Value, c.Num, c.Den), c.Trunc);
    EXPECT_EQ(muldiv::PortableRound(c.Value, c.Num, c.Den), c.Round);
  }
}

#ifdef __SIZEOF_INT128__
TEST(MulDiv, PortableFormEqualsNativeOnRandomValues) {
  std::mt19937_64 rng(12345);
  auto pick = [&] {
    // The shift by 0 to 63 varies the magnitude, so small operands occur as well as huge ones.
    const int shift = static_cast<int>(rng() % 64);
    return static_cast<int64_t>(rng()) >> shift;
  };
  for (int i = 0; i < 200000; ++i) {
    const int64_t v = pick(), n = pick();
    int64_t d = pick();
    if (d == 0) d = 1;
    ASSERT_EQ(muldiv::PortableTrunc(v, n, d), muldiv::NativeTrunc(v, n, d)) << v << " " << n << " " << d;
    ASSERT_EQ(muldiv::PortableRound(v, n, d), muldiv::NativeRound(v, n, d)) << v << " " << n << " " << d;
  }
}
#endif

}  // namespace
