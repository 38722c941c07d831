#include "framework/text/date.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "tests/platform/manual_clock.h"

namespace {

using testsupport::HostZone;
using testsupport::ManualClock;

constexpr int64_t kUnixTo2001 = 978307200;
constexpr int64_t kFileTime2001 = 126227808000000000;  // 2001-01-01 00:00 UTC
constexpr int64_t kJune2023 = 1685966400;              // 2023-06-05 12:00 UTC, Unix time

// DateSeconds of a UTC calendar time, by the C library.
DateSeconds Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<DateSeconds>(timegm(&t) - kUnixTo2001);
}

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

// Every test starts and ends with the zone unread, on a wall clock fixed in
// June 2023 (the year whose rules the host zone gives).
class DateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetUnixTime(kJune2023);
    Date_ReloadTimeZone();
  }
  void TearDown() override { Date_ReloadTimeZone(); }
  ManualClock clock_;
};

TEST_F(DateTest, TicksAcrossTheWrap) {
  EXPECT_EQ(Time_TicksPerSecond(), 1000);
  clock_.SetTicks(0xFFFFFF00u);
  uint32_t start = Time_GetTicks();
  clock_.Advance(0x200);
  EXPECT_EQ(Time_GetTicks(), 0x100u);
  EXPECT_EQ(Time_TickDiff(Time_GetTicks(), start), 0x200);
  EXPECT_EQ(Time_TickDiff(start, Time_GetTicks()), -0x200);
}

TEST_F(DateTest, FileTimesAndNow) {
  EXPECT_EQ(Date_FromFileTime(kFileTime2001), 1);
  EXPECT_EQ(Date_FromFileTime(kFileTime2001 + 10000000), 1);
  EXPECT_EQ(Date_FromFileTime(kFileTime2001 + 25000000), 2);
  EXPECT_EQ(Date_FromFileTime(kFileTime2001 - 5000000), -1);  // half a second before counts as -1
  EXPECT_EQ(Date_FromFileTime(kFileTime2001 + int64_t{INT32_MAX} * 10000000), INT32_MAX);
  EXPECT_EQ(Date_FromFileTime(kFileTime2001 + (int64_t{INT32_MAX} + 1) * 10000000), 0);  // 2069: out of range
  EXPECT_EQ(Date_FromFileTime(0), 0);                                                  // 1601

  EXPECT_EQ(Date_Now(), static_cast<DateSeconds>(kJune2023 - kUnixTo2001));
  clock_.SetFileTime(-1);
  EXPECT_EQ(Date_Now(), 0);
}

TEST_F(DateTest, CalendarRecords) {
  struct Case {
    DateTime dt;
    DateSeconds seconds;
  } cases[] = {
      {{2003, 6, 10, 4, 0, 0, 3}, Utc(2003, 6, 10, 4)},
      {{2001, 1, 1, 0, 0, 0, 2}, 1},  // exactly the epoch gives 1
      {{2004, 2, 29, 23, 59, 59, 1}, Utc(2004, 2, 29, 23, 59, 59)},
      {{2000, 2, 29, 12, 0, 0, 3}, Utc(2000, 2, 29, 12)},
      {{1950, 12, 31, 0, 0, 0, 1}, Utc(1950, 12, 31)},
      {{2069, 1, 19, 3, 14, 7, 7}, INT32_MAX},
      {{2003, 2, 29, 0, 0, 0, 0}, 0},
      {{1900, 2, 29, 0, 0, 0, 0}, 0},
      {{2003, 13, 1, 0, 0, 0, 0}, 0},
      {{2003, 1, 1, 24, 0, 0, 0}, 0},
      {{2003, 1, 1, 0, 60, 0, 0}, 0},
      {{1920, 1, 1, 0, 0, 0, 0}, 0},  // a valid date before the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dt.Year) + "-" + std::to_string(c.dt.Month) + "-" + std::to_string(c.dt.Day));
    DateTime in = c.dt;
    in.WeekDay = 0;  // ignored on input
    EXPECT_EQ(Date_FromDateTime(&in, false), c.seconds);
    if (c.seconds > 1) {
      DateTime out{};
      ASSERT_TRUE(Date_ToDateTime(c.seconds, &out, false));
      EXPECT_EQ(out.Year, c.dt.Year);
      EXPECT_EQ(out.Month, c.dt.Month);
      EXPECT_EQ(out.Day, c.dt.Day);
      EXPECT_EQ(out.Hour, c.dt.Hour);
      EXPECT_EQ(out.Minute, c.dt.Minute);
      EXPECT_EQ(out.Second, c.dt.Second);
      EXPECT_EQ(out.WeekDay, c.dt.WeekDay);
    }
  }
  DateTime out{};
  EXPECT_FALSE(Date_ToDateTime(0, &out, false));
  ASSERT_TRUE(Date_ToDateTime(INT32_MIN, &out, false));
  EXPECT_EQ(out.Year, 1932);
  EXPECT_EQ(out.Month, 12);
  EXPECT_EQ(out.Day, 13);
}

TEST_F(DateTest, ParseRfc822) {
  const DateSeconds base = Utc(2003, 6, 10, 4);
  struct Case {
    const char16_t* text;
    DateSeconds seconds;
  } cases[] = {
      {u"Tue, 10 Jun 2003 04:00:00 GMT", base},
      {u"Tue, 10 Jun 2003 04:00:00 -0500", base + 5 * 3600},
      {u"Tue, 10 Jun 2003 04:00:00 PST", base + 8 * 3600},
      {u"Tue, 10 Jun 2003 04:00:00 edt", base + 4 * 3600},
      {u"Tue, 10 Jun 2003 04:00:00 +0530", base - 5 * 3600 - 30 * 60},
      {u"10 June 03 04:00", base},
      {u"10 jun 2003 04:00:30", base + 30},
      {u"Tuesday,10 Jun 2003 04:00:00 XYZ", base},
      {u"Tue, 10 Junk 2003 04:00:00 GMT", 0},
      {u"Tue, 10 Jun 2003", 0},
      {u"Tue, 31 Feb 2003 04:00:00 GMT", 0},
      {u"Tue 10 Jun 2003 04:00:00 GMT", 0},  // without the comma the weekday is read as the day
      {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Date_ParseRfc822(c.text), c.seconds);
  }
}

TEST_F(DateTest, ParseIso) {
  const DateSeconds noon = Utc(2003, 6, 10, 12, 34, 56);
  struct Case {
    const char16_t* text;
    DateSeconds seconds;
  } cases[] = {
      {u"2003-06-10T12:34:56+02:00", Utc(2003, 6, 10, 10, 34, 56)},
      {u"2003-06-10T12:34:56-0130", Utc(2003, 6, 10, 14, 4, 56)},
      {u"2003-06-10T12:34:56+05", Utc(2003, 6, 10, 7, 34, 56)},
      {u"2003-06-10T12:34:56Z", noon},
      {u"2003-06-10T12:34:56.000Z", noon},
      {u"  20030610T123456Z", noon},
      {u"20030610123456Z", noon},
      {u"2003-06-10 12:34:56", noon},
      {u"2003:06:10 12:34:56", noon},
      {u"03-06-10", Utc(2003, 6, 10)},
      {u"99-06-10", Utc(1999, 6, 10)},
      {u"030610", Utc(2003, 6, 10)},
      {u"2003-06-10T12:34", Utc(2003, 6, 10)},  // no seconds: the date alone
      {u"2003-13-10", 0},
      {u"June 2003", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Date_ParseIso(c.text), c.seconds);
  }
}

// A zone record like central Europe's, given by hand.
PlatTimeZone CentralEurope() {
  PlatTimeZone z{};
  z.Bias = -60;
  z.DaylightBias = -60;
  z.DaylightStart = PlatZoneRule{0, 3, 0, 5, 2, 0, 0};
  z.StandardStart = PlatZoneRule{0, 10, 0, 5, 2, 0, 0};
  return z;
}

TEST_F(DateTest, TransitionRules) {
  PlatTimeZone z = CentralEurope();
  struct Case {
    int32_t year;
    PlatZoneRule rule;
    int month, day, hour;
  } cases[] = {
      {2004, z.StandardStart, 10, 31, 2},  // the last Sunday is the 31st, not a week earlier
      {2004, z.DaylightStart, 3, 28, 2},
      {2023, z.StandardStart, 10, 29, 2},
      {2023, {0, 3, 0, 2, 2, 0, 0}, 3, 12, 2},  // second Sunday of March
      {2024, {0, 2, 4, 5, 1, 0, 0}, 2, 29, 1},  // last Thursday of a leap February
      {2023, {0, 2, 2, 5, 1, 0, 0}, 2, 28, 1},  // last Tuesday of February 2023
      {2023, {2023, 4, 0, 17, 3, 0, 0}, 4, 17, 3},  // a fixed date
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " month " + std::to_string(c.rule.Month));
    int64_t fileTime = 0;
    ASSERT_TRUE(Date_DstTransition(c.year, &c.rule, &fileTime));
    EXPECT_EQ(Date_FromFileTime(fileTime), Utc(c.year, c.month, c.day, c.hour));
  }
  PlatZoneRule none{};
  int64_t fileTime;
  EXPECT_FALSE(Date_DstTransition(2004, &none, &fileTime));

  Date_SetTimeZone(&z);
  // Standard time starts at 02:00 local standard time = 01:00 UTC.
  EXPECT_TRUE(Date_IsDst(Utc(2004, 10, 31, 0, 59, 59)));
  EXPECT_FALSE(Date_IsDst(Utc(2004, 10, 31, 1)));
  EXPECT_TRUE(Date_IsDst(Utc(2004, 10, 24, 1)));
  EXPECT_FALSE(Date_IsDst(Utc(2004, 3, 28, 0, 59, 59)));
  EXPECT_TRUE(Date_IsDst(Utc(2004, 3, 28, 1)));
  EXPECT_FALSE(Date_IsDst(0));
}

TEST_F(DateTest, SouthernHemisphereDaylightTime) {
  // Daylight time from the first Sunday of October to the first Sunday of
  // April, ten hours east of UTC.
  PlatTimeZone z{};
  z.Bias = -600;
  z.DaylightBias = -60;
  z.DaylightStart = PlatZoneRule{0, 10, 0, 1, 2, 0, 0};
  z.StandardStart = PlatZoneRule{0, 4, 0, 1, 2, 0, 0};
  Date_SetTimeZone(&z);
  EXPECT_TRUE(Date_IsDst(Utc(2023, 1, 15)));
  EXPECT_TRUE(Date_IsDst(Utc(2023, 12, 31)));
  EXPECT_FALSE(Date_IsDst(Utc(2023, 7, 1)));
  // 2023-04-02 02:00 standard = 2023-04-01 16:00 UTC; 2023-10-01 02:00 = 09-30 16:00 UTC.
  EXPECT_TRUE(Date_IsDst(Utc(2023, 4, 1, 15, 59, 59)));
  EXPECT_FALSE(Date_IsDst(Utc(2023, 4, 1, 16)));
  EXPECT_FALSE(Date_IsDst(Utc(2023, 9, 30, 15, 59, 59)));
  EXPECT_TRUE(Date_IsDst(Utc(2023, 9, 30, 16)));

  DateTime local{};
  ASSERT_TRUE(Date_ToDateTime(Utc(2023, 1, 15, 12), &local, true));
  EXPECT_EQ(local.Hour, 23);
  ASSERT_TRUE(Date_ToDateTime(Utc(2023, 7, 15, 12), &local, true));
  EXPECT_EQ(local.Hour, 22);
  DateTime summer{2023, 1, 15, 23, 0, 0, 0};
  EXPECT_EQ(Date_FromDateTime(&summer, true), Utc(2023, 1, 15, 12));
}

TEST_F(DateTest, ZoneWithoutDaylightTime) {
  PlatTimeZone z{};
  z.Bias = -330;
  Date_SetTimeZone(&z);
  for (DateSeconds s : {Utc(2023, 1, 15, 12), Utc(2023, 7, 15, 12)}) {
    EXPECT_FALSE(Date_IsDst(s));
    DateTime local{};
    ASSERT_TRUE(Date_ToDateTime(s, &local, true));
    EXPECT_EQ(local.Hour, 17);
    EXPECT_EQ(local.Minute, 30);
    EXPECT_EQ(Date_FromDateTime(&local, true), s);
  }
}

TEST_F(DateTest, UnavailableZoneFallsBackToUsRules) {
  Date_SetTimeZone(nullptr);
  EXPECT_FALSE(Date_LoadTimeZone());
  // Before 2007: first Sunday of April to the last Sunday of October, 02:00.
  EXPECT_FALSE(Date_IsDst(Utc(2006, 4, 2, 1, 59, 59)));
  EXPECT_TRUE(Date_IsDst(Utc(2006, 4, 2, 2)));
  EXPECT_TRUE(Date_IsDst(Utc(2006, 10, 29, 1, 59, 59)));
  EXPECT_FALSE(Date_IsDst(Utc(2006, 10, 29, 2)));
  // From 2007: second Sunday of March to the first Sunday of November.
  EXPECT_FALSE(Date_IsDst(Utc(2008, 3, 9, 1, 59, 59)));
  EXPECT_TRUE(Date_IsDst(Utc(2008, 3, 9, 2)));
  EXPECT_FALSE(Date_IsDst(Utc(2008, 11, 2, 2)));
  DateTime local{};
  ASSERT_TRUE(Date_ToDateTime(Utc(2008, 7, 1, 12), &local, true));
  EXPECT_EQ(local.Hour, 13);
}

// Local time through the host's zone data agrees with the C library's
// conversion for every few hours of a year and around each transition.
TEST_F(DateTest, HostZonesAgreeWithTheCLibrary) {
  for (const char* name : {"Europe/Berlin", "Australia/Sydney", "America/New_York", "Asia/Tokyo"}) {
    SCOPED_TRACE(name);
    HostZone zone(name);
    Date_ReloadTimeZone();
    ASSERT_TRUE(Date_LoadTimeZone());
    int checked = 0, roundTrips = 0;
    for (time_t t = Utc(2023, 1, 1) + kUnixTo2001; t < Utc(2024, 1, 1) + kUnixTo2001; t += 1800) {
      tm expected{};
      localtime_r(&t, &expected);
      const DateSeconds s = static_cast<DateSeconds>(t - kUnixTo2001);
      DateTime local{};
      ASSERT_TRUE(Date_ToDateTime(s, &local, true));
      ASSERT_EQ(Date_IsDst(s), expected.tm_isdst > 0) << t;
      ASSERT_EQ(local.Year, expected.tm_year + 1900) << t;
      ASSERT_EQ(local.Month, expected.tm_mon + 1) << t;
      ASSERT_EQ(local.Day, expected.tm_mday) << t;
      ASSERT_EQ(local.Hour, expected.tm_hour) << t;
      ASSERT_EQ(local.Minute, expected.tm_min) << t;
      ASSERT_EQ(local.WeekDay, expected.tm_wday + 1) << t;
      ++checked;
      // Local times that the clock change repeats or skips are ambiguous;
      // every other one converts back to the same instant.
      time_t hourBefore = t - 3600, hourAfter = t + 3600;
      tm before{}, after{};
      localtime_r(&hourBefore, &before);
      localtime_r(&hourAfter, &after);
      if (before.tm_isdst == expected.tm_isdst && after.tm_isdst == expected.tm_isdst) {
        EXPECT_EQ(Date_FromDateTime(&local, true), s) << t;
        ++roundTrips;
      }
    }
    EXPECT_EQ(checked, 365 * 48);
    EXPECT_GT(roundTrips, checked - 16);
  }
}

}  // namespace
