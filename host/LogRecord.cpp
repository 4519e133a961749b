/*
 * Answers a plug-in's questions about the current record out of spans into the line buffer. The
 * first GetURL after a Reset joins path and query into URLText, and later calls return that same
 * String. The other getters here return false, leaving the output untouched, when the field is
 * absent.
 */
#include "LogRecord.h"

LogRecord::LogRecord()
    : AccessFormatPlugin(String("AccessRecord")),
      StatusCode(0),
      URLStart(nullptr),
      URLSize(0),
      QueryStart(nullptr),
      QuerySize(0),
      Built(false) {}

LogRecord::~LogRecord() {}

void LogRecord::Build() const {
  // Plug-ins copy what they keep, so the block is usually ours alone and is reused.
  URLText.Assign(URLStart, URLSize);
  if (QueryStart != nullptr) {
    URLText.cat("?", 1);
    URLText.cat(QueryStart, QuerySize);
  }
  Built = true;
}

bool LogRecord::Text(const TextSpan* S, String& Out) {
  if (S == nullptr || S->P == nullptr) return false;
  Out.Assign(S->P, S->N);
  return true;
}

bool LogRecord::GetTime(long long& T) {
  if (Details == nullptr || !Details->HasTime) return false;
  T = Details->Time;
  return true;
}

bool LogRecord::GetResponseSize(long long& N) {
  if (Details == nullptr || !Details->HasSize) return false;
  N = Details->Size;
  return true;
}

String& LogRecord::GetURL() {
  if (!Built) Build();
  return URLText;
}
