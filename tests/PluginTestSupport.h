#ifndef LOGREPORT_TESTS_PLUGINTESTSUPPORT_H
#define LOGREPORT_TESTS_PLUGINTESTSUPPORT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AccessFormatPlugin.h"
#include "PagePlugin.h"
#include "QDString.h"
#include "Serialize.h"

// What a fake record carries, as data a test can make in bulk: a text left empty is absent.
struct FakeFields {
  int Status = 0;
  std::string URL;
  bool HasTime = false;
  long long Time = 0;
  std::string Host, Referrer;
};

// The one access record of the plug-in tests: every field a test sets, the others absent.  Set
// gives status and URL and makes every other field absent again; At, From, On, Method, Agent,
// Client and Size add one each, and chain (R.Set(404, "/a").At(T).From("https://x/")).  It counts
// how often status and URL are asked for, so a test can see what a plug-in reads of it.
class FakeAccessRecord : public AccessFormatPlugin {
 public:
  FakeAccessRecord() : AccessFormatPlugin(String("FakeAccessRecord")) {}

  FakeAccessRecord& Set(int S, const std::string& U) {
    Status = S;
    URL = Text(U);
    HasTime = HasSize = false;
    Referrer = Host = MethodText = AgentText = ClientText = Absent();
    return *this;
  }
  // The fields of F: its empty texts absent.
  FakeAccessRecord& Set(const FakeFields& F) {
    Set(F.Status, F.URL);
    if (F.HasTime) At(F.Time);
    if (!F.Host.empty()) On(F.Host);
    if (!F.Referrer.empty()) From(F.Referrer);
    return *this;
  }
  FakeAccessRecord& At(long long T) {
    HasTime = true;
    Time = T;
    return *this;
  }
  FakeAccessRecord& From(const std::string& R) { return Give(&Referrer, R); }
  FakeAccessRecord& On(const std::string& H) { return Give(&Host, H); }
  FakeAccessRecord& Method(const std::string& M) { return Give(&MethodText, M); }
  FakeAccessRecord& Agent(const std::string& A) { return Give(&AgentText, A); }
  FakeAccessRecord& Client(const std::string& A) { return Give(&ClientText, A); }
  FakeAccessRecord& Size(long long N) {
    HasSize = true;
    Bytes = N;
    return *this;
  }

  int GetStatusCode() override {
    StatusReads++;
    return Status;
  }
  String& GetURL() override {
    URLReads++;
    return URL;
  }
  bool GetTime(long long& T) override {
    if (HasTime) T = Time;
    return HasTime;
  }
  bool GetReferrer(String& R) override { return Take(Referrer, R); }
  bool GetVirtualHost(String& H) override { return Take(Host, H); }
  bool GetMethod(String& M) override { return Take(MethodText, M); }
  bool GetUserAgent(String& U) override { return Take(AgentText, U); }
  bool GetClientAddress(String& A) override { return Take(ClientText, A); }
  bool GetResponseSize(long long& N) override {
    if (HasSize) N = Bytes;
    return HasSize;
  }

  int Status = 0;
  String URL;
  int StatusReads = 0;
  int URLReads = 0;

 private:
  typedef std::pair<bool, String> Optional;  // present, text
  static String Text(const std::string& S) { return String(S.data(), static_cast<int>(S.size())); }
  static Optional Absent() { return Optional(false, String()); }
  FakeAccessRecord& Give(Optional* Field, const std::string& S) {
    *Field = Optional(true, Text(S));
    return *this;
  }
  static bool Take(const Optional& Field, String& Out) {
    if (Field.first) Out = Field.second;
    return Field.first;
  }

  bool HasTime = false, HasSize = false;
  long long Time = 0, Bytes = 0;
  Optional Referrer, Host, MethodText, AgentText, ClientText;
};

// Hands P Times records of one status and URL.
inline void CountAccess(PagePlugin& P, int Status, const std::string& URL, int Times = 1) {
  FakeAccessRecord R;
  R.Set(Status, URL);
  for (int i = 0; i < Times; i++) P.ProcessAccess(R);
}

inline std::string ToStd(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

// The bytes of a state record, built by hand: 4-byte little-endian ints, strings as their
// length then their bytes.
inline std::string Int32(long long V) {
  const unsigned int U = static_cast<unsigned int>(V);
  const char B[4] = {static_cast<char>(U & 0xFF), static_cast<char>((U >> 8) & 0xFF),
                     static_cast<char>((U >> 16) & 0xFF), static_cast<char>((U >> 24) & 0xFF)};
  return std::string(B, 4);
}
inline std::string Str32(const std::string& S) { return Int32(static_cast<long long>(S.size())) + S; }

// A PageErrors record: version, the table's default (set, 0), the number of pairs, the pairs.
inline std::string CountRecord(long long Version, const std::vector<std::pair<std::string, int> >& Pairs) {
  std::string R = Int32(Version) + Int32(1) + Int32(0) + Int32(static_cast<long long>(Pairs.size()));
  for (const auto& KV : Pairs) R += Str32(KV.first) + Int32(KV.second);
  return R;
}

inline std::string EmptyCountRecord() { return CountRecord(100, {}); }

inline std::string SavedState(Plugin& P) {
  Serialize O;
  P.SaveState(O);
  return O.GetBuffer();
}

// A record decoded without the host's readers, so that a test checks the bytes themselves.
struct DecodedCountRecord {
  bool Valid = false;  // every byte accounted for, nothing left over
  unsigned int Version = 0;
  int DefaultSet = 0;
  int Default = 0;
  std::vector<std::pair<std::string, int> > Pairs;  // in record order
};

inline DecodedCountRecord DecodeCountRecord(const std::string& B) {
  DecodedCountRecord D;
  std::size_t Pos = 0;
  auto Read = [&](long long* V) {
    if (B.size() - Pos < 4) return false;
    const unsigned char* U = reinterpret_cast<const unsigned char*>(B.data() + Pos);
    const unsigned int X = U[0] | static_cast<unsigned int>(U[1]) << 8 | static_cast<unsigned int>(U[2]) << 16 |
                           static_cast<unsigned int>(U[3]) << 24;
    *V = static_cast<int>(X);
    Pos += 4;
    return true;
  };
  long long V = 0, Set = 0, Def = 0, N = 0;
  if (!Read(&V) || !Read(&Set)) return D;
  D.Version = static_cast<unsigned int>(V);
  D.DefaultSet = static_cast<int>(Set);
  if (Set != 0 && !Read(&Def)) return D;
  D.Default = static_cast<int>(Def);
  if (!Read(&N) || N < 0) return D;
  for (long long i = 0; i < N; i++) {
    long long Len = 0, Hits = 0;
    if (!Read(&Len) || Len < 0 || B.size() - Pos < static_cast<std::size_t>(Len)) return D;
    std::string Key = B.substr(Pos, static_cast<std::size_t>(Len));
    Pos += static_cast<std::size_t>(Len);
    if (!Read(&Hits)) return D;
    D.Pairs.emplace_back(Key, static_cast<int>(Hits));
  }
  D.Valid = Pos == B.size();
  return D;
}

// The pairs of a saved record by key; empty for a record that does not decode.
inline std::map<std::string, int> SavedCounts(Plugin& P) {
  const DecodedCountRecord D = DecodeCountRecord(SavedState(P));
  std::map<std::string, int> M;
  for (const auto& KV : D.Pairs) M[KV.first] = KV.second;
  return M;
}

#endif  // LOGREPORT_TESTS_PLUGINTESTSUPPORT_H
