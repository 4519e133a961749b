#include <algorithm>
#include <climits>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QDString.h"
#include "Serialize.h"
#include "SerializeEx.h"
#include "Table.h"
#include "TestElements.h"

namespace {

typedef Table<String, int> CountTable;
typedef std::map<std::string, int> Contents;

// The stream's encoding, spelled out: 4-byte little-endian ints, strings as length and bytes.
std::string Ints(std::initializer_list<int> Values) {
  std::string R;
  for (int V : Values) {
    const unsigned int U = static_cast<unsigned int>(V);
    for (int Shift = 0; Shift < 32; Shift += 8) R.push_back(static_cast<char>((U >> Shift) & 0xFF));
  }
  return R;
}
std::string Str(const std::string& S) { return Ints({static_cast<int>(S.size())}) + S; }

Contents Read(const CountTable& T) {
  Contents R;
  for (ChainedHashTableIterator<String, int> It = T.GetStart(); It; It++) R[Text(It.GetKey())] = It.GetValue();
  EXPECT_EQ(static_cast<int>(R.size()), T.GetNumElements());
  return R;
}

void Fill(CountTable& T, const Contents& C) {
  for (const auto& P : C) T.SetElementTo(String(P.first.data(), static_cast<int>(P.first.size())), P.second);
}

std::pair<int, int> DefaultOf(const CountTable& T) {
  std::pair<int, int> R(-1, -1);
  T.GetDefaultState(R.first, R.second);
  return R;
}

std::string Record(const CountTable& T) {
  Serialize Out;
  Serialize& R = Out << T;
  EXPECT_EQ(&Out, &R);
  return Out.GetBuffer();
}

TEST(SerializeTest, IntsAreFourBytesLittleEndian) {
  const std::pair<int, const char*> kCases[] = {
      {0, "\x00\x00\x00\x00"},          {1, "\x01\x00\x00\x00"},       {-2, "\xfe\xff\xff\xff"},
      {0x12345678, "\x78\x56\x34\x12"}, {INT_MIN, "\x00\x00\x00\x80"}, {INT_MAX, "\xff\xff\xff\x7f"},
  };
  for (const auto& C : kCases) {
    Serialize S;
    S << C.first;
    EXPECT_EQ(std::string(C.second, 4), S.GetBuffer());
    int Back = 7;
    S >> Back;
    EXPECT_EQ(C.first, Back);
    EXPECT_FALSE(S.HasFailed());
  }
  Serialize U;
  U << 4000000000u;
  unsigned int Back = 0;
  U >> Back;
  EXPECT_EQ(4000000000u, Back);
}

TEST(SerializeTest, ReadingPastTheEndYieldsZeroAndTheFailureStays) {
  Serialize S(std::string("\x05\x00\x00", 3));
  int V = 9;
  S >> V;
  EXPECT_EQ(0, V);
  EXPECT_TRUE(S.HasFailed());
  S << 5;  // more bytes do not lift the failure
  V = 9;
  S >> V;
  EXPECT_EQ(0, V);
  EXPECT_TRUE(S.HasFailed());
  EXPECT_EQ(0u, S.Remaining());
}

// A stream lent bytes reads them where they lie, as a stream that owns them would read them; what
// writes to it or asks for its buffer gets a copy, and the lent bytes stay as they were.
TEST(SerializeTest, LentStreamReadsTheBytesWhereTheyLie) {
  const std::string Bytes = Ints({7, -3}) + Str("404\t/a");
  const std::string Before = Bytes;
  struct Case {
    const char* Name;
    std::function<void(Serialize&)> Then;  // after two ints and the string are read
    std::string Buffer;                    // GetBuffer afterwards
    bool Failed;
  } Cases[] = {
      {"only read", [](Serialize&) {}, Bytes, false},
      {"read past the end", [](Serialize& S) { S.ReadBytes(1); }, Bytes, true},
      {"written to", [](Serialize& S) { S << 9; }, Bytes + Ints({9}), false},
      {"written to, then read",
       [](Serialize& S) {
         S << 9;
         int V = 0;
         S >> V;
         EXPECT_EQ(9, V);
       },
       Bytes + Ints({9}), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Serialize S = Serialize::Lending(Bytes.data(), Bytes.size());
    EXPECT_TRUE(S.IsLent());
    EXPECT_EQ(Bytes.data(), S.Peek());
    int A = 0, B = 0;
    S >> A >> B;
    EXPECT_EQ(7, A);
    EXPECT_EQ(-3, B);
    EXPECT_EQ(8u, S.Consumed());
    unsigned int N = 0;
    S >> N;
    const char* Text = S.ReadBytes(N);
    // Not a copy: the very bytes lent.
    EXPECT_EQ(Bytes.data() + 12, Text);
    EXPECT_EQ(0u, S.Remaining());
    C.Then(S);
    EXPECT_EQ(C.Failed, S.HasFailed());
    EXPECT_EQ(C.Buffer, S.GetBuffer());
    EXPECT_FALSE(S.IsLent());
    EXPECT_NE(Bytes.data(), S.GetBuffer().data());
    EXPECT_EQ(Before, Bytes);
  }
  // Taken, the buffer is the lent bytes copied, and the stream reads from its start again.
  Serialize T = Serialize::Lending(Bytes.data(), Bytes.size());
  int V = 0;
  T >> V;
  EXPECT_EQ(Bytes, T.TakeBuffer());
  EXPECT_EQ(0u, T.Consumed());
}

TEST(SerializeTest, StringIsItsLengthThenItsBytes) {
  const std::string kTexts[] = {"", "abc", std::string("a\0b", 3), "404\t/a.html", std::string(1000, 'x')};
  for (const std::string& T : kTexts) {
    Serialize S;
    S << String(T.data(), static_cast<int>(T.size()));
    EXPECT_EQ(Str(T), S.GetBuffer());
    String Back("old");
    S >> Back;
    EXPECT_FALSE(S.HasFailed());
    EXPECT_EQ(T, Text(Back));
    EXPECT_EQ(0u, S.Remaining());
  }
}

TEST(SerializeTest, DamagedStringBecomesEmptyAndFailsTheStream) {
  const std::pair<const char*, std::string> kCases[] = {
      {"negative length", Ints({-1}) + "abc"},       {"most negative length", Ints({INT_MIN}) + "abc"},
      {"huge length", Ints({INT_MAX}) + "abc"},      {"one byte short", Ints({4}) + "abc"},
      {"half a length", std::string("\x03\x00", 2)}, {"nothing", ""},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.first);
    Serialize S(C.second);
    String Back("old");
    Serialize& R = S >> Back;
    EXPECT_EQ(&S, &R);
    EXPECT_TRUE(S.HasFailed());
    EXPECT_EQ(0, Back.Length());
    EXPECT_STREQ("", Back.GetChars());
  }
}

TEST(SerializeTest, TableRecordHasTheDefaultTheCountAndThePairs) {
  struct Case {
    const char* Name;
    bool WithDefault;
    Contents Pairs;
    std::string Bytes;
  };
  const Case kCases[] = {
      {"empty with default 0", true, {}, Ints({1, 0, 0})},
      {"no default, no pairs", false, {}, Ints({0, 0})},
      {"abc 3 with default 0", true, {{"abc", 3}}, Ints({1, 0, 1}) + Str("abc") + Ints({3})},
      {"no default, one pair", false, {{"", -1}}, Ints({0, 1}) + Str("") + Ints({-1})},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    CountTable T(nullptr, 17);
    if (C.WithDefault) T.SetDefault(0);
    Fill(T, C.Pairs);
    EXPECT_EQ(C.Bytes, Record(T));
  }
  CountTable Five(nullptr, 17);
  Five.SetDefault(-5);
  EXPECT_EQ(Ints({1, -5, 0}), Record(Five));
}

TEST(SerializeTest, ReadingReplacesThePairsAndTakesTheDefault) {
  CountTable T(nullptr, 17);
  T.SetDefault(5);
  Fill(T, {{"x", 1}, {"abc", 7}, {"y", 2}});
  Serialize In(Ints({1, 0, 1}) + Str("abc") + Ints({3}));
  Serialize& R = In >> T;
  EXPECT_EQ(&In, &R);
  EXPECT_FALSE(In.HasFailed());
  EXPECT_EQ(0u, In.Remaining());
  EXPECT_EQ((Contents{{"abc", 3}}), Read(T));
  EXPECT_EQ(std::make_pair(1, 0), DefaultOf(T));
}

TEST(SerializeTest, RecordWithoutDefaultKeepsTheTablesDefault) {
  CountTable T(nullptr, 17);
  T.SetDefault(5);
  Serialize In(Ints({0, 1}) + Str("k") + Ints({2}));
  In >> T;
  EXPECT_FALSE(In.HasFailed());
  EXPECT_EQ(std::make_pair(1, 5), DefaultOf(T));
  EXPECT_EQ((Contents{{"k", 2}}), Read(T));

  CountTable Fresh(nullptr, 17);
  Serialize Again(Ints({0, 0}));
  Again >> Fresh;
  EXPECT_EQ(0, DefaultOf(Fresh).first);
}

TEST(SerializeTest, DuplicateKeyEndsWithItsLastValue) {
  CountTable T(nullptr, 17);
  Serialize In(Ints({1, 0, 3}) + Str("k") + Ints({1}) + Str("j") + Ints({5}) + Str("k") + Ints({2}));
  In >> T;
  EXPECT_FALSE(In.HasFailed());
  EXPECT_EQ((Contents{{"k", 2}, {"j", 5}}), Read(T));
}

// Keys with the bytes a URL key can hold, a tab, an empty key and a NUL included.
Contents RandomContents(int N, std::mt19937& Rng) {
  Contents C;
  while (static_cast<int>(C.size()) < N) {
    std::string K = std::to_string(400 + Rng() % 200) + "\t/";
    const int Len = static_cast<int>(Rng() % 12);
    for (int i = 0; i < Len; i++) K.push_back(static_cast<char>(Rng() % 256));
    C[K] = static_cast<int>(Rng());
  }
  return C;
}

TEST(SerializeTest, RoundTripsKeepPairsAndDefault) {
  std::mt19937 Rng(99);
  struct Case {
    int Pairs;
    bool WithDefault;
    int Default;
  };
  const Case kCases[] = {{0, false, 0}, {0, true, 0}, {1, true, -7}, {26, false, 0}, {1000, true, 3}};
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Pairs);
    CountTable Source(nullptr, 17);
    if (C.WithDefault) Source.SetDefault(C.Default);
    Contents Want = RandomContents(C.Pairs, Rng);
    if (C.Pairs > 1) Want[""] = 0;
    if (C.Pairs > 1) Want[std::string("a\0b", 3)] = INT_MIN;
    Fill(Source, Want);

    CountTable Other(nullptr, 17);
    Other.SetDefault(99);
    Fill(Other, {{"left over", 1}});
    CountTable Second(nullptr, 1);
    Serialize S;
    S << Source << Source;  // two records on one stream, read back from its front
    S >> Other >> Second;
    EXPECT_FALSE(S.HasFailed());
    EXPECT_EQ(0u, S.Remaining());
    EXPECT_EQ(Want, Read(Other));
    EXPECT_EQ(Want, Read(Second));
    EXPECT_EQ(C.WithDefault ? std::make_pair(1, C.Default) : std::make_pair(1, 99), DefaultOf(Other));
    EXPECT_EQ(C.WithDefault ? 1 : 0, DefaultOf(Second).first);
  }
}

// A record cut at every offset: the stream fails, the default is taken only when it was read
// whole, and the table holds exactly the pairs that lay wholly before the cut.
TEST(SerializeTest, TruncatedRecordFailsAndKeepsOnlyWholePairs) {
  std::mt19937 Rng(5);
  CountTable Source(nullptr, 17);
  Source.SetDefault(3);
  Fill(Source, RandomContents(6, Rng));
  Source.SetElementTo(String(""), 8);
  const std::string Bytes = Record(Source);

  std::vector<std::pair<std::size_t, std::pair<std::string, int>>> Ends;  // in record order
  std::size_t Offset = 12;
  for (ChainedHashTableIterator<String, int> It = Source.GetStart(); It; It++) {
    Offset += 4 + static_cast<std::size_t>(It.GetKey().Length()) + 4;
    Ends.emplace_back(Offset, std::make_pair(Text(It.GetKey()), It.GetValue()));
  }
  ASSERT_EQ(Bytes.size(), Offset);

  for (std::size_t Cut = 0; Cut < Bytes.size(); Cut++) {
    SCOPED_TRACE("cut at " + std::to_string(Cut));
    CountTable T(nullptr, 17);
    T.SetDefault(42);
    Fill(T, {{"before", 1}});
    Serialize In(Bytes.substr(0, Cut));
    In >> T;
    EXPECT_TRUE(In.HasFailed());
    Contents Want;
    for (const auto& E : Ends) {
      if (E.first <= Cut) Want.insert(E.second);
    }
    EXPECT_EQ(Want, Read(T));
    EXPECT_EQ(std::make_pair(1, Cut >= 8 ? 3 : 42), DefaultOf(T));
  }
}

TEST(SerializeTest, DamagedCountsAndLengthsFailWithoutStrayPairs) {
  struct Case {
    const char* Name;
    std::string Bytes;
    Contents Stored;
  };
  const std::string OnePair = Str("ok") + Ints({1});
  const Case kCases[] = {
      {"huge count", Ints({1, 0, INT_MAX}) + OnePair + Str("b") + Ints({2}), {{"ok", 1}, {"b", 2}}},
      {"count one more than the pairs", Ints({1, 0, 2}) + OnePair, {{"ok", 1}}},
      {"negative count", Ints({1, 0, -1}) + OnePair, {}},
      {"most negative count", Ints({0, INT_MIN}) + OnePair, {}},
      {"negative key length", Ints({1, 0, 2}) + OnePair + Ints({-1}) + "b" + Ints({2}), {{"ok", 1}}},
      {"huge key length", Ints({1, 0, 2}) + OnePair + Ints({INT_MAX}) + "b" + Ints({2}), {{"ok", 1}}},
      {"key longer than the rest", Ints({1, 0, 2}) + OnePair + Ints({9}) + "b" + Ints({2}), {{"ok", 1}}},
      {"value cut short", Ints({1, 0, 2}) + OnePair + Str("b") + "\x02", {{"ok", 1}}},
      {"default missing", Ints({1}), {}},
      {"nothing at all", "", {}},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.Name);
    CountTable T(nullptr, 17);
    Fill(T, {{"before", 1}});
    Serialize In(C.Bytes);
    In >> T;
    EXPECT_TRUE(In.HasFailed());
    EXPECT_EQ(C.Stored, Read(T));
  }
}

TEST(SerializeTest, FailedStreamStoresNothing) {
  Serialize In(Ints({1, 0, 1}) + Str("abc") + Ints({3}));
  In.SetFailed();
  CountTable T(nullptr, 17);
  T.SetDefault(4);
  Fill(T, {{"x", 1}});
  In >> T;
  EXPECT_TRUE(In.HasFailed());
  EXPECT_EQ(Contents{}, Read(T));
  EXPECT_EQ(std::make_pair(1, 4), DefaultOf(T));
}

// The walk of a table read from a record (its buckets, their order, so the order a saved table
// comes back in) against reading it by adding every pair one by one, then again last first into
// the emptied table, which is what a record has always been read as: records a table wrote, with
// keys written twice, and read into tables of several sizes, grown or not.
TEST(SerializeTest, ReadGivesTheTableThatAddingEveryPairTwiceGives) {
  typedef std::vector<std::pair<std::string, int>> Walk;
  auto WalkOf = [](const CountTable& T) {
    Walk W;
    for (ChainedHashTableIterator<String, int> It = T.GetStart(); It; It++)
      W.emplace_back(Text(It.GetKey()), It.GetValue());
    return W;
  };
  std::mt19937 Rng(20);
  for (int N : {0, 1, 2, 25, 26, 27, 200, 3000}) {
    for (int Repeats : {0, 1, 40}) {
      for (int Size : {1, 17, 101}) {
        for (bool Grown : {false, true}) {
          SCOPED_TRACE(std::to_string(N) + " pairs, " + std::to_string(Repeats) + " repeated, size " +
                       std::to_string(Size) + (Grown ? ", grown before" : ""));
          std::vector<std::pair<std::string, int>> Pairs;
          for (const auto& KV : RandomContents(N, Rng)) Pairs.push_back(KV);
          std::shuffle(Pairs.begin(), Pairs.end(), Rng);
          for (int r = 0; r < Repeats && N > 0; r++) {
            Pairs.insert(Pairs.begin() + static_cast<long>(Rng() % Pairs.size()),
                         {Pairs[Rng() % Pairs.size()].first, r});
          }
          std::string Bytes = Ints({1, 0, static_cast<int>(Pairs.size())});
          for (const auto& KV : Pairs) Bytes += Str(KV.first) + Ints({KV.second});

          CountTable Want(nullptr, Size), Got(nullptr, Size);
          if (Grown) {
            for (int i = 0; i < 500; i++) {
              Want.SetElementTo(String(std::to_string(i).c_str()), i);
              Got.SetElementTo(String(std::to_string(i).c_str()), i);
            }
          }
          Want.Clear();
          for (const auto& KV : Pairs)
            Want.SetElementTo(String(KV.first.data(), static_cast<int>(KV.first.size())), KV.second);
          Want.Clear();
          for (auto KV = Pairs.rbegin(); KV != Pairs.rend(); ++KV) {
            const String Key(KV->first.data(), static_cast<int>(KV->first.size()));
            if (!Want.InTable(Key)) Want.SetElementTo(Key, KV->second);
          }
          Serialize In(Bytes);
          In >> Got;
          EXPECT_FALSE(In.HasFailed());
          EXPECT_EQ(Want.GetTableSize(), Got.GetTableSize());
          EXPECT_EQ(WalkOf(Want), WalkOf(Got));
          // A record that a table wrote comes back in the order written, and is written again as
          // read into a table that starts as the first one did (a key written twice can shrink
          // the table that reads it, as removing a pair can).
          if (Grown || Repeats > 0) continue;
          const std::string Saved = Record(Got);
          CountTable Again(nullptr, Size);
          Serialize Back(Saved);
          Back >> Again;
          EXPECT_EQ(Saved, Record(Again));
        }
      }
    }
  }
}

}  // namespace
