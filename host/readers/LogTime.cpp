#include "LogTime.h"

#include <cstring>

namespace {

bool Digits(const char* P, int N, int* Out) {
  int V = 0;
  for (int i = 0; i < N; i++) {
    if (P[i] < '0' || P[i] > '9') return false;
    V = V * 10 + (P[i] - '0');
  }
  *Out = V;
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int Y, int M, int D) {
  Y -= M <= 2;
  const int Era = (Y >= 0 ? Y : Y - 399) / 400;
  const int YearOfEra = Y - Era * 400;
  const int DayOfYear = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return static_cast<std::int64_t>(Era) * 146097 + DayOfEra - 719468;
}

bool Compose(int Y, int Mo, int D, int H, int Mi, int S, std::int64_t* Out) {
  if (Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || S > 60) return false;
  *Out = DaysFromCivil(Y, Mo, D) * 86400 + H * 3600 + Mi * 60 + S;
  return true;
}

}  // namespace

bool ParseLogTime(const char* T, int N, std::int64_t* Seconds) {
  if (T == nullptr) return false;
  int Y, Mo, D, H, Mi, S;
  // 2000-10-10 20:55:36
  if (N == 19 && T[4] == '-' && T[7] == '-' && T[10] == ' ' && T[13] == ':' && T[16] == ':') {
    if (!Digits(T, 4, &Y) || !Digits(T + 5, 2, &Mo) || !Digits(T + 8, 2, &D) || !Digits(T + 11, 2, &H) ||
        !Digits(T + 14, 2, &Mi) || !Digits(T + 17, 2, &S)) {
      return false;
    }
    return Compose(Y, Mo, D, H, Mi, S, Seconds);
  }
  // 10/Oct/2000:13:55:36 -0700
  if (N == 26 && T[2] == '/' && T[6] == '/' && T[11] == ':' && T[14] == ':' && T[17] == ':' && T[20] == ' ') {
    static const char Months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    Mo = 0;
    for (int i = 0; i < 12; i++) {
      if (std::memcmp(T + 3, Months + 3 * i, 3) == 0) Mo = i + 1;
    }
    int ZH, ZM;
    if (Mo == 0 || !Digits(T, 2, &D) || !Digits(T + 7, 4, &Y) || !Digits(T + 12, 2, &H) ||
        !Digits(T + 15, 2, &Mi) || !Digits(T + 18, 2, &S) || (T[21] != '+' && T[21] != '-') ||
        !Digits(T + 22, 2, &ZH) || !Digits(T + 24, 2, &ZM)) {
      return false;
    }
    std::int64_t Local;
    if (!Compose(Y, Mo, D, H, Mi, S, &Local)) return false;
    const int Offset = (ZH * 3600 + ZM * 60) * (T[21] == '-' ? -1 : 1);
    *Seconds = Local - Offset;
    return true;
  }
  return false;
}
