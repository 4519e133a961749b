// A gzip file counted whole before is known as such from its device, inode and size, so that a
// run does not inflate it ahead of its turn only to find that it need not read it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "EndToEndSupport.h"
#include "Ingest.h"
#include "KnownContent.h"

namespace {

class Nothing : public RecordSink {
 public:
  void OnRecord(const ParsedRecord&) override {}
};

TEST(CountedGzip, MarkedOnceCountedWholeAndNoLongerOnceItChanged) {
  std::string Log;
  for (int I = 0; I < 2000; I++) {
    Log += "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /p" + std::to_string(I) + " HTTP/1.1\" 404 512\n";
  }
  e2e::TempDir Dir;
  const std::string Counted = Dir.Write("counted.log.gz", e2e::Gzip(Log));
  const std::string Other = Dir.Write("other.log.gz", e2e::Gzip(Log));
  const std::string Plain = Dir.Write("plain.log", Log);
  SectionLedger Own;
  IngestSection Section;
  Section.Name = "errors";
  Section.Lookup.push_back(&Own);
  Section.Own = &Own;
  IngestLedger Ledger;
  Ledger.Sections.push_back(Section);
  Ledger.Now = 1700000000;
  EXPECT_FALSE(MarkedAsCountedGzip(Counted, Ledger));

  IngestOptions O;
  for (const std::string& Path : {Counted, Plain}) {
    Nothing Sink;
    IngestResult R;
    ASSERT_TRUE(IngestInput(Path, O, &Ledger, Sink, IngestProgress(), &R)) << R.Error;
  }
  EXPECT_TRUE(MarkedAsCountedGzip(Counted, Ledger));
  // Another file of the same content, a plain file counted whole, standard input, no file, and
  // a ledger of no section: not a gzip file marked as counted.
  EXPECT_FALSE(MarkedAsCountedGzip(Other, Ledger));
  EXPECT_FALSE(MarkedAsCountedGzip(Plain, Ledger));
  EXPECT_FALSE(MarkedAsCountedGzip("-", Ledger));
  EXPECT_FALSE(MarkedAsCountedGzip(Dir.PathOf("missing.gz"), Ledger));
  EXPECT_FALSE(MarkedAsCountedGzip(Counted, IngestLedger()));
  // A second member appended: the same file, another size.
  std::FILE* F = std::fopen(Counted.c_str(), "ab");
  ASSERT_NE(nullptr, F);
  const std::string More = e2e::Gzip(Log);
  ASSERT_EQ(More.size(), std::fwrite(More.data(), 1, More.size(), F));
  std::fclose(F);
  EXPECT_FALSE(MarkedAsCountedGzip(Counted, Ledger));
}

}  // namespace
