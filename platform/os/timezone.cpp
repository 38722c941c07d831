#include "platform/os/timezone.h"

#include <time.h>

#include "platform/os/clock.h"

namespace {

struct ZoneState {
  long offset;  // seconds east of UTC
  bool daylight;
};

bool StateAt(time_t t, ZoneState* state) {
  tm local{};
  if (!localtime_r(&t, &local)) return false;
  state->offset = local.tm_gmtoff;
  state->daylight = local.tm_isdst > 0;
  return true;
}

bool SameState(const ZoneState& a, const ZoneState& b) { return a.offset == b.offset && a.daylight == b.daylight; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Rule for a transition at the UTC instant t, expressed in local standard
// time (standardOffset seconds east of UTC) as "n-th weekday of the month".
PlatZoneRule RuleAt(time_t t, long standardOffset) {
  time_t localStandard = t + standardOffset;
  tm f{};
  gmtime_r(&localStandard, &f);
  PlatZoneRule rule{};
  rule.Month = f.tm_mon + 1;
  rule.WeekDay = f.tm_wday;
  rule.Day = f.tm_mday + 7 > DaysInMonth(f.tm_year + 1900, rule.Month) ? 5 : (f.tm_mday - 1) / 7 + 1;
  rule.Hour = f.tm_hour;
  rule.Minute = f.tm_min;
  rule.Second = f.tm_sec;
  return rule;
}

}  // namespace

bool PlatTimeZone_Read(PlatTimeZone* zone) {
  *zone = PlatTimeZone{};
  int64_t now = 0;
  if (!PlatClock_WallTime(&now)) return false;
  time_t nowUnix = static_cast<time_t>((now - PLAT_FILETIME_UNIX_EPOCH) / PLAT_FILETIME_PER_SECOND);
  tm utc{};
  if (!gmtime_r(&nowUnix, &utc)) return false;
  tzset();

  tm yearStart{};
  yearStart.tm_year = utc.tm_year;
  yearStart.tm_mday = 1;
  const time_t begin = timegm(&yearStart);
  yearStart.tm_year += 1;
  const time_t end = timegm(&yearStart);

  // Walk the year a day at a time; each change of offset or daylight flag
  // is narrowed to the second by bisection. Transitions are hours apart at
  // the least, so a day's step cannot hide a pair of them in practice.
  constexpr time_t kStep = 86400;
  ZoneState first{}, prev{};
  if (!StateAt(begin, &first)) return false;
  prev = first;
  bool haveStandard = !first.daylight, haveDaylight = first.daylight;
  long standardOffset = first.daylight ? 0 : first.offset;
  long daylightOffset = first.daylight ? first.offset : 0;
  bool haveIntoDaylight = false, haveIntoStandard = false;
  time_t intoDaylight = 0, intoStandard = 0;

  for (time_t t = begin + kStep; t <= end; t += kStep) {
    ZoneState cur{};
    if (!StateAt(t, &cur)) return false;
    if (SameState(cur, prev)) continue;
    time_t lo = t - kStep, hi = t;  // state(lo) == prev, state(hi) != prev
    while (hi - lo > 1) {
      time_t mid = lo + (hi - lo) / 2;
      ZoneState s{};
      if (!StateAt(mid, &s)) return false;
      (SameState(s, prev) ? lo : hi) = mid;
    }
    ZoneState after{};
    if (!StateAt(hi, &after)) return false;
    if (after.daylight != prev.daylight) {
      if (after.daylight && !haveIntoDaylight) {
        haveIntoDaylight = true;
        intoDaylight = hi;
      } else if (!after.daylight && !haveIntoStandard) {
        haveIntoStandard = true;
        intoStandard = hi;
      }
    }
    if (after.daylight && !haveDaylight) {
      haveDaylight = true;
      daylightOffset = after.offset;
    } else if (!after.daylight && !haveStandard) {
      haveStandard = true;
      standardOffset = after.offset;
    }
    prev = cur;
  }

  if (!haveStandard) {
    // Daylight time all year (no standard period to measure): the offset
    // in force is all there is.
    standardOffset = first.offset;
    haveDaylight = false;
  }
  zone->Bias = static_cast<int32_t>(-standardOffset / 60);
  if (haveDaylight && haveIntoDaylight && haveIntoStandard && daylightOffset != standardOffset) {
    zone->DaylightBias = static_cast<int32_t>(-(daylightOffset - standardOffset) / 60);
    zone->DaylightStart = RuleAt(intoDaylight, standardOffset);
    zone->StandardStart = RuleAt(intoStandard, standardOffset);
  }
  return true;
}
