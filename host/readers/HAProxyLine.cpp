#include "HAProxyLine.h"

#include <cstring>

#include "AsciiText.h"
#include "FieldText.h"
#include "Layout.h"

using FieldText::Find;

namespace {

LineKind Malformed(const char** Reason, const char* Text) {
  if (Reason) *Reason = Text;
  return LineKind::Malformed;
}

// "TQ/TW/TC/TR/TT": five numbers (-1 for none, '+' before a total logged as such).
bool IsTimers(const char* P, const char* E) {
  int Parts = 0;
  while (P < E) {
    if (*P == '+' || *P == '-') ++P;
    const char* D = P;
    while (P < E && AsciiText::IsDigit(*P)) ++P;
    if (P == D) return false;
    ++Parts;
    if (P == E) break;
    if (*P != '/') return false;
    ++P;
  }
  return Parts == 5;
}

// Just past "haproxy[PID]: ", or null. The syslog prefix before it holds no "]: " of its own,
// so that is looked for first.
const char* Process(const char* Line, const char* End) {
  for (const char* P = Line;;) {
    const char* Close = FieldText::FindText(P, End, "]: ", 3);
    if (Close == nullptr) return nullptr;
    const char* Open = Close;
    while (Open > Line && AsciiText::IsDigit(Open[-1])) --Open;
    if (Open - Line >= 8 && Open < Close && std::memcmp(Open - 8, "haproxy[", 8) == 0) return Close + 3;
    P = Close + 1;
  }
}

}  // namespace

bool LooksLikeHAProxyLine(const char* Line, size_t Length) { return Process(Line, Line + Length) != nullptr; }

LineKind ParseHAProxyLine(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out, const char** Reason,
                          RecordDetails* Details) {
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* End = Line + Length;
  const char* P = Process(Line, End);
  if (P == nullptr) return Malformed(Reason, "no haproxy[PID]: in front");
  RoleSpans S;
  const char* Client = P;
  const char* ClientEnd = Find(P, End, ' ');
  if (ClientEnd == nullptr || End - ClientEnd < 2 || ClientEnd[1] != '[') return LineKind::NotRequest;
  S.Set(FieldRole::ClientPort, Client, ClientEnd);
  const char* DateEnd = Find(ClientEnd + 2, End, ']');
  if (DateEnd == nullptr) return LineKind::NotRequest;
  S.Set(FieldRole::Time, ClientEnd + 2, DateEnd);
  // The fields up to the timers.
  P = DateEnd + 1;
  const char* Timers = nullptr;
  while (P < End && *P == ' ') {
    const char* F = P + 1;
    const char* FEnd = Find(F, End, ' ');
    if (FEnd == nullptr) FEnd = End;
    P = FEnd;
    if (IsTimers(F, FEnd)) {
      Timers = FEnd;
      break;
    }
    if (F < End && (*F == '"' || *F == '{')) break;
  }
  if (Timers == nullptr) return LineKind::NotRequest;
  P = Timers;
  if (End - P < 2 || *P != ' ') return Malformed(Reason, "bad status");
  const char* Status = P + 1;
  const char* StatusEnd = Find(Status, End, ' ');
  // After an HTTP log's timers comes the status; a TCP log entry has its queue counts there.
  int Code;
  if (!FieldText::ParseStatus(Status, StatusEnd != nullptr ? StatusEnd : End, &Code)) return LineKind::NotRequest;
  if (StatusEnd == nullptr) return Malformed(Reason, "no size");
  S.Set(FieldRole::Status, Status, StatusEnd);
  const char* Size = StatusEnd + 1;
  if (Size < End && *Size == '+') ++Size;
  const char* SizeEnd = Find(Size, End, ' ');
  if (SizeEnd == nullptr) SizeEnd = End;
  S.Set(FieldRole::Size, Size, SizeEnd);
  // Captured headers in braces may hold quotes: the request is the first quoted field after them.
  P = SizeEnd;
  const char* Quote = nullptr;
  while (P < End) {
    while (P < End && *P == ' ') ++P;
    if (P == End) break;
    if (*P == '"') {
      Quote = P;
      break;
    }
    const char* Next = *P == '{' ? Find(P, End, '}') : Find(P, End, ' ');
    P = Next ? Next + 1 : End;
  }
  if (Quote == nullptr) return Malformed(Reason, "no request");
  const char* RequestEnd = FieldText::FindClosingQuote(Quote + 1, End);
  if (RequestEnd == nullptr) return Malformed(Reason, "unterminated request");
  S.Set(FieldRole::Request, Quote + 1, RequestEnd);
  // HAProxy logs "<BADREQ>" for a request it could not read; it is the request's text.
  return RecordFromSpans(S, StripQuery, Out, Reason, Details);
}
