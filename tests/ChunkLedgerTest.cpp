// The ledger and the gate that decides, line by line, what each section counts: a source counts
// once wherever it stands, content identical to something counted but not where it stood counts
// again, lines that could not be read whole are never recorded, and the ledger's bytes read back
// as they were written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ChunkLedger.h"
#include "CountGate.h"
#include "StateFormat.h"

namespace {

std::string Lines(std::uint64_t Seed, int N) {
  std::mt19937_64 R(Seed);
  std::string T;
  for (int i = 0; i < N; i++) {
    T += "10.0." + std::to_string(R() % 256) + "." + std::to_string(R() % 256) +
         " - - [24/Dec/2026:10:00:" + std::to_string(R() % 60) + " +0000] \"GET /p" + std::to_string(R()) +
         " HTTP/1.1\" 404 0\n";
  }
  return T;
}

// One section's view of a run over Text, fed in pieces of about Piece bytes cut at line ends
// (the last piece may end in half a line).
struct Fed {
  std::vector<std::uint64_t> Masks;  // per line
  std::uint64_t Known = 0, New = 0;
};

// Held: the pipeline holds its pieces until the gate has decided them, and cuts the gate's open
// chunk where the next piece ends when one is still held (as the gated delivery does).
Fed Feed(SectionLedger* L, const std::string& Text, std::size_t Piece = 1 << 14, bool Failed = false,
         std::uint64_t Expected = 0, std::vector<std::string> Cuts = {}, bool File = false, bool Stream = false,
         bool Held = false) {
  std::vector<IngestSection> Sections(1);
  Sections[0].Name = "S";
  Sections[0].Lookup = {L};
  Sections[0].Own = L;
  CountGate Gate(Sections, {}, {}, Expected, 0, Stream);
  std::vector<std::string> Pieces = Cuts;
  if (Pieces.empty()) {
    for (std::size_t At = 0; At < Text.size();) {
      std::size_t End = std::min(Text.size(), At + Piece);
      const std::size_t NL = Text.find('\n', End == 0 ? 0 : End - 1);
      End = NL == std::string::npos ? Text.size() : NL + 1;
      Pieces.push_back(Text.substr(At, End - At));
      At = End;
    }
  }
  Fed F;
  for (const std::string& P : Pieces) {
    std::vector<std::uint64_t> H;
    std::vector<std::uint32_t> Len;
    for (std::size_t At = 0; At < P.size();) {
      const std::size_t NL = P.find('\n', At);
      const std::size_t End = NL == std::string::npos ? P.size() : NL;
      H.push_back(HashLine(P.data() + At, End - At));
      Len.push_back(static_cast<std::uint32_t>(End - At + (NL == std::string::npos ? 0 : 1)));
      At = NL == std::string::npos ? P.size() : NL + 1;
    }
    Gate.AddLines(H.data(), Len.data(), H.size(), P.empty() || P.back() == '\n', nullptr, 0);
    if (Held) Gate.Cut();
  }
  Gate.Finish(Failed);
  for (std::uint64_t I = 0; I < Gate.GetDecided(); I++) F.Masks.push_back(Gate.GetSections(I));
  F.Known = Gate.GetKnownBytes(0);
  F.New = Gate.GetNewBytes(0);
  std::vector<CountedExtent> Extents;
  Gate.Commit(Sections, 20000, 0, "input", File, &Extents);
  return F;
}

TEST(ChunkLedgerTest, ALogCountedAloneIsKnownWhereverItStandsInAStream) {
  const std::string L = Lines(1, 3000), X = Lines(2, 1500), Y = Lines(3, 2000), Tiny = Lines(4, 3);
  const std::size_t Half = L.find('\n', L.size() / 2) + 1;  // a line end near the middle
  struct Case {
    const char* What;
    std::string Stream;
    std::uint64_t KnownBytes;
  };
  const Case kCases[] = {
      {"alone again", L, L.size()},
      {"after new content", X + L, L.size()},
      {"before new content", L + Y, L.size()},
      {"between new content", X + L + Y, L.size()},
      {"cut in pieces and reordered", L.substr(Half) + X + L.substr(0, Half), L.size()},
      {"nothing of it", X + Y, 0},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    SectionLedger Led;
    Feed(&Led, L);
    const Fed F = Feed(&Led, C.Stream);
    EXPECT_EQ(C.KnownBytes, F.Known);
    EXPECT_EQ(C.Stream.size() - C.KnownBytes, F.New);
    // Seen again, all of it is known.
    EXPECT_EQ(C.Stream.size(), Feed(&Led, C.Stream).Known);
  }
  // A log of three lines behind another in a stream has no head of its own there, and is far
  // too short for a run: met again at the start of another stream, it counts again (a short
  // overlap counted twice rather than a request lost).
  SectionLedger Led;
  Feed(&Led, X + Tiny);
  EXPECT_EQ(0u, Feed(&Led, Tiny + Y).Known);
  // Once it started a stream, it has a head, known wherever it stands.
  EXPECT_EQ(X.size() + Tiny.size() + Y.size(), Feed(&Led, X + Tiny + Y).Known);
}

std::string Same(const std::string& Line, int N) {
  std::string T;
  for (int i = 0; i < N; i++) T += Line;
  return T;
}

// Content identical to content counted before, but not where that stood, is new: bursts of
// identical lines split by a run, the same health checks in the logs of two virtual hosts, a
// block of identical lines on two nights.
TEST(ChunkLedgerTest, IdenticalContentElsewhereIsNew) {
  const std::string Check = "10.9.9.9 - - [24/Dec/2026:10:00:07 +0000] \"GET /health HTTP/1.1\" 503 0\n";
  const std::string V1 = Lines(21, 900), V2 = Lines(22, 900);
  const std::string Old = Lines(26, 400), One = Lines(27, 1), Three = Lines(28, 3), New = Lines(29, 400);
  struct Case {
    const char* What;
    std::vector<std::string> Before;
    std::string Input;
    std::uint64_t Known;
  };
  const Case kCases[] = {
      {"yesterday ends in 2 checks, today starts with 10", {Lines(23, 500) + Same(Check, 2)}, Same(Check, 10) + V1, 0},
      // Through a pipe, fewer lines than a head prove nothing; a file's mark makes it exact.
      {"one stream of 30 checks grown by 30 more", {Same(Check, 30)}, Same(Check, 60), 0},
      {"two hosts' logs with the same bursts",
       {V1.substr(0, 30000) + Same(Check, 300) + V1.substr(30000)},
       V2.substr(0, 20000) + Same(Check, 300) + V2.substr(20000),
       0},
      {"a block of checks on two nights", {Lines(24, 300) + Same(Check, 500)}, Lines(25, 300) + Same(Check, 500), 0},
      {"a stream that begins with a counted log's repeated lines",
       {Same(Check, 20) + V1},
       V2 + Same(Check, 20) + V1,
       Same(Check, 20).size() + V1.size()},
      // Newest first: the new log that starts with the rotated log's line, then the rotated log.
      {"a one-line log rotated, and a new log that starts with its line",
       {Old, One + Old},
       One + New + One + Old,
       One.size() + Old.size()},
      {"a three-line log rotated, and a new log that starts with its lines",
       {Old, Three + Old},
       Three + New + Three + Old,
       Three.size() + Old.size()},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.What);
    SectionLedger Led;
    for (const std::string& B : C.Before) Feed(&Led, B);
    const Fed F = Feed(&Led, C.Input);
    EXPECT_EQ(C.Known, F.Known);
    EXPECT_EQ(C.Input.size() - C.Known, F.New);
  }
}

// Lines as Lines makes them, none of them a chunk boundary.
std::string WithoutBoundary(std::uint64_t Seed, int N) {
  std::string T;
  while (N > 0) {
    const std::string Line = Lines(Seed++, 1);
    if (IsChunkBoundary(HashLine(Line.data(), Line.size() - 1))) continue;
    T += Line;
    N--;
  }
  return T;
}

// Content with no boundary line for longer than the pipeline holds has its chunks cut where the
// pipeline's pieces end, which depends on where the stream began: a log met from its head, or
// found inside a counted stream, is still followed line by line where the chunks of the two
// streams fall apart.
TEST(ChunkLedgerTest, ALogIsKnownWhereverThePipelineCutItsChunks) {
  const std::string X = Lines(41, 600), Y = Lines(42, 600), L = WithoutBoundary(1000, 3000);
  ASSERT_GT(L.size(), 5u * 50000);
  for (const bool Counted : {true, false}) {
    // The pipeline's pieces hold far more than a run needs (a MiB); these, a little more.
    for (const std::size_t Piece : {std::size_t{40000}, std::size_t{50000}}) {
      SCOPED_TRACE(std::string(Counted ? "behind a counted log" : "behind a new log") + ", pieces of " +
                   std::to_string(Piece));
      SectionLedger Led;
      if (Counted) Feed(&Led, X, Piece, false, 0, {}, false, true, true);
      EXPECT_EQ(L.size(), Feed(&Led, X + L, Piece, false, 0, {}, false, true, true).New - (Counted ? 0 : X.size()));
      const Fed F = Feed(&Led, L + Y, Piece, false, 0, {}, false, true, true);
      EXPECT_EQ(L.size(), F.Known);
      EXPECT_EQ(Y.size(), F.New);
      // Given whole at once, its chunks fall elsewhere again.
      EXPECT_EQ(X.size() + L.size() + Y.size(), Feed(&Led, X + L + Y, 1 << 22, false, 0, {}, false, true).Known);
    }
  }
}

TEST(ChunkLedgerTest, IdenticalContentInOneLogCountsAsOftenAsItOccurs) {
  // A line repeated so often that it fills whole chunks of its own makes equal chunks.
  std::string Same;
  for (int i = 0; i < 4000; i++) Same += "10.0.0.1 - - [24/Dec/2026:10:00:00 +0000] \"GET /same HTTP/1.1\" 404 0\n";
  SectionLedger Led;
  const Fed First = Feed(&Led, Same);
  EXPECT_EQ(Same.size(), First.New);
  EXPECT_EQ(0u, First.Known);
  EXPECT_EQ(Same.size(), Feed(&Led, Same).Known);
}

// Lines that were not read whole are new for no section and recorded nowhere.
TEST(ChunkLedgerTest, LinesNotReadWholeAreNeitherCountedNorRecorded) {
  const std::string A = Lines(5, 400), B = Lines(6, 400);
  const std::string Half = B.substr(0, 37);
  {
    SCOPED_TRACE("reading failed after half a line (a gzip file cut short)");
    SectionLedger Led;
    const Fed F = Feed(&Led, A + Half, 1 << 14, true);
    EXPECT_EQ(A.size(), F.New);
    EXPECT_EQ(0u, F.Masks.back()) << "the half line";
    const Fed Then = Feed(&Led, A + B);
    EXPECT_EQ(A.size(), Then.Known);
    EXPECT_EQ(B.size(), Then.New) << "the line at the cut counts once, when whole";
  }
  {
    SCOPED_TRACE("a plain file that ended short of its expected length");
    SectionLedger Led;
    const Fed F = Feed(&Led, A + Half, 1 << 14, false, A.size() + B.size());
    EXPECT_EQ(A.size(), F.New);
    EXPECT_EQ(B.size(), Feed(&Led, A + B).New);
  }
  {
    SCOPED_TRACE("a file truncated while read: half a line, then other content");
    SectionLedger Led;
    const std::string Other = Lines(7, 300);
    const Fed F = Feed(&Led, "", 0, false, 0, {A + Half, Other});
    EXPECT_EQ(A.size(), F.New);
    for (std::size_t I = 400; I < F.Masks.size(); I++) EXPECT_EQ(0u, F.Masks[I]) << "line " << I;
    const Fed Then = Feed(&Led, A + B + Other);
    EXPECT_EQ(A.size(), Then.Known);
    EXPECT_EQ(B.size() + Other.size(), Then.New);
  }
  {
    SCOPED_TRACE("a complete file that ends without a line end (a gzip file)");
    SectionLedger Led;
    const Fed F = Feed(&Led, A + Half);
    EXPECT_EQ(A.size() + Half.size(), F.New);
  }
  {
    SCOPED_TRACE("a stream that ends without a line end: the line may still be being written");
    SectionLedger Led;
    const Fed F = Feed(&Led, A + Half, 1 << 14, false, 0, {}, false, true);
    EXPECT_EQ(A.size(), F.New);
    EXPECT_EQ(0u, F.Masks.back()) << "the half line";
    const Fed Then = Feed(&Led, A + B, 1 << 14, false, 0, {}, false, true);
    EXPECT_EQ(A.size(), Then.Known);
    EXPECT_EQ(B.size(), Then.New);
  }
}

TEST(ChunkLedgerTest, SectionLedgerReadsBackAsWrittenAndRefusesDamage) {
  SectionLedger Led;
  Led.Section = "0PageErrors";
  Led.Origin = "web1.state";
  Feed(&Led, Lines(8, 2000));
  FileMark M;
  M.Device = 1;
  M.Inode = 2;
  M.End = 300;
  M.Resume = 100;
  M.Name = "access.log";
  Led.Files.push_back(M);
  const std::string Bytes = EncodeSectionLedger(Led);
  SectionLedger Back;
  std::string Why;
  ASSERT_TRUE(DecodeSectionLedger(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), 3, &Back, &Why)) << Why;
  EXPECT_EQ(Bytes, EncodeSectionLedger(Back));
  EXPECT_EQ("web1.state", Back.Origin);
  EXPECT_EQ(Led.Sources.size(), Back.Sources.size());
  ASSERT_EQ(1u, Back.Files.size());
  EXPECT_EQ(Lines(8, 2000).size(), Back.RememberedBytes());
  // What it knows, it knows after the trip.
  EXPECT_EQ(Lines(8, 2000).size(), Feed(&Back, Lines(8, 2000)).Known);
  for (std::size_t Cut : {std::size_t{0}, std::size_t{3}, Bytes.size() / 2, Bytes.size() - 1}) {
    SectionLedger Bad;
    EXPECT_FALSE(DecodeSectionLedger(reinterpret_cast<const uint8_t*>(Bytes.data()), Cut, 3, &Bad, &Why)) << Cut;
    EXPECT_EQ(0u, Why.find("damaged (section ledger ")) << Why;
  }
  const std::string Longer = Bytes + "x";
  SectionLedger Bad;
  EXPECT_FALSE(DecodeSectionLedger(reinterpret_cast<const uint8_t*>(Longer.data()), Longer.size(), 3, &Bad, &Why));
}

// Sections whose ledgers (of one origin) are the same are written with one body: the others name
// the section that has it, and read back as sharing it; a merge's split gives each section its
// ledger again.  A section that names a ledger not written before it is refused.
TEST(ChunkLedgerTest, LedgersThatAreTheSameAreWrittenOnceAndReadBackShared) {
  StateContent C;
  C.Sections = {{"0A", "a"}, {"0B", "b"}, {"0C", "c"}};
  SectionLedger A;
  A.Section = "0A";
  Feed(&A, Lines(3, 900));
  SectionLedger B = A, Other = A;
  B.Section = "0B";
  Feed(&B, Lines(4, 300));      // B counted more than A
  Other.Origin = "web1.state";  // A's, from another state: the same body, another origin
  SectionLedger Same = A;
  Same.Section = "0C";
  C.Ledgers = {A, B, Other, Same};
  std::string Bytes, Why;
  ASSERT_TRUE(EncodeState(C, &Bytes, &Why)) << Why;
  StateImage Image;
  ASSERT_TRUE(DecodeState(Bytes, &Image, &Why)) << Why;
  ASSERT_EQ(3u, Image.Ledgers.size());
  EXPECT_EQ(std::vector<std::string>{"0C"}, Image.Ledgers[0].Shared);
  EXPECT_TRUE(Image.Ledgers[1].Shared.empty());
  EXPECT_TRUE(Image.Ledgers[2].Shared.empty()) << "a ledger of another origin is not shared";
  ASSERT_EQ(7u, Image.Layout.size());
  EXPECT_EQ(StateSectionKind::SharedLedger, Image.Layout.back().Kind);
  EXPECT_EQ("0C", Image.Layout.back().Key);
  EXPECT_LT(Image.Layout.back().Size, 20u);
  EXPECT_NE(std::string::npos, DescribeState(Image).find("ledger of \"0C\", the same as \"0A\"'s"));
  // Written again as read, and split it is what was written.
  std::string Again;
  ASSERT_TRUE(EncodeState(Image, &Again, &Why)) << Why;
  EXPECT_EQ(Bytes, Again);
  SplitSharedLedgers(&Image.Ledgers);
  ASSERT_EQ(4u, Image.Ledgers.size());
  EXPECT_EQ("0C", Image.Ledgers[3].Section);
  EXPECT_EQ(EncodeSectionLedger(A), EncodeSectionLedger(Image.Ledgers[3]));
  EXPECT_EQ(Lines(3, 900).size(), Feed(&Image.Ledgers[3], Lines(3, 900)).Known);

  // The shared section naming a section that has no ledger of that origin before it.
  const std::size_t At = Bytes.rfind("0A");
  ASSERT_NE(std::string::npos, At);
  std::string Bad = Bytes;
  Bad[At + 1] = 'Z';
  // Checksums mended, so that only the layout is wrong.
  const std::size_t Section = Bytes.size() - 8 - Image.Layout.back().Size - 2 - 20;
  const std::uint32_t SectionCrc =
      StateCrc32(StateCrc32(StateCrc32(0, Bad.data() + Section, 16), Bad.data() + Section + 20, 2),
                 Bad.data() + Section + 22, static_cast<std::size_t>(Image.Layout.back().Size));
  for (int i = 0; i < 4; i++)
    Bad[Section + 16 + static_cast<std::size_t>(i)] = static_cast<char>(SectionCrc >> (8 * i));
  const std::uint32_t FileCrc = StateCrc32(0, Bad.data(), Bad.size() - 4);
  for (int i = 0; i < 4; i++) Bad[Bad.size() - 4 + static_cast<std::size_t>(i)] = static_cast<char>(FileCrc >> (8 * i));
  StateImage Refused;
  EXPECT_FALSE(DecodeState(Bad, &Refused, &Why));
  EXPECT_EQ("damaged (section 7 shares the ledger of \"0Z\", which is not before it)", Why);
}

// A file's chunks between its first and its last are kept by digest only: they come whole
// wherever the file is read again, and the ledger stays small.
TEST(ChunkLedgerTest, AFilesInnerChunksAreKeptByDigestOnly) {
  const std::string A = Lines(11, 20000), B = Lines(12, 3000);
  SectionLedger Led;
  Feed(&Led, A, 1 << 14, false, 0, {}, true);
  std::size_t Bare = 0, Printed = 0;
  ASSERT_EQ(1u, Led.Sources.size());
  for (const SourceChunk& C : Led.Sources[0].Chunks) (C.Prints.empty() ? Bare : Printed)++;
  EXPECT_EQ(2u, Printed);
  EXPECT_GT(Bare, 20u);
  const std::string Bytes = EncodeSectionLedger(Led);
  EXPECT_LT(Bytes.size(), A.size() / 100) << "well under a byte per line";
  SectionLedger Back;
  std::string Why;
  ASSERT_TRUE(DecodeSectionLedger(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), 3, &Back, &Why)) << Why;
  // Read again, renamed or after the next day's log in a stream, it is all known.
  EXPECT_EQ(A.size(), Feed(&Back, A).Known);
  EXPECT_EQ(A.size(), Feed(&Back, B + A).Known);
  // B came in that stream, so now both are known in the other order too.
  EXPECT_EQ(A.size() + B.size(), Feed(&Back, A + B).Known);
}

// A source of the given first line, head and chunks (by digest), its last chunk with prints.
Source MadeSource(std::uint64_t First, std::uint64_t Head, const std::vector<std::uint64_t>& Chunks) {
  Source S;
  S.First = First;
  S.Head = ChunkDigest{Head, 1};
  S.HeadLines = 1;
  S.HeadDistinct = 1;
  for (std::uint64_t C : Chunks) {
    SourceChunk K;
    K.Digest = ChunkDigest{C, 2};
    K.Lines = 1;
    K.Bytes = 10;
    S.Chunks.push_back(K);
  }
  // Its last chunk's lines: the first line, then enough for a run, one of them twice.
  SourceChunk& Last = S.Chunks.back();
  Last.Prints = {static_cast<std::uint16_t>(First)};
  for (std::uint32_t L = 1; L < kRunDistinct + 2; L++)
    Last.Prints.push_back(static_cast<std::uint16_t>(First * 100 + L % 20));
  Last.Lines = static_cast<std::uint32_t>(Last.Prints.size());
  return S;
}

// The places every index of L gives for the keys of Sources.
std::string IndexesOf(const SectionLedger& L, const std::vector<Source>& Sources) {
  std::string T;
  auto Put = [&T](const char* Name, std::uint64_t Key, const auto& Places) {
    T += std::string(Name) + " " + std::to_string(Key) + ":";
    for (const auto& P : Places) T += " " + testing::PrintToString(P);
    T += "\n";
  };
  for (const Source& S : Sources) {
    Put("first", S.First, L.HeadIndex.Of(S.First));
    Put("head", S.Head.Low, L.SourceHeads.Of(S.Head));
    Put("tail", S.First, L.TailIndex.Of(static_cast<std::uint16_t>(S.First)));
    for (const SourceChunk& C : S.Chunks) Put("chunk", C.Digest.Low, L.ChunkIndex.Of(C.Digest));
    for (std::uint16_t P : S.Chunks.back().Prints) Put("tail line", P, L.TailLinesOf(P));
  }
  return T;
}

// Sources added and put in place of others one by one leave the indexes as a rebuild makes them:
// each key's places ascending, a replaced source's old places gone, a chunk repeated within a
// source and across more than kChunkPlaces sources with all its places, a last chunk's lines
// (one of them twice) where a run can start.
TEST(ChunkLedgerTest, IndexesKeptSourceBySourceAreTheOnesARebuildMakes) {
  const std::vector<Source> Made = {
      MadeSource(1, 10, {100, 101, 102}),       // 0
      MadeSource(2, 20, {100, 200}),            // 1: shares a chunk with 0
      MadeSource(1, 10, {100, 101}),            // 2: the first line and head of 0
      MadeSource(3, 30, {300, 300, 300, 100}),  // 3: one chunk repeated
      MadeSource(4, 40, {400}),                 // 4
      MadeSource(1, 11, {100, 101, 102, 103}),  // 5: what 0 grows into
  };
  struct Step {
    const char* Name;
    long At;  // -1: added; else the place put
    std::size_t Made;
  };
  const Step kSteps[] = {
      {"the first added", -1, 0},          {"one sharing a chunk", -1, 1},
      {"one of the same head", -1, 2},     {"one chunk three times", -1, 3},
      {"the first grown in place", 0, 5},  {"the middle replaced by a repeated chunk", 1, 3},
      {"a repeated chunk replaced", 3, 4}, {"the first back as it was", 0, 0},
  };
  SectionLedger Kept;
  EXPECT_TRUE(Kept.TailLinesOf(1).empty());  // made now, and kept from here on
  for (const Step& S : kSteps) {
    if (S.At < 0) {
      Kept.AddSource(Made[S.Made]);
    } else {
      Kept.PutSource(static_cast<std::size_t>(S.At), Made[S.Made]);
    }
    const SectionLedger Rebuilt(Kept);  // a copy reindexes
    EXPECT_EQ(IndexesOf(Rebuilt, Made), IndexesOf(Kept, Made)) << S.Name;
  }
  // Beyond kChunkPlaces places a chunk keeps them all, so that one replaced among the first makes
  // room for the next.
  for (std::size_t I = 0; I < kChunkPlaces + 3; I++) Kept.AddSource(MadeSource(50 + I, 500 + I, {100}));
  Kept.PutSource(1, Made[4]);
  const SectionLedger Rebuilt(Kept);
  EXPECT_EQ(IndexesOf(Rebuilt, Made), IndexesOf(Kept, Made));
  // Sources 0 and 2 hold it, and each of those added.
  EXPECT_EQ(2 + kChunkPlaces + 3, Kept.ChunkIndex.Of(ChunkDigest{100, 2}).size());
}

// A mark put in place of the marks of the same file goes last, and those it replaced are neither
// found nor written, before and after they leave Files: the file's bytes are those of the marks
// removed at once.
TEST(ChunkLedgerTest, AMarkPutInPlaceOfAnotherGoesLastAndTheOneItReplacedIsGone) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Puts;  // (inode, end), all on device 7
  };
  const Case kCases[] = {
      {"distinct files", {{1, 10}, {2, 20}, {3, 30}}},
      {"the first again", {{1, 10}, {2, 20}, {3, 30}, {1, 11}}},
      {"one file many times", {{1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}}},
      {"every file again, twice", {{1, 10}, {2, 20}, {3, 30}, {1, 11}, {2, 21}, {3, 31}, {2, 22}, {1, 12}, {3, 32}}},
  };
  for (const Case& C : kCases) {
    SectionLedger Led, Plain;
    for (const auto& P : C.Puts) {
      FileMark M;
      M.Device = 7;
      M.Inode = P.first;
      M.End = P.second;
      M.Resume = P.second;
      Led.PutMark(M);
      // As marks were kept before: the file's other marks removed from the middle of the list.
      Plain.Files.erase(std::remove_if(Plain.Files.begin(), Plain.Files.end(),
                                       [&M](const FileMark& F) { return F.Inode == M.Inode; }),
                        Plain.Files.end());
      Plain.Files.push_back(M);
      const std::vector<std::uint32_t>& Found = Led.FileIndex.Of(FileKey{7, P.first});
      ASSERT_EQ(1u, Found.size()) << C.Name;
      EXPECT_EQ(P.second, Led.Files[Found[0]].End) << C.Name;
      EXPECT_FALSE(Led.Files[Found[0]].Replaced) << C.Name;
    }
    EXPECT_EQ(EncodeSectionLedger(Plain), EncodeSectionLedger(Led)) << C.Name;
    Led.SettleMarks();
    ASSERT_EQ(Plain.Files.size(), Led.Files.size()) << C.Name;
    for (std::size_t I = 0; I < Plain.Files.size(); I++) {
      EXPECT_EQ(Plain.Files[I].Inode, Led.Files[I].Inode) << C.Name;
      EXPECT_EQ(Plain.Files[I].End, Led.Files[I].End) << C.Name;
    }
    EXPECT_EQ(EncodeSectionLedger(Plain), EncodeSectionLedger(Led)) << C.Name;
  }
}

TEST(ChunkLedgerTest, ForgottenContentCountsAgainAndUnitedLedgersKnowBoth) {
  const std::string A = Lines(9, 1000), B = Lines(10, 1000);
  SectionLedger Led;
  Feed(&Led, A);
  for (Source& S : Led.Sources) S.Day = 100;
  Led.Forget(101);
  EXPECT_TRUE(Led.Sources.empty());
  EXPECT_EQ(A.size(), Feed(&Led, A).New);

  SectionLedger One, Two;
  Feed(&One, A);
  Feed(&Two, B);
  One.Unite(Two);
  EXPECT_EQ(A.size() + B.size(), Feed(&One, B + A).Known);
}

}  // namespace
