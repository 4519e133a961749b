#include "PPBrokenLinks.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

#include "AccessFormatPlugin.h"
#include "DataGraph.h"
#include "LinkedList.h"
#include "PluginKit.h"
#include "ReportText.h"
#include "Serialize.h"
#include "StateWords.h"
#include "TableRows.h"
#include "VarTable.h"

PluginInit<PPBrokenLinks> _init_PluginPPBrokenLinks;

namespace {

std::string Std(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

String Str(const std::string& S) { return String(S.data(), static_cast<int>(S.size())); }

int IntSetting(Table<CSString, VTExp*>& Params, const char* Name, int Default, int Low, int High) {
  const CSString Key(Name);
  if (!Params.InTable(Key) || Params[Key] == nullptr) return Default;
  int V = 0;
  if (Params[Key]->GetIntValue(&V) == 0 || V < Low || V > High) return Default;
  return V;
}

std::string TextSetting(Table<CSString, VTExp*>& Params, const char* Name) {
  const CSString Key(Name);
  if (!Params.InTable(Key) || Params[Key] == nullptr) return std::string();
  return Std(Params[Key]->GetStringValue());
}

// The parts of a row key.
struct KeyParts {
  int Status;
  std::string Host;
  std::string URL;
};

KeyParts Split(const std::string& Key) {
  KeyParts P;
  const std::size_t A = Key.find('\t');
  const std::size_t B = Key.find('\t', A + 1);
  P.Status = std::atoi(Key.substr(0, A).c_str());
  P.Host = Key.substr(A + 1, B - A - 1);
  P.URL = Key.substr(B + 1);
  return P;
}

// Whether Key holds two tabs, as every row key does (status, tab, host, tab, URL): the first
// two are near its start.
bool HasTwoTabs(const std::string& Key) {
  int Tabs = 0;
  for (const char C : Key) {
    if (C == '\t' && ++Tabs == 2) return true;
  }
  return false;
}

// The host of a key: what stands between its two tabs.
// The loaded record read in place: a stream that reads its bytes where they are.
class LentRecord {
 public:
  explicit LentRecord(std::string_view B) : In(Serialize::Lending(B.data(), B.size())) {}
  LentRecord(const LentRecord&) = delete;
  LentRecord& operator=(const LentRecord&) = delete;
  Serialize& Stream() { return In; }

 private:
  Serialize In;
};

std::string_view HostPart(std::string_view Key) {
  const std::size_t A = Key.find('\t');
  if (A == std::string_view::npos) return std::string_view();
  const std::size_t B = Key.find('\t', A + 1);
  return Key.substr(A + 1, B == std::string_view::npos ? std::string_view::npos : B - A - 1);
}

}  // namespace

char* PPBrokenLinks::GetPluginName() {
  static char Name[] = "BrokenLinks";
  return Name;
}

PPBrokenLinks::PPBrokenLinks(int& CE) {
  CE = 0;
  Flags = FAutoFilter;
}

PPBrokenLinks::~PPBrokenLinks() {}

void PPBrokenLinks::LoadSettings(Table<CSString, VTExp*>* Params) {
  PagePlugin::LoadSettings(Params);
  if (Params == nullptr) return;
  MinStatus = IntSetting(*Params, "BrokenLinksStatus", 400, 100, 999);
  ReferrerLimit = IntSetting(*Params, "BrokenLinksReferrerLimit", 50, 1, 100000);
  ReferrersShown = IntSetting(*Params, "BrokenLinksReferrers", 3, 0, 1000);
  HasState = !TextSetting(*Params, "StateFile").empty();
  SiteHost = report::HostOf(TextSetting(*Params, "Site"));
}

void PPBrokenLinks::ResetState() {
  Rows.Clear();
  Saved = SavedRecord();
  Summary = RowSummary();
}

void* PPBrokenLinks::GetExtension(const char* Id) {
  if (void* Offered = kit::FindExtension(Id, {{kExportRowsId, static_cast<ExportRows*>(this)},
                                              {kStateMergeId, static_cast<StateMerge*>(this)},
                                              {kStateKeptId, static_cast<StateKept*>(this)},
                                              {kRecordFieldsId, static_cast<RecordFields*>(this)},
                                              {kSectionTitleId, static_cast<SectionTitle*>(this)},
                                              {kPartitionCountId, static_cast<PartitionCount*>(this)},
                                              {kAccessBatchId, static_cast<AccessBatchFeed*>(this)},
                                              {kAttentionId, static_cast<Attention*>(this)}})) {
    return Offered;
  }
  return PagePlugin::GetExtension(Id);
}

unsigned PPBrokenLinks::GetRecordFields() const { return kFieldTime | kFieldReferrer | kFieldVirtualHost; }

void PPBrokenLinks::GetFullName(Table<CSString, VTExp*>& Params, String& fullName, int updateFreq) {
  // Another lowest status counts other rows, so it keeps records of its own.
  const int Status = IntSetting(Params, "BrokenLinksStatus", 400, 100, 999);
  fullName = kit::FullName(Params, Name, DefFilter, updateFreq);
  if (Status != 400) fullName = fullName + String(" status>=") + String::IntToStr(Status);
}

namespace {

// Appends a virtual host as a row key holds it: in lower case, without a ":port" (report::BareHost).
void AppendBareHost(std::string& Out, const char* P, std::size_t N) {
  const std::size_t Start = Out.size();
  for (std::size_t i = 0; i < N; i++) {
    const char C = P[i];
    Out += (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C;
  }
  const std::string_view H(Out.data() + Start, N);
  const std::size_t Colon = H.rfind(':');
  if (Colon == std::string_view::npos || !(H.find(':') == Colon || (Colon > 0 && H[Colon - 1] == ']'))) return;
  bool Digits = Colon + 1 < H.size();
  for (std::size_t i = Colon + 1; i < H.size(); i++) Digits = Digits && H[i] >= '0' && H[i] <= '9';
  if (Digits) Out.resize(Start + Colon);
}

// Appends the start of a row key: the status, a tab, the record's virtual host, a tab.
void AppendKeyStart(std::string& Out, int Status, AccessFormatPlugin& A, String& Host) {
  char Digits[16];
  Out.append(Digits, static_cast<std::size_t>(std::to_chars(Digits, Digits + sizeof Digits, Status).ptr - Digits));
  Out += '\t';
  if (A.GetVirtualHost(Host)) AppendBareHost(Out, Host.GetChars(), static_cast<std::size_t>(Host.Length()));
  Out += '\t';
}

// Records worked out and fetched together before they are counted (as PageErrors does).
constexpr std::size_t kGroup = 32;

// Summarize's account of one row more (the first when First): whether the rows are of more
// than one virtual host, the first row's host, and the latest day of any row.
void SummarizeRow(const brokenlinks::Row& R, bool First, std::string_view* FirstHost, bool* Hosts,
                  std::int64_t* LatestDay) {
  const std::string_view K = R.GetKey();
  const std::size_t A = K.find('\t');
  const std::size_t B = K.find('\t', A + 1);
  const std::string_view H = K.substr(A + 1, B - A - 1);
  if (First) *FirstHost = H;
  *Hosts = *Hosts || H != *FirstHost;
  if (R.More != nullptr && !R.More->Days.empty()) *LatestDay = std::max(*LatestDay, R.More->Days.back().first);
  if (R.More == nullptr && R.Day != brokenlinks::kNoDay) *LatestDay = std::max<std::int64_t>(*LatestDay, R.Day);
}

// Whether the rows are of more than one virtual host, and the latest day any of them has.
void Summarize(const brokenlinks::LinkTable& Rows, bool* Hosts, std::int64_t* LatestDay) {
  *Hosts = false;
  *LatestDay = INT64_MIN;
  std::string_view FirstHost;
  for (std::size_t i = 0; i < Rows.Size(); i++) SummarizeRow(Rows.At(i), i == 0, &FirstHost, Hosts, LatestDay);
}

bool RankedBefore(const brokenlinks::Row* A, const brokenlinks::Row* B) {
  if (A->Hits != B->Hits) return A->Hits > B->Hits;
  return A->GetKey() < B->GetKey();
}

}  // namespace

void PPBrokenLinks::Count(const char* Key, std::size_t Length, std::uint64_t Hash, AccessFormatPlugin& A) {
  bool Added = false;
  brokenlinks::Row& L = Rows.FindOrAdd(Key, Length, Hash, &Added);
  if (Added) L.New = HasState;
  L.Hits++;
  long long T = 0;
  if (A.GetTime(T)) {
    L.First = std::min<std::int64_t>(L.First, T);
    L.Last = std::max<std::int64_t>(L.Last, T);
    Rows.AddDay(L, report::DayOf(T), 1);
  }
  if (A.GetReferrer(RecordReferrer)) {
    const std::string_view Text(RecordReferrer.GetChars(), static_cast<std::size_t>(RecordReferrer.Length()));
    Rows.AddReferrer(L, Rows.Pool.Intern(Text), 1, ReferrerLimit);
  } else {
    L.NoReferrer++;
  }
}

void PPBrokenLinks::ProcessAccess(AccessFormatPlugin& A) {
  const int Status = A.GetStatusCode();
  if (Status < MinStatus) return;
  Change();
  // The key goes into a buffer kept from record to record, so that a record of a row already
  // seen allocates nothing.
  std::string& Key = KeyText;
  Key.clear();
  AppendKeyStart(Key, Status, A, RecordHost);
  String& U = A.GetURL();
  Key.append(U.GetChars(), static_cast<std::size_t>(U.Length()));
  Count(Key.data(), Key.size(), brokenlinks::LinkTable::HashOf(Key.data(), Key.size()), A);
}

void PPBrokenLinks::ProcessAccesses(const AccessView* Records, std::size_t N) {
  struct Pending {
    std::size_t Record;
    std::size_t Offset;  // of the key in Keys
    std::size_t Length;
    std::uint64_t Hash;
  };
  Pending Group[kGroup];
  std::size_t i = 0;
  while (i < N) {
    Keys.clear();
    std::size_t n = 0;
    for (; i < N && n < kGroup; i++) {
      const AccessView& R = Records[i];
      if (R.Status < MinStatus) continue;
      const std::size_t Offset = Keys.size();
      AppendKeyStart(Keys, R.Status, *R.Record, RecordHost);
      Keys.append(R.URL, static_cast<std::size_t>(R.URLLength));
      if (R.Query != nullptr) {
        Keys += '?';
        Keys.append(R.Query, static_cast<std::size_t>(R.QueryLength));
      }
      Group[n++] = Pending{i, Offset, Keys.size() - Offset, 0};
    }
    if (n == 0) break;
    Change();
    // The slots first, then the rows they lead to; a row added may grow the index, which the
    // count looks up afresh.
    for (std::size_t k = 0; k < n; k++) {
      Group[k].Hash = brokenlinks::LinkTable::HashOf(Keys.data() + Group[k].Offset, Group[k].Length);
      Rows.PrefetchSlot(Group[k].Hash);
    }
    for (std::size_t k = 0; k < n; k++) Rows.PrefetchRow(Group[k].Hash);
    for (std::size_t k = 0; k < n; k++) {
      Rows.PrefetchKey(Group[k].Hash);
      Rows.PrefetchHeavy(Group[k].Hash);
    }
    for (std::size_t k = 0; k < n; k++) Rows.PrefetchHeavyData(Group[k].Hash);
    for (std::size_t k = 0; k < n; k++) {
      Count(Keys.data() + Group[k].Offset, Group[k].Length, Group[k].Hash, *Records[Group[k].Record].Record);
    }
  }
}

void PPBrokenLinks::Add(const std::string& Key, const Link& From, bool FromState) {
  bool Added = false;
  brokenlinks::Row& L = Rows.FindOrAdd(Key.data(), Key.size(), brokenlinks::LinkTable::HashOf(Key.data(), Key.size()),
                                       &Added);
  if (Added) L.New = !FromState && HasState;
  L.Hits += From.Hits;
  L.First = std::min(L.First, From.First);
  L.Last = std::max(L.Last, From.Last);
  L.NoReferrer += From.NoReferrer;
  Rows.AddOther(L, From.Other);
  for (const Referrer& R : From.Referrers) Rows.AddReferrer(L, Rows.Pool.Intern(R.Text), R.Hits, ReferrerLimit);
  for (const auto& D : From.Days) Rows.AddDay(L, D.first, D.second);
}

PPBrokenLinks::Link PPBrokenLinks::ViewOf(const brokenlinks::Row& R) const { return ViewOf(R, Rows); }

PPBrokenLinks::Link PPBrokenLinks::ViewOf(const brokenlinks::Row& R, const brokenlinks::LinkTable& Rows) {
  Link L;
  L.Hits = R.Hits;
  L.First = R.First;
  L.Last = R.Last;
  L.NoReferrer = R.NoReferrer;
  L.Other = R.GetOther();
  for (const brokenlinks::Ref& F : Rows.ReferrersOf(R)) {
    L.Referrers.push_back(Referrer{Rows.Pool.Hash(F.Text), std::string(Rows.Pool.Text(F.Text)), F.Hits});
  }
  L.Days = Rows.DaysOf(R);
  L.New = R.New;
  return L;
}

std::unordered_map<std::string, PPBrokenLinks::Link> PPBrokenLinks::GetLinks() {
  Decode();
  std::unordered_map<std::string, Link> All;
  for (std::size_t i = 0; i < Rows.Size(); i++) All.emplace(std::string(Rows.At(i).GetKey()), ViewOf(Rows.At(i)));
  return All;
}

PagePlugin* PPBrokenLinks::MakePartition() {
  int CE = 0;
  PPBrokenLinks* P = new PPBrokenLinks(CE);
  P->Flags = Flags;
  P->MinStatus = MinStatus;
  P->ReferrerLimit = ReferrerLimit;
  P->ReferrersShown = ReferrersShown;
  P->HasState = HasState;
  return P;
}

void PPBrokenLinks::AddPartitions(PagePlugin* const* Parts, std::size_t N) {
  std::vector<PPBrokenLinks*> Full;  // the partitions with rows, the one with most first
  std::size_t Total = Rows.Size();
  for (std::size_t p = 0; p < N; p++) {
    PPBrokenLinks* P = static_cast<PPBrokenLinks*>(Parts[p]);
    if (P->Rows.Size() == 0) continue;
    Full.push_back(P);
    Total += P->Rows.Size();
    if (P->Rows.Size() > Full.front()->Rows.Size()) std::swap(Full.front(), Full.back());
  }
  if (Full.empty()) return;
  Change();
  std::size_t First = 0;
  if (Rows.Size() == 0 && Rows.Pool.Size() == 0) {
    // Nothing here yet: the largest partition's table becomes this one as it is (its rows were
    // marked new as these would be), and the others are added to it.
    Rows.Swap(Full.front()->Rows);
    First = 1;
  }
  // The index at once at a size that the rows of all partitions fit (fewer, as keys recur).
  Rows.Reserve(Total);
  for (std::size_t p = First; p < Full.size(); p++) {
    PPBrokenLinks& P = *Full[p];
    // A row new here keeps the partition's key text and heavy part; the partition's rows are
    // freed as they are added, but for the heavy parts of rows added to one here, which the
    // partition keeps until it is deleted (freeing them is much of the work otherwise).
    Rows.AdoptText(P.Rows);
    std::vector<std::uint32_t> Numbers;  // of the partition's referrer texts here
    const std::size_t Count = P.Rows.Size();
    for (std::size_t i = 0; i < Count; i += kGroup) {
      const std::size_t End = std::min(Count, i + kGroup);
      // This table's slots, rows, keys and heavy parts, and the partition's heavy parts, each
      // step asking for what the one before brought in.
      std::uint64_t Hash[kGroup];
      for (std::size_t k = i; k < End; k++) {
        const brokenlinks::Row& F = P.Rows.At(k);
        Hash[k - i] = brokenlinks::LinkTable::HashOf(F.Key, F.KeyLength);
        Rows.PrefetchSlot(Hash[k - i]);
        brokenlinks::LinkTable::PrefetchHeavyOf(F);
      }
      for (std::size_t k = i; k < End; k++) Rows.PrefetchRow(Hash[k - i]);
      for (std::size_t k = i; k < End; k++) {
        Rows.PrefetchKey(Hash[k - i]);
        Rows.PrefetchHeavy(Hash[k - i]);
        brokenlinks::LinkTable::PrefetchHeavyDataOf(P.Rows.At(k));
      }
      for (std::size_t k = i; k < End; k++) Rows.PrefetchHeavyData(Hash[k - i]);
      for (std::size_t k = i; k < End; k++) {
        brokenlinks::Row& F = P.Rows.At(k);
        bool Added = false;
        brokenlinks::Row& L = Rows.FindOrAdd(F.Key, F.KeyLength, Hash[k - i], &Added, false);
        if (Added) {
          L.New = HasState;
          Rows.MoveInto(L, F, P.Rows, &Numbers);
        } else {
          Rows.Absorb(L, F, P.Rows, ReferrerLimit, &Numbers);
          if (F.More != nullptr) P.Spent.push_back(std::move(F.More));
        }
        if ((k + 1) % 1024 == 0) P.Rows.ReleaseRows(k + 1 - 1024);
      }
    }
    P.ResetState();
  }
  if (First == 1) Full.front()->ResetState();
}

std::vector<const brokenlinks::Row*> PPBrokenLinks::Ranked(std::size_t Top) const {
  std::vector<const brokenlinks::Row*> All;
  All.reserve(Rows.Size());
  for (std::size_t i = 0; i < Rows.Size(); i++) All.push_back(&Rows.At(i));
  // Keys differ, so the order is total and the first Top rows are those a whole sort gives.
  if (Top < All.size()) {
    std::partial_sort(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(Top), All.end(), RankedBefore);
  } else {
    std::sort(All.begin(), All.end(), RankedBefore);
  }
  return All;
}

namespace {

// A time to the minute, in an element that keeps it on one line.
void AppendTime(std::string& Out, std::int64_t T) { report::AppendTimeElement(Out, T); }

// A day's bar of a trend, "<i class=\"hP\"></i>" for P from 0 to 100, made once.
const std::string& TrendBar(std::int64_t Percent) {
  static const std::vector<std::string> Bars = [] {
    std::vector<std::string> B;
    for (int P = 0; P <= 100; P++) B.push_back("<i class=\"h" + std::to_string(P) + "\"></i>");
    return B;
  }();
  return Bars[static_cast<std::size_t>(Percent)];
}

void AppendNumber(std::string& Out, long long N) {
  char Digits[24];
  const std::to_chars_result R = std::to_chars(Digits, Digits + sizeof Digits, N);
  Out.append(Digits, static_cast<std::size_t>(R.ptr - Digits));
}

// The cells of the table, made as the writer asks for them, each from the plug-in's lean row
// into one buffer that every cell reuses.
class LinkRows : public TableRows {
 public:
  // Total: the rows of the whole table, of which R holds at least the ones shown.  Site: the
  // --site host, empty without one (the URLs are then text, not links, since they would lead
  // nowhere).  Anchors are Prefix, "r" and the row's rank (none when Prefix is empty): R + 1 for
  // row R, or Ranks[R] when given.
  LinkRows(const brokenlinks::LinkTable& T, std::vector<const brokenlinks::Row*> R, std::size_t Total, bool Hosts,
           int Shown, int Limit, std::string Site, std::int64_t LastDay, std::string Prefix,
           std::vector<long long> RowRanks = {})
      : Of(T),
        Rows(std::move(R)),
        Count(Total),
        ShowHosts(Hosts),
        ReferrersShown(Shown),
        ReferrerLimit(Limit),
        SiteHost(std::move(Site)),
        LatestDay(LastDay),
        AnchorPrefix(std::move(Prefix)),
        Ranks(std::move(RowRanks)) {}

  long long GetRowCount() override { return static_cast<long long>(Count); }

  // Columns: status and URL, [virtual host,] hits, first seen, last seen, referrers, trend.
  void GetCell(long long R, int Column, String& Cell) override {
    const brokenlinks::Row& L = *Rows[static_cast<std::size_t>(R)];
    if (!ShowHosts && Column >= 1) Column++;
    std::string& S = Buffer;
    S.clear();
    switch (Column) {
      case 0: StatusAndURL(R, L); break;
      case 1: {
        const Key K = KeyOf(L);
        report::AppendEscaped(S, K.Host.data(), K.Host.size());
        break;
      }
      case 2: report::AppendGrouped(S, L.Hits); break;
      case 3:
        if (L.First <= L.Last) {
          AppendTime(S, L.First);
        } else {
          S += '-';
        }
        break;
      case 4:
        if (L.First <= L.Last) {
          AppendTime(S, L.Last);
        } else {
          S += '-';
        }
        break;
      case 5: Referrers(L); break;
      default: Trend(L); break;
    }
    Cell.Assign(S.data(), static_cast<int>(S.size()));
  }

 private:
  // A row's key: status, tab, virtual host, tab, URL (a key has both tabs).
  struct Key {
    std::string_view Status, Host, URL;
  };
  static Key KeyOf(const brokenlinks::Row& L) {
    const std::string_view K = L.GetKey();
    const std::size_t A = K.find('\t');
    const std::size_t B = K.find('\t', A + 1);
    return Key{K.substr(0, A), K.substr(A + 1, B - A - 1), K.substr(B + 1)};
  }

  void StatusAndURL(long long R, const brokenlinks::Row& L) {
    std::string& S = Buffer;
    const Key K = KeyOf(L);
    long long Status = 0;
    std::from_chars(K.Status.data(), K.Status.data() + K.Status.size(), Status);
    if (!AnchorPrefix.empty()) {
      const long long Rank = Ranks.empty() ? R + 1 : Ranks[static_cast<std::size_t>(R)];
      S += "<span id=\"";
      S += AnchorPrefix;
      S += 'r';
      AppendNumber(S, Rank);
      S += "\">";
      AppendNumber(S, Status);
      S += "</span>";
    } else {
      AppendNumber(S, Status);
    }
    S += " -  ";
    report::AppendURLText(S, K.URL, !SiteHost.empty());
    if (L.New) S += " <span class=\"new\">new</span>";
  }

  void Referrers(const brokenlinks::Row& L) {
    std::string& S = Buffer;
    const std::string_view RowHost = KeyOf(L).Host;
    std::vector<brokenlinks::Ref>& Top = TopScratch;
    Of.ReferrersOf(L, &Top);
    std::sort(Top.begin(), Top.end(), [this](const brokenlinks::Ref& A, const brokenlinks::Ref& B) {
      return A.Hits != B.Hits ? A.Hits > B.Hits : Of.Pool.Text(A.Text) < Of.Pool.Text(B.Text);
    });
    // "No referrer" competes for a place like any referrer.
    int Lines = 0;
    auto Line = [&]() -> std::string& {
      if (Lines++ > 0) S += "<br>";
      return S;
    };
    bool NoneShown = L.NoReferrer == 0;
    std::size_t i = 0;
    while (Lines < ReferrersShown && (i < Top.size() || !NoneShown)) {
      if (!NoneShown && (i == Top.size() || L.NoReferrer >= Top[i].Hits)) {
        Line() += "<i>No referrer</i> (";
        report::AppendGrouped(S, L.NoReferrer);
        S += ')';
        NoneShown = true;
        continue;
      }
      const brokenlinks::Ref& F = Top[i++];
      const std::string_view Text = Of.Pool.Text(F.Text);
      const std::string& Host = HostOfText(F.Text);
      const bool OnSite = !Host.empty() && (Host == RowHost || Host == SiteHost);
      report::AppendEscaped(Line(), Text.data(), Text.size());
      S += " (";
      report::AppendGrouped(S, F.Hits);
      S += ") <span class=\"tag\">";
      S += OnSite ? "on this site" : Host.empty() ? "not a web address" : "external";
      S += "</span>";
    }
    const std::size_t Hidden = Top.size() - i + (NoneShown ? 0 : 1);
    if (Hidden > 0) {
      Line() += "<span class=\"tag\">and ";
      report::AppendGrouped(S, static_cast<long long>(Hidden));
      S += " more</span>";
    }
    if (L.GetOther() > 0) {
      Line() += "<span class=\"tag\">other referrers (past ";
      report::AppendGrouped(S, ReferrerLimit);
      S += " distinct ones counted): ";
      report::AppendGrouped(S, L.GetOther());
      S += "</span>";
    }
  }

  void Trend(const brokenlinks::Row& L) {
    std::string& S = Buffer;
    // A heavy row's days where they are; a light row's one day here.
    std::vector<std::pair<std::int64_t, std::int64_t> >& Light = DaysScratch;
    if (L.More == nullptr) Of.DaysOf(L, &Light);
    const std::vector<std::pair<std::int64_t, std::int64_t> >& Days = L.More != nullptr ? L.More->Days : Light;
    std::int64_t Max = 0;
    for (const auto& D : Days) {
      if (D.first > LatestDay - PPBrokenLinks::kDays) Max = std::max(Max, D.second);
    }
    if (Max == 0) return;
    if (TrendStart.empty()) {
      // Every trend covers the same days: its title is made once.
      TrendStart = "<span class=\"spark\" title=\"hits per day, ";
      report::AppendDayText(TrendStart, LatestDay - PPBrokenLinks::kDays + 1);
      TrendStart += " to ";
      report::AppendDayText(TrendStart, LatestDay);
      TrendStart += "\">";
    }
    S += TrendStart;
    std::size_t k = 0;
    for (std::int64_t Day = LatestDay - PPBrokenLinks::kDays + 1; Day <= LatestDay; Day++) {
      while (k < Days.size() && Days[k].first < Day) k++;
      const std::int64_t N = k < Days.size() && Days[k].first == Day ? Days[k].second : 0;
      std::int64_t Percent = (N * 100 + Max / 2) / Max;
      if (N > 0 && Percent == 0) Percent = 1;
      if (Percent >= 0 && Percent <= 100) {
        S += TrendBar(Percent);
        continue;
      }
      S += "<i class=\"h";
      AppendNumber(S, Percent);
      S += "\"></i>";
    }
    S += "</span>";
  }

  const brokenlinks::LinkTable& Of;
  std::vector<const brokenlinks::Row*> Rows;
  std::size_t Count;
  bool ShowHosts;
  int ReferrersShown;
  int ReferrerLimit;
  std::string SiteHost;
  std::int64_t LatestDay;
  std::string AnchorPrefix;
  std::vector<long long> Ranks;
  // The host of referrer text T, worked out when first asked for.
  const std::string& HostOfText(std::uint32_t T) {
    if (T >= TextHosts.size()) {
      TextHosts.resize(T + 1);
      HostKnown.resize(T + 1, 0);
    }
    if (HostKnown[T] == 0) {
      TextHosts[T] = report::HostOf(std::string(Of.Pool.Text(T)));
      HostKnown[T] = 1;
    }
    return TextHosts[T];
  }

  std::string TrendStart;  // a trend's opening tag, with its title, once a trend is made
  std::string Buffer;      // the cell being made
  // Reused from cell to cell: a row's referrers and days, the hosts of the referrer texts.
  std::vector<brokenlinks::Ref> TopScratch;
  std::vector<std::pair<std::int64_t, std::int64_t> > DaysScratch;
  std::vector<std::string> TextHosts;
  std::vector<char> HostKnown;
};

// The paragraph before the table: what it lists, what a referrer on Site means, what marks a
// new row (with a state) and why the URLs are no links (without a site).
std::string IntroText(int MinStatus, const std::string& Site, bool HasState) {
  std::string Intro = "<p>Requests that ended with a status of " + std::to_string(MinStatus) +
                      " or above, per status and URL, most hits first. A referrer on this site (" +
                      (Site.empty() ? std::string("the virtual host") : report::Escape(Site) + " or the virtual host") +
                      ") points at a broken link of your own.";
  if (HasState) Intro += " <span class=\"new\">new</span> marks a row first seen in this run.";
  if (Site.empty()) Intro += " The URLs are not links: the report was made without --site.";
  return Intro + "</p>\n";
}

}  // namespace

void PPBrokenLinks::Summarized(bool* Hosts, std::int64_t* LatestDay) const {
  if (!Summary.Known) {
    Summarize(Rows, Hosts, LatestDay);
    return;
  }
  *Hosts = Summary.Hosts;
  *LatestDay = Summary.LatestDay;
}

void PPBrokenLinks::OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) {
  if (Rows.Size() == 0 && (!Saved.Pending || Saved.Rows == 0)) {
    O << "<p>No request with a status of " << MinStatus << " or above.</p>\n";
    return;
  }
  bool Hosts = Saved.Hosts;
  std::int64_t LatestDay = Saved.LatestDay;
  if (!Saved.Pending) Summarized(&Hosts, &LatestDay);
  const std::string Site = report::HostOf(TextSetting(Params, "Site"));
  O << IntroText(MinStatus, Site, HasState);

  DataGraph Data(Params);
  LinkedList<String> Labels, Page, Host, Hits, First, Last, Refs, Trend;
  Data.SetRowLabelFormat(1);
  Data.SetRowLabels(Labels);
  Labels.AddToTail(String("#"));
  Page.AddToTail(String("Status - URL"));
  Host.AddToTail(String("Virtual host"));
  Hits.AddToTail(String("Hits"));
  First.AddToTail(String("First seen (UTC)"));
  Last.AddToTail(String("Last seen (UTC)"));
  Refs.AddToTail(String("Top referrers (hits)"));
  Trend.AddToTail(String(LatestDay != INT64_MIN ? "Last 14 days" : ""));
  Data.AddColumn(Page);
  if (Hosts) Data.AddColumn(Host);
  Data.AddColumn(Hits);
  Data.AddColumn(First);
  Data.AddColumn(Last);
  Data.AddColumn(Refs);
  Data.AddColumn(Trend);
  // The table shows the first MaxListLength rows (all of them for 0 or less): only those need
  // their place.
  const int Shown = Data.GetMaxListLength();
  const std::size_t Top = Shown > 0 ? static_cast<std::size_t>(Shown) : SIZE_MAX;
  // The rows the top of the page names that the table leaves out, with their ranks.
  std::vector<const brokenlinks::Row*> Past;
  std::vector<long long> PastRanks;
  std::vector<std::pair<long long, std::string> > Sorted(Named);
  std::sort(Sorted.begin(), Sorted.end());
  brokenlinks::LinkTable Leading;
  const brokenlinks::LinkTable* Of = &Rows;
  if (Saved.Pending) {
    // The loaded record holds its rows in this order: only the first ones are read, and the ones
    // named past them (their rank is their place).
    std::vector<std::size_t> PastAt;
    for (const auto& N : Sorted) {
      if (Shown > 0 && N.first > Shown && N.first <= static_cast<long long>(Saved.Rows)) {
        PastAt.push_back(static_cast<std::size_t>(N.first - 1));
        PastRanks.push_back(N.first);
      }
    }
    LentRecord In(Saved.Bytes);
    ReadLean(In.Stream(), &Leading, Top, &PastAt);
    const std::size_t Lead = Leading.Size() - std::min(Leading.Size(), PastAt.size());
    std::vector<const brokenlinks::Row*> Order;
    for (std::size_t i = 0; i < Leading.Size(); i++) (i < Lead ? Order : Past).push_back(&Leading.At(i));
    if (Past.size() != PastRanks.size()) Past.clear();
    LinkRows Cells(Leading, std::move(Order), Saved.Rows, Hosts, ReferrersShown, ReferrerLimit, Site, LatestDay,
                   AnchorPrefix);
    Data.WriteHTML(O, Cells);
    Of = &Leading;
  } else {
    LinkRows Cells(Rows, Ranked(Top), Rows.Size(), Hosts, ReferrersShown, ReferrerLimit, Site, LatestDay, AnchorPrefix);
    Data.WriteHTML(O, Cells);
    for (const auto& N : Sorted) {
      if (Shown <= 0 || N.first <= Shown) continue;
      brokenlinks::Row* R = Rows.Find(N.second.data(), N.second.size(),
                                      brokenlinks::LinkTable::HashOf(N.second.data(), N.second.size()));
      if (R == nullptr) continue;
      Past.push_back(R);
      PastRanks.push_back(N.first);
    }
  }
  if (Past.empty()) return;
  O << "<h3>Rows named at the top of the page, past the first " << report::Grouped(Shown) << "</h3>\n";
  // Every one of them, whatever MaxListLength is: the graph is made with the setting at 0.
  const CSString Cap("MaxListLength");
  VTExp* const Given = Params[Cap];
  VTExp All(String("0"));
  Params[Cap] = &All;
  DataGraph Rest(Params);
  Params[Cap] = Given;
  LinkedList<String> RankLabels;
  RankLabels.AddToTail(String("Rank"));
  for (const long long R : PastRanks) RankLabels.AddToTail(Str(report::Grouped(R)));
  Rest.SetRowLabelFormat(0);
  Rest.SetRowLabels(RankLabels);
  Rest.AddColumn(Page);
  if (Hosts) Rest.AddColumn(Host);
  Rest.AddColumn(Hits);
  Rest.AddColumn(First);
  Rest.AddColumn(Last);
  Rest.AddColumn(Refs);
  Rest.AddColumn(Trend);
  const std::size_t Count = Past.size();
  LinkRows PastCells(*Of, std::move(Past), Count, Hosts, ReferrersShown, ReferrerLimit, Site, LatestDay, AnchorPrefix,
                     std::move(PastRanks));
  Rest.WriteHTML(O, PastCells);
}

namespace {

bool OnSite(std::string_view Referrer, const std::string& RowHost, const std::string& SiteHost) {
  const std::string Host = report::HostOf(std::string(Referrer));
  return !Host.empty() && (Host == RowHost || Host == SiteHost);
}

}  // namespace

void PPBrokenLinks::WriteAttention(AttentionSink& Out, int Limit, const char* IdPrefix,
                                   Table<CSString, VTExp*>& Params) {
  typedef brokenlinks::Row Row;
  AnchorPrefix.clear();
  for (const char* P = IdPrefix; P != nullptr && *P != '\0'; P++) {
    const char C = *P;
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-') AnchorPrefix += C;
  }
  Named.clear();
  const std::string Site = report::HostOf(TextSetting(Params, "Site"));
  const AttentionKind Kinds[] = {AttentionKind::NewBrokenLink, AttentionKind::ServerError,
                                 AttentionKind::LinkedFromSite};
  const std::size_t Top = Limit > 0 ? static_cast<std::size_t>(Limit) : 0;
  // Per kind, the rows named (first every row of it), their number, and the rank of each.
  std::vector<const Row*> Of[3];
  long long Total[3];
  std::unordered_map<const Row*, long long> RankOf;
  // A record not decoded yet names its rows from its bytes, the rows named read from it alone.
  brokenlinks::LinkTable Picked;
  const brokenlinks::LinkTable* From = &Picked;
  if (!Saved.Pending || !ChooseFromRecord(Top, Site, &Picked, Of, Total, &RankOf)) {
    Decode();
    From = &Rows;
    ChooseFromRows(Top, Site, Of, Total, &RankOf);
  }
  for (int k = 0; k < 3; k++) {
    if (k == 0 && !HasState) continue;
    Out.Count(Kinds[k], Total[k]);
    for (const Row* E : Of[k]) {
      const KeyParts K = Split(std::string(E->GetKey()));
      AttentionItem I;
      I.Status = K.Status;
      I.URL = K.URL.data();
      I.URLLength = K.URL.size();
      I.Host = K.Host.data();
      I.HostLength = K.Host.size();
      I.Hits = E->Hits;
      // The referrer with most hits (of those on the site, for the on-site list), ties by text.
      std::string_view Best;
      std::int64_t BestHits = 0;
      for (const brokenlinks::Ref& R : From->ReferrersOf(*E)) {
        const std::string_view Text = From->Pool.Text(R.Text);
        if (k == 2 && !OnSite(Text, K.Host, Site)) continue;
        if (BestHits == 0 || R.Hits > BestHits || (R.Hits == BestHits && Text < Best)) {
          Best = Text;
          BestHits = R.Hits;
        }
      }
      if (k != 2 && E->NoReferrer > 0 && E->NoReferrer >= BestHits) {
        I.NoReferrer = true;
      } else if (BestHits > 0) {
        I.Referrer = Best.data();
        I.ReferrerLength = Best.size();
      }
      const std::string Anchor = AnchorPrefix + "r" + std::to_string(RankOf[E]);
      if (!AnchorPrefix.empty()) I.Anchor = Anchor.c_str();
      Out.Item(Kinds[k], I);
    }
  }
}

void PPBrokenLinks::ChooseFromRows(std::size_t Top, const std::string& Site, std::vector<const brokenlinks::Row*>* Of,
                                   long long* Total, std::unordered_map<const brokenlinks::Row*, long long>* RankOf) {
  typedef brokenlinks::Row Row;
  // The host of each referrer text is worked out once, when a row first asks for it (rows
  // share their referrers' texts).
  std::vector<std::string> HostOfText(Rows.Pool.Size());
  std::vector<bool> HostKnown(Rows.Pool.Size(), false);
  std::vector<brokenlinks::Ref> Refs;  // of one row, the room reused
  // The walk over the rows also sums them up for the section (Summarize), which then need not
  // read every row again.
  RowSummary Sum;
  std::string_view FirstHost;
  for (std::size_t i = 0; i < Rows.Size(); i++) {
    const Row& E = Rows.At(i);
    SummarizeRow(E, i == 0, &FirstHost, &Sum.Hosts, &Sum.LatestDay);
    if (E.New) Of[0].push_back(&E);
    const int Status = E.KeyLength >= 3 ? (E.Key[0] - '0') * 100 + (E.Key[1] - '0') * 10 + (E.Key[2] - '0') : 0;
    if (Status >= 500 && Status <= 599) Of[1].push_back(&E);
    if (E.Referrer != brokenlinks::kNoReferrer || E.More != nullptr) {
      const std::string_view RowHost = HostPart(E.GetKey());
      Rows.ReferrersOf(E, &Refs);
      for (const brokenlinks::Ref& R : Refs) {
        if (!HostKnown[R.Text]) {
          HostOfText[R.Text] = report::HostOf(std::string(Rows.Pool.Text(R.Text)));
          HostKnown[R.Text] = true;
        }
        const std::string& Host = HostOfText[R.Text];
        if (!Host.empty() && (Host == RowHost || Host == Site)) {
          Of[2].push_back(&E);
          break;
        }
      }
    }
  }
  Sum.Known = true;
  Summary = Sum;
  std::vector<const Row*> Chosen;
  for (int k = 0; k < 3; k++) {
    std::vector<const Row*>& V = Of[k];
    Total[k] = static_cast<long long>(V.size());
    const std::size_t N = std::min(Top, V.size());
    std::partial_sort(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(N), V.end(), RankedBefore);
    V.resize(N);
    Chosen.insert(Chosen.end(), V.begin(), V.end());
  }
  // The rank of each row chosen: one more than the rows that come before it.  Each row adds
  // one to Before at the first chosen row it comes before (a binary search among them), so the
  // rows before chosen row k are those added at 0 to k.
  std::sort(Chosen.begin(), Chosen.end(), RankedBefore);
  Chosen.erase(std::unique(Chosen.begin(), Chosen.end()), Chosen.end());
  std::vector<long long> Before(Chosen.size() + 1, 0);
  if (!Chosen.empty()) {
    for (std::size_t i = 0; i < Rows.Size(); i++) {
      const auto It = std::upper_bound(Chosen.begin(), Chosen.end(), &Rows.At(i), RankedBefore);
      Before[static_cast<std::size_t>(It - Chosen.begin())]++;
    }
  }
  long long Preceding = 0;
  for (std::size_t k = 0; k < Chosen.size(); k++) {
    Preceding += Before[k];
    (*RankOf)[Chosen[k]] = Preceding + 1;
    Named.emplace_back(Preceding + 1, std::string(Chosen[k]->GetKey()));
  }
}

const ExportField* PPBrokenLinks::GetExportFields(int* Count) {
  static const ExportField kFields[] = {
      {"status", ExportFieldType::Int},      {"url", ExportFieldType::Text},
      {"vhost", ExportFieldType::Text},      {"hits", ExportFieldType::Int},
      {"first_seen", ExportFieldType::Text}, {"last_seen", ExportFieldType::Text},
      {"no_referrer", ExportFieldType::Int}, {"other_referrers", ExportFieldType::Int},
      {"referrers", ExportFieldType::List},
  };
  *Count = static_cast<int>(sizeof kFields / sizeof kFields[0]);
  return kFields;
}

void PPBrokenLinks::WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>&) {
  Decode();
  for (const brokenlinks::Row* E : Ranked()) {
    if (!Out.Good()) return;
    const KeyParts K = Split(std::string(E->GetKey()));
    const Link L = ViewOf(*E);
    Out.BeginRow();
    Out.Int("status", K.Status);
    Out.Text("url", K.URL.data(), K.URL.size());
    Out.Text("vhost", K.Host.data(), K.Host.size());
    Out.Int("hits", L.Hits);
    if (L.First <= L.Last) {
      Out.Time("first_seen", L.First);
      Out.Time("last_seen", L.Last);
    } else {
      Out.Text("first_seen", "", 0);
      Out.Text("last_seen", "", 0);
    }
    Out.Int("no_referrer", L.NoReferrer);
    Out.Int("other_referrers", L.Other);
    std::vector<const Referrer*> All;
    for (const Referrer& R : L.Referrers) All.push_back(&R);
    std::sort(All.begin(), All.end(), [](const Referrer* A, const Referrer* B) {
      return A->Hits != B->Hits ? A->Hits > B->Hits : A->Text < B->Text;
    });
    Out.BeginList("referrers");
    for (const Referrer* R : All) {
      Out.BeginObject();
      Out.Text("referrer", R->Text.data(), R->Text.size());
      Out.Int("hits", R->Hits);
      Out.EndObject();
    }
    Out.EndList();
    Out.EndRow();
  }
}

namespace {

// Version 2's numbers: unsigned LEB128 varints, signed ones zigzagged first.
void PutVarint(std::string& Out, std::uint64_t V) {
  while (V >= 0x80) {
    Out += static_cast<char>((V & 0x7F) | 0x80);
    V >>= 7;
  }
  Out += static_cast<char>(V);
}
void PutSigned(std::string& Out, std::int64_t V) {
  PutVarint(Out, (static_cast<std::uint64_t>(V) << 1) ^ static_cast<std::uint64_t>(V >> 63));
}

// Reads a row block written with PutVarint; a read past the end or a varint of more than 10
// bytes fails it for good.
class VarintReader {
 public:
  VarintReader(const char* P, std::size_t N) : At(reinterpret_cast<const unsigned char*>(P)), End(At + N) {}
  __attribute__((always_inline)) std::uint64_t Get() {
    // Most numbers of a record (lengths, hits, counts) take one byte.
    if (At != End && *At < 0x80) return *At++;
    return GetLonger();
  }
  std::int64_t GetSigned() {
    const std::uint64_t U = Get();
    return static_cast<std::int64_t>(U >> 1) ^ -static_cast<std::int64_t>(U & 1);
  }
  const char* Bytes(std::size_t N) {
    if (static_cast<std::size_t>(End - At) < N) {
      Failed = true;
      return nullptr;
    }
    const char* P = reinterpret_cast<const char*>(At);
    At += N;
    return P;
  }
  bool Good() const { return !Failed; }
  bool AtEnd() const { return At == End; }
  // A number of more than one byte, or none left.
  __attribute__((noinline)) std::uint64_t GetLonger() {
    std::uint64_t V = 0;
    for (unsigned Shift = 0; Shift < 64; Shift += 7) {
      if (At == End) break;
      const unsigned char B = *At++;
      V |= static_cast<std::uint64_t>(B & 0x7F) << Shift;
      if ((B & 0x80) == 0) return V;
    }
    Failed = true;
    return 0;
  }
  // A row's key is written as the length it shares with the row before and the rest of it:
  // makes *Key this row's key out of the one before.
  bool NextKey(std::string* Key) {
    const std::uint64_t Shared = Get();
    const std::uint64_t Rest = Get();
    if (Failed || Shared > Key->size()) return false;
    const char* Tail = Bytes(static_cast<std::size_t>(Rest));
    if (Tail == nullptr) return false;
    Key->resize(static_cast<std::size_t>(Shared));
    Key->append(Tail, static_cast<std::size_t>(Rest));
    return true;
  }

 private:
  const unsigned char* At;
  const unsigned char* End;
  bool Failed = false;
};

}  // namespace

// Version 2, after the version word: the number of rows, whether they are of several virtual
// hosts (0 or 1), the latest day of a trend (64 bits; INT64_MIN: none), the referrer texts
// (their number, then each text), and the rows as one block of bytes (its length, then the
// bytes): per row in the report's order (most hits first, then by key), its key as the length
// it shares with the row's before and the rest (length, bytes), hits, hits without a
// referrer, hits of other referrers, 0 without a time or 1 + the first time, the last time less
// the first, its referrers (their number, then the number of each one's text and its hits) and
// its days (their number, then each one's distance back from the last time's day and its hits).
// Numbers in the block are varints, signed ones zigzagged.
void PPBrokenLinks::SaveState(Serialize& O) {
  O << GetCurrentVersion();
  if (Saved.Pending || Saved.Intact) {
    // Nothing was counted into the loaded rows: they are written back as they were read.
    O.WriteBytes(Saved.Bytes.data(), Saved.Bytes.size());
    return;
  }
  const std::vector<const brokenlinks::Row*> Order = Ranked();
  bool Hosts = false;
  std::int64_t LatestDay = INT64_MIN;
  Summarize(Rows, &Hosts, &LatestDay);
  // Referrer texts in the order the rows first name them, so that the record does not depend
  // on the order in which they were counted.
  std::vector<std::uint32_t> Number(Rows.Pool.Size(), UINT32_MAX);
  std::vector<std::uint32_t> Texts;
  std::string Block;
  std::string_view Previous;
  for (const brokenlinks::Row* R : Order) {
    const std::string_view Key = R->GetKey();
    std::size_t Shared = 0;
    while (Shared < Key.size() && Shared < Previous.size() && Key[Shared] == Previous[Shared]) Shared++;
    PutVarint(Block, Shared);
    PutVarint(Block, Key.size() - Shared);
    Block.append(Key.data() + Shared, Key.size() - Shared);
    Previous = Key;
    PutVarint(Block, static_cast<std::uint64_t>(R->Hits));
    PutVarint(Block, static_cast<std::uint64_t>(R->NoReferrer));
    PutVarint(Block, static_cast<std::uint64_t>(R->GetOther()));
    const bool Timed = R->First <= R->Last;
    PutVarint(Block,
              Timed ? 1 + ((static_cast<std::uint64_t>(R->First) << 1) ^ static_cast<std::uint64_t>(R->First >> 63))
                    : 0);
    if (Timed) PutSigned(Block, R->Last - R->First);
    const std::vector<brokenlinks::Ref> Refs = Rows.ReferrersOf(*R);
    PutVarint(Block, Refs.size());
    for (const brokenlinks::Ref& F : Refs) {
      if (Number[F.Text] == UINT32_MAX) {
        Number[F.Text] = static_cast<std::uint32_t>(Texts.size());
        Texts.push_back(F.Text);
      }
      PutVarint(Block, Number[F.Text]);
      PutVarint(Block, static_cast<std::uint64_t>(F.Hits));
    }
    const auto Days = Rows.DaysOf(*R);
    const std::int64_t LastDay = Timed ? report::DayOf(R->Last) : 0;
    PutVarint(Block, Days.size());
    for (const auto& D : Days) {
      PutSigned(Block, LastDay - D.first);
      PutVarint(Block, static_cast<std::uint64_t>(D.second));
    }
  }
  O << static_cast<unsigned int>(Order.size()) << static_cast<unsigned int>(Hosts ? 1 : 0);
  state::Put64(O, LatestDay);
  O << static_cast<unsigned int>(Texts.size());
  for (const std::uint32_t T : Texts) {
    const std::string_view Text = Rows.Pool.Text(T);
    O << static_cast<unsigned int>(Text.size());
    O.WriteBytes(Text.data(), Text.size());
  }
  O << static_cast<unsigned int>(Block.size());
  O.WriteBytes(Block.data(), Block.size());
}

namespace {

// The head of a record of version 2 after its version word: its number of rows and of referrer
// texts; false where it cannot begin a record (more than one host column, more rows or texts than
// bytes left).
bool ReadRecordHead(Serialize& I, unsigned int* Count, unsigned int* NumTexts) {
  unsigned int Hosts = 0;
  I >> *Count >> Hosts;
  state::Get64(I);
  I >> *NumTexts;
  return !I.HasFailed() && Hosts <= 1 && *NumTexts <= I.Remaining() && *Count <= I.Remaining();
}

// The referrer texts of a record, each a length and its bytes, seen where they lie in I.
bool ReadTexts(Serialize& I, unsigned int NumTexts, std::vector<std::string_view>* Texts) {
  Texts->reserve(NumTexts);
  for (unsigned int t = 0; t < NumTexts; t++) {
    unsigned int N = 0;
    I >> N;
    const char* Text = I.ReadBytes(N);
    if (I.HasFailed()) return false;
    Texts->emplace_back(Text, N);
  }
  return true;
}

// Passes over a row's days (each a day and its hits), refusing a day without hits and more days
// than the block has bytes.
bool SkipDays(VarintReader& In, std::size_t Size) {
  const std::uint64_t Days = In.Get();
  if (!In.Good() || Days > Size) return false;
  for (std::uint64_t d = 0; d < Days; d++) {
    In.GetSigned();
    const std::int64_t DayHits = static_cast<std::int64_t>(In.Get());
    if (!In.Good() || DayHits <= 0) return false;
  }
  return true;
}

}  // namespace

bool PPBrokenLinks::RecordSurvey::Check(Serialize& I, int Limit) {
  // One pass, refusing what ReadLean refuses, that keeps nothing of a row but its key.
  Done = false;
  Usable = true;
  ServerErrors.clear();
  LinkedFromSite.clear();
  ServerErrorRows = LinkedFromSiteRows = 0;
  unsigned int Count = 0, NumTexts = 0;
  if (!ReadRecordHead(I, &Count, &NumTexts)) return false;
  std::vector<std::string_view> Texts;
  if (!ReadTexts(I, NumTexts, &Texts)) return false;
  // The host of each referrer text, worked out when a row first names it.
  std::vector<std::string> TextHost(NumTexts);
  std::vector<char> HostKnown(NumTexts, 0);
  unsigned int Size = 0;
  I >> Size;
  const char* Bytes = I.HasFailed() ? nullptr : I.ReadBytes(Size);
  if (Bytes == nullptr && Size > 0) return false;
  VarintReader In(Bytes, Size);
  constexpr std::size_t None = std::string::npos;
  // The row's key, made from the one before's, in Buffer.
  std::vector<char> Buffer(256);
  char* Key = Buffer.data();
  std::size_t Length = 0;
  std::size_t Tab1 = None, Tab2 = None;  // its first two tabs
  std::int64_t PreviousHits = 0;
  for (unsigned int k = 0; k < Count; k++) {
    const std::size_t Shared = static_cast<std::size_t>(In.Get());
    const std::size_t Rest = static_cast<std::size_t>(In.Get());
    if (!In.Good() || Shared > Length) return false;
    const char* Tail = In.Bytes(Rest);
    if (Tail == nullptr) return false;
    // The key shares its first Shared bytes with the one before: the two compare as what follows.
    const int Order = std::string_view(Key + Shared, Length - Shared).compare(std::string_view(Tail, Rest));
    if (Shared + Rest > Buffer.size()) {
      Buffer.resize(std::max(Buffer.size() * 2, Shared + Rest));
      Key = Buffer.data();
    }
    std::memcpy(Key + Shared, Tail, Rest);
    Length = Shared + Rest;
    const std::string_view Whole(Key, Length);
    if (Tab2 == None || Tab2 >= Shared) {
      std::size_t From = Tab1;
      if (Tab1 == None || Tab1 >= Shared) {
        Tab1 = Whole.find('\t', Shared);
        From = Tab1;
      }
      Tab2 = From == None ? None : Whole.find('\t', From + 1);
    }
    const std::int64_t Hits = static_cast<std::int64_t>(In.Get());
    const std::int64_t NoReferrer = static_cast<std::int64_t>(In.Get());
    const std::int64_t Other = static_cast<std::int64_t>(In.Get());
    const std::uint64_t FirstCode = In.Get();
    if (FirstCode != 0) {
      const std::uint64_t Z = FirstCode - 1;
      const std::int64_t First = static_cast<std::int64_t>(Z >> 1) ^ -static_cast<std::int64_t>(Z & 1);
      const std::int64_t Last = First + In.GetSigned();
      if (Last < First) return false;
    }
    if (!In.Good() || Hits <= 0 || NoReferrer < 0 || Other < 0 || Tab2 == None) return false;
    const std::uint64_t Refs = In.Get();
    if (!In.Good() || Refs > Size) return false;
    // The rows stand in the report's order, each once: most hits first, then by key.
    if (k > 0 && !(PreviousHits > Hits || (PreviousHits == Hits && Order < 0))) Usable = false;
    if (Refs > static_cast<std::uint64_t>(Limit)) Usable = false;
    PreviousHits = Hits;
    const int Status = Length >= 3 ? (Key[0] - '0') * 100 + (Key[1] - '0') * 10 + (Key[2] - '0') : 0;
    if (Status >= 500 && Status <= 599 && ServerErrorRows++ < kPlaces) ServerErrors.push_back(k);
    const std::string_view RowHost(Key + Tab1 + 1, Tab2 - Tab1 - 1);
    bool OnSite = false;
    for (std::uint64_t r = 0; r < Refs; r++) {
      const std::uint64_t Text = In.Get();
      const std::int64_t RefHits = static_cast<std::int64_t>(In.Get());
      if (!In.Good() || Text >= NumTexts || RefHits <= 0) return false;
      if (OnSite) continue;
      const std::size_t T = static_cast<std::size_t>(Text);
      if (HostKnown[T] == 0) {
        TextHost[T] = report::HostOf(std::string(Texts[T]));
        HostKnown[T] = 1;
      }
      const std::string& Host = TextHost[T];
      OnSite = !Host.empty() && (Host == RowHost || Host == Site);
      if (OnSite && LinkedFromSiteRows++ < kPlaces) LinkedFromSite.push_back(k);
    }
    if (!SkipDays(In, Size)) return false;
  }
  Done = In.AtEnd();
  return In.AtEnd();
}

bool PPBrokenLinks::RecordSurvey::Take(std::size_t Top, long long* Total, std::vector<std::size_t>* Chosen) const {
  // Only the first kPlaces of each kind are kept.
  if (Top > kPlaces && (ServerErrorRows > kPlaces || LinkedFromSiteRows > kPlaces)) return false;
  Total[0] = 0;
  Total[1] = static_cast<long long>(ServerErrorRows);
  Total[2] = static_cast<long long>(LinkedFromSiteRows);
  Chosen[1].assign(ServerErrors.begin(),
                   ServerErrors.begin() + static_cast<std::ptrdiff_t>(std::min(Top, ServerErrors.size())));
  Chosen[2].assign(LinkedFromSite.begin(),
                   LinkedFromSite.begin() + static_cast<std::ptrdiff_t>(std::min(Top, LinkedFromSite.size())));
  return true;
}

bool PPBrokenLinks::ReadLean(Serialize& I, brokenlinks::LinkTable* Into, std::size_t Limit,
                             const std::vector<std::size_t>* Also) const {
  unsigned int Count = 0, NumTexts = 0;
  if (!ReadRecordHead(I, &Count, &NumTexts)) return false;
  std::vector<std::uint32_t> Texts;
  for (unsigned int t = 0; t < NumTexts; t++) {
    unsigned int N = 0;
    I >> N;
    const char* Text = I.ReadBytes(N);
    if (I.HasFailed()) return false;
    if (Into != nullptr) Texts.push_back(Into->Pool.Intern(std::string_view(Text, N)));
  }
  unsigned int Size = 0;
  I >> Size;
  const char* Bytes = I.HasFailed() ? nullptr : I.ReadBytes(Size);
  if (Bytes == nullptr && Size > 0) return false;
  std::vector<std::pair<std::int64_t, std::int64_t> > DaysRead;  // of a row
  VarintReader In(Bytes, Size);
  std::string Key;
  std::size_t Next = 0;  // of Also
  const std::size_t Picks = Also != nullptr ? Also->size() : 0;
  unsigned int k = 0;
  for (; k < Count && (k < Limit || Next < Picks); k++) {
    const bool Picked = Next < Picks && (*Also)[Next] == k;
    if (Picked) Next++;
    if (!In.NextKey(&Key)) return false;
    const std::int64_t Hits = static_cast<std::int64_t>(In.Get());
    const std::int64_t NoReferrer = static_cast<std::int64_t>(In.Get());
    const std::int64_t Other = static_cast<std::int64_t>(In.Get());
    const std::uint64_t FirstCode = In.Get();
    std::int64_t First = INT64_MAX, Last = INT64_MIN;
    if (FirstCode != 0) {
      const std::uint64_t Z = FirstCode - 1;
      First = static_cast<std::int64_t>(Z >> 1) ^ -static_cast<std::int64_t>(Z & 1);
      Last = First + In.GetSigned();
    }
    if (!In.Good() || Hits <= 0 || NoReferrer < 0 || Other < 0 || (FirstCode != 0 && Last < First) ||
        !HasTwoTabs(Key)) {
      return false;
    }
    brokenlinks::Row* R = nullptr;
    if (Into != nullptr && (k < Limit || Picked)) {
      bool Added = false;
      R = &Into->FindOrAdd(Key.data(), Key.size(), brokenlinks::LinkTable::HashOf(Key.data(), Key.size()), &Added);
      R->Hits += Hits;
      R->NoReferrer += NoReferrer;
      R->First = std::min(R->First, First);
      R->Last = std::max(R->Last, Last);
      Into->AddOther(*R, Other);
    }
    const std::uint64_t Refs = In.Get();
    if (!In.Good() || Refs > Size) return false;
    for (std::uint64_t r = 0; r < Refs; r++) {
      const std::uint64_t Text = In.Get();
      const std::int64_t RefHits = static_cast<std::int64_t>(In.Get());
      if (!In.Good() || Text >= NumTexts || RefHits <= 0) return false;
      const std::size_t T = static_cast<std::size_t>(Text);
      if (R != nullptr) Into->AddReferrer(*R, Texts[T], RefHits, ReferrerLimit);
    }
    const std::uint64_t Days = In.Get();
    if (!In.Good() || Days > Size) return false;
    const std::int64_t LastDay = FirstCode != 0 ? report::DayOf(Last) : 0;
    // The days as a record has them, oldest first, are added in one pass (as AddDay one by one
    // would add them); otherwise one by one.
    DaysRead.clear();
    bool Ascending = true;
    for (std::uint64_t d = 0; d < Days; d++) {
      const std::int64_t Back = In.GetSigned();
      const std::int64_t DayHits = static_cast<std::int64_t>(In.Get());
      if (!In.Good() || DayHits <= 0) return false;
      if (R == nullptr) continue;
      const std::int64_t Day = LastDay - Back;
      Ascending = Ascending && (DaysRead.empty() || DaysRead.back().first < Day);
      DaysRead.emplace_back(Day, DayHits);
    }
    if (R != nullptr && Ascending) {
      Into->AddDays(*R, DaysRead);
    } else if (R != nullptr) {
      for (const auto& D : DaysRead) Into->AddDay(*R, D.first, D.second);
    }
  }
  return k < Count || In.AtEnd();
}

bool PPBrokenLinks::ChooseFromRecord(std::size_t Top, const std::string& Site, brokenlinks::LinkTable* Picked,
                                     std::vector<const brokenlinks::Row*>* Of, long long* Total,
                                     std::unordered_map<const brokenlinks::Row*, long long>* RankOf) {
  // The record's rows stand in the report's order, each once (checked here, else the rows are
  // decoded): a row's rank is its place, and each kind's first rows are the first of it met.
  std::vector<std::size_t> Chosen[3];
  if (Saved.Survey.Done && Saved.Survey.Site == Site) {
    // The check of the record at its load found them.
    if (!Saved.Survey.Usable || !Saved.Survey.Take(Top, Total, Chosen)) return false;
  } else {
    LentRecord Lent(Saved.Bytes);
    Serialize& I = Lent.Stream();
    unsigned int Count = 0, Hosts = 0, NumTexts = 0;
    I >> Count >> Hosts;
    state::Get64(I);
    I >> NumTexts;
    if (I.HasFailed() || NumTexts > I.Remaining()) return false;
    std::vector<std::string_view> Texts;
    for (unsigned int t = 0; t < NumTexts; t++) {
      unsigned int N = 0;
      I >> N;
      const char* P = I.ReadBytes(N);
      if (P == nullptr && N > 0) return false;
      Texts.emplace_back(P, N);
    }
    // The host of each referrer text, worked out when a row first names it.
    std::vector<std::string> TextHost(NumTexts);
    std::vector<bool> Known(NumTexts, false);
    unsigned int Size = 0;
    I >> Size;
    const char* Bytes = I.HasFailed() ? nullptr : I.ReadBytes(Size);
    if (Bytes == nullptr && Size > 0) return false;
    VarintReader In(Bytes, Size);
    for (long long* T = Total; T < Total + 3; T++) *T = 0;
    std::string Key, Previous;
    std::int64_t PreviousHits = 0;
    std::vector<std::uint64_t> Refs;
    for (unsigned int k = 0; k < Count; k++) {
      if (!In.NextKey(&Key)) return false;
      const std::int64_t Hits = static_cast<std::int64_t>(In.Get());
      In.Get();                           // hits without a referrer
      In.Get();                           // of other referrers
      if (In.Get() != 0) In.GetSigned();  // the first time and the last
      const std::uint64_t NumRefs = In.Get();
      if (!In.Good() || NumRefs > static_cast<std::uint64_t>(ReferrerLimit)) return false;
      Refs.clear();
      for (std::uint64_t r = 0; r < NumRefs; r++) {
        Refs.push_back(In.Get());
        In.Get();
      }
      const std::uint64_t Days = In.Get();
      if (!In.Good() || Days > Size) return false;
      for (std::uint64_t d = 0; d < Days; d++) {
        In.GetSigned();
        In.Get();
      }
      if (!In.Good() || (k > 0 && !(PreviousHits > Hits || (PreviousHits == Hits && Previous < Key)))) return false;
      const int Status = Key.size() >= 3 ? (Key[0] - '0') * 100 + (Key[1] - '0') * 10 + (Key[2] - '0') : 0;
      if (Status >= 500 && Status <= 599 && Total[1]++ < static_cast<long long>(Top)) Chosen[1].push_back(k);
      if (!Refs.empty()) {
        const std::string_view RowHost = HostPart(Key);
        for (const std::uint64_t T : Refs) {
          if (T >= NumTexts) return false;
          if (!Known[T]) {
            TextHost[T] = report::HostOf(std::string(Texts[T]));
            Known[T] = true;
          }
          if (!TextHost[T].empty() && (TextHost[T] == RowHost || TextHost[T] == Site)) {
            if (Total[2]++ < static_cast<long long>(Top)) Chosen[2].push_back(k);
            break;
          }
        }
      }
      Previous = Key;
      PreviousHits = Hits;
    }
    if (!In.AtEnd()) return false;
  }
  // The rows named, read whole; none is new, since nothing was counted into the record.
  std::vector<std::size_t> All(Chosen[1]);
  All.insert(All.end(), Chosen[2].begin(), Chosen[2].end());
  std::sort(All.begin(), All.end());
  All.erase(std::unique(All.begin(), All.end()), All.end());
  {
    LentRecord Again(Saved.Bytes);
    if (!ReadLean(Again.Stream(), Picked, 0, &All) || Picked->Size() != All.size()) return false;
  }
  std::unordered_map<std::size_t, const brokenlinks::Row*> RowAt;
  for (std::size_t i = 0; i < All.size(); i++) {
    const brokenlinks::Row* R = &Picked->At(i);
    RowAt[All[i]] = R;
    (*RankOf)[R] = static_cast<long long>(All[i]) + 1;
    Named.emplace_back(static_cast<long long>(All[i]) + 1, std::string(R->GetKey()));
  }
  for (int Kind = 0; Kind < 3; Kind++) {
    for (const std::size_t At : Chosen[Kind]) Of[Kind].push_back(RowAt[At]);
  }
  return true;
}

bool PPBrokenLinks::Read(Serialize& I, LinkMap* Out) {
  unsigned int N = 0;
  I >> N;
  if (I.HasFailed() || N > I.Remaining()) return false;
  for (unsigned int k = 0; k < N; k++) {
    const std::string Key = state::GetText(I);
    Link L;
    std::int64_t* Fields[] = {&L.Hits, &L.First, &L.Last, &L.NoReferrer, &L.Other};
    for (std::int64_t* F : Fields) *F = state::Get64(I);
    if (I.HasFailed() || L.Hits <= 0 || L.NoReferrer < 0 || L.Other < 0 || !HasTwoTabs(Key)) {
      return false;
    }
    unsigned int Refs = 0;
    I >> Refs;
    if (I.HasFailed() || Refs > I.Remaining()) return false;
    for (unsigned int r = 0; r < Refs; r++) {
      Referrer R;
      R.Text = state::GetText(I);
      R.Hits = state::Get64(I);
      if (I.HasFailed() || R.Hits <= 0) return false;
      R.Hash = report::StableHash(R.Text.data(), R.Text.size());
      L.Referrers.push_back(std::move(R));
    }
    unsigned int Days = 0;
    I >> Days;
    if (I.HasFailed() || Days > I.Remaining()) return false;
    for (unsigned int d = 0; d < Days; d++) {
      const std::int64_t Day = state::Get64(I);
      const std::int64_t Hits = state::Get64(I);
      if (I.HasFailed() || Hits <= 0) return false;
      L.Days.emplace_back(Day, Hits);
    }
    if (!Out->emplace(Key, std::move(L)).second) return false;
  }
  return !I.HasFailed();
}

void PPBrokenLinks::Decode() {
  if (!Saved.Pending) return;
  Summary = RowSummary();
  Saved.Pending = false;
  LentRecord In(Saved.Bytes);
  // Checked whole when it was loaded.
  ReadLean(In.Stream(), &Rows);
  // The rows are the record's until something changes them.
  Saved.Intact = true;
}

void PPBrokenLinks::Change() {
  Decode();
  Saved = SavedRecord();
  Summary = RowSummary();
}

void PPBrokenLinks::LoadState(Serialize& I) {
  ResetState();
  unsigned int Version = 0;
  I >> Version;
  if (I.HasFailed()) return;
  if (Version == 1) {
    LinkMap Old;
    if (!Read(I, &Old)) {
      I.SetFailed();
      return;
    }
    for (const auto& E : Old) Add(E.first, E.second, true);
    return;
  }
  if (Version != GetCurrentVersion()) {
    std::cout << "BrokenLinks: the saved counts are of another version (" << Version
              << "); they are set aside and counting starts afresh.\n";
    return;
  }
  // Checked now (and surveyed for the attention block), decoded only when the run needs the rows.
  const std::size_t Start = I.Consumed();
  const char* const Begin = I.Peek();
  Saved.Survey.Site = SiteHost;
  if (!Saved.Survey.Check(I, ReferrerLimit)) {
    I.SetFailed();
    return;
  }
  const std::size_t Length = I.Consumed() - Start;
  Saved.Whole = I.Remaining() == 0;
  if (I.IsLent()) {
    // The host keeps lent bytes for as long as this instance lives: read where they are.
    Saved.Bytes = std::string_view(Begin, Length);
  } else if (I.Remaining() == 0) {
    // When the record ends the stream, kept in the stream's own buffer, moved to its start,
    // rather than copied into fresh memory.
    Saved.Own = I.TakeBuffer();
    Saved.Own.erase(0, Start);
    Saved.Bytes = Saved.Own;
  } else {
    Saved.Own.assign(Begin, Length);
    Saved.Bytes = Saved.Own;
  }
  LentRecord Head(Saved.Bytes);
  unsigned int Count = 0, Hosts = 0;
  Head.Stream() >> Count >> Hosts;
  Saved.Rows = Count;
  Saved.Hosts = Hosts != 0;
  Saved.LatestDay = state::Get64(Head.Stream());
  Saved.Pending = true;
}

bool PPBrokenLinks::AddSavedState(Serialize& Record) {
  unsigned int Version = 0;
  Record >> Version;
  if (Record.HasFailed()) return false;
  brokenlinks::LinkTable Added;
  if (Version == 1) {
    LinkMap Old;
    if (!Read(Record, &Old) || Record.Remaining() != 0) return false;
    Change();
    for (const auto& E : Old) Add(E.first, E.second, true);
    return true;
  }
  if (Version != GetCurrentVersion() || !ReadLean(Record, &Added) || Record.Remaining() != 0) return false;
  Change();
  for (std::size_t i = 0; i < Added.Size(); i++) {
    const brokenlinks::Row& F = Added.At(i);
    bool New = false;
    brokenlinks::Row& L = Rows.FindOrAdd(F.Key, F.KeyLength, brokenlinks::LinkTable::HashOf(F.Key, F.KeyLength), &New);
    Rows.Absorb(L, F, Added, ReferrerLimit);
  }
  return true;
}
