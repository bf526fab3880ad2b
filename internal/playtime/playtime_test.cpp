// The tracker over a scripted name source, a fake clock and a real database
// file.
#include "internal/playtime/playtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::playtime {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kT0 = 1'700'000'000;

// The names a test sets; nothing while `fail` is set.
class ScriptedNames : public ProcessNameSource {
 public:
  std::optional<NameSet> Names() override {
    std::lock_guard lock(mu);
    if (fail) return std::nullopt;
    return names;
  }
  void Set(NameSet n, bool f = false) {
    std::lock_guard lock(mu);
    names = std::move(n);
    fail = f;
  }
  std::mutex mu;
  NameSet names;
  bool fail = false;
};

class PlaytimeTest : public ::testing::Test {
 protected:
  PlaytimeTest() {
    auto s = sqlite::Store::Open(dir.path() + "/v.db");
    EXPECT_TRUE(s) << s.error().what();
    db = std::move(*s);
  }

  // A game with one installation per executable path, in the order given.
  void AddGame(const std::string& id, const std::string& name, std::vector<std::string> exes) {
    domain::Game g{.ID = id, .Name = name, .Slug = id};
    ASSERT_TRUE(db->UpsertGame(g));
    int i = 0;
    for (const std::string& exe : exes) {
      domain::Installation in;
      in.ID = "inst_" + id + std::to_string(i);
      in.GameID = id;
      in.Source = "standalone";
      in.RootPath = "C:\\Games\\" + id + std::to_string(i++);
      in.ExePath = exe;
      ASSERT_TRUE(db->UpsertInstallation(in));
    }
  }

  std::unique_ptr<Service> Make() {
    auto src = std::make_unique<ScriptedNames>();
    names = src.get();
    return std::make_unique<Service>(
        db.get(), [this](std::string_view n, const nlohmann::json& p) { em.Emit(n, p); },
        std::move(src), &clock);
  }

  domain::Game Game(const std::string& id) {
    auto g = db->GetGame(id);
    EXPECT_TRUE(g);
    return g ? *g : domain::Game{};
  }
  // The "playtime:changed" payloads (key order is not part of them).
  std::vector<nlohmann::json> Changes() const {
    std::vector<nlohmann::json> out;
    for (const auto& p : em.Payloads("playtime:changed")) out.emplace_back(p);
    return out;
  }
  std::vector<domain::PlaySession> Sessions(const std::string& id) {
    auto l = db->ListSessions(id, 0);
    EXPECT_TRUE(l);
    return l ? *l : std::vector<domain::PlaySession>{};
  }

  testing::TempDir dir;
  std::unique_ptr<sqlite::Store> db;
  FakeClock clock{kT0};
  util::TaskGroup tasks{&clock};  // the application's group: outlives the services
  testing::FakeEmitter em;
  ScriptedNames* names = nullptr;
};

TEST(PlaytimeIDs, SessionID) {
  EXPECT_EQ(UTCStamp(kT0), "20231114T221320Z");  // the stamp the id is made of
  // SHA-1 of "game_a|a.exe|20231114T221320Z", computed outside this program.
  EXPECT_EQ(SessionID("game_a", "a.exe", kT0), "sess_c91c41d526a7fc0d");
  EXPECT_EQ(SessionID("game_a", "a.exe", kT0).size(), 21u);
  EXPECT_NE(SessionID("game_a", "a.exe", kT0 + 1), SessionID("game_a", "a.exe", kT0));
}

TEST(PlaytimeNames, TaskListCSV) {
  const std::string text =
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "  \"Game.EXE\",\"4242\",\"Console\",\"1\",\"1,204 K\"  \r\n"
      "\"\",\"1\",\"x\",\"0\",\"0 K\"\n"
      "INFO: No tasks are running which match the specified criteria.\n"
      "\"unterminated\n"
      "\n"
      "\"ÉCRAN.exe\",\"7\",\"Console\",\"1\",\"1 K\"";
  EXPECT_EQ(ParseTaskListCSV(text), (NameSet{"system idle process", "game.exe", "écran.exe"}));
  auto src = TaskListNames([&] { return std::optional<std::string>(text); });
  EXPECT_EQ(src->Names()->size(), 3u);
  EXPECT_FALSE(TaskListNames([] { return std::optional<std::string>(); })->Names());
}

// The process layer's names are this user's processes, natively or in the
// machine's prefix: another user's program or another prefix's named like a
// game is not this user's play.
TEST(PlaytimeNames, OnlyThisUsersProcessesOfThisPrefixAreNamed) {
  auto procs = std::make_shared<platform::FakeProcesses>();
  procs->SetOwnUid(1000);
  auto entry = [](uint32_t pid, const char* name, uint32_t uid, std::string prefix) {
    platform::ProcEntry p{.pid = pid, .name = name, .path = std::string("C:\\G\\") + name};
    p.uid = uid;
    p.prefix = std::move(prefix);
    return p;
  };
  procs->SetProcs({entry(1, "other-user.exe", 4261, ""),
                   entry(2, "other-prefix.exe", 1000, "/home/someone/.wine"),
                   entry(3, "native", 1000, ""),
                   entry(4, "here.exe", 1000, platform::Current()->Prefix())});
  auto names = ProcessLayerNames(procs)->Names();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (NameSet{"native", "here.exe"}));
}

// A launcher stub starts its client under another name and ends: the game
// is played for as long as the run monitor follows it, in one session.
TEST_F(PlaytimeTest, TheGameTheMonitorFollowsIsPlayedWhateverItsProcessesAreNamed) {
  AddGame("game_f", "Frontier", {"C:\\Games\\F\\Frontier.exe"});
  auto svc = Make();
  std::optional<std::string> followed;
  svc->Follow([&] { return followed; });
  names->Set({"explorer.exe", "frontier.exe"});  // the stub
  svc->poll();
  const int64_t startedAt = clock.NowUnix();
  clock.Advance(6s);
  followed = "game_f";
  names->Set({"explorer.exe", "fr-client.exe"});  // the stub ended, its client runs
  svc->poll();
  clock.Advance(92s);
  svc->poll();
  followed.reset();
  names->Set({"explorer.exe"});
  svc->poll();
  auto sessions = Sessions("game_f");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].StartedAt, startedAt);
  EXPECT_EQ(sessions[0].DurationSeconds, 98);
}

TEST_F(PlaytimeTest, GameSeenKeptAndEnded) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  auto svc = Make();
  std::vector<std::string> started;
  svc->OnSessionStart([&](const std::string& id) { started.push_back(id); });
  names->Set({"explorer.exe", "a.exe"});
  svc->poll();
  svc->poll();  // still running: the same session
  clock.Advance(12s);
  svc->poll();
  names->Set({"explorer.exe"});
  clock.Advance(6s);
  svc->poll();

  EXPECT_EQ(Changes(),
            (std::vector<nlohmann::json>{
                {{"gameId", "game_a"}, {"startedAt", kT0}},
                {{"gameId", "game_a"}, {"endedAt", kT0 + 18}, {"durationSeconds", 18}}}));
  EXPECT_EQ(started, std::vector<std::string>{"game_a"}) << "the start only, once";
  std::vector<domain::PlaySession> s = Sessions("game_a");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], (domain::PlaySession{.ID = SessionID("game_a", "a.exe", kT0),
                                       .GameID = "game_a",
                                       .StartedAt = kT0,
                                       .EndedAt = kT0 + 18,
                                       .DurationSeconds = 18,
                                       .Source = "auto"}));
  EXPECT_EQ(Game("game_a").TotalPlaySeconds, 18);
  EXPECT_EQ(Game("game_a").LastPlayedAt, kT0 + 18);
}

TEST_F(PlaytimeTest, WhichInstallationsCount) {
  AddGame("game_b", "Bravo", {"C:\\Games\\B\\shared.exe"});
  AddGame("game_c", "Charlie", {"D:\\C\\Shared.exe"});
  AddGame("game_d", "Delta", {std::string("C:\\Games\\D\\") + std::string(domain::NoExeSentinel)});
  AddGame("game_e", "Echo", {"C:\\E\\other.exe", "C:\\E2\\E.EXE"});
  AddGame("game_f", "Foxtrot", {""});
  auto svc = Make();
  names->Set({"shared.exe", "_no_exe_", "e.exe", ""});
  svc->poll();
  std::set<std::string> started;
  for (const auto& p : em.Payloads("playtime:changed")) started.insert(p["gameId"]);
  // Two games sharing an executable both run; the sentinel and an empty path
  // never do; a later installation matches when the first does not.
  EXPECT_EQ(started, (std::set<std::string>{"game_b", "game_c", "game_e"}));
  EXPECT_EQ(Sessions("game_e").at(0).ID, SessionID("game_e", "e.exe", kT0));
  EXPECT_EQ(Game("game_b").LastPlayedAt, kT0);
}

TEST_F(PlaytimeTest, FailedListKeepsSessionsAndEmptyListEndsThem) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  auto svc = Make();
  names->Set({"a.exe"});
  svc->poll();
  clock.Advance(6s);
  names->Set({}, /*fail=*/true);
  svc->poll();
  EXPECT_EQ(em.Count("playtime:changed"), 1u);
  names->Set({});
  svc->poll();
  EXPECT_EQ(em.Count("playtime:changed"), 2u);
  EXPECT_EQ(Sessions("game_a").at(0).DurationSeconds, 6);
}

// Rounds whose process names change while the rows stay as they were match
// the new names against the rows read before: a later installation's
// executable included.
TEST_F(PlaytimeTest, NewProcessNamesUnderUnchangedRowsAreMatched) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  AddGame("game_b", "Bravo", {"C:\\Games\\B\\other.exe", "C:\\Games\\B\\b.exe"});
  auto svc = Make();
  names->Set({"explorer.exe"});
  svc->poll();
  names->Set({"explorer.exe", "cc1plus"});
  svc->poll();
  EXPECT_EQ(em.Count("playtime:changed"), 0u);
  names->Set({"explorer.exe", "b.exe"});
  svc->poll();
  ASSERT_EQ(Sessions("game_b").size(), 1u);
  EXPECT_EQ(Sessions("game_b")[0].ID, SessionID("game_b", "b.exe", kT0));
  EXPECT_TRUE(Sessions("game_a").empty());
}

// Names that are no game's executable (compilers, kernel workers whose
// names change with their work) come and go between rounds; the session of
// the game that runs meanwhile is kept and ends when its executable does.
TEST_F(PlaytimeTest, OtherNamesChangingKeepTheSessionUntilItsExecutableEnds) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  auto svc = Make();
  const std::vector<NameSet> rounds = {{"a.exe"},
                                       {"a.exe", "kworker/0:1-events"},
                                       {"a.exe", "kworker/0:1-mm_percpu_wq", "cc1plus"},
                                       {"a.exe", "kworker/0:1-events"},
                                       {"kworker/0:1-events"}};
  for (const NameSet& r : rounds) {
    names->Set(r);
    svc->poll();
    clock.Advance(6s);
  }
  ASSERT_EQ(Sessions("game_a").size(), 1u);
  EXPECT_EQ(Sessions("game_a")[0].DurationSeconds, 24);
  EXPECT_EQ(em.Count("playtime:changed"), 2u);
  EXPECT_EQ(Game("game_a").TotalPlaySeconds, 24);
}

// A round whose process names are those of the round before still sees the
// rows that changed in between, through this connection or another one.
TEST_F(PlaytimeTest, RowsChangedUnderTheSameProcessesAreSeen) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  auto svc = Make();
  names->Set({"a.exe", "b.exe", "c.exe"});
  svc->poll();
  svc->poll();  // nothing changed
  ASSERT_EQ(em.Count("playtime:changed"), 1u);

  AddGame("game_b", "Bravo", {"C:\\Games\\B\\b.exe"});  // this connection
  svc->poll();
  EXPECT_EQ(Sessions("game_b").size(), 1u);

  auto other = sqlite::Store::Open(dir.path() + "/v.db");  // another writer of the file
  ASSERT_TRUE(other) << other.error().what();
  domain::Game c{.ID = "game_c", .Name = "Charlie", .Slug = "game_c"};
  ASSERT_TRUE((*other)->UpsertGame(c));
  domain::Installation in{.ID = "inst_c",
                          .GameID = "game_c",
                          .Source = "standalone",
                          .RootPath = "C:\\Games\\C",
                          .ExePath = "C:\\Games\\C\\c.exe"};
  ASSERT_TRUE((*other)->UpsertInstallation(in));
  svc->poll();
  EXPECT_EQ(Sessions("game_c").size(), 1u);

  clock.Advance(6s);
  ASSERT_TRUE((*other)->DeleteInstallation("inst_game_a0"));  // A's executable is gone
  svc->poll();
  ASSERT_EQ(Sessions("game_a").size(), 1u);
  EXPECT_EQ(Sessions("game_a")[0].DurationSeconds, 6);
  EXPECT_EQ(em.Count("playtime:changed"), 4u);
}

TEST_F(PlaytimeTest, ProgramStoppedMidSessionAndStartedAgain) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  {
    auto crashed = Make();  // never started: ends without closing anything
    names->Set({"a.exe"});
    crashed->poll();
  }
  clock.Advance(100s);
  auto svc = Make();
  names->Set({"a.exe"});
  em.Clear();
  svc->Start(tasks);
  clock.WaitForSleepers(1);  // the first round has run
  clock.AdvanceRound(kPollInterval);
  clock.Advance(4s);
  svc->Stop();

  std::vector<domain::PlaySession> s = Sessions("game_a");
  ASSERT_EQ(s.size(), 2u);
  // The dangling one is closed at the next start with its end ...
  EXPECT_EQ(s[1].ID, SessionID("game_a", "a.exe", kT0));
  EXPECT_EQ(s[1].EndedAt, kT0 + 100);
  EXPECT_EQ(s[1].DurationSeconds, 100);
  // ... and the new one at the stop, with the time up to the stop.
  EXPECT_EQ(s[0].ID, SessionID("game_a", "a.exe", kT0 + 100));
  EXPECT_EQ(s[0].EndedAt, kT0 + 110);
  EXPECT_EQ(s[0].DurationSeconds, 10);
  // Only the start was announced; the stop emits nothing. The dangling
  // session does not count towards the totals.
  EXPECT_EQ(Changes(),
            (std::vector<nlohmann::json>{{{"gameId", "game_a"}, {"startedAt", kT0 + 100}}}));
  EXPECT_EQ(Game("game_a").TotalPlaySeconds, 10);
}

TEST_F(PlaytimeTest, StartTwiceRunsOneTaskAndRestartsAfterStop) {
  AddGame("game_a", "Alpha", {"C:\\Games\\A\\a.exe"});
  auto svc = Make();
  names->Set({"a.exe"});
  svc->Start(tasks);
  svc->Start(tasks);
  clock.WaitForSleepers(1);
  EXPECT_EQ(clock.Sleepers(), 1);
  EXPECT_EQ(em.Count("playtime:changed"), 1u);
  svc->Stop();
  clock.Advance(30s);
  svc->Start(tasks);
  clock.WaitForSleepers(1);
  svc->Stop();
  EXPECT_EQ(em.Count("playtime:changed"), 2u);  // one start per run
  EXPECT_EQ(Sessions("game_a").size(), 2u);
  EXPECT_EQ(Game("game_a").TotalPlaySeconds, 0);
}

}  // namespace
}  // namespace velmorant::playtime
