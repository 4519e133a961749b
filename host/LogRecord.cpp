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
  String Text(URLStart, URLSize);
  if (QueryStart != nullptr) {
    Text.cat("?", 1);
    Text.cat(QueryStart, QuerySize);
  }
  URLText = Text;
  Built = true;
}

String& LogRecord::GetURL() {
  if (!Built) Build();
  return URLText;
}

const String& LogRecord::GetURL() const {
  if (!Built) Build();
  return URLText;
}
