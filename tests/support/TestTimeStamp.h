// The time stamps the tools write in their records and logs.
#pragma once

#include <string>

// "2026-12-19T05:33:29.636Z": ISO 8601 in UTC to the millisecond.
bool IsIsoTimeStamp(const std::string& Text);
