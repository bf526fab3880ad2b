// The watcher on real inotify in a temporary machine, with a fake clock for
// quiet times and refreshes. Hooks of the service tell the test when an
// event, a rescan or an expired timer has been handled, so nothing sleeps.
#include "internal/watcher/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/file_watch.h"
#include "internal/testing/test_machine.h"

namespace velmorant::watcher {
namespace {

using namespace std::chrono_literals;
namespace notify = platform::notify;

// Log lines by message, in order.
class RecordingHandler : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(logging::Level, std::string_view msg,
              const std::vector<logging::Attr>& attrs) override {
    std::lock_guard lock(mu_);
    std::string line(msg);
    for (const auto& a : attrs)
      if (auto* s = std::get_if<std::string>(&a.value))
        line += " " + a.key + "=" + *s;
      else if (auto* n = std::get_if<uint64_t>(&a.value))
        line += " " + a.key + "=" + std::to_string(*n);
    lines_.push_back(line);
  }
  int Count(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix);
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// What the service's hooks reported.
class Trace {
 public:
  void Event(const std::string& path) {
    add([&] { events_.push_back(path); });
  }
  void Rescan() {
    add([&] { ++rescans_; });
  }
  void Expiry(const std::string& id) {
    add([&] { expiries_.push_back(id); });
  }

  void WaitEvent(const std::string& path) {
    wait([&] { return std::find(events_.begin(), events_.end(), path) != events_.end(); });
  }
  void WaitRescans(int n) {
    wait([&] { return rescans_ >= n; });
  }
  // Waits until `done` holds, checking it after every hook call. `done` may
  // call the service (no hook runs under the service's lock).
  template <class P>
  void WaitUntil(P done) {
    wait(done);
  }
  void WaitExpiries(size_t n) {
    wait([&] { return expiries_.size() >= n; });
  }
  std::vector<std::string> Expiries() {
    std::lock_guard lock(mu_);
    return expiries_;
  }

 private:
  template <class F>
  void add(F f) {
    std::lock_guard lock(mu_);
    f();
    cv_.notify_all();
  }
  template <class P>
  void wait(P done) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 20s, done)) << "the watcher never got there";
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  int rescans_ = 0;
  std::vector<std::string> expiries_;
};

// A real handle whose stream can be given extra reports (they come out after
// the next real message) and that can play a system with few watches.
class InjectingHandle : public notify::Handle {
 public:
  explicit InjectingHandle(std::unique_ptr<notify::Handle> real) : real_(std::move(real)) {}
  Status Add(const std::string& f) override {
    std::lock_guard lock(mu_);
    if (watchesLeft_ == 0) return Fail(Wrap(notify::ErrWatchLimit, f));
    --watchesLeft_;
    return real_->Add(f);
  }
  void SetWatchLimit(int n) {
    std::lock_guard lock(mu_);
    watchesLeft_ = n;
  }
  Status Remove(const std::string& f) override { return real_->Remove(f); }
  void Close() override { real_->Close(); }
  std::optional<notify::Message> Next() override {
    {
      std::lock_guard lock(mu_);
      if (!extra_.empty()) {
        notify::Message m = extra_.front();
        extra_.pop_front();
        return m;
      }
    }
    return real_->Next();
  }
  void Inject(notify::Report r) {
    std::lock_guard lock(mu_);
    extra_.push_back(std::move(r));
  }

 private:
  std::unique_ptr<notify::Handle> real_;
  std::mutex mu_;
  std::deque<notify::Message> extra_;
  int watchesLeft_ = -1;  // no limit
};

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.Dir("C:\\db");
    cfg.BackupRoot = "C:\\Backups";
    machine.Dir(cfg.BackupRoot);    // as the settings load makes the default root
    cfg.WatcherDebounceMs = 10000;  // below the floor: the quiet time is 30 s
    auto st = sqlite::Store::Open(machine.Host("C:\\db\\velmorant.db"), clock);
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
    eng = std::make_unique<backup::Engine>(
        cfg, *db, [] { return Ok(); }, backup::EngineOptions{.clock = &clock, .threads = 2});
    previousLog = logging::SetDefault(log);
  }
  void TearDown() override {
    svc.reset();
    logging::SetDefault(previousLog);
  }

  domain::Game AddGame(const std::string& n) {
    domain::Game g{.ID = "game_000000000000000" + n, .Name = "Game " + n, .Slug = "game-" + n};
    EXPECT_TRUE(db->UpsertGame(g));
    return g;
  }
  domain::SaveLocation AddLocation(const domain::Game& g, const std::string& id,
                                   const std::string& path, bool watch = true) {
    domain::SaveLocation loc{
        .ID = id, .GameID = g.ID, .Path = path, .Kind = "savedGames", .WatchEnabled = watch};
    EXPECT_TRUE(db->UpsertSaveLocation(loc));
    return loc;
  }
  void Write(const std::string& path, std::string_view data) {
    ASSERT_TRUE(fs::WriteFile(path, data));
  }
  // Puts a new file in place with a single event (a rename from a folder
  // nobody watches), so that waiting for that event waits for the whole change.
  void Place(const std::string& path, std::string_view data) {
    std::string staged = "C:\\Staging\\placed" + std::to_string(++marks);
    ASSERT_TRUE(fs::MkdirAll("C:\\Staging"));
    Write(staged, data);
    ASSERT_TRUE(fs::Rename(staged, path));
  }
  int64_t Snapshots(const std::string& locID) {
    auto n = db->CountSnapshots(locID);
    return n ? *n : -1;
  }

  void StartService(Options opts = {}) {
    opts.clock = &clock;
    opts.afterEvent = [this](const std::string& p) { trace.Event(p); };
    opts.afterRescan = [this] { trace.Rescan(); };
    opts.afterExpiry = [this](const std::string& id) { trace.Expiry(id); };
    svc = std::make_unique<Service>(cfg, *db, *eng, std::move(opts));
    ASSERT_TRUE(svc->Start(tasks));
  }
  // Opens real handles wrapped for injection; `out` is the last one.
  OpenFunc Injecting(InjectingHandle*& out, int watchLimit = -1) {
    return [&out, watchLimit]() -> Result<std::unique_ptr<notify::Handle>> {
      auto real = notify::Open();
      if (!real) return Fail(real.error());
      auto h = std::make_unique<InjectingHandle>(std::move(*real));
      h->SetWatchLimit(watchLimit);
      out = h.get();
      return std::unique_ptr<notify::Handle>(std::move(h));
    };
  }
  // Returns once every change made before in `folder` has been handled: the
  // marker moved in arrives as one event, after all earlier ones.
  void Sync(const std::string& folder) {
    std::string name = "mark" + std::to_string(++marks);
    ASSERT_TRUE(fs::MkdirAll("C:\\Staging"));
    Write("C:\\Staging\\" + name, "m");
    ASSERT_TRUE(fs::Rename("C:\\Staging\\" + name, folder + "\\" + name));
    trace.WaitEvent(folder + "\\" + name);
  }
  // The timer task and the refresh task are both asleep on the clock: a
  // step of the clock now reaches the timer's deadline as set.
  void Settle() { clock.WaitForSleepers(2); }

  velmorant::testing::TestMachine machine;
  FakeClock clock;
  util::TaskGroup tasks{&clock};  // the application's group: outlives the service
  config::Config cfg = config::defaultConfig();
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<backup::Engine> eng;
  std::shared_ptr<RecordingHandler> log = std::make_shared<RecordingHandler>();
  std::shared_ptr<logging::Handler> previousLog;
  Trace trace;
  std::unique_ptr<Service> svc;
  int marks = 0;
};

// The quiet time is "watcherDebounceMs", but never under 30 s.
struct QuietCase {
  int64_t debounceMs;
  std::chrono::seconds quiet;
};

class QuietTimeTest : public WatcherTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietTimeTest, WriteBurstGivesOneBackupAfterTheLastChange) {
  cfg.WatcherDebounceMs = GetParam().debounceMs;
  const auto quiet = GetParam().quiet;
  auto g = AddGame("1");
  machine.File("C:\\Saves\\One\\slot1.sav", "a");
  auto loc = AddLocation(g, "sav_0000000000000001", "C:\\Saves\\One");
  StartService();

  for (int i = 0; i < 5; ++i) Write("C:\\Saves\\One\\slot1.sav", std::string(i + 1, 'x'));
  Write("C:\\Saves\\One\\slot2.sav", "end");
  Sync("C:\\Saves\\One");
  Settle();
  clock.Advance(quiet - 10s);
  Settle();
  // A change before the quiet time is over starts it again.
  Write("C:\\Saves\\One\\slot3.sav", "late");
  Sync("C:\\Saves\\One");
  Settle();
  clock.Advance(quiet - 1s);
  Settle();
  EXPECT_EQ(Snapshots(loc.ID), 0);
  EXPECT_TRUE(trace.Expiries().empty());

  clock.Advance(1s);
  trace.WaitExpiries(1);
  EXPECT_EQ(trace.Expiries(), std::vector<std::string>{loc.ID});
  EXPECT_EQ(Snapshots(loc.ID), 1);
  auto snaps = db->ListSnapshots(g.ID);
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 1u);
  EXPECT_EQ((*snaps)[0].Trigger, "auto");
  EXPECT_EQ(log->Count("watcher: auto-backup game=Game 1 path=C:\\Saves\\One"), 1);

  // Nothing is pending any more: a long wait brings no second backup.
  clock.AdvanceRound(1h);  // only the refresh task sleeps now
  EXPECT_EQ(trace.Expiries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Settings, QuietTimeTest,
                         ::testing::Values(QuietCase{10000, 30s}, QuietCase{45000, 45s}));

TEST_F(WatcherTest, FoldersFollowTheLocationsAndTheirTrees) {
  auto g = AddGame("1");
  machine.File("C:\\Saves\\Here\\Sub\\a.sav", "a");
  machine.File("C:\\Saves\\Single\\game.ini", "a");
  machine.File("C:\\Saves\\Unwatched\\a.sav", "a");
  AddLocation(g, "sav_0000000000000001", "C:\\Saves\\Here");
  AddLocation(g, "sav_0000000000000002", "C:\\Saves\\Late");
  AddLocation(g, "sav_0000000000000003", "C:\\Saves\\Single\\game.ini");
  AddLocation(g, "sav_0000000000000004", "C:\\Saves\\Unwatched", false);
  AddLocation(g, "sav_0000000000000005", "mtp://Switch/saves");
  AddLocation(g, "sav_0000000000000006", "Q:\\NoSuchDrive");
  StartService();
  using Set = std::map<std::string, std::string>;
  EXPECT_EQ(svc->Watched(), (Set{{"C:\\Saves\\Here", "sav_0000000000000001"},
                                 {"C:\\Saves\\Here\\Sub", "sav_0000000000000001"},
                                 {"C:\\Saves\\Single", "sav_0000000000000003"}}));

  // A location that appears after the start is watched from the next refresh.
  ASSERT_TRUE(fs::MkdirAll("C:\\Saves\\Late"));
  clock.AdvanceRound(300s);
  EXPECT_TRUE(svc->Watched().contains("C:\\Saves\\Late"));
  Write("C:\\Saves\\Late\\x.sav", "x");
  trace.WaitEvent("C:\\Saves\\Late\\x.sav");

  // A folder made inside a watched one is registered at once.
  ASSERT_TRUE(fs::MkdirAll("C:\\Saves\\Here\\New"));
  trace.WaitEvent("C:\\Saves\\Here\\New");
  EXPECT_EQ(svc->Watched().at("C:\\Saves\\Here\\New"), "sav_0000000000000001");
  Write("C:\\Saves\\Here\\New\\b.sav", "b");
  trace.WaitEvent("C:\\Saves\\Here\\New\\b.sav");

  // A deleted location loses its watches at once (the lost watch rescans).
  ASSERT_TRUE(fs::RemoveAll("C:\\Saves\\Here"));
  trace.WaitUntil([&] { return !svc->Watched().contains("C:\\Saves\\Here"); });
  EXPECT_EQ(svc->Watched(), (Set{{"C:\\Saves\\Late", "sav_0000000000000002"},
                                 {"C:\\Saves\\Single", "sav_0000000000000003"}}));
}

TEST_F(WatcherTest, OverflowRescansAndBacksUpEveryWatchedLocation) {
  auto g1 = AddGame("1");
  auto g2 = AddGame("2");
  machine.File("C:\\Saves\\A\\a.sav", "a");
  auto a = AddLocation(g1, "sav_0000000000000001", "C:\\Saves\\A");
  auto b = AddLocation(g2, "sav_0000000000000002", "C:\\Saves\\B");
  InjectingHandle* injector = nullptr;
  StartService({.open = Injecting(injector)});
  ASSERT_NE(injector, nullptr);
  // B appears without an event of its own; then changes are lost.
  machine.File("C:\\Saves\\B\\b.sav", "b");
  injector->Inject({Error("event queue overflowed"), notify::Report::kOverflow});
  Write("C:\\Saves\\A\\wake.sav", "w");
  trace.WaitRescans(1);
  Sync("C:\\Saves\\A");
  EXPECT_TRUE(svc->Watched().contains("C:\\Saves\\B"));
  EXPECT_EQ(log->Count("watcher: change notification error"), 1);

  Settle();
  clock.Advance(30s);
  trace.WaitExpiries(2);
  EXPECT_EQ(Snapshots(a.ID), 1);
  EXPECT_EQ(Snapshots(b.ID), 1);
}

TEST_F(WatcherTest, WatchLimitIsReportedOnceWithTheLocationsLeftOut) {
  auto g = AddGame("1");
  for (const char* p : {"C:\\Saves\\A\\x", "C:\\Saves\\B\\x", "C:\\Saves\\C\\x"}) {
    machine.Dir(p);
  }
  AddLocation(g, "sav_0000000000000001", "C:\\Saves\\A");
  AddLocation(g, "sav_0000000000000002", "C:\\Saves\\B");
  AddLocation(g, "sav_0000000000000003", "C:\\Saves\\C");
  InjectingHandle* injector = nullptr;
  StartService({.open = Injecting(injector, 3)});  // A, A\x and B
  EXPECT_EQ(svc->Watched().size(), 3u);
  EXPECT_EQ(log->Count("watcher: watch limit reached unwatched=2"), 1);

  // Later refreshes try again but do not repeat the line.
  clock.AdvanceRound(300s);
  clock.AdvanceRound(300s);
  EXPECT_EQ(svc->Watched().size(), 3u);
  EXPECT_EQ(log->Count("watcher: watch limit reached"), 1);
  injector->SetWatchLimit(-1);
  clock.AdvanceRound(300s);
  EXPECT_EQ(svc->Watched().size(), 6u);
}

TEST_F(WatcherTest, SwitchedOffNothingRuns) {
  auto g = AddGame("1");
  machine.File("C:\\Saves\\One\\a.sav", "a");
  auto loc = AddLocation(g, "sav_0000000000000001", "C:\\Saves\\One");
  StartService();
  ASSERT_TRUE(svc->Start(tasks));  // a second start does nothing
  Write("C:\\Saves\\One\\a.sav", "changed");
  Sync("C:\\Saves\\One");

  svc->Stop();  // once is enough
  EXPECT_FALSE(svc->IsRunning());
  EXPECT_TRUE(svc->Watched().empty());
  EXPECT_EQ(clock.Sleepers(), 0);  // no timer, no refresh left
  clock.Advance(1h);
  Write("C:\\Saves\\One\\a.sav", "again");
  EXPECT_EQ(Snapshots(loc.ID), 0);
  EXPECT_TRUE(trace.Expiries().empty());
  svc->Stop();
  EXPECT_EQ(log->Count("watcher stopped"), 1);

  // Started again, it registers its folders afresh.
  ASSERT_TRUE(svc->Start(tasks));
  EXPECT_TRUE(svc->Watched().contains("C:\\Saves\\One"));
  EXPECT_EQ(log->Count("watcher started"), 2);
}

TEST_F(WatcherTest, RunningGameIsRetriedEveryMinuteUntilItEnds) {
  auto g = AddGame("1");
  machine.File("C:\\Saves\\One\\a.sav", "a");
  auto loc = AddLocation(g, "sav_0000000000000001", "C:\\Saves\\One");
  std::atomic<bool> playing = true;
  StartService({.runState = [&]() -> std::optional<backup::ActiveGame> {
    if (!playing) return std::nullopt;
    return backup::ActiveGame{g.ID, g.Name};
  }});
  Write("C:\\Saves\\One\\a.sav", "changed");
  Sync("C:\\Saves\\One");
  Settle();
  clock.Advance(30s);
  trace.WaitExpiries(1);
  Settle();
  clock.Advance(60s);
  trace.WaitExpiries(2);
  EXPECT_EQ(Snapshots(loc.ID), 0);
  EXPECT_EQ(log->Count("watcher: game running, deferring backup game=Game 1"), 2);

  playing = false;
  Settle();
  clock.Advance(60s);
  trace.WaitExpiries(3);
  EXPECT_EQ(Snapshots(loc.ID), 1);
}

// A change belongs to the location of the deepest registered folder that
// holds it, compared without letter case and only at whole folder names.
TEST_F(WatcherTest, ChangesGoToTheDeepestLocationThatHoldsThem) {
  auto g = AddGame("1");
  machine.Dir("C:\\Saves\\Outer\\Inner").Dir("C:\\Saves\\Outer\\Foo");
  machine.File("C:\\Saves\\Single\\game.ini", "a");
  AddLocation(g, "sav_0000000000000001", "C:\\Saves\\Outer");
  AddLocation(g, "sav_0000000000000002", "C:\\Saves\\Outer\\Inner");  // nested in Outer
  AddLocation(g, "sav_0000000000000003", "C:\\Saves\\Outer\\Foo");
  AddLocation(g, "sav_0000000000000004", "C:\\Saves\\Single\\game.ini");
  StartService();
  struct Case {
    const char* path;
    const char* location;  // "" when no location's timer may start
  };
  const Case cases[] = {
      {"C:\\Saves\\Outer\\Inner\\slot.sav", "sav_0000000000000002"},
      {"C:\\Saves\\Outer\\Inner", "sav_0000000000000002"},
      {"C:\\Saves\\Outer\\slot.sav", "sav_0000000000000001"},
      {"C:\\Saves\\Outer\\Foo.bak", "sav_0000000000000001"},  // a sibling named like Foo
      {"C:\\Saves\\Outer\\Foobar\\x.sav", "sav_0000000000000001"},
      {"c:\\SAVES\\outer\\INNER\\Slot.SAV", "sav_0000000000000002"},
      {"C:\\Saves\\Single\\other.ini", "sav_0000000000000004"},  // beside a single file
      {"C:\\Saves\\OuterX\\a.sav", ""},
      {"C:\\Saves\\Oute", ""},
      {"C:\\Saves\\slot.sav", ""},
      {"C:\\Saves\\Outer\\Foo\\a.sav", "sav_0000000000000003"},  // ends the table
  };
  // A change outside every location starts no timer: had one started, it
  // would expire with the next row's and show in the list before that row's.
  std::vector<std::string> want;
  for (const Case& c : cases) {
    svc->handleEvent(notify::Event{.path = c.path, .ops = notify::kWrite});
    if (*c.location == '\0') continue;
    Settle();
    clock.Advance(30s);
    want.push_back(c.location);
    trace.WaitExpiries(want.size());
    EXPECT_EQ(trace.Expiries().back(), c.location) << c.path;
  }
  EXPECT_EQ(trace.Expiries(), want);
}

// On real notifications: an attribute-only change starts no quiet time; a
// new file beside a single-file location does.
TEST_F(WatcherTest, AttributeChangesAreIgnoredAndASingleFilesFolderCounts) {
  auto g = AddGame("1");
  auto other = AddGame("2");
  machine.File("C:\\Saves\\One\\slot.sav", "a");
  machine.File("C:\\Saves\\Single\\game.ini", "a");
  machine.Dir("C:\\Saves\\Other");
  auto one = AddLocation(g, "sav_0000000000000001", "C:\\Saves\\One");
  auto single = AddLocation(g, "sav_0000000000000002", "C:\\Saves\\Single\\game.ini");
  auto last = AddLocation(other, "sav_0000000000000003", "C:\\Saves\\Other");
  StartService();
  ASSERT_EQ(::chmod(machine.Host("C:\\Saves\\One\\slot.sav").c_str(), 0600), 0);
  Place("C:\\Saves\\Single\\other.ini", "b");
  trace.WaitEvent("C:\\Saves\\Single\\other.ini");  // after the attribute change's
  Settle();
  clock.Advance(30s);
  trace.WaitExpiries(1);
  // A later change elsewhere: a timer the attribute change had started would
  // have expired before this one.
  Place("C:\\Saves\\Other\\x.sav", "c");
  trace.WaitEvent("C:\\Saves\\Other\\x.sav");
  Settle();
  clock.Advance(30s);
  trace.WaitExpiries(2);
  EXPECT_EQ(trace.Expiries(), (std::vector<std::string>{single.ID, last.ID}));
  EXPECT_EQ(Snapshots(one.ID), 1);  // the whole game was backed up once
}

// An installation counts as running when a process of its executable's file
// name runs; installations without an executable are never tested.
TEST_F(WatcherTest, InstallationsAreTestedByTheirExecutableName) {
  auto procs = std::make_shared<platform::FakeProcesses>();
  procs->SetProcs({{.pid = 100, .name = "GAME.EXE"}, {.pid = 101, .name = "_no_exe_"}});
  struct Case {
    std::string exePath;
    bool running;
  };
  const Case cases[] = {
      {"C:\\Games\\One\\game.exe", true},   {"C:/Games/One/Game.exe", true},
      {"C:\\Games\\One\\other.exe", false}, {"", false},
      {"C:\\Games\\One\\_no_exe_", false},
  };
  svc = std::make_unique<Service>(cfg, *db, *eng, Options{.clock = &clock, .procs = procs});
  int n = 0;
  for (const auto& c : cases) {
    auto g = AddGame(std::to_string(++n));
    domain::Installation inst{.ID = "inst_000000000000000" + std::to_string(n),
                              .GameID = g.ID,
                              .Source = "steam",
                              .RootPath = "C:\\Games\\One",
                              .ExePath = c.exePath};
    ASSERT_TRUE(db->UpsertInstallation(inst));
    EXPECT_EQ(svc->isAnyInstallRunning(g.ID), c.running) << c.exePath;
  }
  procs->SetSnapshotFails(true);  // no process list: the game counts as not running
  EXPECT_FALSE(svc->isAnyInstallRunning("game_0000000000000001"));
}

// Another user's process, or one of another Wine prefix, named like the game
// does not hold off its backup.
TEST_F(WatcherTest, OnlyThisUsersProcessesOfThisPrefixAreTheGameRunning) {
  auto procs = std::make_shared<platform::FakeProcesses>();
  procs->SetOwnUid(1000);
  svc = std::make_unique<Service>(cfg, *db, *eng, Options{.clock = &clock, .procs = procs});
  auto g = AddGame("1");
  domain::Installation inst{.ID = "inst_0000000000000001",
                            .GameID = g.ID,
                            .Source = "steam",
                            .RootPath = "C:\\Games\\One",
                            .ExePath = "C:\\Games\\One\\game.exe"};
  ASSERT_TRUE(db->UpsertInstallation(inst));
  struct Case {
    uint32_t uid;
    std::string prefix;
    bool running;
  } cases[] = {{4261, "", false},
               {4261, platform::Current()->Prefix(), false},
               {1000, "/home/someone/.wine", false},
               {1000, platform::Current()->Prefix(), true},
               {1000, "", true}};
  for (const Case& c : cases) {
    platform::ProcEntry p{.pid = 100, .name = "game.exe", .path = inst.ExePath};
    p.uid = c.uid;
    p.prefix = c.prefix;
    procs->SetProcs({p});
    EXPECT_EQ(svc->isAnyInstallRunning(g.ID), c.running) << c.uid << " " << c.prefix;
  }
}

// Shut-down during an auto-backup of a large folder: whether the service is
// stopped or the application's group it runs in, the stop returns at once,
// the backup is cut short and leaves neither an archive nor its temporary
// file. The large file is sparse: read to its end it would keep the backup
// busy for many seconds.
TEST_F(WatcherTest, StoppingDuringAnAutoBackupCutsItShort) {
  struct Case {
    const char* how;
    const char* folder;
    const char* locationID;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"the service's Stop", "C:\\Saves\\Big1", "sav_0000000000000001", [&] { svc->Stop(); }},
      {"the application's group", "C:\\Saves\\Big2", "sav_0000000000000002", [&] { tasks.Stop(); }},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.how);
    auto g = AddGame(std::to_string(k + 1));  // a backup takes every location of its game
    const std::string gameFolder = backup::GameFolder(cfg.BackupRoot, g.Name);
    machine.Dir(gameFolder);
    const std::string big = std::string(c.folder) + "\\huge.bin";
    machine.SparseFile(big, 64ull << 30);
    AddLocation(g, c.locationID, c.folder);
    if (k == 0) {
      StartService();
    } else {
      ASSERT_TRUE(svc->Start(tasks));  // registers the new folder
    }
    Write(std::string(c.folder) + "\\a.sav", "a");
    Sync(c.folder);
    Settle();
    auto read = velmorant::testing::FileWatch::Read(machine.Host(big));
    clock.Advance(30s);
    const bool reached = read.Wait(20s);  // the auto-backup is reading the large file
    auto stopped = std::async(std::launch::async, c.stop);
    const bool returned = stopped.wait_for(1s) == std::future_status::ready;  // a hang guard
    stopped.get();
    ASSERT_TRUE(reached) << "the auto-backup never began";
    EXPECT_TRUE(returned) << "the stop waited for the whole backup";
    EXPECT_EQ(trace.Expiries().size(), k + 1);      // the backup has returned
    EXPECT_TRUE(fs::ReadDir(gameFolder)->empty());  // no archive, no temporary file
    EXPECT_EQ(Snapshots(c.locationID), 0);
  }
  EXPECT_EQ(log->Count("watcher: backup failed"), 0);  // cut short, not failed
}

// An automatic backup that fails is logged each time and shown once per
// location and cause: again only when the cause changes or after a backup
// of the location worked.
TEST_F(WatcherTest, AFailedAutoBackupIsShownOncePerLocationAndCause) {
  auto g = AddGame("1");
  machine.File("C:\\Saves\\A\\a.sav", "a");
  AddLocation(g, "sav_0000000000000001", "C:\\Saves\\A");
  std::vector<std::string> shown;
  svc = std::make_unique<Service>(
      cfg, *db, *eng,
      Options{.clock = &clock,
              .onBackupFailed = [&](const std::string& game, const backup::LocationFailure& f) {
                shown.push_back(game + ": " + f.Error);
              }});
  const auto fire = [&](const std::string& content) {
    Write("C:\\Saves\\A\\a.sav", content);
    svc->fireBackup(Context::Background(), "sav_0000000000000001");
  };
  const std::string away = "Game 1: не удалось сохранить C:\\Saves\\A: папка бэкапов недоступна: ";
  ASSERT_TRUE(fs::RemoveAll("C:\\Backups"));
  fire("b");
  fire("c");
  EXPECT_EQ(shown, std::vector<std::string>{away + "C:\\Backups"});
  EXPECT_EQ(log->Count("watcher: backup failed"), 2);

  cfg.Update([](config::Config& c) { c.BackupRoot = "C:\\Other"; });  // another cause
  fire("d");
  ASSERT_TRUE(fs::MkdirAll("C:\\Other"));
  fire("e");  // works
  EXPECT_EQ(Snapshots("sav_0000000000000001"), 1);
  ASSERT_TRUE(fs::RemoveAll("C:\\Other"));
  fire("f");
  EXPECT_EQ(shown, (std::vector<std::string>{away + "C:\\Backups", away + "C:\\Other",
                                             away + "C:\\Other"}));
}

// The backup root's own folders are never watched, even where a root lies
// inside a save location.
TEST_F(WatcherTest, TheBackupRootIsNeverWatched) {
  auto g = AddGame("1");
  machine.File("C:\\Saves\\G\\a.sav", "a").Dir("C:\\Saves\\G\\Backups\\game-1");
  cfg.Update([](config::Config& c) { c.BackupRoot = "C:\\Saves\\G\\Backups"; });
  AddLocation(g, "sav_0000000000000001", "C:\\Saves\\G");
  StartService();
  using Set = std::map<std::string, std::string>;
  EXPECT_EQ(svc->Watched(), (Set{{"C:\\Saves\\G", "sav_0000000000000001"}}));
}

}  // namespace
}  // namespace velmorant::watcher
