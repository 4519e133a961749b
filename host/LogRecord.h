#ifndef LOGREPORT_HOST_LOGRECORD_H
#define LOGREPORT_HOST_LOGRECORD_H

#include "AccessFormatPlugin.h"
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
  }

  int GetStatusCode() override { return StatusCode; }
  String& GetURL() override;

 private:
  void Build() const;

  int StatusCode;
  const char* URLStart;
  int URLSize;
  const char* QueryStart;  // null when the record has no query of its own
  int QuerySize;
  mutable bool Built;  // URLText holds this record's URL
  mutable String URLText;
};

#endif  // LOGREPORT_HOST_LOGRECORD_H
