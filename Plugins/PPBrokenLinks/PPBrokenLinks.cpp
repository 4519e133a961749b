#include "PPBrokenLinks.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>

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

bool Before(const PPBrokenLinks::Referrer& A, std::uint64_t Hash, const std::string& Text) {
  return A.Hash != Hash ? A.Hash < Hash : A.Text < Text;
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
}

void PPBrokenLinks::ResetState() { Links.clear(); }

void* PPBrokenLinks::GetExtension(const char* Id) {
  if (void* Offered = kit::FindExtension(Id, {{kExportRowsId, static_cast<ExportRows*>(this)},
                                              {kStateMergeId, static_cast<StateMerge*>(this)},
                                              {kRecordFieldsId, static_cast<RecordFields*>(this)},
                                              {kSectionTitleId, static_cast<SectionTitle*>(this)},
                                              {kPartitionCountId, static_cast<PartitionCount*>(this)}})) {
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

void PPBrokenLinks::AddReferrer(Link& L, std::uint64_t Hash, const std::string& Text, std::int64_t Hits) {
  std::vector<Referrer>& R = L.Referrers;
  auto It = std::lower_bound(R.begin(), R.end(), std::make_pair(Hash, &Text),
                             [](const Referrer& A, const std::pair<std::uint64_t, const std::string*>& B) {
                               return Before(A, B.first, *B.second);
                             });
  if (It != R.end() && It->Hash == Hash && It->Text == Text) {
    It->Hits += Hits;
    return;
  }
  if (static_cast<int>(R.size()) >= ReferrerLimit) {
    // Full: the new one is kept only when it sorts before the last kept, which then joins the
    // others; so the kept ones are always those that sort first of all seen.
    if (It == R.end()) {
      L.Other += Hits;
      return;
    }
    L.Other += R.back().Hits;
    R.pop_back();
  }
  R.insert(It, Referrer{Hash, Text, Hits});
}

void PPBrokenLinks::AddDay(Link& L, std::int64_t Day, std::int64_t Hits) {
  auto& D = L.Days;
  if (!D.empty() && Day <= D.back().first - kDays) return;
  auto It = std::lower_bound(D.begin(), D.end(), std::make_pair(Day, INT64_MIN));
  if (It != D.end() && It->first == Day) {
    It->second += Hits;
  } else {
    D.insert(It, std::make_pair(Day, Hits));
  }
  const std::int64_t Latest = D.back().first;
  D.erase(D.begin(), std::lower_bound(D.begin(), D.end(), std::make_pair(Latest - kDays + 1, INT64_MIN)));
}

void PPBrokenLinks::ProcessAccess(AccessFormatPlugin& A) {
  const int Status = A.GetStatusCode();
  if (Status < MinStatus) return;
  // The key and the referrer go into buffers kept from record to record, so that a record of a
  // row already seen allocates nothing.
  std::string& Key = KeyText;
  char Digits[16];
  Key.assign(Digits, static_cast<std::size_t>(std::to_chars(Digits, Digits + sizeof Digits, Status).ptr - Digits));
  Key += '\t';
  if (A.GetVirtualHost(RecordHost)) Key += report::BareHost(Std(RecordHost));
  Key += '\t';
  String& U = A.GetURL();
  Key.append(U.GetChars(), static_cast<std::size_t>(U.Length()));
  auto Found = Links.find(Key);
  if (Found == Links.end()) {
    Found = Links.emplace(Key, Link()).first;
    Found->second.New = HasState;
  }
  Link& L = Found->second;
  L.Hits++;
  long long T = 0;
  if (A.GetTime(T)) {
    L.First = std::min<std::int64_t>(L.First, T);
    L.Last = std::max<std::int64_t>(L.Last, T);
    AddDay(L, report::DayOf(T), 1);
  }
  if (A.GetReferrer(RecordReferrer)) {
    std::string& Text = ReferrerText;
    Text.assign(RecordReferrer.GetChars(), static_cast<std::size_t>(RecordReferrer.Length()));
    AddReferrer(L, report::StableHash(Text.data(), Text.size()), Text, 1);
  } else {
    L.NoReferrer++;
  }
}

void PPBrokenLinks::Add(const std::string& Key, const Link& From, bool FromState) {
  auto Found = Links.find(Key);
  if (Found == Links.end()) {
    Found = Links.emplace(Key, Link()).first;
    Found->second.New = !FromState && HasState;
  }
  Link& L = Found->second;
  L.Hits += From.Hits;
  L.First = std::min(L.First, From.First);
  L.Last = std::max(L.Last, From.Last);
  L.NoReferrer += From.NoReferrer;
  L.Other += From.Other;
  for (const Referrer& R : From.Referrers) AddReferrer(L, R.Hash, R.Text, R.Hits);
  for (const auto& D : From.Days) AddDay(L, D.first, D.second);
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
  for (std::size_t i = 0; i < N; i++) {
    PPBrokenLinks& P = *static_cast<PPBrokenLinks*>(Parts[i]);
    for (const auto& E : P.Links) Add(E.first, E.second, false);
    P.ResetState();
  }
}

std::vector<const std::pair<const std::string, PPBrokenLinks::Link>*> PPBrokenLinks::Ranked(std::size_t Top) const {
  std::vector<const std::pair<const std::string, Link>*> Rows;
  Rows.reserve(Links.size());
  for (const auto& E : Links) Rows.push_back(&E);
  auto Before = [](const std::pair<const std::string, Link>* A, const std::pair<const std::string, Link>* B) {
    if (A->second.Hits != B->second.Hits) return A->second.Hits > B->second.Hits;
    return A->first < B->first;
  };
  // Keys differ, so the order is total and the first Top rows are those a whole sort gives.
  if (Top < Rows.size()) {
    std::partial_sort(Rows.begin(), Rows.begin() + static_cast<std::ptrdiff_t>(Top), Rows.end(), Before);
  } else {
    std::sort(Rows.begin(), Rows.end(), Before);
  }
  return Rows;
}

namespace {

// The cells of the table, made row by row as the writer asks for them.
class LinkRows : public TableRows {
 public:
  typedef std::pair<const std::string, PPBrokenLinks::Link> Row;

  LinkRows(std::vector<const Row*> R, bool Hosts, int Shown, int Limit, std::string Site, std::int64_t LastDay)
      : Rows(std::move(R)), ShowHosts(Hosts), ReferrersShown(Shown), ReferrerLimit(Limit),
        SiteHost(std::move(Site)), LatestDay(LastDay) {}

  long long GetRowCount() override { return static_cast<long long>(Rows.size()); }

  // Columns: status and URL, [virtual host,] hits, first seen, last seen, referrers, trend.
  void GetCell(long long R, int Column, String& Cell) override {
    const Row& E = *Rows[static_cast<std::size_t>(R)];
    const PPBrokenLinks::Link& L = E.second;
    if (!ShowHosts && Column >= 1) Column++;
    std::string S;
    switch (Column) {
      case 0: {
        const KeyParts K = Split(E.first);
        S = std::to_string(K.Status) + " -  <a href='" + report::Href(K.URL) + "'>" + report::Escape(K.URL) + "</a>";
        if (L.New) S += " <span class=\"new\">new</span>";
        break;
      }
      case 1: S = report::Escape(Split(E.first).Host); break;
      case 2: S = std::to_string(L.Hits); break;
      case 3: S = L.First <= L.Last ? report::MinuteText(L.First) : "-"; break;
      case 4: S = L.First <= L.Last ? report::MinuteText(L.Last) : "-"; break;
      case 5: S = Referrers(E); break;
      default: S = Trend(L); break;
    }
    Cell = Str(S);
  }

 private:
  std::string Referrers(const Row& E) const {
    const PPBrokenLinks::Link& L = E.second;
    const std::string RowHost = Split(E.first).Host;
    std::vector<const PPBrokenLinks::Referrer*> Top;
    for (const PPBrokenLinks::Referrer& R : L.Referrers) Top.push_back(&R);
    std::sort(Top.begin(), Top.end(), [](const PPBrokenLinks::Referrer* A, const PPBrokenLinks::Referrer* B) {
      return A->Hits != B->Hits ? A->Hits > B->Hits : A->Text < B->Text;
    });
    // "No referrer" competes for a place like any referrer.
    std::vector<std::string> Lines;
    bool NoneShown = L.NoReferrer == 0;
    std::size_t i = 0;
    while (static_cast<int>(Lines.size()) < ReferrersShown && (i < Top.size() || !NoneShown)) {
      if (!NoneShown && (i == Top.size() || L.NoReferrer >= Top[i]->Hits)) {
        Lines.push_back("<i>No referrer</i> (" + report::Grouped(L.NoReferrer) + ")");
        NoneShown = true;
        continue;
      }
      const PPBrokenLinks::Referrer& R = *Top[i++];
      const std::string Host = report::HostOf(R.Text);
      const bool OnSite = !Host.empty() && (Host == RowHost || Host == SiteHost);
      Lines.push_back(report::Escape(R.Text) + " (" + report::Grouped(R.Hits) + ") <span class=\"tag\">" +
                      (OnSite ? "on this site" : Host.empty() ? "not a web address" : "external") + "</span>");
    }
    const std::size_t Hidden = Top.size() - i + (NoneShown ? 0 : 1);
    if (Hidden > 0) Lines.push_back("<span class=\"tag\">and " + report::Grouped(static_cast<long long>(Hidden)) +
                                    (Hidden == 1 ? " more" : " more") + "</span>");
    if (L.Other > 0) {
      Lines.push_back("<span class=\"tag\">other referrers (past " + report::Grouped(ReferrerLimit) +
                      " distinct ones counted): " + report::Grouped(L.Other) + "</span>");
    }
    std::string S;
    for (std::size_t k = 0; k < Lines.size(); k++) S += (k > 0 ? "<br>" : "") + Lines[k];
    return S;
  }

  std::string Trend(const PPBrokenLinks::Link& L) const {
    std::int64_t Max = 0;
    for (const auto& D : L.Days) {
      if (D.first > LatestDay - PPBrokenLinks::kDays) Max = std::max(Max, D.second);
    }
    if (Max == 0) return std::string();
    std::string S = "<span class=\"spark\" title=\"hits per day, " + report::DayText(LatestDay - PPBrokenLinks::kDays + 1) +
                    " to " + report::DayText(LatestDay) + "\">";
    std::size_t k = 0;
    for (std::int64_t Day = LatestDay - PPBrokenLinks::kDays + 1; Day <= LatestDay; Day++) {
      while (k < L.Days.size() && L.Days[k].first < Day) k++;
      const std::int64_t N = k < L.Days.size() && L.Days[k].first == Day ? L.Days[k].second : 0;
      std::int64_t Percent = (N * 100 + Max / 2) / Max;
      if (N > 0 && Percent == 0) Percent = 1;
      S += "<i class=\"h" + std::to_string(Percent) + "\"></i>";
    }
    return S + "</span>";
  }

  std::vector<const Row*> Rows;
  bool ShowHosts;
  int ReferrersShown;
  int ReferrerLimit;
  std::string SiteHost;
  std::int64_t LatestDay;
};

}  // namespace

void PPBrokenLinks::OutputHTML(std::ostream& O, Table<CSString, VTExp*>& Params) {
  if (Links.empty()) {
    O << "<p>No request with a status of " << MinStatus << " or above.</p>\n";
    return;
  }
  std::string FirstHost;
  bool Hosts = false;
  std::int64_t LatestDay = INT64_MIN;
  for (const auto& E : Links) {
    const std::string H = Split(E.first).Host;
    if (&E == &*Links.begin()) FirstHost = H;
    Hosts = Hosts || H != FirstHost;
    if (!E.second.Days.empty()) LatestDay = std::max(LatestDay, E.second.Days.back().first);
  }
  const std::string Site = report::HostOf(TextSetting(Params, "Site"));
  std::string Intro = "<p>Requests that ended with a status of " + std::to_string(MinStatus) +
                      " or above, per status and URL, most hits first. A referrer on this site (" +
                      (Site.empty() ? std::string("the virtual host") : report::Escape(Site) + " or the virtual host") +
                      ") points at a broken link of your own.";
  if (HasState) Intro += " <span class=\"new\">new</span> marks a row first seen in this run.";
  Intro += "</p>\n";
  O << Intro;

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
  LinkRows Rows(Ranked(Shown > 0 ? static_cast<std::size_t>(Shown) : Links.size()), Hosts, ReferrersShown,
                ReferrerLimit, Site, LatestDay);
  Data.WriteHTML(O, Rows);
}

const ExportField* PPBrokenLinks::GetExportFields(int* Count) {
  static const ExportField kFields[] = {
      {"status", ExportFieldType::Int},          {"url", ExportFieldType::Text},
      {"vhost", ExportFieldType::Text},          {"hits", ExportFieldType::Int},
      {"first_seen", ExportFieldType::Text},     {"last_seen", ExportFieldType::Text},
      {"no_referrer", ExportFieldType::Int},     {"other_referrers", ExportFieldType::Int},
      {"referrers", ExportFieldType::List},
  };
  *Count = static_cast<int>(sizeof kFields / sizeof kFields[0]);
  return kFields;
}

void PPBrokenLinks::WriteExportRows(ExportRowSink& Out, Table<CSString, VTExp*>&) {
  for (const auto* E : Ranked()) {
    if (!Out.Good()) return;
    const KeyParts K = Split(E->first);
    const Link& L = E->second;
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

// After the version word: the number of rows, then per row its key, hits, first and last
// seen, hits without a referrer and of other referrers, its referrers (text, hits) and its days
// (day, hits).
void PPBrokenLinks::SaveState(Serialize& O) {
  O << GetCurrentVersion();
  O << static_cast<unsigned int>(Links.size());
  for (const auto* E : Ranked()) {
    const Link& L = E->second;
    state::PutText(O, E->first);
    for (const std::int64_t V : {L.Hits, L.First, L.Last, L.NoReferrer, L.Other}) state::Put64(O, V);
    O << static_cast<unsigned int>(L.Referrers.size());
    for (const Referrer& R : L.Referrers) {
      state::PutText(O, R.Text);
      state::Put64(O, R.Hits);
    }
    O << static_cast<unsigned int>(L.Days.size());
    for (const auto& D : L.Days) {
      state::Put64(O, D.first);
      state::Put64(O, D.second);
    }
  }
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
    if (I.HasFailed() || L.Hits <= 0 || L.NoReferrer < 0 || L.Other < 0 || std::count(Key.begin(), Key.end(), '\t') < 2) {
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

void PPBrokenLinks::LoadState(Serialize& I) {
  ResetState();
  kit::LoadVersioned<LinkMap>(I, GetCurrentVersion(), "BrokenLinks", Read, [this](const LinkMap& Saved) {
    for (const auto& E : Saved) Add(E.first, E.second, true);
  });
}

bool PPBrokenLinks::AddSavedState(Serialize& Record) {
  return kit::AddVersioned<LinkMap>(Record, GetCurrentVersion(), Read, [this](const LinkMap& Saved) {
    for (const auto& E : Saved) Add(E.first, E.second, true);
  });
}
