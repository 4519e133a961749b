/*
 * Parses a value's text as a signed decimal int, blanks around it allowed; *Out is written only on
 * success.
 */
#include "VarTable.h"

#include <climits>

int VTExp::GetIntValue(int* Out) const {
  const char* P = Value.GetChars();
  const char* End = P + Value.Length();
  while (P < End && (*P == ' ' || *P == '\t')) P++;
  while (End > P && (End[-1] == ' ' || End[-1] == '\t')) End--;
  bool Negative = false;
  if (P < End && (*P == '-' || *P == '+')) Negative = *P++ == '-';
  if (P == End) return 0;
  long long V = 0;
  for (; P < End; P++) {
    if (*P < '0' || *P > '9') return 0;
    V = V * 10 + (*P - '0');
    // Tested after each digit so V cannot overflow; 2147483648 passes, since a minus sign makes it
    // INT_MIN.
    if (V > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (Negative) V = -V;
  if (V < INT_MIN || V > INT_MAX) return 0;
  *Out = static_cast<int>(V);
  return 1;
}
