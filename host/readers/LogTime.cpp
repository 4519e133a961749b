/*
 * Turns the time text of a log line into seconds since 1970 in UTC. ParseLogTime picks a reader by
 * the text's length and a few separator bytes; the calendar readers check the punctuation, read
 * digits at fixed places and pass the fields to Compose, after which any zone offset is
 * subtracted. LogTimeCache::Parse stands in front of it for the slash-dated form and falls back to
 * it whenever the remembered text does not match.
 */
#include "LogTime.h"

#include <cstring>

namespace {

// Reads exactly N bytes with no length check, so the caller must have tested the text's length
// first. *Out is written only on success; a sign or a blank fails.
bool Digits(const char* P, int N, int* Out) {
  int V = 0;
  for (int i = 0; i < N; i++) {
    if (P[i] < '0' || P[i] > '9') return false;
    V = V * 10 + (P[i] - '0');
  }
  *Out = V;
  return true;
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int Y, int M, int D) {
  // The year is counted from March, which puts the leap day last: January and February become
  // months 10 and 11 of the year before.
  Y -= M <= 2;
  const int Era = (Y >= 0 ? Y : Y - 399) / 400;
  const int YearOfEra = Y - Era * 400;
  const int DayOfYear = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2000-10-10 the era is 5 and the day of the era 223, so 730485 + 223 - 719468 = 11240.
  return static_cast<std::int64_t>(Era) * 146097 + DayOfEra - 719468;
}

bool Compose(int Y, int Mo, int D, int H, int Mi, int S, std::int64_t* Out) {
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || S > 60) return false;
  *Out = DaysFromCivil(Y, Mo, D) * 86400 + H * 3600 + Mi * 60 + S;
  return true;
}

// The month of its English abbreviation ("Jan" to "Dec", letter case as written), else 0: the
// three bytes as one number, so that a line's time costs no call of memcmp per month.
constexpr unsigned Abbreviation(const char* M) {
  return static_cast<unsigned>(static_cast<unsigned char>(M[0])) << 16 |
         static_cast<unsigned>(static_cast<unsigned char>(M[1])) << 8 | static_cast<unsigned char>(M[2]);
}

int MonthOf(const char* P) {
  switch (Abbreviation(P)) {
    case Abbreviation("Jan"): return 1;
    case Abbreviation("Feb"): return 2;
    case Abbreviation("Mar"): return 3;
    case Abbreviation("Apr"): return 4;
    case Abbreviation("May"): return 5;
    case Abbreviation("Jun"): return 6;
    case Abbreviation("Jul"): return 7;
    case Abbreviation("Aug"): return 8;
    case Abbreviation("Sep"): return 9;
    case Abbreviation("Oct"): return 10;
    case Abbreviation("Nov"): return 11;
    case Abbreviation("Dec"): return 12;
    default: return 0;
  }
}

// A zone after a time: "Z", "+hh:mm", "+hhmm" or "+hh", as seconds east of UTC. Nothing is UTC.
bool ParseZone(const char* P, int N, int* Offset) {
  *Offset = 0;
  // The empty zone is tested first because P may then stand at the end of the text.
  if (N == 0 || (N == 1 && (*P == 'Z' || *P == 'z'))) return true;
  if (*P != '+' && *P != '-') return false;
  int ZH = 0, ZM = 0;
  if (N == 3) {
    if (!Digits(P + 1, 2, &ZH)) return false;
  } else if (N == 5) {
    if (!Digits(P + 1, 2, &ZH) || !Digits(P + 3, 2, &ZM)) return false;
  } else if (N == 6 && P[3] == ':') {
    if (!Digits(P + 1, 2, &ZH) || !Digits(P + 4, 2, &ZM)) return false;
  } else {
    return false;
  }
  *Offset = (ZH * 3600 + ZM * 60) * (*P == '-' ? -1 : 1);
  return true;
}

// Skips a fraction of a second (".ddd" or ",ddd") at P.
const char* SkipFraction(const char* P, const char* End) {
  if (P < End && (*P == '.' || *P == ',')) {
    ++P;
    while (P < End && IsDigit(*P)) ++P;
  }
  return P;
}

bool ParseIso(const char* T, int N, std::int64_t* Seconds) {
  int Y, Mo, D, H, Mi, S;
  if (N < 19 || T[4] != '-' || T[7] != '-' || T[10] != 'T' || T[13] != ':' || T[16] != ':') return false;
  if (!Digits(T, 4, &Y) || !Digits(T + 5, 2, &Mo) || !Digits(T + 8, 2, &D) || !Digits(T + 11, 2, &H) ||
      !Digits(T + 14, 2, &Mi) || !Digits(T + 17, 2, &S)) {
    return false;
  }
  const char* End = T + N;
  const char* P = SkipFraction(T + 19, End);
  int Offset;
  if (!ParseZone(P, static_cast<int>(End - P), &Offset)) return false;
  std::int64_t Local;
  if (!Compose(Y, Mo, D, H, Mi, S, &Local)) return false;
  *Seconds = Local - Offset;
  return true;
}

bool ParseEpoch(const char* T, int N, std::int64_t* Seconds) {
  int I = 0;
  std::uint64_t V = 0;  // 19 digits fit
  while (I < N && IsDigit(T[I])) {
    if (I >= 19) return false;
    V = V * 10 + static_cast<std::uint64_t>(T[I] - '0');
    ++I;
  }
  if (I == 0) return false;
  const int Whole = I;
  if (I < N) {
    if (T[I] != '.') return false;
    for (++I; I < N; ++I)
      if (!IsDigit(T[I])) return false;
    // A number with a fraction is taken as seconds only, so a longer whole part is refused instead
    // of scaled. The fraction is checked, then dropped without rounding.
    if (Whole > 11) return false;
  } else if (Whole >= 18) {
    // The count of digits picks the unit: 1716723772601 has 13 digits, is taken as milliseconds
    // and gives 1716723772.
    V /= 1000000000;
  } else if (Whole >= 15) {
    V /= 1000000;
  } else if (Whole >= 12) {
    V /= 1000;
  }
  *Seconds = static_cast<std::int64_t>(V);
  return true;
}

// "Sat Jun 22 12:02:53 2013", the day maybe padded with a blank.
bool ParseAsctime(const char* T, int N, std::int64_t* Seconds) {
  if (N != 24 || T[3] != ' ' || T[7] != ' ' || T[10] != ' ' || T[13] != ':' || T[16] != ':' || T[19] != ' ')
    return false;
  const int Mo = MonthOf(T + 4);
  int D, H, Mi, S, Y;
  // A blank-padded day such as " 2" becomes "02", since Digits refuses blanks.
  const char Day[2] = {T[8] == ' ' ? '0' : T[8], T[9]};
  if (Mo == 0 || !Digits(Day, 2, &D) || !Digits(T + 11, 2, &H) || !Digits(T + 14, 2, &Mi) || !Digits(T + 17, 2, &S) ||
      !Digits(T + 20, 4, &Y)) {
    return false;
  }
  return Compose(Y, Mo, D, H, Mi, S, Seconds);
}

// "10/Oct/2000:13:55:36 -0700", or with a fraction and no zone.
bool ParseCommonTime(const char* T, int N, std::int64_t* Seconds) {
  if (N < 20 || T[2] != '/' || T[6] != '/' || T[11] != ':' || T[14] != ':' || T[17] != ':') return false;
  const int Mo = MonthOf(T + 3);
  int D, Y, H, Mi, S;
  if (Mo == 0 || !Digits(T, 2, &D) || !Digits(T + 7, 4, &Y) || !Digits(T + 12, 2, &H) || !Digits(T + 15, 2, &Mi) ||
      !Digits(T + 18, 2, &S)) {
    return false;
  }
  const char* End = T + N;
  const char* P = SkipFraction(T + 20, End);
  int Offset = 0;
  if (P < End) {
    // ParseZone alone would also take an empty zone, "Z" or "+hh:mm"; the length test leaves only
    // "+hhmm".
    if (*P != ' ' || !ParseZone(P + 1, static_cast<int>(End - P - 1), &Offset) || End - P - 1 != 5) return false;
  }
  std::int64_t Local;
  // For "10/Oct/2000:13:55:36 -0700" Local is 971186136 and Offset -25200, which gives 971211336.
  if (!Compose(Y, Mo, D, H, Mi, S, &Local)) return false;
  *Seconds = Local - Offset;
  return true;
}

}  // namespace

bool ParseLogTime(const char* T, int N, std::int64_t* Seconds) {
  if (T == nullptr || N <= 0) return false;
  int Y, Mo, D, H, Mi, S;
  // 2000-10-10 20:55:36
  if (N == 19 && T[4] == '-' && T[7] == '-' && T[10] == ' ' && T[13] == ':' && T[16] == ':') {
    if (!Digits(T, 4, &Y) || !Digits(T + 5, 2, &Mo) || !Digits(T + 8, 2, &D) || !Digits(T + 11, 2, &H) ||
        !Digits(T + 14, 2, &Mi) || !Digits(T + 17, 2, &S)) {
      return false;
    }
    return Compose(Y, Mo, D, H, Mi, S, Seconds);
  }
  if (N >= 20 && T[2] == '/') return ParseCommonTime(T, N, Seconds);
  if (N >= 19 && T[10] == 'T') return ParseIso(T, N, Seconds);
  if (IsDigit(T[0])) return ParseEpoch(T, N, Seconds);
  // ParseAsctime checks the length itself before it looks at a byte, so a short text may reach it.
  return ParseAsctime(T, N, Seconds);
}

namespace {

// The first 18 bytes of A and B are the same: three loads each, no call.
bool SameBytes18(const char* A, const char* B) {
  std::uint64_t A0, A1, B0, B1;
  std::uint16_t A2, B2;
  // Copied with memcpy because a text in a line may start at an unaligned address.
  std::memcpy(&A0, A, 8);
  std::memcpy(&B0, B, 8);
  std::memcpy(&A1, A + 8, 8);
  std::memcpy(&B1, B + 8, 8);
  std::memcpy(&A2, A + 16, 2);
  std::memcpy(&B2, B + 16, 2);
  return ((A0 ^ B0) | (A1 ^ B1) | static_cast<std::uint64_t>(A2 ^ B2)) == 0;
}

}  // namespace

bool LogTimeCache::Parse(const char* T, int N, std::int64_t* Seconds) {
  // The length and slash tests are the ones that send a text to ParseCommonTime, so position 18
  // holds the seconds. The upper limit keeps the copy below within Last.
  if (T == nullptr || N < 20 || N > kMaxText || T[2] != '/' || !IsDigit(T[kSecondsAt]) || !IsDigit(T[kSecondsAt + 1])) {
    return ParseLogTime(T, N, Seconds);
  }
  const int S = (T[kSecondsAt] - '0') * 10 + (T[kSecondsAt + 1] - '0');
  // LastLength starts at 0 and N is at least 20 here, so an empty cache never matches. Seconds
  // above 60 go on to the full parse, which refuses them.
  if (N == LastLength && S <= 60 && SameBytes18(T, Last)) {
    bool Same = true;
    for (int i = kSecondsAt + 2; i < N; i++) Same = Same && T[i] == Last[i];
    if (Same) {
      *Seconds = LastMinute + S;
      return true;
    }
  }
  // A text that fails leaves the cache as it was, so Last holds only text that was read in full.
  if (!ParseLogTime(T, N, Seconds)) return false;
  std::memcpy(Last, T, static_cast<std::size_t>(N));
  LastLength = N;
  // After 13:55:36 -0700 this is 971211336 - 36 = 971211300; a following 13:55:41 then gives
  // 971211341 without a parse.
  LastMinute = *Seconds - S;
  return true;
}
