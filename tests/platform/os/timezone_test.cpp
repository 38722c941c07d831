/*
 * Checks the time zone rules read from the host's zone data, and the replaceable clock they depend
 * on. A manual clock fixes the year and a host zone is set for each case, so the results do not
 * depend on the machine's own settings.
 */
#include "platform/os/timezone.h"

#include <gtest/gtest.h>

#include "tests/platform/manual_clock.h"

// Declared outside the unnamed namespace, next to the type, so that GoogleTest finds it and the
// printer below by argument-dependent lookup.
inline bool operator==(const PlatZoneRule& a, const PlatZoneRule& b) {
  return a.Year == b.Year && a.Month == b.Month && a.WeekDay == b.WeekDay && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second;
}

inline void PrintTo(const PlatZoneRule& r, std::ostream* os) {
  *os << "{month " << r.Month << ", weekday " << r.WeekDay << ", occurrence " << r.Day << ", " << r.Hour << ":"
      << r.Minute << ":" << r.Second << "}";
}

namespace {

using testsupport::HostZone;
using testsupport::ManualClock;

// Rules are read for the wall clock's year: 2023 (mid-year).
constexpr int64_t kJune2023 = 1685966400;  // 2023-06-05 12:00 UTC

TEST(PlatTimeZone, DerivesRulesFromHostZoneData) {
  struct Case {
    const char* name;
    int32_t bias, daylightBias;
    // Each rule is year, month, weekday, occurrence, hour, minute, second. Occurrence 5 means the
    // last one: Berlin's change on 26 March 2023 fell on the fourth Sunday, yet the rule says 5.
    PlatZoneRule daylightStart, standardStart;
  } cases[] = {
      // Transition times are local standard time: Berlin leaves daylight
      // time at 03:00 CEST = 02:00 CET, New York at 02:00 EDT = 01:00 EST.
      {"Europe/Berlin", -60, -60, {0, 3, 0, 5, 2, 0, 0}, {0, 10, 0, 5, 2, 0, 0}},
      {"America/New_York", 300, -60, {0, 3, 0, 2, 2, 0, 0}, {0, 11, 0, 1, 1, 0, 0}},
      // Southern hemisphere: daylight time from October to April.
      {"Australia/Sydney", -600, -60, {0, 10, 0, 1, 2, 0, 0}, {0, 4, 0, 1, 2, 0, 0}},
      {"Asia/Kolkata", -330, 0, {}, {}},
      {"UTC", 0, 0, {}, {}},
  };
  ManualClock clock;
  clock.SetUnixTime(kJune2023);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostZone zone(c.name);
    PlatTimeZone z;
    ASSERT_TRUE(PlatTimeZone_Read(&z));
    // The bias is in minutes and is added to local time to get UTC, hence 300 for New York, five
    // hours behind.
    EXPECT_EQ(z.Bias, c.bias);
    EXPECT_EQ(z.StandardBias, 0);
    EXPECT_EQ(z.DaylightBias, c.daylightBias);
    EXPECT_EQ(z.DaylightStart, c.daylightStart);
    EXPECT_EQ(z.StandardStart, c.standardStart);
  }
}

TEST(PlatTimeZone, FailsWithoutWallClock) {
  // A negative wall time stands for a host without one; the rules need its year, so the read must
  // fail.
  ManualClock clock(0, -1);
  PlatTimeZone z;
  EXPECT_FALSE(PlatTimeZone_Read(&z));
}

TEST(PlatClock, ReplacedAndRestored) {
  int64_t real = 0;
  {
    ManualClock clock(0xFFFFFFF0u, 1234);
    EXPECT_EQ(PlatClock_Ticks(), 0xFFFFFFF0u);
    int64_t t = 0;
    EXPECT_TRUE(PlatClock_WallTime(&t));
    EXPECT_EQ(t, 1234);
  }
  ASSERT_TRUE(PlatClock_WallTime(&real));
  // The host's wall clock is after 2020-01-01.
  EXPECT_GT(real, PLAT_FILETIME_UNIX_EPOCH + int64_t{1577836800} * PLAT_FILETIME_PER_SECOND);
  uint32_t a = PlatClock_Ticks(), b = PlatClock_Ticks();
  // Subtracting unsigned and then casting stays right when the counter wraps: from 0xFFFFFFFF to 1
  // is 2.
  EXPECT_LE(static_cast<int32_t>(b - a), 1000);
  EXPECT_GE(static_cast<int32_t>(b - a), 0);
}

}  // namespace
