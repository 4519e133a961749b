#include "CommonLine.h"

#include <climits>
#include <cstring>

#include "AsciiText.h"
#include "FieldText.h"
#include "LogTime.h"

using AsciiText::IsDigit;
using FieldText::Find;
using FieldText::FindClosingQuote;
using FieldText::FindTarget;
using FieldText::Given;
using FieldText::Span;
using FieldText::WithoutPort;

namespace {

LineKind Malformed(const char** Reason, const char* Text) {
  if (Reason) *Reason = Text;
  return LineKind::Malformed;
}

int CountPrefixFields(const char* Line, const char* Open) {
  int Fields = 0;
  for (const char* P = Line; P < Open; ++P) Fields += *P == ' ';
  if (Open > Line && Open[-1] != ' ') ++Fields;
  return Fields;
}

// P is just past the size field.
bool HasQuotedPair(const char* P, const char* End) {
  for (int I = 0; I < 2; ++I) {
    if (End - P < 2 || P[0] != ' ' || P[1] != '"') return false;
    const char* Close = FindClosingQuote(P + 2, End);
    if (!Close) return false;
    P = Close + 1;
  }
  return true;
}

// Client and virtual host from the blank-separated fields before the '[' of the time: the
// client is the third from the end (client, ident, user), the virtual host the one before it.
void ReadPrefix(const char* Line, const char* Open, bool VirtualHostFirst, RecordDetails* D) {
  const char* Starts[5];
  const char* Ends[5];
  int Kept = 0;  // the last fields, up to 5, in a ring
  int Seen = 0;
  for (const char* P = Line; P < Open;) {
    while (P < Open && *P == ' ') ++P;
    if (P == Open) break;
    const char* S = P;
    while (P < Open && *P != ' ') ++P;
    Starts[Seen % 5] = S;
    Ends[Seen % 5] = P;
    ++Seen;
  }
  Kept = Seen < 5 ? Seen : 5;
  const auto Field = [&](int FromEnd) { return (Seen - FromEnd) % 5; };
  if (Kept >= 3) {
    const int C = Field(3);
    D->Client = Given(Starts[C], Ends[C]);
  } else if (Kept >= 1) {
    D->Client = Given(Starts[Field(Kept)], Ends[Field(Kept)]);
  }
  if (VirtualHostFirst && Kept >= 4) {
    const int V = Field(4);
    D->VirtualHost = WithoutPort(Starts[V], Ends[V]);
  }
}

// P is just past the size field: the referrer and the user agent are the quoted pair after it.
void ReadQuotedPair(const char* P, const char* End, RecordDetails* D) {
  TextSpan* Fields[2] = {&D->Referrer, &D->UserAgent};
  for (TextSpan* F : Fields) {
    if (End - P < 2 || P[0] != ' ' || P[1] != '"') return;
    const char* Close = FindClosingQuote(P + 2, End);
    if (!Close) return;
    *F = Given(P + 2, Close);
    P = Close + 1;
  }
}

}  // namespace

LineKind ParseCommonLine(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out,
                         const char** Reason, CommonShape* Shape, RecordDetails* Details, bool VirtualHostFirst) {
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* End = Line + Length;

  // A '[' before the time (an IPv6 vhost, a user name) has its ']' followed by something other
  // than ' "'; every '[' up to that ']' shares it, so the search resumes after it.
  const char* Open = nullptr;
  const char* Close = nullptr;
  for (const char* P = Line;;) {
    Open = Find(P, End, '[');
    if (!Open) return Malformed(Reason, "no [time] field");
    Close = Find(Open + 1, End, ']');
    if (!Close) return Malformed(Reason, "no [time] field");
    if (End - Close >= 3 && Close[1] == ' ' && Close[2] == '"') break;
    P = Close + 1;
  }

  const char* Request = Close + 3;
  const char* RequestEnd = FindClosingQuote(Request, End);
  if (!RequestEnd) return Malformed(Reason, "unterminated request");

  const char* P = RequestEnd + 1;
  int Status;
  if (End - P >= 4 && P[0] == ' ' && IsDigit(P[1]) && IsDigit(P[2]) && IsDigit(P[3])) {
    Status = (P[1] - '0') * 100 + (P[2] - '0') * 10 + (P[3] - '0');
    P += 4;
  } else if (End - P >= 2 && P[0] == ' ' && P[1] == '-') {
    Status = 0;
    P += 2;
  } else {
    return Malformed(Reason, "bad status");
  }
  if (P == End) return Malformed(Reason, "no size");
  if (*P != ' ') return Malformed(Reason, "bad status");
  ++P;
  const char* Size = P;
  if (P < End && *P == '-') {
    ++P;
  } else {
    const char* Digits = P;
    while (P < End && IsDigit(*P)) ++P;
    if (P == Digits) return Malformed(Reason, "bad size");
  }
  if (P != End && *P != ' ') return Malformed(Reason, "bad size");

  const char* URL = Request;
  const char* URLEnd = RequestEnd;
  const bool HasTarget = FindTarget(Request, RequestEnd, &URL, &URLEnd);
  if (HasTarget && StripQuery) {
    if (const char* Question = Find(URL, URLEnd, '?')) URLEnd = Question;
  }
  if (URLEnd - URL > INT_MAX) return Malformed(Reason, "request too long");

  Out->Status = Status;
  Out->URL = URL;
  Out->URLLength = static_cast<int>(URLEnd - URL);
  Out->Query = nullptr;
  Out->QueryLength = 0;
  Out->Time = Open + 1;
  Out->TimeLength = static_cast<int>(Close - Open - 1);
  if (Shape) {
    Shape->PrefixFields = CountPrefixFields(Line, Open);
    Shape->QuotedPair = HasQuotedPair(P, End);
  }
  Out->Details = nullptr;
  if (Details) {
    *Details = RecordDetails();
    if (HasTarget) Details->Method = Span(Request, URL - 1);
    std::int64_t T;
    if (ParseLogTime(Open + 1, static_cast<int>(Close - Open - 1), &T)) {
      Details->HasTime = true;
      Details->Time = T;
    }
    // A size of more than 18 digits is no size a server sends.
    if (*Size != '-' && P - Size <= 18) {
      Details->HasSize = true;
      for (const char* D = Size; D < P; ++D) Details->Size = Details->Size * 10 + (*D - '0');
    }
    ReadPrefix(Line, Open, VirtualHostFirst, Details);
    ReadQuotedPair(P, End, Details);
    Out->Details = Details;
  }
  return LineKind::Record;
}
