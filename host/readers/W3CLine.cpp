/*
 * Reads logs whose columns are named by a header line. A header line is turned into a W3CColumns,
 * which the caller keeps and passes in again with each following line, so lines must come in file
 * order and a later header replaces the whole layout. ParseW3CLine first lets FollowLine sort out
 * blank lines and directives, then walks a data line's fields just as far as the record needs.
 * When details are asked for, ReadDetails walks the same line a second time, up to the last column
 * they use.
 */
#include "W3CLine.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "AsciiText.h"
#include "FieldText.h"
#include "LogTime.h"

namespace {

constexpr char FieldsDirective[] = "#fields:";
// Eight bytes, which is also the length of "#fields" with a tab after it, so one length serves
// both spellings.
constexpr size_t FieldsDirectiveLength = sizeof(FieldsDirective) - 1;

LineKind Malformed(const char** Reason, const char* Text) {
  if (Reason) *Reason = Text;
  return LineKind::Malformed;
}

// A file written with a byte-order mark would otherwise hide its first directive.
void SkipByteOrderMark(const char** Line, size_t* Length) {
  if (*Length >= 3 && std::memcmp(*Line, "\xEF\xBB\xBF", 3) == 0) {
    *Line += 3;
    *Length -= 3;
  }
}

// Takes exactly three digits, or a lone '-' as status 0; other text makes the line malformed.
bool ParseStatus(const char* S, size_t N, int* Status) {
  using AsciiText::IsDigit;
  if (N == 3 && IsDigit(S[0]) && IsDigit(S[1]) && IsDigit(S[2])) {
    *Status = (S[0] - '0') * 100 + (S[1] - '0') * 10 + (S[2] - '0');
    return true;
  }
  if (N == 1 && S[0] == '-') {
    *Status = 0;
    return true;
  }
  return false;
}

}  // namespace

bool W3CColumns::IsFieldsDirective(const char* Line, size_t Length) {
  if (Length >= FieldsDirectiveLength && std::memcmp(Line, "#fields\t", FieldsDirectiveLength) == 0) return true;
  return Length >= FieldsDirectiveLength && AsciiText::EqualsNoCase(Line, FieldsDirectiveLength, FieldsDirective);
}

// The line must have passed IsFieldsDirective, as its eighth byte is read unchecked to tell the
// two spellings apart.
W3CColumns W3CColumns::FromFieldsDirective(const char* Line, size_t Length) {
  W3CColumns C;
  C.Defined = true;
  // "#Fields:" or Zeek's "#fields" before a tab.
  const bool Zeek = Line[FieldsDirectiveLength - 1] != ':';
  if (Zeek) C.Separator = '\t';
  const char* P = Line + FieldsDirectiveLength - (Zeek ? 1 : 0);
  const char* End = Line + Length;
  // These two are kept aside while the names are read, because whether they serve as the host
  // depends on columns that may come later.
  int SiteName = -1;
  int EdgeHost = -1;
  for (int Index = 0;; ++Index) {
    while (P < End && (AsciiText::IsBlank(*P) || *P == '\r')) ++P;
    if (P == End) break;
    const char* Name = P;
    while (P < End && !AsciiText::IsBlank(*P) && *P != '\r') ++P;
    size_t N = static_cast<size_t>(P - Name);
    const auto Names = [&](const char* Field) { return AsciiText::EqualsNoCase(Name, N, Field); };
    int* Detail = nullptr;
    if (Names("cs-method")) Detail = &C.Method;
    else if (Names("cs(referer)")) Detail = &C.Referrer;
    else if (Names("cs(user-agent)")) Detail = &C.UserAgent;
    else if (Names("cs-host")) Detail = &C.Host;
    else if (Names("s-sitename")) Detail = &SiteName;
    else if (Names("x-host-header") || Names("host")) Detail = &C.Host;
    else if (Names("cs(host)")) Detail = &EdgeHost;
    // This column name also changes how the data lines are split: from here on their fields are
    // parted by tabs.
    if (Names("x-edge-location")) C.Separator = '\t';
    else if (Names("c-ip") || Names("id.orig_h")) Detail = &C.Client;
    else if (Names("sc-bytes") || Names("response_body_len")) Detail = &C.Bytes;
    else if (Names("method")) Detail = &C.Method;
    else if (Names("referrer")) Detail = &C.Referrer;
    else if (Names("user_agent")) Detail = &C.UserAgent;
    else if (Names("ts")) Detail = &C.Stamp;
    else if (Names("date")) Detail = &C.AnyDate;
    else if (Names("time")) Detail = &C.AnyTime;
    // A negative index means not found yet, so the first of several columns for the same detail
    // wins.
    if (Detail != nullptr && *Detail < 0) *Detail = Index;
    // A separate chain, because one column can serve twice: "date" sets both AnyDate, used for the
    // details, and Date, used for the record's own time text.
    if (C.Stem < 0 && (Names("cs-uri-stem") || Names("uri"))) C.Stem = Index;
    else if (C.Status < 0 && Names("status_code")) C.Status = Index;
    else if (C.Query < 0 && AsciiText::EqualsNoCase(Name, N, "cs-uri-query")) C.Query = Index;
    else if (C.Status < 0 && AsciiText::EqualsNoCase(Name, N, "sc-status")) C.Status = Index;
    else if (C.Date < 0 && AsciiText::EqualsNoCase(Name, N, "date")) C.Date = Index;
    else if (C.Time < 0 && AsciiText::EqualsNoCase(Name, N, "time")) C.Time = Index;
  }
  // The time is read only where it costs nothing: date and time side by side, before the
  // columns a record needs anyway.
  if (C.Date < 0 || C.Time != C.Date + 1) C.Date = C.Time = -1;
  int Last = C.Stem > C.Query ? C.Stem : C.Query;
  if (C.Status > Last) Last = C.Status;
  // A count, one past the last index. For "date time cs-method cs-uri-stem sc-status c-ip" the
  // stem is column 3 and the status column 4, so Needed is 5, while c-ip at 5 makes DetailNeeded
  // 6.
  C.Needed = Last + 1;
  // The order of preference for the host: a column already stored in Host, then cs(host), then
  // s-sitename.
  if (C.Host < 0) C.Host = EdgeHost;
  if (C.Host < 0) C.Host = SiteName;
  for (const int I : {C.Method, C.Referrer, C.UserAgent, C.Host, C.Client, C.Bytes, C.AnyDate, C.AnyTime, C.Stamp}) {
    if (I > Last) Last = I;
  }
  C.DetailNeeded = Last + 1;
  return C;
}

namespace {

// Tells a blank line and a directive (following a #Fields: one) from a data line, which it
// returns as Record, unread, with *Line and *Length past a byte-order mark and a trailing '\r'.
LineKind FollowLine(const char** Line, size_t* Length, W3CColumns* Columns) {
  if (AsciiText::TrimLine(*Line, Length)) return LineKind::Blank;
  // One byte is compared first, so that most lines cost no call. The mark has to go before the '#'
  // test, or a header behind it would be taken for data.
  if (**Line == '\xEF') SkipByteOrderMark(Line, Length);
  // The length is tested again because a line holding just the mark is empty by now.
  if (*Length > 0 && **Line == '#') {
    if (W3CColumns::IsFieldsDirective(*Line, *Length)) *Columns = W3CColumns::FromFieldsDirective(*Line, *Length);
    return LineKind::Directive;
  }
  return LineKind::Record;
}

}  // namespace

// Keeps Columns up to date without reading the fields of data lines. Record here means only that
// the line is neither blank nor a directive; its fields may still prove malformed.
LineKind FollowW3CLine(const char* Line, size_t Length, W3CColumns* Columns) {
  return FollowLine(&Line, &Length, Columns);
}

namespace {

TextSpan Given(const char* P, const char* End) {
  TextSpan S;
  // A missing, empty, '-' or overlong field gives the absent span, with a null P.
  if (P == nullptr || End == P || (End - P == 1 && *P == '-') || End - P > INT_MAX) return S;
  S.P = P;
  S.N = static_cast<int>(End - P);
  return S;
}

// The details of a data line whose status, stem and query ParseW3CLine has read.
void ReadDetails(const char* Line, const char* End, char Separator, const W3CColumns& C, RecordDetails* D) {
  *D = RecordDetails();
  const char* Date = nullptr;
  const char* DateEnd = nullptr;
  const char* Time = nullptr;
  const char* TimeEnd = nullptr;
  const char* Bytes = nullptr;
  const char* BytesEnd = nullptr;
  const char* Stamp = nullptr;
  const char* StampEnd = nullptr;
  const char* P = Line;
  // Unlike the loop in ParseW3CLine, a line that ends early is no error here: the details past its
  // end stay absent.
  for (int Index = 0; Index < C.DetailNeeded && P != nullptr; ++Index) {
    const char* Blank = static_cast<const char*>(std::memchr(P, Separator, static_cast<size_t>(End - P)));
    const char* FieldEnd = Blank ? Blank : End;
    if (Index == C.Method) D->Method = Given(P, FieldEnd);
    if (Index == C.Referrer) D->Referrer = Given(P, FieldEnd);
    if (Index == C.UserAgent) D->UserAgent = Given(P, FieldEnd);
    if (Index == C.Host) D->VirtualHost = Given(P, FieldEnd);
    if (Index == C.Client) D->Client = Given(P, FieldEnd);
    if (Index == C.Bytes) {
      Bytes = P;
      BytesEnd = FieldEnd;
    }
    if (Index == C.AnyDate) {
      Date = P;
      DateEnd = FieldEnd;
    }
    if (Index == C.AnyTime) {
      Time = P;
      TimeEnd = FieldEnd;
    }
    if (Index == C.Stamp) {
      Stamp = P;
      StampEnd = FieldEnd;
    }
    P = Blank ? Blank + 1 : nullptr;
  }
  // Eighteen digits always fit a signed 64-bit number, so the sum needs no overflow check.
  if (Bytes != nullptr && BytesEnd > Bytes && BytesEnd - Bytes <= 18) {
    std::int64_t N = 0;
    const char* B = Bytes;
    for (; B < BytesEnd && AsciiText::IsDigit(*B); ++B) N = N * 10 + (*B - '0');
    // The size counts only if every byte was a digit; "-" or "12a" leaves HasSize false.
    if (B == BytesEnd) {
      D->HasSize = true;
      D->Size = N;
    }
  }
  // "date time" as the time reader takes it; a W3C time is UTC.
  char Text[64];
  const size_t DateLength = static_cast<size_t>(DateEnd - Date);
  const size_t TimeLength = static_cast<size_t>(TimeEnd - Time);
  std::int64_t Seconds;
  // A stamp column goes first; date and time are tried when there is none or it cannot be read.
  if (Stamp != nullptr && ParseLogTime(Stamp, static_cast<int>(StampEnd - Stamp), &Seconds)) {
    D->HasTime = true;
    D->Time = Seconds;
  } else if (Date != nullptr && Time != nullptr && DateLength + 1 + TimeLength <= sizeof Text) {
    // The text is rebuilt with a blank because the two columns may stand apart or be separated by
    // a tab. "2000-10-10" and "20:55:36" make the 19 bytes ParseLogTime expects.
    std::memcpy(Text, Date, DateLength);
    Text[DateLength] = ' ';
    std::memcpy(Text + DateLength + 1, Time, TimeLength);
    std::int64_t T;
    if (ParseLogTime(Text, static_cast<int>(DateLength + 1 + TimeLength), &T)) {
      D->HasTime = true;
      D->Time = T;
    }
  }
}

}  // namespace

LineKind ParseW3CLine(const char* Line, size_t Length, bool StripQuery, W3CColumns* Columns, ParsedRecord* Out,
                      const char** Reason, RecordDetails* Details) {
  const LineKind Kind = FollowLine(&Line, &Length, Columns);
  if (Kind != LineKind::Record) return Kind;
  const W3CColumns& C = *Columns;
  // Data before a header cannot be read, as nothing says which field is which.
  if (!C.Defined) return Malformed(Reason, "no #Fields: line");
  if (C.Stem < 0) return Malformed(Reason, "no cs-uri-stem column");
  if (C.Status < 0) return Malformed(Reason, "no sc-status column");

  const char* Stem = nullptr;
  const char* StemEnd = nullptr;
  const char* Query = nullptr;
  const char* QueryEnd = nullptr;
  const char* Status = nullptr;
  const char* StatusEnd = nullptr;
  const char* Time = nullptr;
  const char* TimeEnd = nullptr;
  const char* End = Line + Length;
  const char* P = Line;
  const char Separator = C.Separator;
  for (int Index = 0; Index < C.Needed; ++Index) {
    // P turns null after the last field of the line. A separator at the very end still leaves one
    // more, empty field.
    if (!P) return Malformed(Reason, "too few fields");
    const char* Blank = FieldText::FindNear(P, End, Separator);
    const char* FieldEnd = Blank ? Blank : End;
    if (Index == C.Stem) {
      Stem = P;
      StemEnd = FieldEnd;
    } else if (Index == C.Query) {
      Query = P;
      QueryEnd = FieldEnd;
    } else if (Index == C.Status) {
      Status = P;
      StatusEnd = FieldEnd;
    }
    // The time text runs from the start of the date to the end of the time, one span in the line
    // with nothing copied; the header reader has made sure the two are neighbours.
    if (Index == C.Date) Time = P;
    if (Index == C.Time && Time != nullptr) TimeEnd = FieldEnd;
    // Date is also negative when date and time were not side by side, so a stamp column serves
    // then too.
    if (Index == C.Stamp && C.Date < 0) {
      Time = P;
      TimeEnd = FieldEnd;
    }
    P = Blank ? Blank + 1 : nullptr;
  }

  int Code;
  // Stem and Status are set by now: both indexes lie below Needed, and the loop returned early if
  // the line was too short.
  if (!ParseStatus(Status, static_cast<size_t>(StatusEnd - Status), &Code)) return Malformed(Reason, "bad status");
  if (Query && (StripQuery || (QueryEnd - Query == 1 && *Query == '-'))) Query = nullptr;
  // A stem that holds its query (Zeek's uri; no query column) is cut at the '?'.
  if (StripQuery && C.Query < 0) {
    if (const char* Question = static_cast<const char*>(std::memchr(Stem, '?', static_cast<size_t>(StemEnd - Stem))))
      StemEnd = Question;
  }
  // Checked before the casts below, since the record keeps its lengths as int.
  if (StemEnd - Stem > INT_MAX || (Query && QueryEnd - Query > INT_MAX)) return Malformed(Reason, "field too long");

  Out->Status = Code;
  Out->URL = Stem;
  Out->URLLength = static_cast<int>(StemEnd - Stem);
  Out->Query = Query;
  Out->QueryLength = Query ? static_cast<int>(QueryEnd - Query) : 0;
  // TimeEnd stays null when the time's column lies beyond Needed; the record then has no time
  // text, though ReadDetails may still find the time.
  if (TimeEnd != nullptr && TimeEnd - Time < 64) {
    Out->Time = Time;
    Out->TimeLength = static_cast<int>(TimeEnd - Time);
  } else {
    Out->Time = nullptr;
    Out->TimeLength = 0;
  }
  Out->Details = nullptr;
  if (Details) {
    // Line has been moved past a byte-order mark, so both walks count columns from the same place.
    ReadDetails(Line, End, Separator, C, Details);
    Out->Details = Details;
  }
  return LineKind::Record;
}
