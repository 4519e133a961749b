#include "CommonLine.h"

#include <climits>
#include <cstring>

#include "AsciiText.h"
#include "FieldText.h"
#include "LogTime.h"

using AsciiText::IsDigit;
using FieldText::Find;
using FieldText::FindClosingQuote;
using FieldText::FindNear;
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
// client is the third from the end (client, ident, user), or the first when there are fewer;
// the virtual host the one before the client.  The fields are found from the '[' backwards, so
// only those are looked at.
void ReadPrefix(const char* Line, const char* Open, bool VirtualHostFirst, RecordDetails* D) {
  const char* Starts[4];  // [0] is the last field
  const char* Ends[4];
  const int Want = VirtualHostFirst ? 4 : 3;
  int Found = 0;
  for (const char* P = Open; Found < Want;) {
    while (P > Line && P[-1] == ' ') --P;
    if (P == Line) break;
    Ends[Found] = P;
    while (P > Line && P[-1] != ' ') --P;
    Starts[Found++] = P;
  }
  if (Found == 0) return;
  const int C = Found >= 3 ? 2 : Found - 1;
  D->Client = Given(Starts[C], Ends[C]);
  if (Found == 4) D->VirtualHost = WithoutPort(Starts[3], Ends[3]);
}

// P is just past the size field: the referrer and the user agent are the quoted pair after it.
// Without WithAgent only the referrer is read.
void ReadQuotedPair(const char* P, const char* End, RecordDetails* D, bool WithAgent) {
  TextSpan* Fields[2] = {&D->Referrer, &D->UserAgent};
  for (TextSpan* F : Fields) {
    if (F == &D->UserAgent && !WithAgent) return;
    if (End - P < 2 || P[0] != ' ' || P[1] != '"') return;
    const char* Close = FindClosingQuote(P + 2, End);
    if (!Close) return;
    *F = Given(P + 2, Close);
    P = Close + 1;
  }
}

}  // namespace

LineKind ParseCommonLine(const char* Line, size_t Length, bool StripQuery, ParsedRecord* Out, const char** Reason,
                         CommonShape* Shape, RecordDetails* Details, bool VirtualHostFirst, LogTimeCache* Times,
                         unsigned Fields) {
  if (AsciiText::TrimLine(Line, &Length)) return LineKind::Blank;
  const char* End = Line + Length;

  // A '[' before the time (an IPv6 vhost, a user name) has its ']' followed by something other
  // than ' "'; every '[' up to that ']' shares it, so the search resumes after it.
  const char* Open = nullptr;
  const char* Close = nullptr;
  for (const char* P = Line;;) {
    Open = FindNear(P, End, '[');
    if (!Open) return Malformed(Reason, "no [time] field");
    Close = FindNear(Open + 1, End, ']');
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
    if (HasTarget && (Fields & kDetailMethod) != 0) Details->Method = Span(Request, URL - 1);
    std::int64_t T;
    const int TimeLength = static_cast<int>(Close - Open - 1);
    if ((Fields & kDetailTime) != 0 &&
        (Times != nullptr ? Times->Parse(Open + 1, TimeLength, &T) : ParseLogTime(Open + 1, TimeLength, &T))) {
      Details->HasTime = true;
      Details->Time = T;
    }
    // A size of more than 18 digits is no size a server sends.
    if ((Fields & kDetailSize) != 0 && *Size != '-' && P - Size <= 18) {
      Details->HasSize = true;
      for (const char* D = Size; D < P; ++D) Details->Size = Details->Size * 10 + (*D - '0');
    }
    // The fields before the time hold the client, and the virtual host of the Vhost* formats.
    if ((Fields & kDetailClient) != 0 || (VirtualHostFirst && (Fields & kDetailVirtualHost) != 0)) {
      ReadPrefix(Line, Open, VirtualHostFirst, Details);
    }
    if ((Fields & (kDetailReferrer | kDetailUserAgent)) != 0) {
      ReadQuotedPair(P, End, Details, (Fields & kDetailUserAgent) != 0);
    }
    Out->Details = Details;
  }
  return LineKind::Record;
}
