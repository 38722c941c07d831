// The host's time zone as one record: standard offset, daylight offset and
// the yearly rules of the two transitions. Derived from the host's zone
// data (TZ, else /etc/localtime, through the C library).
#pragma once

#include <cstdint>

// A transition rule. Year 0 makes it yearly: Day is then the occurrence
// 1-5 of WeekDay in Month (5 = the last one). With a year, Day is the day of
// the month. WeekDay counts 0 = Sunday to 6 = Saturday. The time of day is
// local standard time for both transitions. Month 0 means "no rule".
struct PlatZoneRule {
  int32_t Year;
  int32_t Month;
  int32_t WeekDay;
  int32_t Day;
  int32_t Hour;
  int32_t Minute;
  int32_t Second;
};

// Biases in minutes: UTC = local standard time + Bias; during standard time
// StandardBias is added as well, during daylight time DaylightBias (-60 for
// the usual hour ahead; 0 for a zone without daylight time).
struct PlatTimeZone {
  int32_t Bias;
  int32_t StandardBias;
  int32_t DaylightBias;
  PlatZoneRule StandardStart;  // back to standard time
  PlatZoneRule DaylightStart;  // into daylight time
};

// Reads the host's zone with the rules in force in the current year of the
// wall clock (PlatClock_WallTime). False when the host's zone or the time
// cannot be read.
bool PlatTimeZone_Read(PlatTimeZone* zone);
