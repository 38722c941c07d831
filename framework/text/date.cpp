/*
 * Converts between DateSeconds, calendar records, file times and date text, in UTC or local time.
 * Calendar arithmetic runs over days since 1970: records and parsed text are validated in
 * RecordToSeconds, moved to the 2001 epoch and narrowed in ToDateSeconds. The zone record is
 * shared state behind a mutex, loaded at first use; conversions work on a copy from CurrentZone,
 * so replacing the zone does not disturb one already running. Whether daylight time holds is
 * worked out for the instant in question, not stored.
 */
#include "framework/text/date.h"

#include <mutex>

#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"
#include "platform/os/clock.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixTo2001 = 978307200;              // seconds from 1970 to 2001
// 11644473600 seconds from 1601 to 1970, plus kUnixTo2001.
constexpr int64_t kFileTimeSecondsTo2001 = 12622780800;  // seconds from 1601 to 2001

// Division rounding down, where C++ rounds toward zero. FloorDiv(-1, 86400) is -1, so the last
// second of 1969 belongs to day -1 and not to day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
int DaysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before. 2001-01-01 becomes y = 2000, era 5, yoe 0, doy 306, and so 5 * 146097 +
  // 306 - 719468 = 11323 days.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 0, 31, 61 and so
  // on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same March-based years and 400-year eras of 146097
// days.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// 0 = Sunday.
int WeekDayOfDays(int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }

int64_t YearOfSeconds(int64_t unixSeconds) {
  int64_t y;
  int m, d;
  CivilFromDays(FloorDiv(unixSeconds, kSecondsPerDay), &y, &m, &d);
  return y;
}

// Seconds since 1970 of a calendar record; false when it is not a date.
// The years are those a file time can hold.
bool RecordToSeconds(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi, int64_t s, int64_t* out) {
  // The month is tested before DaysInMonth is called, which keeps its table index in range. Second
  // 60 is refused.
  if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, static_cast<int>(m)) || h < 0 ||
      h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  *out = DaysFromCivil(y, static_cast<int>(m), static_cast<int>(d)) * kSecondsPerDay + h * 3600 + mi * 60 + s;
  return true;
}

// Seconds since 2001 as DateSeconds: 0 outside the range, 1 for exactly 0.
DateSeconds ToDateSeconds(int64_t seconds2001) {
  // The range is tested on the 64-bit value, before the narrowing cast could change it.
  if (seconds2001 < INT32_MIN || seconds2001 > INT32_MAX) return 0;
  return seconds2001 == 0 ? 1 : static_cast<DateSeconds>(seconds2001);
}

// ---------------------------------------------------------------------------
// The zone record, read once and shared by every thread.

// The record used when the host's zone cannot be read: no offset, and the
// US daylight-time rules of the year.
PlatTimeZone FallbackZone(int64_t year) {
  PlatTimeZone z{};
  // Biases are minutes to add to local time to reach UTC, so -60 puts daylight time an hour ahead.
  z.DaylightBias = -60;
  if (year < 2007) {
    // Day counts the weekday's occurrences in the month here, with 5 for the last one.
    z.DaylightStart = PlatZoneRule{0, 4, 0, 1, 2, 0, 0};
    z.StandardStart = PlatZoneRule{0, 10, 0, 5, 2, 0, 0};
  } else {
    z.DaylightStart = PlatZoneRule{0, 3, 0, 2, 2, 0, 0};
    z.StandardStart = PlatZoneRule{0, 11, 0, 1, 2, 0, 0};
  }
  return z;
}

// kUnavailable is kept apart from kNotLoaded so that a failed read is not repeated on each use;
// Date_ReloadTimeZone allows another try.
enum class ZoneState { kNotLoaded, kLoaded, kUnavailable };

// Guards g_zoneState and g_zone, which must change together.
std::mutex g_zoneMutex;
ZoneState g_zoneState = ZoneState::kNotLoaded;
PlatTimeZone g_zone{};

struct Zone {
  PlatTimeZone record;
  bool available;
};

Zone CurrentZone() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  if (g_zoneState == ZoneState::kNotLoaded) {
    g_zoneState = PlatTimeZone_Read(&g_zone) ? ZoneState::kLoaded : ZoneState::kUnavailable;
    // The year does not matter here: what counts is the zero bias, as IsDstAt picks the rules for
    // the year it looks at.
    if (g_zoneState == ZoneState::kUnavailable) g_zone = FallbackZone(0);
  }
  return Zone{g_zone, g_zoneState == ZoneState::kLoaded};
}

// Seconds since 1970 (local standard time) of a rule's transition.
bool TransitionSeconds(int64_t year, const PlatZoneRule& rule, int64_t* out) {
  if (rule.Month < 1 || rule.Month > 12) return false;
  int day;
  // A rule with a year gives a plain day of the month; otherwise Day and WeekDay pick the n-th
  // weekday. The year argument is used in both cases.
  if (rule.Year != 0) {
    day = rule.Day;
  } else {
    if (rule.Day < 1 || rule.Day > 5 || rule.WeekDay < 0 || rule.WeekDay > 6) return false;
    int firstWeekDay = WeekDayOfDays(DaysFromCivil(year, rule.Month, 1));
    // For the second Sunday of March 2007, the 1st is a Thursday (4): 1 + (0 - 4 + 7) % 7 + 7 =
    // 11.
    day = 1 + (rule.WeekDay - firstWeekDay + 7) % 7 + (rule.Day - 1) * 7;
    // The last Sunday of October 2003 first comes out as 33, then as 26.
    if (day > DaysInMonth(year, rule.Month)) day -= 7;  // "the last" in a four-week month
  }
  return RecordToSeconds(year, rule.Month, day, rule.Hour, rule.Minute, rule.Second, out);
}

// Daylight time at the UTC instant (seconds since 1970) in the zone.
bool IsDstAt(const Zone& zone, int64_t utc) {
  // The transitions are in local standard time, so the instant is brought there first. The year is
  // taken after that shift, since around New Year it can differ from the UTC year.
  const int64_t localStandard = utc - int64_t{zone.record.Bias} * 60;
  const int64_t year = YearOfSeconds(localStandard);
  const PlatTimeZone z = zone.available ? zone.record : FallbackZone(year);
  if (z.DaylightBias == 0 || z.DaylightStart.Month == 0) return false;
  int64_t daylightStart, standardStart;
  if (!TransitionSeconds(year, z.DaylightStart, &daylightStart) ||
      !TransitionSeconds(year, z.StandardStart, &standardStart))
    return false;
  // The start belongs to daylight time, the end does not.
  if (daylightStart <= standardStart) return daylightStart <= localStandard && localStandard < standardStart;
  // Southern hemisphere: daylight time spans the turn of the year.
  return localStandard >= daylightStart || localStandard < standardStart;
}

// UTC - local time in seconds, in daylight or in standard time.
int64_t OffsetSeconds(const PlatTimeZone& z, bool daylight) {
  // With Bias 300 and DaylightBias -60, daylight time gives 240 * 60 = 14400.
  return (int64_t{z.Bias} + (daylight ? z.DaylightBias : z.StandardBias)) * 60;
}

// Time of a text such as "12:34:56" or "123456" at the cursor, read
// through Text_Scan on the digits and colons alone so that a zone letter
// right after the seconds does not break the match.
bool ReadIsoTime(const char16_t** cursor, int32_t* h, int32_t* m, int32_t* s) {
  char16_t run[32];
  size_t n = 0;
  for (const char16_t* p = *cursor; n + 1 < 32 && (Wcs_IsDigit(*p) || *p == u':'); ++p) run[n++] = *p;
  run[n] = 0;
  const char16_t* c = run;
  // Digits without colons are split by the widths of the second format: "123456" gives 12, 34 and
  // 56.
  if (!Text_Scan(&c, u"%d:%d:%d", h, m, s) && !Text_Scan(&c, u"%2d%2d%2d", h, m, s)) return false;
  *cursor += c - run;
  return true;
}

}  // namespace

int32_t Time_TicksPerSecond() { return 1000; }

uint32_t Time_GetTicks() { return PlatClock_Ticks(); }

DateSeconds Date_Now() {
  int64_t fileTime;
  if (!PlatClock_WallTime(&fileTime)) return 0;
  return Date_FromFileTime(fileTime);
}

DateSeconds Date_FromFileTime(int64_t fileTime) {
  // Rounds down to whole seconds. The file time of 2001-01-01 itself gives 0 here, which
  // ToDateSeconds turns into 1.
  return ToDateSeconds(FloorDiv(fileTime, 10000000) - kFileTimeSecondsTo2001);
}

DateSeconds Date_FromDateTime(const DateTime* dt, bool local) {
  int64_t seconds;
  if (!dt || !RecordToSeconds(dt->Year, dt->Month, dt->Day, dt->Hour, dt->Minute, dt->Second, &seconds)) return 0;
  if (local) {
    // Read as standard time first; that instant decides which offset holds.
    Zone zone = CurrentZone();
    // With Bias 300 and US rules, 12:00 in July is tested as 17:00 UTC, found to be daylight time
    // and so stored as 16:00 UTC.
    bool daylight = IsDstAt(zone, seconds + int64_t{zone.record.Bias} * 60);
    seconds += OffsetSeconds(zone.record, daylight);
  }
  return ToDateSeconds(seconds - kUnixTo2001);
}

bool Date_ToDateTime(DateSeconds seconds, DateTime* dt, bool local) {
  if (seconds == 0 || !dt) return false;
  // Widened first, because the sum exceeds 32 bits for later dates.
  int64_t t = int64_t{seconds} + kUnixTo2001;
  if (local) {
    Zone zone = CurrentZone();
    t -= OffsetSeconds(zone.record, IsDstAt(zone, t));
  }
  const int64_t days = FloorDiv(t, kSecondsPerDay);
  // 0 to 86399 even before 1970, because days was rounded down.
  const int64_t inDay = t - days * kSecondsPerDay;
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  dt->Year = static_cast<int32_t>(y);
  dt->Month = m;
  dt->Day = d;
  dt->Hour = static_cast<int32_t>(inDay / 3600);
  dt->Minute = static_cast<int32_t>(inDay / 60 % 60);
  dt->Second = static_cast<int32_t>(inDay % 60);
  dt->WeekDay = WeekDayOfDays(days) + 1;
  return true;
}

bool Date_IsDst(DateSeconds seconds) {
  if (seconds == 0) return false;
  return IsDstAt(CurrentZone(), int64_t{seconds} + kUnixTo2001);
}

bool Date_LoadTimeZone() { return CurrentZone().available; }

bool Date_DstTransition(int32_t year, const PlatZoneRule* rule, int64_t* fileTime) {
  int64_t seconds;
  // The zone record is not consulted; with a null fileTime the call just tells whether the rule
  // gives a date in that year.
  if (!rule || !TransitionSeconds(year, *rule, &seconds)) return false;
  if (fileTime) *fileTime = PLAT_FILETIME_UNIX_EPOCH + seconds * PLAT_FILETIME_PER_SECOND;
  return true;
}

DateSeconds Date_ParseRfc822(const char16_t* text) {
  if (!text) return 0;
  const char16_t* c = text;
  // Without a comma the cursor stays at the start, so a text without a weekday parses too.
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u',') {
      c = p + 1;  // the weekday before it is not checked
      break;
    }
  }
  int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!Text_Scan(&c, u"%d ", &day)) return 0;
  static const char16_t* const kShort[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  static const char16_t* const kLong[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                            u"July",    u"August",   u"September", u"October", u"November", u"December"};
  // The !month test ends the search at the first match and skips the long names once a short one
  // has matched.
  for (int i = 0; i < 12 && !month; ++i)
    if (Text_ScanAlias(&c, kShort[i])) month = i + 1;
  for (int i = 0; i < 12 && !month; ++i)
    if (Text_ScanAlias(&c, kLong[i])) month = i + 1;
  if (!month) return 0;
  if (!Text_Scan(&c, u"%d %d:%d:%d", &year, &hour, &minute, &second)) {
    // Cleared again so that nothing from the failed scan counts when the text has no seconds.
    second = 0;
    if (!Text_Scan(&c, u"%d %d:%d", &year, &hour, &minute)) return 0;
  }
  if (year < 100) year += 2000;

  // Zone as hhmm, positive west of UTC.
  int32_t zone = 0, number = 0;
  // Values are hhmm written as decimal numbers: 500 is five hours.
  static const struct {
    const char16_t* name;
    int32_t zone;
  } kZones[] = {{u"EDT", 400}, {u"EST", 500}, {u"CST", 600}, {u"CDT", 500},
                {u"MST", 700}, {u"MDT", 600}, {u"PST", 800}, {u"PDT", 700}};
  // The sign turns round, as zone is what must be added to reach UTC. Text that matches no case,
  // such as "GMT", leaves it at 0.
  if (Text_Scan(&c, u"+%d", &number)) {
    zone = -number;
  } else if (Text_Scan(&c, u"-%d", &number)) {
    zone = number;
  } else {
    for (const auto& z : kZones)
      if (Text_ScanAlias(&c, z.name)) {
        zone = z.zone;
        break;
      }
  }
  int64_t seconds;
  if (!RecordToSeconds(year, month, day, hour, minute, second, &seconds)) return 0;
  // Division and remainder keep the sign, so "+0530" gives -530, then -5 hours and -30 minutes.
  return ToDateSeconds(seconds - kUnixTo2001 + int64_t{zone / 100} * 3600 + int64_t{zone % 100} * 60);
}

DateSeconds Date_ParseIso(const char16_t* text) {
  if (!text) return 0;
  while (Wcs_IsSpace(*text)) ++text;
  char16_t date[32], time[32];
  // A private copy is needed because the split below writes a terminator into it.
  Wcs_Copy(date, 32, text);  // at most 31 characters count
  time[0] = 0;
  size_t length = Wcs_Len(date);
  char16_t* split = nullptr;
  for (char16_t* p = date; *p; ++p)
    if (*p == u'T') split = p;
  if (!split)
    for (char16_t* p = date; *p; ++p)
      if (*p == u' ') split = p;
  if (split) {
    Wcs_Copy(time, 32, split + 1);
    *split = 0;
  } else if (length > 12 && date[length - 1] == u'Z') {
    // "20030610123456Z" has length 15: the time starts at index 8 and the date keeps "20030610".
    Wcs_Copy(time, 32, date + length - 7);  // hhmmss and the 'Z'
    date[length - 7] = 0;
  }

  int32_t year, month, day;
  const char16_t* c = date;
  // Forms with separators come first, then the four-digit year before the two-digit one: "030610"
  // runs out of digits under "%4d%2d%2d" and is read as 03, 06, 10.
  if (!Text_Scan(&c, u"%d-%d-%d", &year, &month, &day) && !Text_Scan(&c, u"%d:%d:%d", &year, &month, &day) &&
      !Text_Scan(&c, u"%4d%2d%2d", &year, &month, &day) && !Text_Scan(&c, u"%2d%2d%2d", &year, &month, &day))
    return 0;
  // 49 becomes 2049 and 50 becomes 1950.
  if (year < 50) year += 2000;
  else if (year < 100) year += 1900;

  int32_t hour = 0, minute = 0, second = 0;
  int64_t zone = 0;  // seconds to add to reach UTC
  const char16_t* t = time;
  if (ReadIsoTime(&t, &hour, &minute, &second)) {
    if (*t == u'.' && Wcs_IsDigit(t[1]))  // fraction of a second, ignored
      for (++t; Wcs_IsDigit(*t);) ++t;
    if (*t == u'+' || *t == u'-') {
      // t stays on the sign, which is still needed once the offset has been read through z.
      const char16_t* z = t + 1;
      int32_t zh = 0, zm = 0;
      // zm is cleared before the hours-only form, so no minutes from a failed attempt remain.
      // "+02:00" gives -7200.
      if (Text_Scan(&z, u"%d:%d", &zh, &zm) || Text_Scan(&z, u"%2d%2d", &zh, &zm) || (zm = 0, Text_Scan(&z, u"%2d", &zh)))
        zone = (int64_t{zh} * 3600 + int64_t{zm} * 60) * (*t == u'+' ? -1 : 1);
    }
  } else {
    // No readable time means midnight, whatever the failed scans stored.
    hour = minute = second = 0;
  }
  int64_t seconds;
  if (!RecordToSeconds(year, month, day, hour, minute, second, &seconds)) return 0;
  return ToDateSeconds(seconds - kUnixTo2001 + zone);
}

void Date_SetTimeZone(const PlatTimeZone* zone) {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  g_zone = zone ? *zone : FallbackZone(0);
  // Either state stops CurrentZone from reading the host's zone until Date_ReloadTimeZone is
  // called.
  g_zoneState = zone ? ZoneState::kLoaded : ZoneState::kUnavailable;
}

void Date_ReloadTimeZone() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  g_zone = PlatTimeZone{};
  g_zoneState = ZoneState::kNotLoaded;
}
