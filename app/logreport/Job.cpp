#include "Job.h"

#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "AccessBatch.h"
#include "Attention.h"
#include "FilterHandle.h"
#include "HtmlText.h"
#include "LogRecord.h"
#include "ModuleLoader.h"
#include "NearestName.h"
#include "OutputFile.h"
#include "PagePlugin.h"
#include "PartitionCount.h"
#include "PluginRegistry.h"
#include "Progress.h"
#include "RecordFields.h"
#include "ReportPage.h"
#include "SectionTitle.h"
#include "Serialize.h"
#include "StateFile.h"
#include "StateKept.h"
#include "TableExport.h"

namespace {

// Parse workers when --threads is not given (fewer on a machine with fewer cores), and more when
// the machine leaves more cores idle, up to one per core.
constexpr long kDefaultThreads = 8;
// The blocks of its own that each input read side by side inflates into (4 to 32 measured the
// same; 4 left the ring too few to lend, so that most blocks were copied).
constexpr std::size_t kLaneBlocks = 8;
// A section's record at least this long is loaded on a thread of its own, beside the decoding of
// the state file (when the section may be, and the run has more than one thread).
constexpr std::size_t kLoadAsideBytes = 64 << 10;

// Cores no other task is running on now: the cores less the tasks the kernel has running
// (procs_running in /proc/stat, this one among them), 0 when more run than there are cores; -1
// when that cannot be read.
long IdleCores(long Cores) {
  std::FILE* F = std::fopen("/proc/stat", "re");
  if (F == nullptr) return -1;
  char Line[256];
  long Running = -1;
  while (std::fgets(Line, sizeof Line, F) != nullptr) {
    if (std::strncmp(Line, "procs_running ", 14) == 0) Running = std::strtol(Line + 14, nullptr, 10);
  }
  std::fclose(F);
  return Running > 0 ? std::max(0L, Cores - (Running - 1)) : -1;
}

std::string ToStd(const String& S) { return std::string(S.GetChars(), static_cast<std::size_t>(S.Length())); }

}  // namespace

std::string DefaultPluginDir() {
  char Path[PATH_MAX];
  const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
  std::string Exe;
  if (N > 0 && Path[0] == '/') {
    Path[N] = '\0';
    Exe = Path;
  } else {
    // The name the kernel ran, which exec gave as the caller wrote it: trusted only when
    // absolute.
    const char* Name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (Name == nullptr || Name[0] != '/') return std::string();
    Exe = Name;
  }
  const std::size_t Slash = Exe.rfind('/');
  const std::string Bin = Exe.substr(0, Slash == 0 ? 1 : Slash);
  return Bin + "/../" LOGREPORT_PLUGIN_SUBDIR;
}

namespace {

// With LOGREPORT_TIMES, how long each part of a phase took, on standard error: Part("name") ends
// the part begun at the one before (or at the timer's making).
class PartTimes {
 public:
  void operator()(const std::string& Name) {
    if (!Times) return;
    const auto Now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "logreport:   %-14s %8.3f ms\n", Name.c_str(),
                 std::chrono::duration<double, std::milli>(Now - Mark).count());
    Mark = Now;
  }

 private:
  const bool Times = std::getenv("LOGREPORT_TIMES") != nullptr;
  std::chrono::steady_clock::time_point Mark = std::chrono::steady_clock::now();
};

// One page plug-in as the feeders see it: the instance, its filter when its flags ask the host
// to apply it, and whether it counts in partitions on the workers.
struct FeedTarget {
  PagePlugin* Plugin;
  const Filter* Only;     // null: every record
  PartitionCount* Parts;  // null: counted in order on the delivering thread
};

// Hands blocks of records to some of the targets (those it feeds), through each target's filter,
// one batch per target (its batched feed, or one ProcessAccess each), targets in their order.
// With Tally it also counts the records handed to any target (fed here or not) and every
// record per status.  One thread at a time.
class BlockFeeder {
 public:
  static constexpr std::size_t kBlock = 256;

  // Fed[i]: Plugins[i] is fed here; a null entry of Plugins with Fed[i] leaves it unfed.
  BlockFeeder(const std::vector<FeedTarget>& T, std::vector<PagePlugin*> Plugins, std::vector<bool> Fed, bool Tally)
      : Instances(std::move(Plugins)), Feeding(std::move(Fed)), Tallies(Tally) {
    for (std::size_t t = 0; t < T.size(); t++) {
      // Each thread has a filter of its own.
      Filters.emplace_back(T[t].Only != nullptr ? new Filter(*T[t].Only) : nullptr);
      Feeds.push_back(Feeding[t] ? FindAccessBatchFeed(*Instances[t]) : nullptr);
      Parts.push_back(Feeding[t] && T[t].Parts != nullptr ? FindPartitionCount(*Instances[t]) : nullptr);
      AnyFed = AnyFed || Feeding[t];
    }
    LastStretch.assign(T.size(), ~std::uint64_t{0});
  }

  bool FeedsAny() const { return AnyFed; }

  // Stretch: the records' stretch, told to partitions before they get them.
  void FeedBlock(const ParsedRecord* R, std::size_t N, std::uint64_t Sections, std::uint64_t Stretch = 0) {
    if (!AnyFed && !Tallies) return;
    // Made when first fed, on the thread that feeds them: most of a run's feeders (a worker's
    // each) may never see a record.
    if (Records == nullptr) Records.reset(new LogRecord[kBlock]);
    for (std::size_t i = 0; i < N; i++) {
      Records[i].Reset(R[i].Status, R[i].URL, R[i].URLLength, R[i].Query, R[i].QueryLength);
      Records[i].SetDetails(R[i].Details);
      All[i] = AccessView{&Records[i], R[i].Status, R[i].URL, R[i].URLLength, R[i].Query, R[i].QueryLength};
      Handed[i] = false;
      if (Tallies && R[i].Status >= 0 && R[i].Status < static_cast<int>(kStatuses)) ByStatus[R[i].Status]++;
    }
    bool Everyone = false;  // some target took every record of the block
    for (std::size_t t = 0; t < Instances.size(); t++) {
      if (t < 64 && (Sections & (std::uint64_t{1} << t)) == 0) continue;
      if (!Feeding[t] && !Tallies) continue;
      if (Parts[t] != nullptr && LastStretch[t] != Stretch) {
        Parts[t]->BeginStretch(Stretch);
        LastStretch[t] = Stretch;
      }
      if (Filters[t] == nullptr) {
        if (Feeding[t]) FeedAccesses(*Instances[t], Feeds[t], All, N);
        Everyone = true;
        continue;
      }
      std::size_t n = 0;
      for (std::size_t i = 0; i < N; i++) {
        if (!Passes(*Filters[t], R[i])) continue;
        Some[n++] = All[i];
        Handed[i] = true;
      }
      if (n > 0 && Feeding[t]) FeedAccesses(*Instances[t], Feeds[t], Some, n);
    }
    if (!Tallies) return;
    if (Everyone) {
      Count += N;
    } else {
      for (std::size_t i = 0; i < N; i++) Count += Handed[i] ? 1 : 0;
    }
  }

  std::uint64_t GetHanded() const { return Count; }
  void AddByStatus(std::vector<std::uint64_t>& To) const {
    for (std::size_t i = 0; i < kStatuses; i++) To[i] += ByStatus[i];
  }
  static constexpr std::size_t kStatuses = 1000;

 private:
  bool Passes(const Filter& F, const ParsedRecord& R) {
    if (!F.NeedsURL() || R.Query == nullptr) return F.Matches(R.Status, R.URL, R.URLLength) != 0;
    Joined.assign(R.URL, static_cast<std::size_t>(R.URLLength));
    Joined += '?';
    Joined.append(R.Query, static_cast<std::size_t>(R.QueryLength));
    return F.Matches(R.Status, Joined.data(), static_cast<int>(Joined.size())) != 0;
  }

  std::vector<PagePlugin*> Instances;
  std::vector<bool> Feeding;
  bool Tallies;
  bool AnyFed = false;
  std::vector<std::unique_ptr<Filter>> Filters;
  std::vector<AccessBatchFeed*> Feeds;  // per target fed here: its batched feed, or null
  std::vector<PartitionCount*> Parts;   // per partition fed here: its partitioned counting
  std::vector<std::uint64_t> LastStretch;
  std::unique_ptr<LogRecord[]> Records;  // the block's records, valid while it is fed; made when first fed
  AccessView All[kBlock];
  AccessView Some[kBlock];  // the records of the block that pass one plug-in's filter
  bool Handed[kBlock];
  std::string Joined;
  std::uint64_t Count = 0;
  std::uint64_t ByStatus[kStatuses] = {};  // every record read, handed or not
};

}  // namespace

// The adding-up of the partitions, one thread per plug-in: who waits for a plug-in's section
// waits for it alone.  A thread that has finished the adding touches nothing of the run any more
// but this (it may still be ending: the allocator gives back what it held for it, tens of
// milliseconds for a big table), and the last wait joins it.
class AddingUp {
 public:
  typedef std::chrono::steady_clock Clock;
  explicit AddingUp(std::size_t Targets)
      : Done(Targets, false),
        Failed(Targets),
        Began(Targets),
        Ended(Targets),
        Waited(Targets, Clock::duration(0)),
        Processor(Targets, 0) {}
  // Joins the threads; what they threw and nobody asked for is dropped.
  ~AddingUp() { Join(); }
  AddingUp(const AddingUp&) = delete;
  AddingUp& operator=(const AddingUp&) = delete;

  // Runs Work on a thread of its own; Work calls Begin and Finish.
  template <class Fn>
  void Start(Fn Work) {
    Threads.emplace_back(std::move(Work));
  }
  // Target T begins to be added up, on this thread.
  void Begin(std::size_t T) {
    Began[T] = Clock::now();
    Processor[T] = -ThreadSeconds();
  }
  // Target T is added up, on the thread that began it; Error: what its adding threw, or null.
  void Finish(std::size_t T, std::exception_ptr Error) {
    const double Used = Processor[T] + ThreadSeconds();
    {
      std::lock_guard<std::mutex> G(Lock);
      Processor[T] = Used;
      Ended[T] = Clock::now();
      Done[T] = true;
      Failed[T] = Error;
    }
    Changed.notify_all();
  }
  // Waits until target T is added up, and throws what its adding threw.
  void WaitFor(std::size_t T) {
    const Clock::time_point From = Clock::now();
    std::unique_lock<std::mutex> G(Lock);
    Changed.wait(G, [this, T] { return static_cast<bool>(Done[T]); });
    Waited[T] += Clock::now() - From;
    const std::exception_ptr E = Failed[T];
    Failed[T] = nullptr;
    G.unlock();
    if (E != nullptr) std::rethrow_exception(E);
  }
  // Joins every thread; then throws the first failure not thrown yet.
  void WaitAll() {
    Join();
    std::exception_ptr First;
    {
      std::lock_guard<std::mutex> G(Lock);
      for (std::exception_ptr& E : Failed) {
        if (First == nullptr) First = E;
        E = nullptr;
      }
    }
    if (First != nullptr) std::rethrow_exception(First);
  }
  // For LOGREPORT_TIMES, once every thread has ended: when target T's adding-up began and ended,
  // in milliseconds after Start, the processor time its thread used for it (not that of threads
  // the plug-in started) and how long the report waited for it.
  void GetTimes(std::size_t T, Clock::time_point Start, double* From, double* To, double* Used, double* Wait) const {
    const auto Ms = [](Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); };
    *From = Ms(Began[T] - Start);
    *To = Ms(Ended[T] - Start);
    *Used = Processor[T] * 1000;
    *Wait = Ms(Waited[T]);
  }

 private:
  static double ThreadSeconds() {
    timespec Now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now) != 0) return 0;
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
  }

  void Join() {
    for (std::thread& T : Threads) {
      if (T.joinable()) T.join();
    }
  }

  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<bool> Done;
  std::vector<std::exception_ptr> Failed;
  std::vector<Clock::time_point> Began, Ended;
  std::vector<Clock::duration> Waited;
  std::vector<double> Processor;  // seconds: less the thread's at Begin, then what it used
  std::vector<std::thread> Threads;
};

namespace {

// Hands every record to every page plug-in, through the plug-in's filter when its flags ask
// the host to apply it.  Plug-ins that count in partitions get theirs on the pipeline's workers
// (CountRecords), each worker feeding partitions of its own, which AddUp adds into the
// instances at the end; the others get them on the delivering thread in log order, in blocks
// (OnRecords).  Plug-ins keep their own state, so this counts what record-by-record would.
class PluginFeeder : public RecordSink, public ChunkCounter {
 public:
  // Workers: the pipeline's worker threads, for the targets with Parts (none when 0).
  PluginFeeder(std::vector<FeedTarget> T, int Workers) : Targets(std::move(T)) {
    const std::size_t W = static_cast<std::size_t>(Workers);
    PartsOf.assign(W, std::vector<PagePlugin*>(Targets.size(), nullptr));
    for (std::size_t t = 0; t < Targets.size(); t++) {
      FeedTarget& G = Targets[t];
      for (std::size_t w = 0; w < W && G.Parts != nullptr; w++) {
        PartsOf[w][t] = G.Parts->MakePartition();
        if (PartsOf[w][t] != nullptr) {
          Made.push_back(PartsOf[w][t]);
          continue;
        }
        // A plug-in that cannot make its partitions is counted in order.
        G.Parts = nullptr;
        for (std::size_t v = 0; v < w; v++) PartsOf[v][t] = nullptr;
      }
      if (W == 0) G.Parts = nullptr;
    }
    std::vector<PagePlugin*> Plugins;
    std::vector<bool> Serial;
    bool AllParts = W > 0;
    for (const FeedTarget& G : Targets) {
      Plugins.push_back(G.Plugin);
      Serial.push_back(G.Parts == nullptr);
      AllParts = AllParts && G.Parts != nullptr;
    }
    // The tallies are kept where every record goes: on the delivering thread unless every
    // target counts in partitions.
    Here.reset(new BlockFeeder(Targets, Plugins, Serial, !AllParts));
    for (std::size_t w = 0; w < W; w++) {
      std::vector<bool> Fed;
      for (PagePlugin* P : PartsOf[w]) Fed.push_back(P != nullptr);
      Workers_.emplace_back(new BlockFeeder(Targets, PartsOf[w], Fed, AllParts));
    }
  }
  ~PluginFeeder() override {
    for (PagePlugin* P : Made) delete P;
  }

  // Whether the pipeline's workers should count (some target counts in partitions).
  bool CountsOnWorkers() const {
    for (const auto& W : Workers_) {
      if (W->FeedsAny()) return true;
    }
    return false;
  }

  void OnRecord(const ParsedRecord& R) override { OnRecords(&R, 1); }
  bool WantsRecords() const override { return Here->FeedsAny() || !CountsOnWorkers(); }

  // With a state file, records go only to the plug-ins for which their lines are new (bit i for
  // Targets[i]).
  void OnSections(std::uint64_t S) override { Sections = S; }
  void ResetSections() { Sections = ~std::uint64_t{0}; }

  void OnRecords(const ParsedRecord* R, std::size_t N) override {
    for (std::size_t Start = 0; Start < N; Start += BlockFeeder::kBlock) {
      Here->FeedBlock(R + Start, std::min(BlockFeeder::kBlock, N - Start), Sections);
    }
  }

  void CountRecords(int Worker, std::uint64_t Stretch, const ParsedRecord* R, std::size_t N, std::uint64_t S) override {
    if (N > 0) Counted.store(true, std::memory_order_relaxed);
    Workers_[static_cast<std::size_t>(Worker)]->FeedBlock(R, N, S, Stretch);
  }

  // Starts adding every target's partitions into its instance (and deleting them) and returns
  // at once: the plug-ins are added up side by side, each on a thread of its own (an instance
  // and its partitions are touched by that thread alone, the workers having ended), so that the
  // report can begin with the sections added up first.  Called once, after the last input, on
  // the thread that made the partitions; the feeder may be destroyed before the adding ends.
  std::unique_ptr<AddingUp> AddUp() {
    std::unique_ptr<AddingUp> Up(new AddingUp(Targets.size()));
    for (std::size_t t = 0; t < Targets.size(); t++) {
      if (Targets[t].Parts == nullptr) {
        Up->Begin(t);
        Up->Finish(t, nullptr);
        continue;
      }
      std::vector<PagePlugin*> Parts;
      for (std::vector<PagePlugin*>& Own : PartsOf) {
        if (Own[t] != nullptr) Parts.push_back(Own[t]);
        Own[t] = nullptr;
      }
      PartitionCount* Into = Targets[t].Parts;
      AddingUp* To = Up.get();
      auto Add = [To, t, Into, Parts] {
        To->Begin(t);
        std::exception_ptr Failed;
        try {
          Into->AddPartitions(Parts.data(), Parts.size());
        } catch (...) {
          Failed = std::current_exception();
        }
        // The report may go on before the partitions are freed: nothing of theirs is shared with
        // the instance.
        To->Finish(t, Failed);
        for (PagePlugin* P : Parts) delete P;
      };
      // Partitions that were given no record add nothing: no thread for them.
      if (!Counted.load(std::memory_order_relaxed)) {
        Add();
        continue;
      }
      try {
        Up->Start([Add] {
          pthread_setname_np(pthread_self(), "logreport-add");
          Add();
        });
      } catch (const std::system_error&) {
        Add();  // no thread to be had: added up here
      }
    }
    Made.clear();
    return Up;
  }

  std::uint64_t GetHanded() const {
    std::uint64_t N = Here->GetHanded();
    for (const auto& W : Workers_) N += W->GetHanded();
    return N;
  }
  std::vector<std::uint64_t> GetByStatus() const {
    std::vector<std::uint64_t> All(BlockFeeder::kStatuses, 0);
    Here->AddByStatus(All);
    for (const auto& W : Workers_) W->AddByStatus(All);
    return All;
  }

 private:
  std::vector<FeedTarget> Targets;
  std::uint64_t Sections = ~std::uint64_t{0};
  std::unique_ptr<BlockFeeder> Here;                   // the delivering thread's
  std::vector<std::unique_ptr<BlockFeeder>> Workers_;  // one per pipeline worker
  std::vector<std::vector<PagePlugin*>> PartsOf;       // per worker, per target: its partition
  std::vector<PagePlugin*> Made;                       // every partition, to delete
  std::atomic<bool> Counted{false};                    // a worker has counted a record
};

// What became of an input, for the summary.
std::string DescribeFate(const IngestResult& R) {
  std::string Fate;
  if (!R.Error.empty() && R.Stats.Records == 0) {
    Fate = "not counted";
  } else if (!R.Fate.empty() && R.Outcome == LedgerOutcome::AlreadyCounted) {
    Fate = "already counted before";
  } else if (!R.Fate.empty() && R.Outcome == LedgerOutcome::Continued && R.SkippedIsPrefix) {
    Fate = "counted after the first " + html::Grouped(R.Skipped) + " bytes, which were counted before";
  } else if (!R.Fate.empty() && R.Outcome == LedgerOutcome::Continued) {
    Fate = "counted but for " + html::Grouped(R.Skipped) + " bytes, which were counted before";
  } else {
    Fate = "counted";
  }
  if (R.Stats.Malformed > 0) {
    Fate += "; " + html::Grouped(R.Stats.Malformed) +
            (R.Stats.Malformed == 1 ? " malformed line skipped" : " malformed lines skipped");
  }
  if (!R.Error.empty()) Fate += "; error: " + R.Error;
  return Fate;
}

// The words a section is headed by: the plug-in's own title, or for PageErrors, which names
// none, the host's.  Empty when the plug-in gives none: the heading is then its name alone.
std::string SectionHeading(PagePlugin& P) {
  if (const auto* T = static_cast<const SectionTitle*>(P.GetExtension(kSectionTitleId))) {
    if (T->GetSectionTitle() != nullptr) return T->GetSectionTitle();
  }
  if (ToStd(P.GetName()) == "PageErrors") return "Requests with a status above 200, by page";
  return std::string();
}

std::string LowerCase(std::string S) {
  for (char& C : S) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
  }
  return S;
}

// The names in a comma-separated list, blanks around them dropped.
std::vector<std::string> SectionNames(const std::string& List) {
  std::vector<std::string> Names;
  std::size_t Start = 0;
  while (Start <= List.size()) {
    std::size_t End = List.find(',', Start);
    if (End == std::string::npos) End = List.size();
    std::size_t A = Start, B = End;
    while (A < B && (List[A] == ' ' || List[A] == '\t')) A++;
    while (B > A && (List[B - 1] == ' ' || List[B - 1] == '\t')) B--;
    if (B > A) Names.push_back(List.substr(A, B - A));
    Start = End + 1;
  }
  return Names;
}

bool ProgressWanted(const Options& O) {
  if (O.Progress == ProgressMode::On) return true;
  if (O.Progress == ProgressMode::Off) return false;
  return ::isatty(STDERR_FILENO) != 0;
}

}  // namespace

std::string DescribeInputFate(const IngestResult& R) { return DescribeFate(R); }

Job::Job(const Options& O) : Opt(O) {}

void Job::WaitForSection(std::size_t I) {
  if (Adding != nullptr) Adding->WaitFor(I);
}

void Job::JoinEnding() {
  if (Adding == nullptr) return;
  const std::unique_ptr<AddingUp> Done = std::move(Adding);
  Done->WaitAll();
  // LOGREPORT_TIMES: when each section was added up, and how long the report waited for it.
  if (std::getenv("LOGREPORT_TIMES") == nullptr) return;
  for (std::size_t i = 0; i < Instances.size(); i++) {
    double From = 0, To = 0, Used = 0, Wait = 0;
    Done->GetTimes(i, Started, &From, &To, &Used, &Wait);
    std::fprintf(stderr, "logreport: adding up %s from %.1f to %.1f ms (%.1f ms of CPU), the report waited %.1f ms\n",
                 ToStd(Instances[i].Plugin->GetName()).c_str(), From, To, Used, Wait);
  }
}

Job::~Job() {
  Adding.reset();
  for (Instance& I : Instances) delete I.Plugin;
}

void Job::Note(const std::string& Line) {
  if (!Opt.Quiet) std::cerr << "logreport: " << Line << "\n";
}

int Job::Run() {
  const auto Start = std::chrono::steady_clock::now();
  Started = Start;
  // A report on standard output must hold nothing but the report: what plug-ins write to
  // standard output goes to standard error instead.
  std::streambuf* SavedCout = nullptr;
  if (Opt.Output == "-") SavedCout = std::cout.rdbuf(std::cerr.rdbuf());
  struct Restore {
    std::streambuf* Buf;
    ~Restore() {
      if (Buf != nullptr) std::cout.rdbuf(Buf);
    }
  } RestoreCout{SavedCout};
  // The adding-up of the partitions ends before Run does, whichever way it returns.
  struct JoinAtEnd {
    Job& Of;
    ~JoinAtEnd() {
      if (Of.Adding != nullptr) Of.Adding.reset();
    }
  } JoinAdders{*this};

  // LOGREPORT_TIMES=1 prints how long each phase took, for profiling.
  const bool Times = std::getenv("LOGREPORT_TIMES") != nullptr;
  auto Mark = Start;
  auto Phase = [&](const char* Name) {
    if (!Times) return;
    const auto Now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "logreport: %-9s %8.3f ms\n", Name,
                 std::chrono::duration<double, std::milli>(Now - Mark).count());
    Mark = Now;
  };
  int Code = CheckOutput();
  if (Code == kExitOk) Code = LoadSettings();
  if (Code == kExitOk) Code = CreateInstances();
  Phase("setup");
  if (Code == kExitOk) Code = LoadState();
  Phase("state");
  if (Code == kExitOk) Code = ReadInputs(Phase);
  Phase("add up");
  Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // A run that stops early still leaves its metrics, so that monitoring sees it fail.
  if (Code != kExitOk) {
    if (!MetricsBlocked) WriteMetrics(Code);
    return Code;
  }
  if (NothingRead()) {
    std::cerr << "logreport: no input could be read, so "
              << (Opt.Output == "-" || !WantsReport(Opt) ? std::string("no report is written")
                                                         : "the report " + Opt.Output + " is left as it was")
              << (State != nullptr ? " and the state is not saved" : "") << "\n";
    WriteMetrics(kExitInput);
    return kExitInput;
  }
  SectionsReady = true;
  if (WantsReport(Opt)) Code = WriteReport();
  JoinEnding();
  Phase("report");
  const int Exported = WriteExports();
  if (Code == kExitOk) Code = Exported;
  Phase("export");
  const int Saved = SaveState();
  Phase("save");
  if (Code == kExitOk) Code = Saved;
  if (Code == kExitOk && (InputFailed || PluginFailed)) Code = kExitInput;
  const int Measured = WriteMetrics(Code);
  if (Code == kExitOk) Code = Measured;
  return Code;
}

int Job::CheckOutput() {
  std::vector<std::string> Precious(Opt.Inputs);
  if (!Opt.StateFile.empty()) {
    Precious.push_back(Opt.StateFile);
    Precious.push_back(StateFile::LockPathFor(Opt.StateFile));
  }
  struct Target {
    std::string Path;
    std::string What;
    std::string Fix;
  };
  std::vector<Target> Targets;
  if (WantsReport(Opt)) Targets.push_back(Target{Opt.Output, "the report", "give another -o FILE"});
  for (const std::string& E : Opt.Exports) {
    if (ExportKindOf(E) == ExportKind::Json) Targets.push_back(Target{E, "the export", "give another --export FILE"});
  }
  if (!Opt.Metrics.empty()) Targets.push_back(Target{Opt.Metrics, "the metrics file", "give another --metrics FILE"});
  for (const Target& T : Targets) {
    for (const std::string& P : Precious) {
      if (!OutputFile::IsSameFile(T.Path, P)) continue;
      std::cerr << "logreport: " << T.What << " " << T.Path << " is " << P
                << (P == Opt.StateFile                             ? ", the state file"
                    : P.size() > 5 && P == Opt.StateFile + ".lock" ? ", the state's lock file"
                                                                   : ", one of the inputs")
                << "; writing " << T.What << " would destroy it (" << T.Fix << ")\n";
      if (T.Path == Opt.Metrics) MetricsBlocked = true;
      return kExitUsage;
    }
  }
  return kExitOk;
}

bool Job::NothingRead() const {
  if (Results.empty()) return false;
  for (const IngestResult& R : Results) {
    // An input that was opened and read counts, even if nothing in it parsed.
    if (R.Error.empty() || R.Stats.Bytes > 0 || R.Stats.Lines > 0) return false;
  }
  return true;
}

int Job::LoadSettings() {
  std::string Error;
  std::vector<std::string> Files;
  // The installed settings file is read first when it is there; one that LOGREPORT_CONFIG names
  // must be there.
  const std::string Default = DefaultSettingsFile(Opt);
  struct stat St;
  if (!Default.empty() &&
      (std::getenv("LOGREPORT_CONFIG") != nullptr || ::stat(Default.c_str(), &St) == 0 || errno != ENOENT)) {
    Files.push_back(Default);
  }
  Files.insert(Files.end(), Opt.SettingsFiles.begin(), Opt.SettingsFiles.end());
  for (const std::string& F : Files) {
    if (!Config.LoadFile(F, &Error)) {
      std::cerr << "logreport: " << Error << "\n";
      return kExitUsage;
    }
  }
  for (const std::string& A : Opt.Assignments) {
    if (!Config.SetFromArgument(A, &Error)) {
      std::cerr << "logreport: " << Error << "\n";
      return kExitUsage;
    }
  }
  std::vector<std::string> Warnings;
  const bool Good = Config.Check(&Error, &Warnings);
  for (const std::string& W : Warnings) std::cerr << "logreport: warning: " << W << "\n";
  if (!Good) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitUsage;
  }
  // What the plug-ins may want to know of the run: the site's address (--site) and the state
  // file the counts accumulate in (--state).
  if (!Opt.Site.empty()) Config.Set("Site", Opt.Site);
  if (!Opt.StateFile.empty()) Config.Set("StateFile", Opt.StateFile);
  const std::string FilterText = Config.GetText("Filter", "");
  GlobalFilter.reset(Filter::Parse(FilterText.c_str(), &Error));
  if (GlobalFilter == nullptr) {
    std::cerr << "logreport: setting Filter: " << Error << "\n";
    return kExitUsage;
  }
  // Its range was checked with the other settings.
  if (const VTExp* Top = Config.Get("MetricsTopURLs")) Top->GetIntValue(&MetricsTopURLs);
  if (const VTExp* Max = Config.Get("MaxLineLength")) {
    int Bytes = 0;
    if (Max->GetIntValue(&Bytes) != 0) Ingest.Pipeline.MaxLineLength = static_cast<std::size_t>(Bytes);
  }
  {
    // --format wins over the LogFormat setting (checked with the other settings).
    const std::string Text = !Opt.Format.empty() ? Opt.Format : Config.GetText("LogFormat", "auto");
    std::string Why;
    if (!ParseFormat(Text, &Ingest.Format, &Why)) {
      std::cerr << "logreport: " << (Opt.Format.empty() ? "setting LogFormat: " : "--format: ") << Why << "\n";
      return kExitUsage;
    }
  }
  Ingest.StripQuery = Opt.StripQuery;
  int Threads = Opt.Threads;
  if (Threads <= 0) {
    // Every worker parses and counts its share (the sections count in partitions), so a core
    // left idle is time saved; on a busy machine workers past the idle cores only contend.
    const long Cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long Idle = Cores > 0 ? IdleCores(Cores) : -1;
    IdleAtStart = Idle;
    Threads = Cores > 0 ? static_cast<int>(std::min<long>(Cores, std::max<long>(kDefaultThreads, Idle))) : 1;
  }
  Ingest.Pipeline.Threads = Threads;
  return kExitOk;
}

int Job::CreateInstances() {
  const std::string Dir = Opt.PluginDir.empty() ? DefaultPluginDir() : Opt.PluginDir;
  if (Dir.empty()) {
    std::cerr << "logreport: cannot tell where the program itself lies (is /proc mounted?), so there is no "
                 "default plug-in directory; give it with --plugins DIR\n";
    return kExitInput;
  }
  for (const ModuleLoadResult& R : ModuleLoader::LoadDirectory(Dir, std::cerr)) {
    if (R.Failed()) PluginFailed = true;
  }
  const std::vector<const PluginDesc*> Pages = PluginRegistry::Instance().FindByType(Plugin::PAGE_PLUGIN);
  if (Pages.empty()) {
    std::cerr << "logreport: no page plug-in could be loaded from " << Dir
              << " (give the directory of PPErrors.so with --plugins DIR)\n";
    return kExitInput;
  }
  // --sections, else the Sections setting, keeps the named plug-ins only; the others are not
  // made, so their records in the state stay as they were.
  const std::string Chosen = !Opt.Sections.empty() ? Opt.Sections : Config.GetText("Sections", "");
  std::vector<const PluginDesc*> Wanted = Pages;
  if (!Chosen.empty()) {
    const std::vector<std::string> Names = SectionNames(Chosen);
    std::string Known;
    for (const PluginDesc* D : Pages) Known += std::string(Known.empty() ? "" : ", ") + D->Name;
    std::vector<std::string> Candidates;
    for (const PluginDesc* D : Pages) Candidates.push_back(D->Name);
    for (const std::string& N : Names) {
      bool Found = false;
      for (const PluginDesc* D : Pages) Found = Found || LowerCase(D->Name) == LowerCase(N);
      if (!Found) {
        const std::string Near = NearestName(N, Candidates);
        std::cerr << "logreport: " << (Opt.Sections.empty() ? "setting Sections" : "--sections") << ": no section '"
                  << N << "'" << (Near.empty() ? "" : "; did you mean " + Near + "?") << " (the loaded ones are "
                  << Known << ")\n";
        return kExitUsage;
      }
    }
    if (Names.empty()) {
      std::cerr << "logreport: " << (Opt.Sections.empty() ? "setting Sections" : "--sections")
                << " names no section (the loaded ones are " << Known << ")\n";
      return kExitUsage;
    }
    Wanted.clear();
    for (const PluginDesc* D : Pages) {
      for (const std::string& N : Names) {
        if (LowerCase(D->Name) == LowerCase(N)) {
          Wanted.push_back(D);
          break;
        }
      }
    }
  }
  VarTable& Params = Config.GetTable();
  for (const PluginDesc* D : Wanted) {
    Plugin* P = D->CreateInstance != nullptr ? D->CreateInstance() : nullptr;
    if (P == nullptr || P->GetType() != Plugin::PAGE_PLUGIN) {
      std::cerr << "logreport: warning: plug-in " << D->Name << " made no page plug-in instance; skipped\n";
      delete P;
      continue;
    }
    PagePlugin* Page = static_cast<PagePlugin*>(P);
    Instances.push_back(Instance{Page, std::string(), SectionHeading(*Page)});
    Page->LoadSettings(&Params);
    if ((Page->GetFlags() & PagePlugin::FAutoFilter) != 0 && GlobalFilter->ToParamStr().Length() != 0) {
      Page->GetDefaultFilter().SetFilter(new Filter(*GlobalFilter));
    }
    String Full;
    Page->GetFullName(Params, Full, Page->UpdateFreq);
    Page->SetFullName(Full);
    Instances.back().FullName = ToStd(Full);
  }
  if (Instances.empty()) {
    std::cerr << "logreport: no page plug-in instance could be made\n";
    return kExitInput;
  }
  return kExitOk;
}

int ListSections(const Options& O) {
  const std::string Dir = O.PluginDir.empty() ? DefaultPluginDir() : O.PluginDir;
  if (Dir.empty()) {
    std::cerr << "logreport: cannot tell where the program itself lies, so there is no default plug-in directory; "
                 "give it with --plugins DIR\n";
    return kExitInput;
  }
  bool Failed = false;
  for (const ModuleLoadResult& R : ModuleLoader::LoadDirectory(Dir, std::cerr)) Failed = Failed || R.Failed();
  std::vector<std::pair<std::string, std::string>> Rows;
  std::size_t Widest = 0;
  for (const PluginDesc* D : PluginRegistry::Instance().FindByType(Plugin::PAGE_PLUGIN)) {
    std::unique_ptr<Plugin> P(D->CreateInstance != nullptr ? D->CreateInstance() : nullptr);
    if (P == nullptr || P->GetType() != Plugin::PAGE_PLUGIN) continue;
    Rows.emplace_back(D->Name, SectionHeading(static_cast<PagePlugin&>(*P)));
    Widest = std::max(Widest, Rows.back().first.size());
  }
  if (Rows.empty()) {
    std::cerr << "logreport: no page plug-in could be loaded from " << Dir << "\n";
    return kExitInput;
  }
  for (const auto& R : Rows) {
    std::cout << R.first;
    if (!R.second.empty()) std::cout << std::string(Widest + 2 - R.first.size(), ' ') << R.second;
    std::cout << "\n";
  }
  return Failed ? kExitInput : kExitOk;
}

// A section's record goes to its LoadState through a stream lent the record's bytes where they
// lie in the file read, which stays for as long as the state is open, longer than the instance
// lives.
struct Job::SectionLoad {
  Instance* Of;
  std::string_view Record;
  bool Failed;
  std::exception_ptr Thrown;
  void Run() {
    try {
      Serialize In = Serialize::Lending(Record.data(), Record.size());
      Of->Plugin->LoadState(In);
      Failed = In.HasFailed();
    } catch (...) {
      Thrown = std::current_exception();
    }
  }
};

int Job::LoadTheRest(std::vector<SectionLoad>& Loads) {
  // The other sections, and those whose record the framing gave otherwise than the decoding (it
  // never does), are loaded here.
  for (Instance& I : Instances) {
    std::string_view Record;
    if (!State->LendRecord(I.FullName, &Record)) continue;
    const auto Aside = std::find_if(Loads.begin(), Loads.end(), [&I](const SectionLoad& L) { return L.Of == &I; });
    if (Aside != Loads.end()) {
      if (Aside->Record.data() == Record.data() && Aside->Record.size() == Record.size()) continue;
      Loads.erase(Aside);
    }
    Loads.push_back(SectionLoad{&I, Record, false, nullptr});
    Loads.back().Run();
  }
  // What went wrong is said of the first section that it went wrong for.
  for (Instance& I : Instances) {
    const auto L = std::find_if(Loads.begin(), Loads.end(), [&I](const SectionLoad& Of) { return Of.Of == &I; });
    if (L == Loads.end()) continue;
    if (L->Thrown) std::rethrow_exception(L->Thrown);
    if (L->Failed) {
      std::cerr << "logreport: " << Opt.StateFile << ": the record of " << I.FullName
                << " is damaged; the state file is left as it is\n";
      return kExitInput;
    }
    I.LoadedRecord = true;
  }
  return kExitOk;
}

void Job::LoadAside(const std::vector<StateRecordView>& Records, std::vector<SectionLoad>& Loads,
                    std::vector<std::thread>& Threads) {
  std::vector<const StateRecordView*> Chosen;
  for (Instance& I : Instances) {
    if (FindPartitionCount(*I.Plugin) == nullptr) continue;
    for (const StateRecordView& R : Records) {
      // A small record is loaded here, after the decoding: a thread would cost more.
      if (R.Key != I.FullName || R.Body.size() < kLoadAsideBytes) continue;
      Loads.push_back(SectionLoad{&I, R.Body, false, nullptr});
      Chosen.push_back(&R);
      break;
    }
  }
  // The largest first; each kept off the processor the decoding goes on on (a new thread is
  // put beside the one that made it, and would take turns with it there).
  std::vector<std::size_t> Order(Loads.size());
  for (std::size_t i = 0; i < Order.size(); i++) Order[i] = i;
  std::sort(Order.begin(), Order.end(),
            [&Loads](std::size_t A, std::size_t B) { return Loads[A].Record.size() > Loads[B].Record.size(); });
  cpu_set_t Elsewhere;
  const int Here = sched_getcpu();
  const bool Away = Here >= 0 && sched_getaffinity(0, sizeof Elsewhere, &Elsewhere) == 0 &&
                    CPU_ISSET(Here, &Elsewhere) && CPU_COUNT(&Elsewhere) > 1;
  if (Away) CPU_CLR(Here, &Elsewhere);
  for (const std::size_t i : Order) {
    SectionLoad& L = Loads[i];
    // Only a record whose own checksum holds is read before the file's checks; another is
    // left for after them (which refuse the file).
    const StateRecordView Framed = *Chosen[i];
    const auto Load = [&L, Framed] {
      if (Framed.Intact()) {
        L.Run();
      } else {
        L.Of = nullptr;
      }
    };
    try {
      Threads.emplace_back([Load] {
        pthread_setname_np(pthread_self(), "logreport-load");
        Load();
      });
      if (Away) pthread_setaffinity_np(Threads.back().native_handle(), sizeof Elsewhere, &Elsewhere);
    } catch (const std::system_error&) {
      Load();  // no thread to be had: loaded here
    }
  }
}

int Job::LoadState() {
  if (Opt.StateFile.empty()) return kExitOk;
  // With LOGREPORT_TIMES, how long opening the file and each section's load took.
  PartTimes Part;
  std::vector<SectionLoad> Loads;
  std::vector<std::thread> Threads;
  std::string Error;
  StateOpenOptions Open;
  Open.TimeoutSeconds = Opt.LockWait;
  Open.Reset = Opt.Reset;
  if (!Opt.Reset && Ingest.Pipeline.Threads > 1) {
    // Sections that count in partitions may be used on a thread of their own (PartitionCount):
    // with more than one thread for the run, each is loaded on one as soon as the file is in
    // memory, side by side with the others and with the checks and decoding of the file, which
    // waits for them before it says whether the file is good.
    Open.Framed = [this, &Loads, &Threads](const std::vector<StateRecordView>& Records) {
      LoadAside(Records, Loads, Threads);
    };
    Open.Decoded = [&Threads] {
      for (std::thread& T : Threads) T.join();
      Threads.clear();
    };
  }
  // -q hides the wait for the lock, as any note; what became of a damaged state is always said.
  bool ToldAfresh = false;
  Open.Notice = [this, &ToldAfresh](const std::string& Line) {
    ToldAfresh = ToldAfresh || Line.find("starting afresh") != std::string::npos;
    if (!Opt.Quiet || Line.compare(0, 20, "waiting for the lock") != 0) std::cerr << "logreport: " << Line << "\n";
  };
  State = StateFile::Open(Opt.StateFile, Open, &Error);
  if (State == nullptr) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  if (Instances.size() > 64) {
    std::cerr << "logreport: a state file keeps at most 64 sections; this run makes " << Instances.size() << "\n";
    return kExitUsage;
  }
  if (Opt.Reset) {
    if (!ToldAfresh) Note(Opt.StateFile + ": starting afresh (--reset)");
  } else {
    // The records of this run's sections are lent to them from the file read (LoadState below);
    // only the others are copied out, to be saved as they were.
    std::vector<std::string> Lent;
    for (const Instance& I : Instances) Lent.push_back(I.FullName);
    Content = State->TakeContent(Lent);
  }
  ShareOrSplitLedgers();
  PrepareCounting();
  Part("open");
  if (Opt.Reset) return kExitOk;
  const int Loaded = LoadTheRest(Loads);
  if (Loaded != kExitOk) return Loaded;
  Part("load sections");
  return kExitOk;
}

void Job::PrepareCounting() {
  // Each section counts against its own ledgers; this run records into the one of origin "".
  for (const Instance& I : Instances) {
    bool Own = false;
    for (const SectionLedger& L : Content.Ledgers) Own = Own || (L.SpeaksFor(I.FullName) && L.Origin.empty());
    if (!Own) {
      SectionLedger Fresh;
      Fresh.Section = I.FullName;
      Content.Ledgers.push_back(std::move(Fresh));
    }
  }
  Counting.Sections.clear();
  for (const Instance& I : Instances) {
    IngestSection S;
    S.Name = ToStd(I.Plugin->GetName());  // for messages: the name --sections takes
    for (SectionLedger& L : Content.Ledgers) {
      if (!L.SpeaksFor(I.FullName)) continue;
      S.Lookup.push_back(&L);
      if (L.Origin.empty()) S.Own = &L;
    }
    S.Legacy = std::find(Content.LedgerOwners.begin(), Content.LedgerOwners.end(), I.FullName) !=
               Content.LedgerOwners.end();
    Counting.Sections.push_back(std::move(S));
  }
  Counting.Legacy = &Content.Ledger;
  Counting.RefreshAfter = static_cast<std::uint32_t>(Opt.KeepDays / 8);
}

void Job::ShareOrSplitLedgers() {
  // Sections that share a ledger go on sharing it in this run only when nothing tells them apart:
  // the run makes all of them or none, they have the same ledgers of every origin, and the
  // version-1 ledger speaks for all of them or none.  They are then given the same content, count
  // the same lines new, and what they counted is recorded once.  Otherwise each gets a copy of its
  // own (the save shares what is still the same).
  auto Made = [this](const std::string& Name) {
    return std::any_of(Instances.begin(), Instances.end(), [&Name](const Instance& I) { return I.FullName == Name; });
  };
  auto LedgersOf = [this](const std::string& Name) {
    std::vector<std::size_t> Of;
    for (std::size_t i = 0; i < Content.Ledgers.size(); i++) {
      if (Content.Ledgers[i].SpeaksFor(Name)) Of.push_back(i);
    }
    return Of;
  };
  auto Legacy = [this](const std::string& Name) {
    return std::find(Content.LedgerOwners.begin(), Content.LedgerOwners.end(), Name) != Content.LedgerOwners.end();
  };
  std::vector<SectionLedger> Copies;
  for (SectionLedger& L : Content.Ledgers) {
    bool Alike = true;
    for (const std::string& Name : L.Shared) {
      Alike = Alike && Made(Name) == Made(L.Section) && LedgersOf(Name) == LedgersOf(L.Section) &&
              Legacy(Name) == Legacy(L.Section);
    }
    if (Alike) continue;
    std::vector<std::string> Shared;
    Shared.swap(L.Shared);
    for (const std::string& Name : Shared) {
      Copies.push_back(L);
      Copies.back().Section = Name;
    }
  }
  for (SectionLedger& C : Copies) Content.Ledgers.push_back(std::move(C));
}

unsigned Job::FieldsAsked() const {
  unsigned Fields = 0;  // RecordField bits, which are the readers' DetailField bits
  static_assert(unsigned{kFieldMethod} == kDetailMethod && unsigned{kFieldTime} == kDetailTime &&
                    unsigned{kFieldReferrer} == kDetailReferrer && unsigned{kFieldUserAgent} == kDetailUserAgent &&
                    unsigned{kFieldVirtualHost} == kDetailVirtualHost &&
                    unsigned{kFieldClientAddress} == kDetailClient && unsigned{kFieldResponseSize} == kDetailSize,
                "RecordField and DetailField bits differ");
  // Fields beyond status and URL are read only when a plug-in asks for them, and only those that
  // some plug-in asks for.
  for (const Instance& I : Instances) {
    if (const auto* F = static_cast<const RecordFields*>(I.Plugin->GetExtension(kRecordFieldsId))) {
      Fields |= F->GetRecordFields();
    }
  }
  return Fields;
}

InputQueueOptions Job::PlanInputs(bool OneRun) {
  // Gzip files after the one being read inflate on threads of their own, half as many at once
  // as the parse threads (at least two), into one budget (host/input/InputQueue.h).  One thread
  // means fully serial, so nothing is opened ahead.
  // The inflate threads are reckoned against the default's 8 workers, not the more it takes on
  // an idle machine: a gzip run is bound by its inflates, not by its parse.  On a machine whose
  // cores are busy one fewer inflates ahead (InputQueue::ForRun).
  const int Reckoned = Opt.Threads > 0 ? Ingest.Pipeline.Threads
                                       : std::min<int>(Ingest.Pipeline.Threads, kDefaultThreads);
  InputQueueOptions Ahead = InputQueue::ForRun(static_cast<std::size_t>(Reckoned), 0, IdleAtStart);
  // With a state, a gzip file counted whole before (a rotated log, night after night) is not
  // read: inflating it ahead would only take cores and memory from the files that are.
  if (State != nullptr) {
    Ahead.WorthOpeningAhead = [this](const std::string& Path) { return !MarkedAsCountedGzip(Path, Counting); };
  }
  // Without a state nothing an input does depends on the inputs before it: one pipeline run
  // reads them all, as many side by side as would inflate at once, each parsed as it inflates
  // into a ring of its own (and what the budget lends when the parse lags), so that its blocks'
  // pages are filled again and again instead of new ones; none is opened ahead.
  if (OneRun) {
    // Not one fewer on a busy machine: read side by side, the inputs fill the same pages again
    // instead of new ones, and four at once took 0.90x and 0.93x the time of three at loads of 10
    // to 12 and 18 to 21 on 15 cores (eight gzip files, pairs of runs taking turns).
    Ingest.Pipeline.Lanes = InputQueue::ForRun(static_cast<std::size_t>(Reckoned)).Ahead + 1;
    Ahead.Ahead = 0;
    Ahead.Budgeted = true;
    Ahead.BlockCount = kLaneBlocks;
  }
  return Ahead;
}

int Job::ReadInputs(const std::function<void(const char*)>& Phase) {
  Progress Shown(ProgressWanted(Opt));
  std::vector<FeedTarget> Targets;
  for (const Instance& I : Instances) {
    const bool Auto = (I.Plugin->GetFlags() & PagePlugin::FAutoFilter) != 0;
    Targets.push_back(FeedTarget{I.Plugin, Auto ? I.Plugin->GetDefaultFilter().GetFilter() : nullptr,
                                 FindPartitionCount(*I.Plugin)});
  }
  const unsigned Fields = FieldsAsked();
  Ingest.Pipeline.KeepDetails = Fields != 0;
  Ingest.Pipeline.DetailFields = Fields;
  // With more than one thread, plug-ins that offer it count in partitions on the workers;
  // --threads 1 feeds every plug-in in order on this thread.
  const int Workers = Ingest.Pipeline.Threads > 1 ? Ingest.Pipeline.Threads : 0;
  PluginFeeder Feeder(std::move(Targets), Workers);
  Ingest.Pipeline.Counter = Feeder.CountsOnWorkers() ? &Feeder : nullptr;
  Ingest.Pipeline.FirstStretch = 0;
  std::uint64_t LinesBefore = 0;
  const IngestProgress OnProgress = [&Shown, &LinesBefore](std::uint64_t Done, std::uint64_t Total,
                                                           std::uint64_t Lines) {
    Shown.Update(Done, Total, LinesBefore + Lines);
  };
  const bool OneRun = State == nullptr && Ingest.Pipeline.Threads > 1;
  InputQueue Inputs(Opt.Inputs, PlanInputs(OneRun));
  const auto Name = [](const std::string& Path) { return Path == "-" ? std::string("standard input") : Path; };
  // What is told of an input once it is read, in the order of the inputs.
  const auto Concluded = [&](const std::string& Path, bool Ok, IngestResult& R) {
    Shown.Clear();
    LinesBefore += R.Stats.Lines;
    Ingest.Pipeline.FirstStretch += R.Stats.Stretches;
    for (const MalformedLine& M : R.Stats.Samples) {
      Note(Name(Path) + ":" + std::to_string(M.Line) + ": skipped a malformed line (" + M.Reason + ")");
    }
    if (R.Stats.Malformed > R.Stats.Samples.size()) {
      Note(Name(Path) + ": " + std::to_string(R.Stats.Malformed) + " malformed lines skipped in all");
    }
    const bool Empty = Ok && R.Stats.Bytes == 0 && R.HeldBack == 0;
    if (!R.Fate.empty() && !Empty) Note(R.Fate);
    if (R.HeldBack > 0) {
      Note(Name(Path) + ": the last " + std::to_string(R.HeldBack) +
           " bytes are not a whole line yet; a later run counts that line once it is complete");
    }
    if (Empty) Note(Name(Path) + ": empty; nothing in it to count");
    if (!Ok) {
      std::cerr << "logreport: " << R.Error << "\n";
      InputFailed = true;
    }
    Results.push_back(std::move(R));
  };
  if (OneRun) {
    struct Listener : IngestListener {
      const std::vector<std::string>& Paths;
      Progress& Shown;
      const std::function<void(const std::string&, bool, IngestResult&)> Then;
      Listener(const std::vector<std::string>& P, Progress& S,
               std::function<void(const std::string&, bool, IngestResult&)> T)
          : Paths(P), Shown(S), Then(std::move(T)) {}
      void BeginInput(std::size_t I) override { Shown.BeginInput(Paths[I] == "-" ? "standard input" : Paths[I]); }
      void EndInput(std::size_t I, bool Ok, IngestResult& R) override { Then(Paths[I], Ok, R); }
    } Told(Opt.Inputs, Shown, Concluded);
    IngestInputs(
        Opt.Inputs, [&Inputs](std::size_t I) { return Inputs.Take(I); }, Ingest, Feeder, OnProgress, Told);
  } else {
    for (std::size_t i = 0; i < Opt.Inputs.size(); i++) {
      const std::string& Path = Opt.Inputs[i];
      IngestResult R;
      Shown.BeginInput(Name(Path));
      Counting.Now = static_cast<std::int64_t>(std::time(nullptr));
      Feeder.ResetSections();
      const bool Ok = IngestInput(Path, Inputs.Take(i), Ingest, State != nullptr ? &Counting : nullptr, Feeder,
                                  OnProgress, &R);
      Concluded(Path, Ok, R);
    }
  }
  Phase("inputs");
  // Asked before the adding-up starts, so that the report need not wait for a section that has
  // no attention block to give to begin the page.
  AttentionOf.clear();
  for (const Instance& I : Instances) AttentionOf.push_back(I.Plugin->GetExtension(kAttentionId));
  Adding = Feeder.AddUp();
  Ingest.Pipeline.Counter = nullptr;
  RecordsHanded = Feeder.GetHanded();
  RecordsByStatus = Feeder.GetByStatus();
  return kExitOk;
}

int Job::WriteReport() {
  OutputFile Out;
  std::string Error;
  if (!Out.Open(Opt.Output, &Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  std::ostream& O = Out.GetStream();
  ReportSummary Summary;
  for (const IngestResult& R : Results) {
    ReportInput In;
    In.Name = R.Name == "-" ? "standard input" : R.Name;
    In.Format = std::string(FormatName(R.Format)) + (R.Compressed ? ", gzip" : "");
    In.Bytes = R.Stats.Bytes;
    In.Lines = R.Stats.Lines + R.Stats.SkippedLines;
    In.Fate = DescribeFate(R);
    Summary.Inputs.push_back(In);
    Summary.LinesRead += R.Stats.Lines;
    if (R.Stats.HasTime) {
      if (!Summary.HasTimeSpan || R.Stats.EarliestTime < Summary.FirstRecordTime)
        Summary.FirstRecordTime = R.Stats.EarliestTime;
      if (!Summary.HasTimeSpan || R.Stats.LatestTime > Summary.LastRecordTime)
        Summary.LastRecordTime = R.Stats.LatestTime;
      Summary.HasTimeSpan = true;
    }
    Summary.MalformedLines += R.Stats.Malformed;
    Summary.NotRequests += R.Stats.NotRequests;
  }
  Summary.RecordsHandedOver = RecordsHanded;
  Summary.RunSeconds = Seconds;
  Summary.StateFile = Opt.StateFile;
  ReportOptions PageOptions;
  PageOptions.Title = Opt.Title;
  PageOptions.SiteURL = Opt.Site;
  PageOptions.GeneratedAt = static_cast<std::int64_t>(std::time(nullptr));
  // With LOGREPORT_TIMES, how long each part of the page took.
  PartTimes Part;
  ReportPage Page(PageOptions);
  for (std::size_t i = 0; i < Instances.size(); i++) {
    Page.AddSectionGraph(Config.GetTable());
    void* Offered = i < AttentionOf.size() ? AttentionOf[i] : Instances[i].Plugin->GetExtension(kAttentionId);
    if (auto* A = static_cast<Attention*>(Offered)) {
      WaitForSection(i);
      Page.AddAttention(*A, static_cast<int>(i + 1), Config.GetTable());
    }
  }
  Part("attention");
  Page.WriteHead(O, Summary);
  Part("head");
  for (std::size_t i = 0; i < Instances.size(); i++) {
    Instance& I = Instances[i];
    WaitForSection(i);
    const Filter* Counted = I.Plugin->GetDefaultFilter().GetFilter();
    Page.BeginSection(O, I.Title, ToStd(I.Plugin->GetName()), Counted != nullptr ? ToStd(Counted->ToParamStr()) : "");
    const TablesWritten Before = GetTablesWritten();
    I.Plugin->OutputHTML(O, Config.GetTable());
    const TablesWritten After = GetTablesWritten();
    // A table of headings alone says nothing: a sentence under it does.
    if (After.Tables > Before.Tables && After.Rows == Before.Rows) {
      Page.WriteEmptyTableNote(O, ToStd(I.Plugin->GetName()) == "PageErrors" ? "No request had a status above 200."
                                                                             : "Nothing was counted in this section.");
    }
    Page.EndSection(O);
    Part(ToStd(I.Plugin->GetName()));
  }
  Page.WriteFoot(O);
  if (!Out.Commit(&Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  Part("file");
  return kExitOk;
}

int Job::SaveState() {
  if (State == nullptr) return kExitOk;
  std::vector<StateSection> Sections;
  // A plug-in whose record is the one it was given is not asked to write it again: the state
  // file has its bytes, and a state nothing changed is then neither encoded nor written.
  std::vector<bool> Kept;
  for (Instance& I : Instances) {
    const StateKept* AsLoaded = static_cast<StateKept*>(I.Plugin->GetExtension(kStateKeptId));
    if (I.LoadedRecord && AsLoaded != nullptr && AsLoaded->IsRecordAsLoaded()) {
      Sections.push_back(StateSection{I.FullName, std::string()});
      Kept.push_back(true);
      continue;
    }
    Serialize Out;
    I.Plugin->SaveState(Out);
    Sections.push_back(StateSection{I.FullName, Out.TakeBuffer()});
    Kept.push_back(false);
  }
  // Records of instances this run did not make (another filter, say) are kept as they were, and
  // so are their ledgers.
  if (!Opt.Reset) {
    for (const StateSection& S : Content.Sections) {
      bool Mine = false;
      for (const Instance& I : Instances) Mine = Mine || I.FullName == S.Key;
      if (!Mine) {
        Sections.push_back(S);
        Kept.push_back(false);
      }
    }
  }
  // The ledgers of this run's sections forget what is older than --keep-days.
  const std::uint32_t Today = DayNumber(static_cast<std::int64_t>(std::time(nullptr)));
  const std::uint32_t Keep = static_cast<std::uint32_t>(Opt.KeepDays);
  const std::uint32_t Oldest = Today > Keep ? Today - Keep : 0;
  for (std::size_t i = 0; i < Counting.Sections.size(); i++) {
    if (Counting.Sections[i].Own != nullptr && !RecordsElsewhere(Counting.Sections, i))
      Counting.Sections[i].Own->Forget(Oldest);
  }
  const std::int64_t OldestSecond = static_cast<std::int64_t>(Oldest) * 86400;
  Content.Ledger.erase(std::remove_if(Content.Ledger.begin(), Content.Ledger.end(),
                                      [OldestSecond](const LedgerEntry& E) { return E.LastSeen < OldestSecond; }),
                       Content.Ledger.end());
  if (Content.Ledger.empty()) Content.LedgerOwners.clear();
  // An own ledger that never counted anything (a section of no input yet) is not worth a section.
  Content.Ledgers.erase(std::remove_if(Content.Ledgers.begin(), Content.Ledgers.end(),
                                       [](const SectionLedger& L) {
                                         return L.Origin.empty() && L.Chunks.empty() && L.Files.empty() &&
                                                L.Sources.empty() && L.CountedBytes == 0;
                                       }),
                        Content.Ledgers.end());
  Content.Sections = std::move(Sections);
  std::string Error;
  if (!State->SaveKeeping(std::move(Content), Kept, &Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  return kExitOk;
}

int ShowStateInfo(const std::string& Path) {
  std::string Report, Error;
  if (!StateFile::Inspect(Path, &Report, &Error)) {
    std::cerr << "logreport: " << Error << "\n";
    return kExitInput;
  }
  std::cout << Report;
  if (!Report.empty() && Report.back() != '\n') std::cout << '\n';
  return kExitOk;
}
