#ifndef LOGREPORT_TESTS_TESTELEMENTS_H
#define LOGREPORT_TESTS_TESTELEMENTS_H

// Element types and small helpers shared by the foundation class tests.

#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "LinkedList.h"
#include "Object.h"
#include "QDString.h"

// The failure that a Tracked copy raises when a test has armed it.
struct ElementCopyError : std::runtime_error {
  ElementCopyError() : std::runtime_error("injected copy failure") {}
};

// An element that counts its live instances, its copies and the calls of its Compare, so
// that a test can prove ownership (every instance a container made is destroyed again) and
// that an operation copies or compares nothing it should not.  Value decides Compare; Tag
// rides along to tell equal elements apart.  A copy throws ElementCopyError once
// CopiesBeforeThrow copies have succeeded after arming (-1: never).  The counters are
// process-wide, so tests that use them stay on one thread.
class Tracked : public Object {
 public:
  explicit Tracked(int v = 0, int tag = 0) : Value(v), Tag(tag) { ++Live; }
  Tracked(const Tracked& O) : Object(O), Value(O.Value), Tag(O.Tag) {
    if (CopiesBeforeThrow == 0) throw ElementCopyError();
    if (CopiesBeforeThrow > 0) --CopiesBeforeThrow;
    ++Copies;
    ++Live;
  }
  Tracked& operator=(const Tracked& O) {
    Value = O.Value;
    Tag = O.Tag;
    ++Copies;
    return *this;
  }
  ~Tracked() override { --Live; }

  int Compare(const Object& O) const override {
    ++Compares;
    const int Other = static_cast<const Tracked&>(O).Value;
    return Value < Other ? -1 : (Value > Other ? 1 : 0);
  }
  std::ostream& print(std::ostream& o) const override { return o << Value << '/' << Tag; }

  int Value;
  int Tag;

  static inline long Live = 0;
  static inline long Copies = 0;
  static inline long Compares = 0;
  static inline long CopiesBeforeThrow = -1;
};

// The counters of Tracked relative to the moment the tracker was made (after abseil's
// InstanceTracker).  Its destructor disarms any pending copy failure.
class InstanceTracker {
 public:
  InstanceTracker() : BaseLive(Tracked::Live), BaseCopies(Tracked::Copies), BaseCompares(Tracked::Compares) {}
  ~InstanceTracker() { Tracked::CopiesBeforeThrow = -1; }
  InstanceTracker(const InstanceTracker&) = delete;
  InstanceTracker& operator=(const InstanceTracker&) = delete;

  long Live() const { return Tracked::Live - BaseLive; }
  long Copies() const { return Tracked::Copies - BaseCopies; }
  long Compares() const { return Tracked::Compares - BaseCompares; }
  void ResetCopiesAndCompares() {
    BaseCopies = Tracked::Copies;
    BaseCompares = Tracked::Compares;
  }
  // The copy after N more successful ones throws; -1 disarms.
  static void FailCopyAfter(long N) { Tracked::CopiesBeforeThrow = N; }

 private:
  long BaseLive;
  long BaseCopies;
  long BaseCompares;
};

// A hash function for Tracked keys: the value, reduced below N.
inline unsigned int TrackedHash(const Tracked& T, int N) {
  return static_cast<unsigned int>(T.Value) % static_cast<unsigned int>(N);
}

// Hash functions that force keys into chosen buckets.
inline unsigned int SameBucketHash(const String&, int) { return 0; }
// The bucket of the key's first character counted from 'a'; keys are lower-case letters.
inline unsigned int FirstLetterHash(const String& S, int N) {
  const unsigned int I = S.Length() > 0 ? static_cast<unsigned int>(S.GetChars()[0] - 'a') : 0u;
  return I % static_cast<unsigned int>(N);
}

// The characters of S as a std::string, embedded NULs included.
inline std::string Text(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

// head, tail, NumNodes and both link directions agree.
template <class T>
::testing::AssertionResult LinksConsistent(const LinkedList<T>& L) {
  if ((L.GetHead() == nullptr) != (L.GetTail() == nullptr) || (L.GetHead() == nullptr) != (L.GetLength() == 0))
    return ::testing::AssertionFailure() << "head, tail and length disagree";
  if (L.GetHead() != nullptr && L.GetHead()->prev != nullptr) return ::testing::AssertionFailure() << "head has a prev";
  int Count = 0;
  const LLLink<T>* Last = nullptr;
  for (const LLLink<T>* N = L.GetHead(); N != nullptr; N = N->next) {
    if (N->prev != Last) return ::testing::AssertionFailure() << "prev of node " << Count << " is wrong";
    Last = N;
    if (++Count > L.GetLength()) return ::testing::AssertionFailure() << "more nodes than GetLength";
  }
  if (Last != L.GetTail()) return ::testing::AssertionFailure() << "walk does not end at tail";
  if (Count != L.GetLength()) return ::testing::AssertionFailure() << Count << " nodes, length " << L.GetLength();
  return ::testing::AssertionSuccess();
}

#endif  // LOGREPORT_TESTS_TESTELEMENTS_H
