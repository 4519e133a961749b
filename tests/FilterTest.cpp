// The host's access Filter (parsing, normal form, matching) and the FilterHandle that page
// plug-ins hold it by.
#include <fnmatch.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FilterHandle.h"
#include "PluginTestSupport.h"
#include "QDString.h"

namespace {

using ::testing::HasSubstr;

// Takes over the raw pointer that Filter::Parse hands back, so a parsed filter is freed when the
// caller's unique_ptr goes. A null result means that the text was refused. Without an Error the
// message lands in a local string and is dropped, so the parser sees a null Error only where a
// test calls Filter::Parse directly.
std::unique_ptr<Filter> Parse(const std::string& Text, std::string* Error = nullptr) {
  std::string Ignored;
  return std::unique_ptr<Filter>(Filter::Parse(Text.c_str(), Error != nullptr ? Error : &Ignored));
}

// Hands over a pointer and a length instead of a C string, so a URL with a NUL byte inside reaches
// the matcher whole.
int Matches(const Filter& F, int Status, const std::string& URL) {
  return F.Matches(Status, URL.data(), static_cast<int>(URL.size()));
}

TEST(FilterTest, ParsesToItsNormalForm) {
  const struct {
    const char* Text;
    const char* Normal;
    // True as soon as one term is a url term, negated or not; false for status terms alone and for
    // the empty filter.
    bool NeedsURL;
  } kCases[] = {
      {"status:5xx", "status:5xx", false},
      {"status:5XX", "status:5xx", false},
      {"STATUS:5xx", "status:5xx", false},
      {"status:500-599", "status:5xx", false},
      {"status:40x", "status:40x", false},
      {"status:400-409", "status:40x", false},
      {"status:400-450", "status:400-450", false},
      {"status:404", "status:404", false},
      {"status:404-404", "status:404", false},
      {"status:>=500", "status:500-999", false},
      {"status:>499", "status:500-999", false},
      {"status:<400", "status:0-399", false},
      {"status:<=399", "status:0-399", false},
      {"status:0-99", "status:0xx", false},
      {"url:/api/*", "url:/api/*", true},
      {"URL:/Api/*", "url:/Api/*", true},
      {"-url:/health*", "-url:/health*", true},
      {"-status:404", "-status:404", false},
      {"status:4xx -url:/health* url:*.php", "status:4xx -url:/health* url:*.php", true},
      {"  status:5xx \t\n url:/a*  ", "status:5xx url:/a*", true},
      {"", "", false},
      {"   ", "", false},
  };
  for (const auto& C : kCases) {
    std::string Error;
    std::unique_ptr<Filter> F = Parse(C.Text, &Error);
    // An ASSERT, because the lines after it dereference F.
    ASSERT_NE(nullptr, F) << C.Text << ": " << Error;
    EXPECT_EQ(C.Normal, ToStd(F->ToParamStr())) << C.Text;
    EXPECT_EQ(C.NeedsURL, F->NeedsURL()) << C.Text;
  }
}

// The normal form is what a full name and a state section are keyed by, so it must read
// back as the same filter.
TEST(FilterTest, NormalFormOfEveryRangeParsesBackToTheSameStatuses) {
  // The ends sit on and beside the borders of tens and hundreds, so that the pairs reach each way
  // of writing a range: 400 with 499 fills a hundred, 400 with 409 fills a ten, 400 with 450 stays
  // a plain range, and equal ends give a single status.
  const int kEnds[] = {0,   1,   9,   10,  19,  20,  99,  100, 101, 109, 110, 199,
                       200, 299, 400, 409, 410, 450, 499, 500, 599, 990, 998, 999};
  for (int Low : kEnds) {
    for (int High : kEnds) {
      // A reversed range such as 600-500 does not parse. Equal ends stay in, so the 24 values give
      // 300 ranges.
      if (High < Low) continue;
      const std::string Text = "status:" + std::to_string(Low) + "-" + std::to_string(High);
      std::unique_ptr<Filter> F = Parse(Text);
      ASSERT_NE(nullptr, F) << Text;
      const std::string Normal = ToStd(F->ToParamStr());
      std::string Error;
      std::unique_ptr<Filter> Again = Parse(Normal, &Error);
      ASSERT_NE(nullptr, Again) << Text << " -> " << Normal << ": " << Error;
      // Writing the normal form a second time must change nothing, or one filter could end up
      // under two keys.
      EXPECT_EQ(Normal, ToStd(Again->ToParamStr())) << Text;
      // Goes one below 0 and one above 999, so a range that lost its bound shows: 500-999 must
      // still refuse 1000. The filter asked is the one read back from the normal form, so a
      // mistake in writing or in rereading is caught.
      for (int S = -1; S <= 1000; S++) {
        ASSERT_EQ(S >= Low && S <= High ? 1 : 0, Matches(*Again, S, "/")) << Text << " -> " << Normal << " at " << S;
      }
    }
  }
}

TEST(FilterTest, BadTermsAreNamedInTheError) {
  const struct {
    const char* Text;
    // The term as the user typed it, which the message must hold in single quotes. In the last
    // case the good terms on either side do not save the filter, and only the bad one is looked
    // for.
    const char* Term;
  } kCases[] = {
      {"status:abc", "status:abc"},
      {"status:", "status:"},
      {"status:600-500", "status:600-500"},
      {"status:4xxx", "status:4xxx"},
      {"status:1000", "status:1000"},
      {"status:>999", "status:>999"},
      {"status:<0", "status:<0"},
      {"status:4x", "status:4x"},
      {"url:", "url:"},
      {"host:example.com", "host:example.com"},
      {"404", "404"},
      {"-", "-"},
      {"--url:/x", "--url:/x"},
      {"status:5xx bogus url:/a", "bogus"},
  };
  for (const auto& C : kCases) {
    std::string Error;
    EXPECT_EQ(nullptr, Parse(C.Text, &Error)) << C.Text;
    EXPECT_THAT(Error, HasSubstr(std::string("'") + C.Term + "'")) << C.Text;
    // A caller may pass no Error at all, and a bad text must then still give null.
    EXPECT_EQ(nullptr, Filter::Parse(C.Text, nullptr)) << C.Text;
  }
}

// Terms are joined by "and", so a filter without terms matches everything, even status 0 with an
// empty URL. With "status:5xx -url:/health*", 503 on /x gives 1, 503 on /health fails the negated
// term, and 404 on /x fails the status term.
TEST(FilterTest, MatchesEveryTermItHolds) {
  const struct {
    const char* Filter;
    int Status;
    const char* URL;
    int Expected;
  } kCases[] = {
      {"", 200, "/", 1},
      {"", 0, "", 1},
      {"status:5xx", 500, "/", 1},
      {"status:5xx", 599, "/", 1},
      {"status:5xx", 499, "/", 0},
      {"status:5xx", 600, "/", 0},
      {"status:40x", 409, "/", 1},
      {"status:40x", 410, "/", 0},
      {"status:>=500", 999, "/", 1},
      {"status:>=500", 1000, "/", 0},
      {"status:<400", 0, "/", 1},
      {"status:<400", 400, "/", 0},
      {"-status:404", 404, "/", 0},
      {"-status:404", 403, "/", 1},
      {"url:/api/*", 404, "/api/v1", 1},
      {"url:/api/*", 404, "/api/", 1},
      {"url:/api/*", 404, "/api", 0},
      {"url:/api/*", 404, "/API/v1", 0},
      {"url:*.php", 404, "/index.php", 1},
      {"url:*.php", 404, "/index.php?x", 0},
      {"url:/exact", 404, "/exact", 1},
      {"url:/exact", 404, "/exact/", 0},
      {"url:*", 404, "", 1},
      {"url:/a*b*c", 404, "/abbc", 1},
      {"url:/a*b*c", 404, "/abcb", 0},
      {"url:*a*a*a", 404, "aaa", 1},
      {"url:*a*a*a", 404, "aa", 0},
      {"-url:/health*", 500, "/healthz", 0},
      {"-url:/health*", 500, "/index", 1},
      {"status:5xx -url:/health*", 503, "/x", 1},
      {"status:5xx -url:/health*", 503, "/health", 0},
      {"status:5xx -url:/health*", 404, "/x", 0},
      {"status:4xx url:/a* url:*.html", 404, "/a/b.html", 1},
      {"status:4xx url:/a* url:*.html", 404, "/a/b.htm", 0},
  };
  for (const auto& C : kCases) {
    std::unique_ptr<Filter> F = Parse(C.Filter);
    ASSERT_NE(nullptr, F) << C.Filter;
    EXPECT_EQ(C.Expected, Matches(*F, C.Status, C.URL)) << C.Filter << " on " << C.Status << " " << C.URL;
  }
}

TEST(FilterTest, URLIsReadByItsLength) {
  std::unique_ptr<Filter> F = Parse("url:/ab");
  ASSERT_NE(nullptr, F);
  const char Text[] = "/abc";
  // The first three characters are "/ab", which the pattern equals; with the fourth the text is
  // "/abc" and the match is gone.
  EXPECT_EQ(1, F->Matches(404, Text, 3));
  EXPECT_EQ(0, F->Matches(404, Text, 4));
  std::unique_ptr<Filter> Any = Parse("url:*");
  ASSERT_NE(nullptr, Any);
  // A length of -1 must still give an answer. Since "*" accepts any text, the empty one included,
  // this does not settle which text was read.
  EXPECT_EQ(1, Any->Matches(404, Text, -1));
  // The explicit 4 is needed because the constructor would otherwise stop at the NUL and keep only
  // "/a". The star below then has to run across that NUL to reach the "b".
  const std::string WithNul("/a\0b", 4);
  std::unique_ptr<Filter> Star = Parse("url:/a*b");
  ASSERT_NE(nullptr, Star);
  EXPECT_EQ(1, Matches(*Star, 404, WithNul));
}

// fnmatch without flags means the same for '*' over an alphabet without ?, [ and \.
TEST(FilterTest, URLPatternsAgreeWithFnmatch) {
  // A fixed seed gives the same 4000 pairs in each run, so a failure can be repeated.
  std::mt19937 Random(12345);
  const char kPatternChars[] = {'a', 'b', '/', '*'};
  const char kURLChars[] = {'a', 'b', '/'};
  for (int i = 0; i < 4000; i++) {
    std::string Pattern, URL;
    // At least one character, because "url:" with nothing after it is refused. The URL below may
    // be empty and has at most 7 characters.
    for (int n = 1 + static_cast<int>(Random() % 6); n > 0; n--) Pattern += kPatternChars[Random() % 4];
    for (int n = static_cast<int>(Random() % 8); n > 0; n--) URL += kURLChars[Random() % 3];
    std::unique_ptr<Filter> F = Parse("url:" + Pattern);
    ASSERT_NE(nullptr, F) << Pattern;
    // With flags 0 a star also runs across "/", as it does in a Filter. fnmatch returns 0 for a
    // match, hence the turn to 1 and 0.
    const int Expected = fnmatch(Pattern.c_str(), URL.c_str(), 0) == 0 ? 1 : 0;
    ASSERT_EQ(Expected, Matches(*F, 404, URL)) << "pattern " << Pattern << " on " << URL;
  }
}

TEST(FilterHandleTest, ParamTextComesFromTheFilterWhenThereIsOne) {
  FilterHandle H;
  EXPECT_EQ("", ToStd(H.ToParamStr()));
  EXPECT_EQ(nullptr, H.GetFilter());
  // Without a filter the handle gives its text back just as it was set.
  H.SetParamStr(String("status:404 url:/a*"));
  EXPECT_EQ("status:404 url:/a*", ToStd(H.ToParamStr()));

  // The handle takes the raw pointer, which the test never deletes. The text set before gives way
  // to the filter's normal form, with the double space and 500-599 tidied.
  H.SetFilter(Filter::Parse("status:500-599  -url:/health*", nullptr));
  ASSERT_NE(nullptr, H.GetFilter());
  EXPECT_EQ("status:5xx -url:/health*", ToStd(H.ToParamStr()));

  H.SetFilter(nullptr);
  EXPECT_EQ(nullptr, H.GetFilter());
  // Taking the filter away does not bring back the text set at the start.
  EXPECT_EQ("", ToStd(H.ToParamStr()));
}

TEST(FilterHandleTest, CopiesOwnTheirFilter) {
  // On the heap, so that it can be destroyed while its copies are still in use.
  auto* Original = new FilterHandle;
  Original->SetFilter(Filter::Parse("status:5xx", nullptr));
  FilterHandle Copy(*Original);
  FilterHandle Assigned;
  // Gives the assignment something old to replace.
  Assigned.SetParamStr(String("old"));
  Assigned = *Original;
  ASSERT_NE(nullptr, Copy.GetFilter());
  EXPECT_NE(Original->GetFilter(), Copy.GetFilter());
  EXPECT_NE(Original->GetFilter(), Assigned.GetFilter());
  // Changing the original, and deleting it further down, must leave the copies as they were; a
  // shared pointer to one Filter would show 404 here or dangle later.
  Original->SetFilter(Filter::Parse("status:404", nullptr));
  EXPECT_EQ("status:5xx", ToStd(Copy.ToParamStr()));
  delete Original;
  EXPECT_EQ("status:5xx", ToStd(Copy.ToParamStr()));
  EXPECT_EQ("status:5xx", ToStd(Assigned.ToParamStr()));
  EXPECT_EQ(1, Matches(*Copy.GetFilter(), 503, "/"));

  FilterHandle& Self = Assigned;
  // An assignment that freed its own filter before copying from the source would lose it here.
  Assigned = Self;
  EXPECT_EQ("status:5xx", ToStd(Assigned.ToParamStr()));
  EXPECT_EQ(0, Copy.Compare(Assigned));

  FilterHandle Text;
  Text.SetParamStr(String("status:5xx"));
  // A handle with text alone equals one with a filter when the filter's normal form is that same
  // text.
  EXPECT_EQ(0, Text.Compare(Copy));
  Text = FilterHandle();
  EXPECT_EQ("", ToStd(Text.ToParamStr()));
  EXPECT_NE(0, Text.Compare(Copy));
}

}  // namespace
