#include "InputSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InPlaceEdit.h"
#include "InflateBudget.h"
#include "InputQueue.h"

namespace {

// Access-log-like text, the same for the same seed.
std::string MakeLogText(size_t Bytes, uint32_t Seed) {
  static const char* const Paths[] = {
      "/", "/index.html", "/favicon.ico", "/feed.xml", "/episodes/17.mp3", "/wp-login.php", "/api/items?id="};
  static const int Statuses[] = {200, 200, 200, 304, 404, 206, 500};
  std::string Text;
  Text.reserve(Bytes + 256);
  uint32_t X = Seed * 2654435761u + 1;
  auto Next = [&X] {
    X = X * 1664525u + 1013904223u;
    return X >> 8;
  };
  char Line[256];
  while (Text.size() < Bytes) {
    int N = std::snprintf(Line, sizeof Line,
                          "10.%u.%u.%u - - [%02u/Dec/2023:%02u:%02u:%02u +0000] \"GET %s%u "
                          "HTTP/1.1\" %d %u \"-\" \"agent/%u\"\n",
                          Next() % 256, Next() % 256, Next() % 256, Next() % 28 + 1, Next() % 24, Next() % 60,
                          Next() % 60, Paths[Next() % 7], Next() % 1000, Statuses[Next() % 7], Next() % 50000,
                          Next() % 40);
    Text.append(Line, static_cast<size_t>(N));
  }
  Text.resize(Bytes);
  return Text;
}

// One gzip member made by zlib, independently of the inflater under test. A non-empty Name
// goes into the header's file-name field.
std::string Gzip(const std::string& Data, const std::string& Name = "") {
  z_stream Z{};
  EXPECT_EQ(Z_OK, deflateInit2(&Z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
  gz_header Header{};
  if (!Name.empty()) {
    Header.name = reinterpret_cast<Bytef*>(const_cast<char*>(Name.c_str()));
    EXPECT_EQ(Z_OK, deflateSetHeader(&Z, &Header));
  }
  std::string Out(deflateBound(&Z, Data.size()) + Name.size() + 64, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  Z.avail_in = static_cast<uInt>(Data.size());
  Z.next_out = reinterpret_cast<Bytef*>(&Out[0]);
  Z.avail_out = static_cast<uInt>(Out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&Z, Z_FINISH));
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

bool StartsWith(const std::string& Text, const std::string& Prefix) {
  return Text.compare(0, Prefix.size(), Prefix) == 0;
}

struct ReadResult {
  std::string Data;
  std::string Error;
};

// Reads to the end, checking on the way that the consumed count only grows.
ReadResult ReadAll(InputSource* Source, size_t Capacity) {
  ReadResult R;
  std::vector<char> Buffer(Capacity);
  uint64_t LastConsumed = 0;
  for (;;) {
    size_t Got = Source->Read(Buffer.data(), Capacity);
    EXPECT_LE(Got, Capacity);
    EXPECT_GE(Source->RawBytesConsumed(), LastConsumed);
    LastConsumed = Source->RawBytesConsumed();
    if (Got == 0) break;
    R.Data.append(Buffer.data(), Got);
  }
  EXPECT_EQ(0u, Source->Read(Buffer.data(), Capacity)) << "the end must stay the end";
  if (Source->HasError()) R.Error = Source->GetError();
  return R;
}

InputOptions Threaded(bool On, size_t BlockSize = size_t(1) << 20, size_t BlockCount = 4) {
  InputOptions O;
  O.InflateThread = On;
  O.BlockSize = BlockSize;
  O.BlockCount = BlockCount;
  return O;
}

// The reader configurations every content test runs under: on the caller's thread, the
// default ring, and a ring of tiny blocks that wraps many times.
const InputOptions kModes[] = {Threaded(false), Threaded(true), Threaded(true, 4093, 2)};

std::string ModeName(const InputOptions& O) {
  if (!O.InflateThread) return "no thread";
  return "thread, " + std::to_string(O.BlockCount) + " x " + std::to_string(O.BlockSize);
}

class InputSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Pattern = ::testing::TempDir() + "InputSourceTest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&Pattern[0])) << std::strerror(errno);
    Dir = Pattern;
  }
  void TearDown() override {
    for (const std::string& P : Files) unlink(P.c_str());
    rmdir(Dir.c_str());
  }

  std::string Write(const std::string& Name, const std::string& Content) {
    std::string Path = Dir + "/" + Name;
    FILE* F = std::fopen(Path.c_str(), "wb");
    EXPECT_NE(nullptr, F);
    if (!F) return Path;
    EXPECT_EQ(Content.size(), std::fwrite(Content.data(), 1, Content.size(), F));
    std::fclose(F);
    Files.push_back(Path);
    return Path;
  }

  ReadResult ReadFile(const std::string& Path, const InputOptions& O, size_t Capacity) {
    std::string Error;
    std::unique_ptr<InputSource> Source = InputSource::Open(Path, O, &Error);
    EXPECT_TRUE(Source) << Error;
    if (!Source) return {"", Error};
    return ReadAll(Source.get(), Capacity);
  }

  std::string Dir;
  std::vector<std::string> Files;
};

TEST_F(InputSourceTest, ReadsContentByMagicNotByName) {
  const std::string Text = MakeLogText(700000, 1);
  const std::string A = MakeLogText(90000, 2), B = MakeLogText(123457, 3);
  struct Case {
    const char* Name;
    std::string OnDisk;
    std::string Content;
    bool Compressed;
  };
  const Case Cases[] = {
      {"plain.log", Text, Text, false},
      {"access.log", Gzip(Text), Text, true},
      {"plain.log.gz", Text, Text, false},
      {"empty.log", "", "", false},
      {"empty-member.gz", Gzip(""), "", true},
      {"lone-magic-byte.log", "\x1f", "\x1f", false},
      {"multi.gz", Gzip(A) + Gzip("") + Gzip(B) + Gzip(A), A + B + A, true},
      {"named-member.gz", Gzip(A, "inner-name.log") + Gzip(B), A + B, true},
      {"zero-padded.gz", Gzip(A) + std::string(3000, '\0'), A, true},
  };
  for (const Case& C : Cases) {
    std::string Path = Write(C.Name, C.OnDisk);
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE(std::string(C.Name) + ", " + ModeName(O));
      std::string Error;
      std::unique_ptr<InputSource> Source = InputSource::Open(Path, O, &Error);
      ASSERT_TRUE(Source) << Error;
      EXPECT_EQ(C.Compressed, Source->IsCompressed());
      EXPECT_FALSE(Source->IsStdin());
      EXPECT_TRUE(Source->CanRewind());
      EXPECT_EQ(C.OnDisk.size(), Source->RawSize());
      EXPECT_EQ(Path, Source->GetPath());
      ReadResult R = ReadAll(Source.get(), 65536);
      EXPECT_EQ("", R.Error);
      EXPECT_TRUE(R.Data == C.Content) << R.Data.size() << " bytes instead of " << C.Content.size();
      EXPECT_EQ(C.OnDisk.size(), Source->RawBytesConsumed());
    }
  }
}

TEST_F(InputSourceTest, AnyCapacityGivesTheSameBytes) {
  // Large enough that the compressed input takes several refills of the inflater's buffer,
  // with member boundaries falling at arbitrary places in it.
  const std::string Text = MakeLogText(3000000, 4);
  std::string Multi, MultiText;
  for (uint32_t I = 0; I < 12; ++I) {
    std::string Part = MakeLogText(50000 + 37 * I * I * I, 10 + I);
    Multi += Gzip(Part);
    MultiText += Part;
  }
  const std::string Small = MakeLogText(150000, 5);
  struct Case {
    std::string Path;
    std::string Content;
    std::vector<size_t> Capacities;
  };
  const std::vector<size_t> Sizes = {7, 4093, 65536, size_t(1) << 20, size_t(5) << 20};
  const Case Cases[] = {
      {Write("plain.log", Text), Text, Sizes},         {Write("single.gz", Gzip(Text)), Text, Sizes},
      {Write("multi.gz", Multi), MultiText, Sizes},    {Write("small-plain.log", Small), Small, {1, 2}},
      {Write("small.gz", Gzip(Small)), Small, {1, 2}},
  };
  for (const Case& C : Cases) {
    for (const InputOptions& O : kModes) {
      for (size_t Capacity : C.Capacities) {
        SCOPED_TRACE(C.Path + ", " + ModeName(O) + ", capacity " + std::to_string(Capacity));
        ReadResult R = ReadFile(C.Path, O, Capacity);
        EXPECT_EQ("", R.Error);
        EXPECT_TRUE(R.Data == C.Content) << R.Data.size() << " bytes instead of " << C.Content.size();
      }
    }
  }
}

TEST_F(InputSourceTest, MemberBoundaryAnywhereNearTheInputBufferEnd) {
  // The file-name field pads the first member so that it ends a few bytes either side of the
  // inflater's 256 KiB input buffer, where the next member's magic is split across refills.
  const std::string A = "first\n", B = MakeLogText(5000, 6);
  const size_t Bare = Gzip(A, "x").size() - 1;
  const size_t BufferEnd = size_t(256) << 10;
  for (size_t End = BufferEnd - 3; End <= BufferEnd + 3; ++End) {
    std::string First = Gzip(A, std::string(End - Bare, 'n'));
    ASSERT_EQ(End, First.size());
    std::string Path = Write("boundary-" + std::to_string(End) + ".gz", First + Gzip(B));
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE("first member of " + std::to_string(End) + " bytes, " + ModeName(O));
      ReadResult R = ReadFile(Path, O, 65536);
      EXPECT_EQ("", R.Error);
      EXPECT_EQ(A + B, R.Data);
    }
  }
}

TEST_F(InputSourceTest, DamagedGzipDeliversWhatPrecedesTheDamageThenFails) {
  const std::string A = MakeLogText(400000, 7), B = MakeLogText(400000, 8);
  const std::string GoodA = Gzip(A), GoodB = Gzip(B);
  std::string Corrupt = GoodB;
  for (size_t I = Corrupt.size() / 2; I < Corrupt.size() / 2 + 64; ++I) Corrupt[I] ^= 0x5a;
  std::string BadHeader = GoodB;
  BadHeader[2] = 7;  // compression method other than deflate
  struct Case {
    const char* Name;
    std::string OnDisk;
    std::string Intact;  // must come out whole before the error
    bool NothingElse;    // and nothing but a prefix of A + B may come out
    const char* ErrorWord;
  };
  const Case Cases[] = {
      {"corrupt.gz", GoodA + Corrupt, A, false, "corrupt"},
      {"bad-method.gz", GoodA + BadHeader, A, true, "corrupt"},
      {"truncated.gz", GoodA + GoodB.substr(0, GoodB.size() / 2), A, true, "truncated"},
      {"no-trailer.gz", GoodA + GoodB.substr(0, GoodB.size() - 8), A + B, true, "truncated"},
      {"trailing-junk.gz", GoodA + GoodB + "junk\n", A + B, true, "unexpected data"},
  };
  for (const Case& C : Cases) {
    std::string Path = Write(C.Name, C.OnDisk);
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE(std::string(C.Name) + ", " + ModeName(O));
      ReadResult R = ReadFile(Path, O, 100000);
      EXPECT_TRUE(StartsWith(R.Data, C.Intact)) << R.Data.size() << " bytes delivered";
      if (C.NothingElse) {
        EXPECT_TRUE(StartsWith(A + B, R.Data));
      }
      EXPECT_NE(std::string::npos, R.Error.find(C.ErrorWord)) << R.Error;
      EXPECT_NE(std::string::npos, R.Error.find(Path)) << R.Error;
    }
  }
}

TEST_F(InputSourceTest, TruncatedAtEveryOffsetYieldsAPrefixThenAnError) {
  const std::string A = MakeLogText(3000, 9), B = MakeLogText(2000, 10);
  const std::string First = Gzip(A), Whole = First + Gzip(B);
  // From the longest cut down, each cut of one file in place (InPlaceEdit.h).
  const std::string Path = Write("cut.gz", Whole);
  for (size_t Cut = Whole.size(); Cut-- > 2;) {
    inplace::CutTo(Path, Cut);
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE("cut at " + std::to_string(Cut) + ", " + ModeName(O));
      ReadResult R = ReadFile(Path, O, 1000);
      ASSERT_TRUE(StartsWith(A + B, R.Data));
      if (Cut == First.size()) {
        EXPECT_EQ("", R.Error);  // a whole member is a whole file
        EXPECT_EQ(A, R.Data);
      } else {
        ASSERT_NE(std::string::npos, R.Error.find("truncated")) << R.Error;
      }
    }
  }
}

TEST_F(InputSourceTest, FlippedByteIsDetectedOrHarmless) {
  const std::string Text = MakeLogText(2500, 11);
  const std::string Good = Gzip(Text);
  // The first two bytes are the magic: changing them makes a plain file.  Each flip is made in
  // place and put back after (InPlaceEdit.h).
  const std::string Path = Write("flip.gz", Good);
  for (size_t At = 2; At < Good.size(); ++At) {
    inplace::PutByte(Path, At, static_cast<char>(Good[At] ^ 0xff));
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE("byte " + std::to_string(At) + ", " + ModeName(O));
      ReadResult R = ReadFile(Path, O, 4096);
      ASSERT_TRUE(!R.Error.empty() || R.Data == Text) << "wrong content without an error";
    }
    inplace::PutByte(Path, At, Good[At]);
  }
}

TEST_F(InputSourceTest, OpenFailuresNameTheInputAndTheReason) {
  std::string Error;
  const std::string Missing = Dir + "/no-such.log";
  EXPECT_EQ(nullptr, InputSource::Open(Missing, &Error));
  EXPECT_NE(std::string::npos, Error.find(Missing)) << Error;
  EXPECT_NE(std::string::npos, Error.find(std::strerror(ENOENT))) << Error;

  Error.clear();
  EXPECT_EQ(nullptr, InputSource::Open(Dir, &Error));
  EXPECT_NE(std::string::npos, Error.find(Dir)) << Error;
  EXPECT_NE(std::string::npos, Error.find(std::strerror(EISDIR))) << Error;

  Error.clear();
  EXPECT_EQ(nullptr, InputSource::FromDescriptor(-1, "pipe", InputOptions(), &Error));
  EXPECT_NE(std::string::npos, Error.find("pipe")) << Error;
}

TEST_F(InputSourceTest, RewindStartsAgainFromTheFirstByte) {
  const std::string Text = MakeLogText(2500000, 12);
  std::string Truncated = Gzip(Text);
  Truncated.resize(Truncated.size() * 3 / 4);
  const std::string Paths[] = {Write("plain.log", Text), Write("whole.gz", Gzip(Text)),
                               Write("truncated.gz", Truncated)};
  for (const std::string& Path : Paths) {
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE(Path + ", " + ModeName(O));
      std::string Error;
      std::unique_ptr<InputSource> Source = InputSource::Open(Path, O, &Error);
      ASSERT_TRUE(Source) << Error;
      ReadResult Full = ReadAll(Source.get(), 300000);
      ASSERT_TRUE(StartsWith(Text, Full.Data));

      // Again after reading to the end (and to the error), then after reading only a prefix.
      ASSERT_TRUE(Source->Rewind(&Error)) << Error;
      EXPECT_FALSE(Source->HasError());
      EXPECT_EQ(0u, Source->RawBytesConsumed());
      char Prefix[1000];
      ASSERT_EQ(sizeof Prefix, Source->Read(Prefix, sizeof Prefix));
      EXPECT_EQ(Text.substr(0, sizeof Prefix), std::string(Prefix, sizeof Prefix));
      ASSERT_TRUE(Source->Rewind(&Error)) << Error;
      ReadResult Again = ReadAll(Source.get(), 300000);
      EXPECT_TRUE(Again.Data == Full.Data);
      EXPECT_EQ(Full.Error, Again.Error);
    }
  }
}

// Points standard input at a pipe for the length of a test and puts it back afterwards.
class StdinPipe {
 public:
  StdinPipe() {
    int Fds[2];
    EXPECT_EQ(0, pipe(Fds));
    Saved = dup(STDIN_FILENO);
    EXPECT_EQ(STDIN_FILENO, dup2(Fds[0], STDIN_FILENO));
    close(Fds[0]);
    WriteEnd = Fds[1];
  }
  ~StdinPipe() {
    if (Writer.joinable()) Writer.join();
    CloseWriteEnd();
    dup2(Saved, STDIN_FILENO);
    close(Saved);
  }
  // Writes Data from a thread of its own, then closes the pipe unless KeepOpen.
  void Feed(const std::string& Data, bool KeepOpen = false) {
    Writer = std::thread([this, Data, KeepOpen] {
      size_t Done = 0;
      while (Done < Data.size()) {
        ssize_t N = write(WriteEnd, Data.data() + Done, Data.size() - Done);
        if (N <= 0) break;
        Done += static_cast<size_t>(N);
      }
      if (!KeepOpen) CloseWriteEnd();
    });
  }
  void CloseWriteEnd() {
    int Fd = WriteEnd.exchange(-1);
    if (Fd >= 0) close(Fd);
  }

 private:
  std::atomic<int> WriteEnd{-1};
  int Saved = -1;
  std::thread Writer;
};

TEST_F(InputSourceTest, StandardInputThroughAPipe) {
  const std::string Text = MakeLogText(1500000, 13);
  std::string Truncated = Gzip(Text);
  Truncated.resize(Truncated.size() / 2);
  struct Case {
    const char* Name;
    std::string Fed;
    bool Compressed;
    std::string Content;    // when no error
    const char* ErrorWord;  // null: no error
  };
  const Case Cases[] = {
      {"plain", Text, false, Text, nullptr},
      {"gzip", Gzip(Text.substr(0, 700000)) + Gzip(Text.substr(700000)), true, Text, nullptr},
      {"empty", "", false, "", nullptr},
      {"truncated gzip", Truncated, true, "", "truncated"},
  };
  for (const Case& C : Cases) {
    for (const InputOptions& O : kModes) {
      SCOPED_TRACE(std::string(C.Name) + ", " + ModeName(O));
      StdinPipe Pipe;
      Pipe.Feed(C.Fed);
      std::string Error;
      std::unique_ptr<InputSource> Source = InputSource::Open("-", O, &Error);
      ASSERT_TRUE(Source) << Error;
      EXPECT_TRUE(Source->IsStdin());
      EXPECT_EQ(C.Compressed, Source->IsCompressed());
      EXPECT_EQ("-", Source->GetPath());
      EXPECT_EQ("standard input", Source->GetDisplayName());
      EXPECT_FALSE(Source->CanRewind());
      EXPECT_EQ(0u, Source->RawSize());
      FileIdentity Id;
      EXPECT_FALSE(Source->GetIdentity(&Id));
      ReadResult R = ReadAll(Source.get(), 65536);
      if (C.ErrorWord) {
        EXPECT_TRUE(StartsWith(Text, R.Data));
        EXPECT_GT(R.Data.size(), Text.size() / 4);
        EXPECT_NE(std::string::npos, R.Error.find(C.ErrorWord)) << R.Error;
        EXPECT_NE(std::string::npos, R.Error.find("standard input")) << R.Error;
      } else {
        EXPECT_EQ("", R.Error);
        EXPECT_TRUE(R.Data == C.Content) << R.Data.size() << " bytes";
      }
      EXPECT_EQ(C.Fed.size(), Source->RawBytesConsumed());
      Error.clear();
      EXPECT_FALSE(Source->Rewind(&Error));
      EXPECT_NE(std::string::npos, Error.find("standard input")) << Error;
    }
  }
}

TEST_F(InputSourceTest, DestroyingWhileTheInflateThreadWaitsOnAPipeReturns) {
  int Fds[2];
  ASSERT_EQ(0, pipe(Fds));
  std::string Start = Gzip(MakeLogText(200000, 14)).substr(0, 5000);
  ASSERT_EQ(static_cast<ssize_t>(Start.size()), write(Fds[1], Start.data(), Start.size()));
  std::string Error;
  std::unique_ptr<InputSource> Source = InputSource::FromDescriptor(Fds[0], "pipe", Threaded(true), &Error);
  ASSERT_TRUE(Source) << Error;
  // The writer keeps the pipe open, so the worker sits in a read until told to stop.
  std::future<void> Done = std::async(std::launch::async, [&Source] { Source.reset(); });
  bool Returned = Done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  close(Fds[1]);  // frees a stuck worker so that the test itself ends
  Done.wait();
  EXPECT_TRUE(Returned) << "destruction waited for the writer";
}

TEST_F(InputSourceTest, ProgressCanBeReadFromAnotherThread) {
  const std::string Text = MakeLogText(3000000, 15);
  const std::string Compressed = Gzip(Text);
  std::string Path = Write("progress.gz", Compressed);
  std::string Error;
  std::unique_ptr<InputSource> Source = InputSource::Open(Path, Threaded(true, 65536, 3), &Error);
  ASSERT_TRUE(Source) << Error;
  std::atomic<bool> Finished{false};
  std::thread Display([&] {
    uint64_t Last = 0;
    while (!Finished.load()) {
      uint64_t Now = Source->RawBytesConsumed();
      EXPECT_GE(Now, Last);
      EXPECT_LE(Now, Compressed.size());
      Last = Now;
    }
  });
  ReadResult R = ReadAll(Source.get(), 100000);
  Finished.store(true);
  Display.join();
  EXPECT_TRUE(R.Data == Text);
  EXPECT_EQ(Compressed.size(), Source->RawBytesConsumed());
}

TEST_F(InputSourceTest, FileIdentityTellsSameFileFromAnother) {
  std::string A = Write("a.log", "one\n"), B = Write("b.log", "two two\n");
  std::string Link = Dir + "/link.log";
  ASSERT_EQ(0, link(A.c_str(), Link.c_str()));
  Files.push_back(Link);

  FileIdentity IdA, IdB, IdLink;
  std::string Error;
  ASSERT_TRUE(GetFileIdentity(A, &IdA, &Error)) << Error;
  ASSERT_TRUE(GetFileIdentity(B, &IdB, &Error)) << Error;
  ASSERT_TRUE(GetFileIdentity(Link, &IdLink, &Error)) << Error;
  struct stat St;
  ASSERT_EQ(0, stat(A.c_str(), &St));
  EXPECT_EQ(4u, IdA.Size);
  EXPECT_EQ(8u, IdB.Size);
  EXPECT_EQ(static_cast<uint64_t>(St.st_ino), IdA.Inode);
  EXPECT_EQ(static_cast<uint64_t>(St.st_dev), IdA.Device);
  EXPECT_EQ(IdA.Inode, IdLink.Inode);
  EXPECT_EQ(IdA.Device, IdLink.Device);
  EXPECT_NE(IdA.Inode, IdB.Inode);

  std::unique_ptr<InputSource> Source = InputSource::Open(Link, &Error);
  ASSERT_TRUE(Source) << Error;
  FileIdentity FromSource;
  ASSERT_TRUE(Source->GetIdentity(&FromSource));
  EXPECT_EQ(IdA.Inode, FromSource.Inode);
  EXPECT_EQ(IdA.Size, FromSource.Size);

  FileIdentity Untouched;
  Untouched.Size = 77;
  for (const std::string& NotAFile : {Dir, Dir + "/missing"}) {
    Error.clear();
    EXPECT_FALSE(GetFileIdentity(NotAFile, &Untouched, &Error));
    EXPECT_NE(std::string::npos, Error.find(NotAFile)) << Error;
    EXPECT_EQ(77u, Untouched.Size);
  }
}

// A ring that waits on a budget, as far as the budget sees it.
struct FakeWaiter : BudgetWaiter {
  int Told = 0;
  void BudgetMayHaveRoom() override { ++Told; }
};

TEST(InflateBudget, LendsAtMostItsLimitTheLowestRankFirst) {
  InflateBudget Budget(4096, 2);
  FakeWaiter A, B, C;  // ranks 1, 2, 3
  BlockBytes One = Budget.TryBorrow(&C, 3), Two = Budget.TryBorrow(&B, 2);
  ASSERT_TRUE(One && Two);
  EXPECT_EQ(2u, Budget.GetLent());
  // Full: both wait, and are told when a block comes back.
  EXPECT_FALSE(Budget.TryBorrow(&C, 3));
  EXPECT_FALSE(Budget.TryBorrow(&A, 1));
  EXPECT_EQ(2u, Budget.GetWaiting());
  Budget.GiveBack(std::move(One));
  EXPECT_EQ(1, A.Told);
  EXPECT_EQ(1, C.Told);
  // The higher rank stands back while the lower one waits, whoever asks first.
  EXPECT_FALSE(Budget.TryBorrow(&C, 3));
  BlockBytes Three = Budget.TryBorrow(&A, 1);
  ASSERT_TRUE(Three);
  EXPECT_FALSE(Budget.TryBorrow(&C, 3));
  // A waiter that goes lets the next one have its turn.
  EXPECT_FALSE(Budget.TryBorrow(&B, 2));  // full again: B waits beside C
  EXPECT_EQ(2u, Budget.GetWaiting());
  Budget.GiveBack(std::move(Two));
  EXPECT_FALSE(Budget.TryBorrow(&C, 3));  // B, of a lower rank, waits
  Budget.Forget(&B);
  BlockBytes Four = Budget.TryBorrow(&C, 3);
  ASSERT_TRUE(Four);
  EXPECT_EQ(0u, Budget.GetWaiting());
  EXPECT_EQ(2u, Budget.GetLent());
  EXPECT_EQ(2u, Budget.GetPeakLent());
  // A block given back is the next one lent, not a new one.
  char* Kept = Four.get();
  Budget.GiveBack(std::move(Four));
  EXPECT_EQ(Kept, Budget.TryBorrow(&B, 2).get());
}

TEST(InflateBudget, NothingToLendMeansEveryRingWaits) {
  InflateBudget Budget(4096, 0);
  FakeWaiter A;
  EXPECT_FALSE(Budget.TryBorrow(&A, 0));
  EXPECT_EQ(1u, Budget.GetWaiting());
  Budget.Forget(&A);
  EXPECT_EQ(0u, Budget.GetWaiting());
  EXPECT_EQ(0u, Budget.GetPeakLent());
}

class InputQueueTest : public InputSourceTest {
 protected:
  // Waits until every inflate thread of the queue that has not ended waits on its full budget,
  // Rings of them; after that nothing changes until a block is read.  A deadline of minutes
  // only keeps a broken queue from hanging the test.
  static bool Settled(const InflateBudget& Budget, size_t Rings) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < Deadline) {
      if (Budget.GetLent() == Budget.GetLimit() && Budget.GetWaiting() == Rings) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(InputQueueTest, InputsOpenedAheadHoldNoMoreThanTheBudget) {
  // Six gzip files, each of about 20 blocks of 64 KiB inflated, and a budget of 8 blocks.
  const size_t Block = 65536, Limit = 8;
  std::vector<std::string> Paths, Texts;
  for (uint32_t I = 0; I < 6; ++I) {
    Texts.push_back(MakeLogText(20 * Block + 1000 * I, 40 + I));
    Paths.push_back(Write("part" + std::to_string(I) + ".gz", Gzip(Texts.back())));
  }
  InputQueueOptions O;
  O.Ahead = 5;
  O.BlockSize = Block;
  O.BudgetBytes = Limit * Block + Block / 2;  // whole blocks only
  InputQueue Queue(Paths, O);
  OpenedInput First = Queue.Take(0);
  ASSERT_TRUE(First.Source) << First.Error;
  const InflateBudget* Budget = Queue.GetBudget();
  ASSERT_NE(nullptr, Budget);
  EXPECT_EQ(Limit, Budget->GetLimit());
  // None of them can be inflated whole, so all six end up waiting on the budget.
  ASSERT_TRUE(Settled(*Budget, 6)) << Budget->GetLent() << " lent, " << Budget->GetWaiting() << " waiting";
  // What the inputs opened ahead hold is all borrowed: nothing of their own until their turn.
  size_t Ahead = 0;
  for (size_t I = 1; I < Paths.size(); ++I) {
    ASSERT_NE(nullptr, Queue.Peek(I));
    Ahead += Queue.Peek(I)->GetBlocksReady();
  }
  EXPECT_LE(Ahead, Limit);
  // The input taken fills its own four blocks and borrows the rest.
  EXPECT_EQ(Limit + 4, Ahead + First.Source->GetBlocksReady());

  // Reading the first input gives its blocks back, and the others inflate on into them.
  ReadResult R = ReadAll(First.Source.get(), 100000);
  EXPECT_EQ("", R.Error);
  EXPECT_TRUE(R.Data == Texts[0]);
  First.Source.reset();
  ASSERT_TRUE(Settled(*Budget, 5));
  Ahead = 0;
  for (size_t I = 1; I < Paths.size(); ++I) Ahead += Queue.Peek(I)->GetBlocksReady();
  EXPECT_EQ(Limit, Ahead);
  EXPECT_LE(Budget->GetPeakLent(), Limit);

  for (size_t I = 1; I < Paths.size(); ++I) {
    SCOPED_TRACE("input " + std::to_string(I));
    OpenedInput In = Queue.Take(I);
    ASSERT_TRUE(In.Source) << In.Error;
    ReadResult Rest = ReadAll(In.Source.get(), 77777);
    EXPECT_EQ("", Rest.Error);
    EXPECT_TRUE(Rest.Data == Texts[I]) << Rest.Data.size() << " bytes instead of " << Texts[I].size();
  }
  EXPECT_LE(Budget->GetPeakLent(), Limit);
  EXPECT_EQ(0u, Budget->GetLent());
}

TEST_F(InputQueueTest, EachInputReusesTheBlocksOfTheOnesBefore) {
  // Six gzip files of about 20 blocks each, read one after another with one opened ahead: the
  // input being read has its four own blocks, and they come back to the budget with the input,
  // so that the next one fills the same pages instead of mapping new ones.
  const size_t Block = 65536, Limit = 8, Own = 4;
  std::vector<std::string> Paths, Texts;
  for (uint32_t I = 0; I < 6; ++I) {
    Texts.push_back(MakeLogText(20 * Block + 777 * I, 60 + I));
    Paths.push_back(Write("seq" + std::to_string(I) + ".gz", Gzip(Texts.back())));
  }
  InputQueueOptions O;
  O.Ahead = 1;
  O.BlockSize = Block;
  O.BudgetBytes = Limit * Block;
  const size_t Before = BlocksAllocated();
  {
    InputQueue Queue(Paths, O);
    for (size_t I = 0; I < Paths.size(); ++I) {
      SCOPED_TRACE("input " + std::to_string(I));
      OpenedInput In = Queue.Take(I);
      ASSERT_TRUE(In.Source) << In.Error;
      ReadResult R = ReadAll(In.Source.get(), 50000);
      EXPECT_EQ("", R.Error);
      EXPECT_TRUE(R.Data == Texts[I]) << R.Data.size() << " bytes instead of " << Texts[I].size();
    }
    EXPECT_EQ(0u, Queue.GetBudget()->GetLent());
  }
  // The budget's blocks and one input's own blocks at most, not four more for every input.
  EXPECT_LE(BlocksAllocated() - Before, Limit + Own);
}

TEST_F(InputQueueTest, EveryInputReadsWholeAtItsTurnWhateverIsOpenedAhead) {
  // Gzip, plain, a damaged gzip, a missing file, a gzip cut short, a gzip of several members,
  // one whose second member is damaged: each gives its content (up to its damage) and its own
  // error, whatever the budget (none at all, less than one input, all of them) and the number
  // opened ahead.
  const size_t Block = 65536;
  std::vector<std::string> Texts;
  for (uint32_t I = 0; I < 8; ++I) Texts.push_back(MakeLogText(5 * Block + 3333 * I, 60 + I));
  std::string Corrupt = Gzip(Texts[2]);
  for (size_t I = Corrupt.size() / 2; I < Corrupt.size() / 2 + 64; ++I) Corrupt[I] ^= 0x5a;
  std::string SecondBad = Gzip(Texts[7]);
  for (size_t I = SecondBad.size() / 2; I < SecondBad.size() / 2 + 64; ++I) SecondBad[I] ^= 0x5a;
  const std::string Half = Gzip(Texts[4]).substr(0, Gzip(Texts[4]).size() / 2);
  struct Input {
    std::string Path;
    std::string Intact;     // comes out whole first
    std::string Whole;      // and nothing but a prefix of this comes out (empty: a damage that
                            // inflates to other bytes before its check fails may come out too)
    const char* ErrorWord;  // null: no error
  };
  const Input Inputs[] = {
      {Write("0.gz", Gzip(Texts[0])), Texts[0], Texts[0], nullptr},
      {Write("1.log", Texts[1]), Texts[1], Texts[1], nullptr},
      {Write("2.gz", Corrupt), "", "", "corrupt"},
      {Dir + "/3-missing.gz", "", "", "No such file"},
      {Write("4.gz", Half), "", Texts[4], "truncated"},
      {Write("5.gz", Gzip(Texts[5].substr(0, 1000)) + Gzip(Texts[5].substr(1000))), Texts[5], Texts[5], nullptr},
      {Write("6.gz", Gzip(Texts[6])), Texts[6], Texts[6], nullptr},
      {Write("7.gz", Gzip(Texts[0]) + SecondBad + Gzip(Texts[1])), Texts[0], "", "corrupt"},
  };
  std::vector<std::string> Paths;
  for (const Input& I : Inputs) Paths.push_back(I.Path);
  for (size_t Ahead : {size_t(1), size_t(3), size_t(10)}) {
    for (size_t Blocks : {size_t(0), size_t(3), size_t(1000)}) {
      SCOPED_TRACE(std::to_string(Ahead) + " ahead, a budget of " + std::to_string(Blocks) + " blocks");
      InputQueueOptions O;
      O.Ahead = Ahead;
      O.BlockSize = Block;
      O.BudgetBytes = Blocks * Block;
      InputQueue Queue(Paths, O);
      for (size_t K = 0; K < Paths.size(); ++K) {
        SCOPED_TRACE(Paths[K]);
        const Input& In = Inputs[K];
        OpenedInput Opened = Queue.Take(K);
        if (!Opened.Source) {
          ASSERT_NE(nullptr, In.ErrorWord);
          EXPECT_NE(std::string::npos, Opened.Error.find(In.ErrorWord)) << Opened.Error;
          continue;
        }
        ReadResult R = ReadAll(Opened.Source.get(), 100000);
        EXPECT_TRUE(StartsWith(R.Data, In.Intact)) << R.Data.size() << " bytes";
        if (!In.Whole.empty()) {
          EXPECT_TRUE(StartsWith(In.Whole, R.Data)) << R.Data.size() << " bytes";
        }
        if (In.ErrorWord == nullptr) {
          EXPECT_EQ("", R.Error);
        } else {
          EXPECT_NE(std::string::npos, R.Error.find(In.ErrorWord)) << R.Error;
          EXPECT_NE(std::string::npos, R.Error.find(In.Path)) << R.Error;
        }
      }
      EXPECT_LE(Queue.GetBudget()->GetPeakLent(), Blocks);
      EXPECT_EQ(0u, Queue.GetBudget()->GetLent());
    }
  }
}

TEST_F(InputQueueTest, AnInputDroppedBeforeItsTurnGivesItsBlocksBack) {
  // A run that stops early drops the inputs it opened ahead; the budget gets back what they held.
  const size_t Block = 65536;
  std::vector<std::string> Paths;
  for (uint32_t I = 0; I < 4; ++I)
    Paths.push_back(Write(std::to_string(I) + ".gz", Gzip(MakeLogText(12 * Block, 80 + I))));
  InputQueueOptions O;
  O.Ahead = 3;
  O.BlockSize = Block;
  O.BudgetBytes = 6 * Block;
  InputQueue Queue(Paths, O);
  OpenedInput First = Queue.Take(0);
  ASSERT_TRUE(First.Source);
  ASSERT_TRUE(Settled(*Queue.GetBudget(), 4));
  First.Source.reset();
  OpenedInput Last = Queue.Take(3);  // 1 and 2 are dropped unread
  ASSERT_TRUE(Last.Source);
  EXPECT_EQ(nullptr, Queue.Peek(1));
  EXPECT_EQ(nullptr, Queue.Peek(2));
  ReadResult R = ReadAll(Last.Source.get(), 100000);
  EXPECT_EQ(12 * Block, R.Data.size());
  EXPECT_EQ("", R.Error);
  Last.Source.reset();
  EXPECT_EQ(0u, Queue.GetBudget()->GetLent());
}

TEST_F(InputQueueTest, AnInputNotWorthOpeningAheadOpensAtItsTurn) {
  // The second of four gzip files will not be read (counted before): only the others inflate
  // ahead, and each still reads whole at its turn.
  const size_t Block = 65536;
  std::vector<std::string> Paths, Texts;
  for (uint32_t I = 0; I < 4; ++I) {
    Texts.push_back(MakeLogText(3 * Block + 77 * I, 90 + I));
    Paths.push_back(Write(std::to_string(I) + ".gz", Gzip(Texts.back())));
  }
  InputQueueOptions O;
  O.Ahead = 3;
  O.BlockSize = Block;
  O.BudgetBytes = 100 * Block;
  std::vector<std::string> Asked;
  O.WorthOpeningAhead = [&](const std::string& Path) {
    Asked.push_back(Path);
    return Path != Paths[1];
  };
  InputQueue Queue(Paths, O);
  OpenedInput First = Queue.Take(0);
  ASSERT_TRUE(First.Source) << First.Error;
  EXPECT_EQ(nullptr, Queue.Peek(1));
  EXPECT_NE(nullptr, Queue.Peek(2));
  EXPECT_NE(nullptr, Queue.Peek(3));
  for (size_t I = 0; I < Paths.size(); ++I) {
    SCOPED_TRACE(Paths[I]);
    OpenedInput In = I == 0 ? std::move(First) : Queue.Take(I);
    ASSERT_TRUE(In.Source) << In.Error;
    ReadResult R = ReadAll(In.Source.get(), 100000);
    EXPECT_EQ("", R.Error);
    EXPECT_TRUE(R.Data == Texts[I]);
  }
  // Asked once for each input after the first.
  EXPECT_EQ((std::vector<std::string>{Paths[1], Paths[2], Paths[3]}), Asked);
}

TEST(InputQueueForRun, HalfTheWorkersInflateAtOnceWithinTheCoresAndABudgetWithinTheMemory) {
  struct Case {
    size_t Workers, Cores;
    long Idle;     // cores no other task runs on; -1: not known
    size_t Ahead;  // one less than the inputs inflating at once
  };
  const Case Cases[] = {
      {1, 15, -1, 0},                     // serial: nothing ahead
      {2, 15, -1, 1},                     // at least two at once
      {8, 15, -1, 3},                     // half the workers
      {8, 10, -1, 1},                     // no more than the cores the workers leave, but two
      {12, 16, -1, 3},                    // the four cores left
      {14, 15, -1, 1},                    // one core left: still two at once
      {64, 256, -1, 31}, {8, 15, 15, 3},  // an idle machine holds the workers and the inflates
      {8, 15, 12, 3},    {8, 15, 11, 2},  // a busy one: one fewer at once
      {8, 15, 0, 2},     {2, 15, 0, 1},   // but still two at once
      {1, 15, 0, 0},
  };
  const long Pages = sysconf(_SC_PHYS_PAGES), PageSize = sysconf(_SC_PAGESIZE);
  for (const Case& C : Cases) {
    InputQueueOptions O = InputQueue::ForRun(C.Workers, C.Cores, C.Idle);
    EXPECT_EQ(C.Ahead, O.Ahead) << C.Workers << " workers on " << C.Cores << " cores, " << C.Idle << " idle";
    EXPECT_LE(O.BudgetBytes, size_t(512) << 20);
    EXPECT_GE(O.BudgetBytes, size_t(64) << 20);
    if (Pages > 0 && PageSize > 0 &&
        static_cast<size_t>(Pages) / 8 * static_cast<size_t>(PageSize) >= (size_t(64) << 20)) {
      EXPECT_LE(O.BudgetBytes, static_cast<size_t>(Pages) / 8 * static_cast<size_t>(PageSize));
    }
  }
  // The cores available, when not given.
  EXPECT_GE(InputQueue::ForRun(8).Ahead, 1u);
}

TEST(InputSourceRealLogs, GzipLogInflatesToItsKnownSize) {
  const std::string Path = std::string(LOGREPORT_SHARED_LOGS) + "/nginx-combined-podcast-3.log.gz";
  if (access(Path.c_str(), R_OK) != 0) GTEST_SKIP() << "real logs not found beside the project";
  for (bool Thread : {false, true}) {
    SCOPED_TRACE(Thread ? "thread" : "no thread");
    std::string Error;
    std::unique_ptr<InputSource> Source = InputSource::Open(Path, &Error, Thread);
    ASSERT_TRUE(Source) << Error;
    EXPECT_TRUE(Source->IsCompressed());
    ReadResult R = ReadAll(Source.get(), 1 << 20);
    EXPECT_EQ("", R.Error);
    EXPECT_EQ(327693u, R.Data.size());
    EXPECT_EQ(2415, std::count(R.Data.begin(), R.Data.end(), '\n'));
    EXPECT_EQ(22812u, Source->RawSize());
    EXPECT_EQ(22812u, Source->RawBytesConsumed());
  }
}

}  // namespace
