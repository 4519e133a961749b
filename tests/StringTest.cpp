/*
 * Checks String and its case-ignoring kin CSString: construction, sharing, in-place changes,
 * comparison, search, hashing and printing, with a few printing tests for VTExp and QDFilename.
 * Copies of a String share one counted block, so many tests look behind the public calls with
 * ChunkOf and RefCount to see who holds which block. Private gives strings that share nothing, and
 * a plain copy gives strings that do, so both ways of changing a string get run. Most tests loop
 * over a table of cases and name the current one with SCOPED_TRACE. NulTerminated is applied after
 * changes because GetChars hands out text that C functions read up to the NUL.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "QDFilename.h"
#include "QDString.h"
#include "TestElements.h"
#include "VarTable.h"

namespace {

// Reaches the block of a String through a member pointer named in a derived class, which is
// what protected access allows, without pretending that a String is the derived class.
struct ChunkOf : String {
  // The pointer is only borrowed. A change to S may move it to another block, so callers fetch it
  // anew after each change instead of keeping it.
  static const StringChunk* Of(const String& S) { return S.*(&ChunkOf::Chunk); }
};

// Counts the Strings that hold the block of S: 1 for a string on its own, 2 once it has been
// copied.
int RefCount(const String& S) { return ChunkOf::Of(S)->RefCount; }

// A string whose block is its own, so that changes take the in-place paths.
String Private(const char* C) {
  // Appending to an empty string makes the characters land in a block with a count of 1. The
  // length comes from strlen, so C must not be null and text after an inner NUL would be dropped.
  String S;
  S.cat(C, static_cast<int>(std::strlen(C)));
  return S;
}

::testing::AssertionResult NulTerminated(const String& S) {
  const String::StringChunk* B = ChunkOf::Of(S);
  // The range is checked before the NUL because the length is the index read next. It may equal
  // AllocLength, so that room does not include the NUL: 8 characters in a room of 8 have their NUL
  // at index 8.
  if (B->length < 0 || B->length > B->AllocLength)
    return ::testing::AssertionFailure() << "length " << B->length << " room " << B->AllocLength;
  if (S.GetChars()[S.Length()] != '\0') return ::testing::AssertionFailure() << "no NUL after \"" << Text(S) << "\"";
  return ::testing::AssertionSuccess();
}

// Containers move elements only when the move cannot throw; otherwise they copy.
static_assert(std::is_nothrow_move_constructible<String>::value, "String's move constructor must be noexcept");

TEST(StringTest, MovedFromStringIsEmptyAndUsable) {
  String A("moved text");
  String B(std::move(A));
  EXPECT_STREQ("moved text", B.GetChars());
  EXPECT_EQ(0, A.Length());  // NOLINT(bugprone-use-after-move): a moved-from String is empty
  A.cat("again", 5);
  EXPECT_STREQ("again", A.GetChars());
  // A hundred insertions make the vector reallocate several times, which moves the strings already
  // in it. The first and the last element show that old and new ones keep their text.
  std::vector<String> Grown;
  for (int i = 0; i < 100; i++) Grown.push_back(String::IntToStr(i));
  EXPECT_STREQ("99", Grown.back().GetChars());
  EXPECT_STREQ("0", Grown.front().GetChars());
}

// Follows the count through every way of gaining and losing a holder: 2 after the copy, 3 after
// the assignment, 2 when the copy is destroyed and 1 when C takes another text.
TEST(StringTest, CopiesShareOneCountedBlock) {
  String A("abc");
  // Held by pointer so that this copy can be destroyed in mid-test while A and C live on.
  auto B = std::make_unique<String>(A);
  EXPECT_EQ(ChunkOf::Of(A), ChunkOf::Of(*B));
  EXPECT_EQ(2, RefCount(A));
  String C;
  C = A;
  EXPECT_EQ(3, RefCount(A));
  B.reset();
  EXPECT_EQ(2, RefCount(A));
  EXPECT_EQ("abc", Text(C));
  // C must let go of the old block without freeing it, since A still reads "abc" from it.
  C = String("other");
  EXPECT_EQ(1, RefCount(A));
  EXPECT_EQ("abc", Text(A));
  EXPECT_TRUE(NulTerminated(A));
}

// Empty strings are made, copied and destroyed in three rounds before Later is used. If empty
// strings share a block, one release too many would do its damage here and show in the strings
// made afterwards.
TEST(StringTest, EmptyStringsOutliveTheirHolders) {
  for (int i = 0; i < 3; i++) {
    String E;
    String F(E);
    String G("");
    EXPECT_EQ(0, E.Length());
    EXPECT_EQ(0, G.Length());
    EXPECT_TRUE(NulTerminated(F));
  }
  String Later;
  EXPECT_STREQ("", Later.GetChars());
  // Appending to one empty string must not put text into others, which is why a fresh String is
  // measured right after.
  Later.cat("x", 1);
  EXPECT_EQ("x", Text(Later));
  EXPECT_EQ(0, String().Length());
  // A null pointer and a negative length both count as no text.
  EXPECT_EQ(0, String(nullptr).Length());
  EXPECT_EQ(0, String("abc", -3).Length());
}

// One named change and the text it must leave. Where the cases run on one string in turn, Expected
// depends on the changes before it.
struct ChangeCase {
  const char* Name;
  std::function<void(String&)> Change;
  const char* Expected;
};

// Every change of a string that shares its block, applied to one holder: the other holder
// keeps its characters and its count drops to 1 when the changed string leaves the block.
TEST(StringTest, ChangeIsNeverSeenByASharingString) {
  // Some lambdas below capture this by reference, so it has to outlive the table. It is checked
  // after each case because a source must not change when it is appended or assigned.
  const String Other("XY");
  // For cat, -1 takes the whole argument and a positive number takes that many characters, so "XY"
  // adds "XY" with -1 and "X" with 1. In "cat self" the source and the target start out as the
  // same block.
  const ChangeCase kCases[] = {
      {"Left 2", [](String& S) { S.Left(2); }, "ab"},
      {"Left 0", [](String& S) { S.Left(0); }, ""},
      {"Right 2", [](String& S) { S.Right(2); }, "ef"},
      {"Right -1", [](String& S) { S.Right(-1); }, ""},
      {"cat all", [&](String& S) { S.cat(Other, -1); }, "abcdefXY"},
      {"cat 1", [&](String& S) { S.cat(Other, 1); }, "abcdefX"},
      {"cat self", [](String& S) { S.cat(S, -1); }, "abcdefabcdef"},
      {"cat text", [](String& S) { S.cat("!?", 2); }, "abcdef!?"},
      {"cpy", [&](String& S) { S.cpy(Other); }, "XY"},
      {"assign", [&](String& S) { S = Other; }, "XY"},
      {"assign sum", [](String& S) { S = String("q") + S; }, "qabcdef"},
  };
  for (const ChangeCase& C : kCases) {
    SCOPED_TRACE(C.Name);
    String Changed("abcdef");
    String Kept(Changed);
    // Without two holders the case would prove nothing about sharing, so the test stops here.
    ASSERT_EQ(2, RefCount(Kept));
    C.Change(Changed);
    EXPECT_EQ(C.Expected, Text(Changed));
    EXPECT_EQ("abcdef", Text(Kept));
    EXPECT_EQ(1, RefCount(Kept));
    EXPECT_TRUE(NulTerminated(Changed));
    EXPECT_TRUE(NulTerminated(Kept));
    EXPECT_EQ("XY", Text(Other));
  }
}

// The in-place paths of a string that owns its block, run one after the other on the same
// string: each must leave the text right and a NUL after it.
TEST(StringTest, NulFollowsTheTextAfterEveryChange) {
  String S = Private("hello world");
  ASSERT_EQ(1, RefCount(S));
  // The order matters, as each step starts from the text the last one left: Left(8) cuts "hello
  // world" to "hello wo", and Right(6) then keeps "llo wo". A step added or moved changes what the
  // later ones must expect.
  const ChangeCase kSteps[] = {
      {"Left", [](String& X) { X.Left(8); }, "hello wo"},
      {"Right", [](String& X) { X.Right(6); }, "llo wo"},
      {"cat within room", [](String& X) { X.cat("r", 1); }, "llo wor"},
      {"cat growing", [](String& X) { X.cat(String("ld and a much longer tail"), -1); },
       "llo world and a much longer tail"},
      {"cat part", [](String& X) { X.cat(String("!!!"), 2); }, "llo world and a much longer tail!!"},
      {"cat empty", [](String& X) { X.cat(String(), -1); }, "llo world and a much longer tail!!"},
      {"Left 1", [](String& X) { X.Left(1); }, "l"},
      {"cat after cut", [](String& X) { X.cat("ong", 3); }, "long"},
      {"Right all", [](String& X) { X.Right(100); }, "long"},
      {"Left 0", [](String& X) { X.Left(0); }, ""},
      {"cat on empty", [](String& X) { X.cat("z", 1); }, "z"},
  };
  for (const ChangeCase& C : kSteps) {
    SCOPED_TRACE(C.Name);
    C.Change(S);
    EXPECT_EQ(C.Expected, Text(S));
    // None of these texts holds a NUL, so strlen must agree with Length. A stale NUL inside the
    // text, or bytes left over past a cut, would make them differ.
    EXPECT_EQ(std::strlen(S.GetChars()), static_cast<std::size_t>(S.Length()));
    EXPECT_TRUE(NulTerminated(S));
  }
}

// Appending a string's own characters to it when the block must grow: the old block holds
// the source bytes and may only go once they are copied.
TEST(StringTest, CatOfItsOwnCharactersSurvivesGrowth) {
  String S = Private("abcdefgh");
  while (ChunkOf::Of(S)->length < ChunkOf::Of(S)->AllocLength) S.cat("x", 1);
  // The loop above stops when length equals AllocLength, so no room is left and the next append
  // has to grow the block.
  const std::string Before = Text(S);
  S.cat(S.GetChars(), S.Length());
  EXPECT_EQ(Before + Before, Text(S));
  EXPECT_TRUE(NulTerminated(S));
  // The same with a source that begins inside the block: three characters from index 2, here
  // "cde".
  S.cat(S.GetChars() + 2, 3);
  EXPECT_EQ(Before + Before + Before.substr(2, 3), Text(S));
}

// Left(N) keeps the first N characters and Right(N) the last N. A count of zero or less empties
// the string, and one at or past the length leaves it whole. INT_MIN is a case of its own because
// a plain 6 - N would overflow with it.
TEST(StringTest, LeftAndRightKeepWhatTheyShould) {
  struct Case {
    int N;
    const char* Left;
    const char* Right;
  };
  const Case kCases[] = {
      {0, "", ""},
      {-1, "", ""},
      {INT_MIN, "", ""},
      {1, "a", "f"},
      {3, "abc", "def"},
      {5, "abcde", "bcdef"},
      {6, "abcdef", "abcdef"},
      {7, "abcdef", "abcdef"},
      {INT_MAX, "abcdef", "abcdef"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(C.N);
    for (bool Shared : {false, true}) {
      String L = Private("abcdef");
      String R = Private("abcdef");
      // With Shared set, this copy raises the count to 2 so that Left must leave the block.
      // Otherwise it is an unrelated empty string and L is changed in place.
      String HoldL(Shared ? L : String());
      String HoldR(Shared ? R : String());
      L.Left(C.N);
      R.Right(C.N);
      EXPECT_EQ(C.Left, Text(L));
      EXPECT_EQ(C.Right, Text(R));
      EXPECT_TRUE(NulTerminated(L));
      EXPECT_TRUE(NulTerminated(R));
      if (Shared) {
        EXPECT_EQ("abcdef", Text(HoldL));
        EXPECT_EQ("abcdef", Text(HoldR));
      }
    }
  }
  String Empty;
  Empty.Left(3);
  Empty.Right(-3);
  EXPECT_EQ(0, Empty.Length());
}

TEST(StringTest, SumHoldsBothOperandsAndChangesNeither) {
  struct Case {
    const char* A;
    const char* B;
    const char* Sum;
  };
  const Case kCases[] = {
      {"abc", "", "abc"}, {"", "", ""}, {"", "abc", "abc"}, {"ab", "cd", "abcd"}, {"a\tb", "/x", "a\tb/x"},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(std::string(C.A) + "+" + C.B);
    const String A(C.A);
    const String B(C.B);
    const String Sum = A + B;
    EXPECT_EQ(C.Sum, Text(Sum));
    EXPECT_EQ(static_cast<int>(std::strlen(C.Sum)), Sum.Length());
    EXPECT_TRUE(NulTerminated(Sum));
    EXPECT_EQ(C.A, Text(A));
    EXPECT_EQ(C.B, Text(B));
  }
  // The partial sums are temporaries that die at the end of this statement, so Chain is read only
  // after they are gone.
  const String Chain = String("404") + String("\t") + String("/a.html");
  EXPECT_EQ("404\t/a.html", Text(Chain));
}

TEST(StringTest, CompareCountsCaseAndICompareIgnoresIt) {
  struct Case {
    const char* A;
    const char* B;
    int Compare;
    int ICompare;
  };
  // "[" lies between "A" and "a" in ASCII. It is above "A" for Compare but below it for iCompare,
  // which shows that letters are folded to lower case and not to upper. The pair with \xe9 and
  // \xc9 shows that bytes outside ASCII are not folded.
  const Case kCases[] = {
      {"Filter", "filter", -1, 0}, {"filter", "Filter", 1, 0}, {"abc", "abc", 0, 0},
      {"ab", "abc", -1, -1},       {"abc", "ab", 1, 1},        {"", "", 0, 0},
      {"", "a", -1, -1},           {"abd", "ABC", 1, 1},       {"a\xe9", "a\xc9", 1, 1},
      {"[", "a", -1, -1},          {"[", "A", 1, -1},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(std::string(C.A) + " vs " + C.B);
    const String A(C.A);
    const String B(C.B);
    EXPECT_EQ(C.Compare, A.Compare(B));
    EXPECT_EQ(C.ICompare, A.iCompare(B));
    // Calling through the base class checks that the comparison still reaches the one for strings.
    const Object& OA = A;
    EXPECT_EQ(C.Compare == 0 ? 1 : 0, OA == B);
    const CSString CA(C.A);
    const CSString CB(C.B);
    EXPECT_EQ(C.ICompare == 0 ? 1 : 0, CA == CB);
    // A CSString on the left ignores case even when the right side is a plain String.
    EXPECT_EQ(C.ICompare == 0 ? 1 : 0, CA == B);
    EXPECT_EQ(C.ICompare > 0 ? 1 : 0, CA > B);
    const Object& OCA = CA;
    EXPECT_EQ(C.ICompare, OCA.Compare(CB));
  }
}

// Equal strings are tried in both orders, since a greater-than built as "not less" would answer 1
// here. Shared adds the case of two strings on one block.
TEST(StringTest, GreaterIsZeroForEqualStringsEitherWay) {
  const String A("same");
  const String B("same");
  const String Shared(A);
  EXPECT_EQ(0, A > B);
  EXPECT_EQ(0, B > A);
  EXPECT_EQ(0, A > Shared);
  EXPECT_EQ(1, A == B);
  const CSString Upper("SAME");
  const CSString Lower("same");
  EXPECT_EQ(0, Upper > Lower);
  EXPECT_EQ(0, Lower > Upper);
  EXPECT_EQ(1, String("b") > String("a"));
  EXPECT_EQ(0, String("a") > String("b"));
}

TEST(StringTest, StrchrFindsTheFirstAtOrAfterStart) {
  struct Case {
    const char* S;
    char C;
    int Start;
    int Position;
  };
  // Start is included in the search, and the result counts from the beginning of the string, not
  // from Start: "a.b.c" searched from 2 gives 3. A Start at or past the end gives -1.
  const Case kCases[] = {
      {"404\t/a.html", '\t', 0, 3},
      {"404\t/a.html", '\t', 3, 3},
      {"404\t/a.html", '\t', 4, -1},
      {"a.b.c", '.', 2, 3},
      {"abc", 'a', 0, 0},
      {"abc", 'c', 2, 2},
      {"abc", 'x', 0, -1},
      {"abc", 'a', 3, -1},
      {"abc", 'a', 100, -1},
      {"", 'a', 0, -1},
  };
  for (const Case& C : kCases) {
    SCOPED_TRACE(std::string(C.S) + " from " + std::to_string(C.Start));
    EXPECT_EQ(C.Position, String(C.S).strchr(C.C, C.Start));
  }
  // A NUL inside the text is a character like any other, not an end.
  EXPECT_EQ(3, String("ab\0cd", 5).strchr('c', 0));
}

TEST(StringTest, IntToStrWritesDecimal) {
  struct Case {
    int N;
    const char* Text;
  };
  // INT_MIN needs care because its positive counterpart does not fit in an int, so the sign cannot
  // simply be flipped.
  const Case kCases[] = {
      {0, "0"}, {7, "7"}, {-1, "-1"}, {404, "404"}, {-100, "-100"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
  };
  for (const Case& C : kCases) {
    const String S = String::IntToStr(C.N);
    EXPECT_EQ(C.Text, Text(S));
    EXPECT_TRUE(NulTerminated(S));
  }
}

TEST(StringTest, HashStaysBelowNAndAgreesForEqualStrings) {
  const int kSizes[] = {1, 2, 3, 17, 53, 1457, INT_MAX};
  for (int N : kSizes) {
    SCOPED_TRACE(N);
    for (int i = 0; i < 300; i++) {
      const std::string K = "/page/" + std::to_string(i * 7919);
      const String A(K.c_str());
      // Built separately from A, so equal hashes must come from the characters and not from the
      // address of a block.
      const String B(K.c_str());
      const unsigned int H = String::Hash(A, N);
      EXPECT_LT(H, static_cast<unsigned int>(N));
      EXPECT_EQ(H, String::Hash(B, N));
      EXPECT_EQ(H, String::Hash(String(A), N));
    }
  }
  EXPECT_LT(String::Hash(String(), 17), 17u);
}

// A byte hash spreads keys that differ in one character; a degenerate one would not.
TEST(StringTest, HashUsesEveryBucket) {
  for (int N : {17, 53}) {
    std::set<unsigned int> Used;
    // A thousand keys over 53 buckets is about 19 for each, so a fair spread leaves none empty.
    for (int i = 0; i < 1000; i++) Used.insert(String::Hash(String(("k" + std::to_string(i)).c_str()), N));
    EXPECT_EQ(static_cast<std::size_t>(N), Used.size());
  }
}

TEST(StringTest, CaseVariantsShareTheirCSStringHash) {
  const char* const kVariants[][3] = {{"Filter", "filter", "FILTER"},
                                      {"MaxListLength", "maxlistlength", "MAXLISTLENGTH"},
                                      {"a-B_c9", "A-b_C9", "a-b_c9"}};
  for (int N : {1, 17, 53, 1000003}) {
    for (const auto& V : kVariants) {
      // Names that compare equal must hash alike, or a table would look for one of them in the
      // wrong bucket.
      const unsigned int H = CSString::Hash(CSString(V[0]), N);
      EXPECT_LT(H, static_cast<unsigned int>(N));
      EXPECT_EQ(H, CSString::Hash(CSString(V[1]), N)) << V[1];
      EXPECT_EQ(H, CSString::Hash(CSString(V[2]), N)) << V[2];
    }
  }
}

TEST(StringTest, PrintWritesTheCharactersOnly) {
  struct Case {
    String S;
    const char* Printed;
  };
  const Case kCases[] = {
      {String(), ""},
      {String(""), ""},
      {String("abc"), "abc"},
      {String("a\"b c"), "a\"b c"},
      {String("ab\0cd", 5), "ab"},  // the output stops at the first NUL
  };
  for (const Case& C : kCases) {
    std::ostringstream O;
    std::ostream& R = O << C.S;
    // Getting the same stream back is what lets output be chained.
    EXPECT_EQ(&O, &R);
    EXPECT_EQ(C.Printed, O.str());
  }
}

// The operator takes the pointer itself, so a null must be noticed before it is followed. The "|"
// goes through the returned stream to show that it still works.
TEST(StringTest, NullExpressionPrintsAPlaceholderAndChains) {
  std::ostringstream O;
  const VTExp* Null = nullptr;
  std::ostream& R = O << Null;
  EXPECT_EQ(&O, &R);
  R << "|";
  VTExp E(String("on"));
  O << &E;
  EXPECT_EQ("(null VTExp)|on", O.str());
}

TEST(StringTest, FilenamePrintsAndComparesItsDecodedName) {
  const QDFilename F(String("logs/Access.log"));
  std::ostringstream O;
  O << F;
  EXPECT_EQ("logs/Access.log", O.str());
  const QDFilename Copy(F);
  EXPECT_EQ("logs/Access.log", Text(Copy.GetDecodedName()));
  EXPECT_EQ(1, F == Copy);
  // Filenames compare with case, so "Access" and "access" are different names.
  EXPECT_EQ(0, F == QDFilename(String("logs/access.log")));
  EXPECT_EQ(1, QDFilename(String("b")) > QDFilename(String("a")));
  std::ostringstream Empty;
  Empty << QDFilename();
  EXPECT_EQ("", Empty.str());
}

}  // namespace
