/*
 * Splits a UTC time point into calendar date and time of day and prints both as one ISO 8601
 * string.
 */
#include "SpToolClock.h"

#include <cstdio>

std::string SpIsoTimeUtc(std::chrono::system_clock::time_point At) {
  using namespace std::chrono;
  // floor rounds toward the past, so even before 1970 Ms - Day is never negative.
  const auto Ms = floor<milliseconds>(At);
  const auto Day = floor<days>(Ms);
  const year_month_day Date{Day};
  const hh_mm_ss Time{Ms - Day};
  char Text[40];
  std::snprintf(Text, sizeof Text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(Date.year()),
                unsigned(Date.month()), unsigned(Date.day()), int(Time.hours().count()),
                int(Time.minutes().count()), int(Time.seconds().count()),
                int(Time.subseconds().count()));
  return Text;
}
