// Dates and times. Wall-clock dates (file dates, library entries, feed and
// HTTP dates, resume records) are DateSeconds; the program's own timers use
// the millisecond tick counter. Local time follows the host's time zone.
#pragma once

#include <cstdint>

#include "platform/os/timezone.h"

// Seconds since 2001-01-01 00:00:00 UTC (1933 to 2069). 0 means "no date": a
// conversion whose result would be exactly 0 gives 1 instead.
using DateSeconds = int32_t;

// Calendar record. WeekDay is 1 = Sunday ... 7 = Saturday (0: unknown; it is
// ignored on input).
struct DateTime {
  int32_t Year;
  int32_t Month;   // 1-12
  int32_t Day;     // 1-31
  int32_t Hour;    // 0-23
  int32_t Minute;  // 0-59
  int32_t Second;  // 0-59
  int32_t WeekDay;
};

// ---------------------------------------------------------------------------
// Tick counter: milliseconds since an arbitrary start, wrapping at 2^32
// (about 49.7 days). Compare readings only through Time_TickDiff.

int32_t Time_TicksPerSecond();  // 1000
uint32_t Time_GetTicks();

// later - earlier in milliseconds, right across the wrap of the counter for
// spans below 24.8 days (negative when later is in fact earlier).
inline int32_t Time_TickDiff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

// ---------------------------------------------------------------------------
// DateSeconds conversions. A file time counts 100 ns since 1601-01-01 UTC.

// Current UTC time; 0 when the host cannot tell the time.
DateSeconds Date_Now();
// 0 when the file time lies outside the range of DateSeconds.
DateSeconds Date_FromFileTime(int64_t fileTime);
// The record as UTC, or as local time converted to UTC; 0 when the record
// is not a valid date or lies outside the range.
DateSeconds Date_FromDateTime(const DateTime* dt, bool local);
// Fills the record, in local time when asked; false for 0.
bool Date_ToDateTime(DateSeconds seconds, DateTime* dt, bool local);

// Whether the UTC instant falls into daylight-saving time of the zone,
// northern or southern hemisphere alike.
bool Date_IsDst(DateSeconds seconds);

// Reads the host's time zone the first time it is needed. False when it
// cannot be read: then bias 0 applies with daylight time an hour ahead
// between 02:00 on the US rule days (first Sunday of April to the last
// Sunday of October before 2007; second Sunday of March to the first
// Sunday of November from 2007).
bool Date_LoadTimeZone();

// The instant of a transition rule in a year, as a file time of local
// standard time. False for a rule without a month or with an impossible day.
bool Date_DstTransition(int32_t year, const PlatZoneRule* rule, int64_t* fileTime);

// Dates as met in feeds and metadata; 0 when the text does not parse.
// "Tue, 10 Jun 2003 04:00:00 GMT", "10 June 03 04:00 -0500".
DateSeconds Date_ParseRfc822(const char16_t* text);
// "2003-06-10T12:34:56+02:00", "20030610T123456Z", "03-06-10" ...
DateSeconds Date_ParseIso(const char16_t* text);

// Replaces the zone record (tests); nullptr makes the zone unavailable.
void Date_SetTimeZone(const PlatTimeZone* zone);
// Forgets the zone record: the next use reads the host's zone again (after
// TZ or the wall clock changed).
void Date_ReloadTimeZone();
