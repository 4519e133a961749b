#pragma once

#include <cstdint>

// Reads a record's time as the readers give it (ParsedRecord::Time) into seconds since
// 1970-01-01 UTC. Takes the forms access logs write:
//   "10/Oct/2000:13:55:36 -0700"          Common Log Format (the zone applied)
//   "30/Jul/2018:09:03:52.726"            the same with milliseconds and no zone (taken as UTC)
//   "2000-10-10 20:55:36"                 W3C's date and time (UTC)
//   "2018-07-02T22:23:00.186641Z"         ISO 8601, with a fraction and a zone (Z, +01:00,
//                                         +0100) or none (UTC)
//   "1716723772.6014807"                  seconds since 1970, maybe with a fraction; 13, 16 or
//                                         19 digits without a fraction are milli-, micro- or
//                                         nanoseconds
//   "Sat Jun 22 12:02:53 2013"            the C library's asctime form (UTC)
// Returns false for anything else. Thread-safe, no locale.
bool ParseLogTime(const char* Text, int Length, std::int64_t* Seconds);

// Reads times as ParseLogTime does, remembering the last one of the Common form, so that the
// lines of one minute read its date, clock and zone once: a text that differs from the last one
// read only in its two digits of seconds is read from those. Gives what ParseLogTime gives for
// every text. One per thread (a parser's copy has its own).
class LogTimeCache {
 public:
  bool Parse(const char* Text, int Length, std::int64_t* Seconds);

 private:
  static constexpr int kMaxText = 32;
  static constexpr int kSecondsAt = 18;  // "10/Oct/2000:13:55:36 -0700": the "36"
  char Last[kMaxText] = {};
  int LastLength = 0;           // 0: nothing remembered
  std::int64_t LastMinute = 0;  // the last text's time less its seconds
};
