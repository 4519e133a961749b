#pragma once

#include <cstdint>

// Reads a record's time as the readers give it (ParsedRecord::Time) into seconds since
// 1970-01-01 UTC: "10/Oct/2000:13:55:36 -0700" (the zone applied) or W3C's
// "2000-10-10 20:55:36" (UTC).  Returns false for anything else.  Thread-safe, no locale.
bool ParseLogTime(const char* Text, int Length, std::int64_t* Seconds);
