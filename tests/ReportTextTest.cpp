// The text helpers the section plug-ins share (Plugins/Support/ReportText.h): the forms that
// append to a buffer must write what the forms that return a string write.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ReportText.h"

namespace {

// The calendar's corners: the epoch, leap days (a century that is not a leap year and one that
// is), month and year ends, the last second with four digits of year and those after it (which
// the appending forms hand to the gmtime forms), and times before 1970.
const std::int64_t kTimes[] = {0,
                               59,
                               86399,
                               86400,
                               951782400,     // 2000-02-29
                               951868799,     // 2000-02-29T23:59:59
                               951868800,     // 2000-03-01
                               1700000000,    // 2023-11-14T22:13:20
                               1709164800,    // 2024-02-29
                               4107542400,    // 2100-03-01 (2100-02-28 the day before)
                               4107455999,    // 2100-02-28T23:59:59
                               253402214400,  // 9999-12-31
                               253402300799,  // 9999-12-31T23:59:59
                               253402300800,  // 10000-01-01
                               -1,
                               -86401,
                               -2208988800,  // 1900-01-01
                               INT64_MIN,
                               INT64_MAX};

TEST(ReportTextTest, AppendedTimesAreTheTextsOfTheCalendar) {
  std::vector<std::int64_t> Times(std::begin(kTimes), std::end(kTimes));
  // Every day of a span of eight years around a leap year and a century, at a varying time of day.
  for (std::int64_t Day = 10900; Day < 10900 + 8 * 366; Day++) Times.push_back(Day * 86400 + (Day * 7919) % 86400);
  for (const std::int64_t T : Times) {
    std::string Iso = "<", Minute = "<";
    report::AppendIsoTime(Iso, T);
    report::AppendMinuteText(Minute, T);
    EXPECT_EQ("<" + report::IsoTime(T), Iso) << T;
    EXPECT_EQ("<" + report::MinuteText(T), Minute) << T;
    std::string Element = "<";
    report::AppendTimeElement(Element, T);
    EXPECT_EQ("<<time datetime=\"" + report::IsoTime(T) + "\">" + report::MinuteText(T) + "</time>", Element) << T;
    if (T > INT64_MIN / 86400 && T < INT64_MAX / 86400) {
      const std::int64_t Day = report::DayOf(T);
      std::string DayText = "<";
      report::AppendDayText(DayText, Day);
      EXPECT_EQ("<" + report::DayText(Day), DayText) << Day;
    }
  }
  std::string S;
  report::AppendIsoTime(S, 1700000000);
  EXPECT_EQ("2023-11-14T22:13:20Z", S);
}

TEST(ReportTextTest, GroupedAndEscapedAppendToWhatIsThere) {
  const struct {
    long long N;
    const char* Text;
  } Numbers[] = {{0, "0"},
                 {7, "7"},
                 {999, "999"},
                 {1000, "1,000"},
                 {-1000, "-1,000"},
                 {123456, "123,456"},
                 {1234567, "1,234,567"},
                 {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const auto& C : Numbers) {
    EXPECT_EQ(C.Text, report::Grouped(C.N));
    std::string S = "x";
    report::AppendGrouped(S, C.N);
    EXPECT_EQ(std::string("x") + C.Text, S);
  }
  const std::string Raw = "a&b<c>d\"e'f\xC3\xA9";
  EXPECT_EQ("a&amp;b&lt;c&gt;d&quot;e&#39;f\xC3\xA9", report::Escape(Raw));
  std::string S = "<td>";
  report::AppendEscaped(S, Raw.data(), Raw.size());
  EXPECT_EQ("<td>" + report::Escape(Raw), S);
}

}  // namespace
