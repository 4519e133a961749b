#ifndef LOGREPORT_HOST_LOGRECORD_H
#define LOGREPORT_HOST_LOGRECORD_H

#include "AccessFormatPlugin.h"
#include "ParsedRecord.h"
#include "QDString.h"

// The record handed to page plug-ins: a status and the spans of the URL (and, for W3C logs,
// of the query) in the line buffer.  The URL String is made only when a plug-in asks for
// it, so a record that no plug-in counts costs no allocation.  One object is reused for
// every record; the spans must stay valid until the next Reset.
class LogRecord : public AccessFormatPlugin {
 public:
  LogRecord();
  ~LogRecord() override;

  // Query may be null; when it is not, the URL is URL, '?', Query.
  void Reset(int Status, const char* URL, int URLLength, const char* Query, int QueryLength) {
    StatusCode = Status;
    URLStart = URL;
    URLSize = URLLength;
    QueryStart = Query;
    QuerySize = QueryLength;
    Built = false;
    Details = nullptr;
  }
  // The record's other fields, or null when the run did not read them; D must stay valid until
  // the next Reset.
  void SetDetails(const RecordDetails* D) { Details = D; }

  int GetStatusCode() override { return StatusCode; }
  String& GetURL() override;
  bool GetMethod(String& M) override { return Text(Details != nullptr ? &Details->Method : nullptr, M); }
  bool GetTime(long long& T) override;
  bool GetReferrer(String& R) override { return Text(Details != nullptr ? &Details->Referrer : nullptr, R); }
  bool GetUserAgent(String& U) override { return Text(Details != nullptr ? &Details->UserAgent : nullptr, U); }
  bool GetVirtualHost(String& H) override { return Text(Details != nullptr ? &Details->VirtualHost : nullptr, H); }
  bool GetClientAddress(String& A) override { return Text(Details != nullptr ? &Details->Client : nullptr, A); }
  bool GetResponseSize(long long& N) override;

 private:
  void Build() const;
  static bool Text(const TextSpan* S, String& Out);

  int StatusCode;
  const char* URLStart;
  int URLSize;
  const char* QueryStart;  // null when the record has no query of its own
  int QuerySize;
  mutable bool Built;  // URLText holds this record's URL
  mutable String URLText;
  const RecordDetails* Details = nullptr;
};

#endif  // LOGREPORT_HOST_LOGRECORD_H
