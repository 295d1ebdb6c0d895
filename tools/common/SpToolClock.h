// Time stamps for the tools' records and verbose lines: ISO 8601 in UTC, to the
// millisecond ("2026-12-19T05:30:01.123Z"), the same on every machine of a line.
#pragma once

#include <chrono>
#include <string>

std::string SpIsoTimeUtc(std::chrono::system_clock::time_point At);
inline std::string SpIsoTimeNow() {
  return SpIsoTimeUtc(std::chrono::system_clock::now());
}
