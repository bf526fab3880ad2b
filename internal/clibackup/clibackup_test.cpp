/*
 * Checks the backup command in layers: parsing and ids, name matching, the run over games, the
 * result file, and last the whole Main. Resolve and Run work on in-memory fakes, while Main opens
 * a real SQLite database inside the test machine's data folder. The hand-off to a running instance
 * is played by a send callback, which reads the request id from the arguments and writes the
 * result file under that id. Waiting runs on a fake clock, so the thirty-minute limit costs no
 * real time.
 */
#include "internal/clibackup/clibackup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/instancemsg/instancemsg.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace velmorant::clibackup {
namespace {

using Args = std::vector<std::string>;

// The two options treat a following option differently. "--backup --request-id abc" leaves the
// target empty and still reads the id, but "--request-id --backup" swallows "--backup" as the id,
// so no request is present. A bare "--backup" at the end doesn't clear an earlier target.
TEST(ParseTest, Table) {
  struct Case {
    Args args;
    std::string target, id;
    bool present;
  };
  const Case cases[] = {
      {{}, "", "", false},
      {{"--backup"}, "", "", true},
      {{"--backup", "--request-id", "abc"}, "", "abc", true},
      {{"--backup", "portal"}, "portal", "", true},
      {{"--backup", "a", "--backup", "b"}, "b", "", true},
      {{"--backup", "a", "--backup"}, "a", "", true},
      {{"--request-id", "--backup"}, "", "--backup", false},
      {{"x", "--backup", "all", "--request-id", "0123", "y"}, "all", "0123", true},
      {{"--Backup", "all"}, "", "", false},
      {{"--backup=all"}, "", "", false},
      {{"--backup", " "}, " ", "", true},
      {{"--backup", "-x"}, "-x", "", true},
      {{"--request-id"}, "", "", false},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.target, c.target) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.requestID, c.id) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.present, c.present) << ::testing::PrintToString(c.args);
  }
}

TEST(RequestTest, ArgsRoundTripThroughParse) {
  // If no id could be made, the empty fallback fails the length check below instead of ending the
  // test here.
  const Request req{.Target = "the witcher 3", .RequestID = NewRequestID().value_or("")};
  EXPECT_EQ(req.Args(), (Args{"--backup", "the witcher 3", "--request-id", req.RequestID}));
  const Parsed p = Parse(req.Args());
  EXPECT_EQ(p.target, req.Target);
  EXPECT_EQ(p.requestID, req.RequestID);
  EXPECT_EQ(req.RequestID.size(), 16u);
  EXPECT_EQ(req.RequestID.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two ids of 64 random bits practically never match, so equality means the source repeats itself
  // or both calls failed.
  EXPECT_NE(NewRequestID().value_or(""), req.RequestID);
}

// A random source that fails ends in an error, never in a loop.
TEST(RequestTest, RandomSourceFailures) {
  struct Case {
    std::string name;
    std::vector<std::pair<ssize_t, int>> answers;  // result, errno; the last one repeats
    std::string want;                              // the id, or the error text
  };
  // An id is 8 bytes printed as 16 digits, so a source filling 0xab gives "ab" eight times. The
  // short reads of 3 and 5 add up to exactly those 8 bytes.
  const Case cases[] = {
      {"interrupted, then bytes", {{-1, EINTR}, {8, 0}}, "abababababababab"},
      {"short reads add up", {{3, 0}, {5, 0}}, "abababababababab"},
      {"no such call", {{-1, ENOSYS}}, "random bytes: Function not implemented"},
      {"nothing at all", {{0, 0}}, "random bytes: the source gave none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t call = 0;
    auto source = [&](void* buf, size_t len) -> ssize_t {
      // The index stops at the last answer, so further calls get it again instead of reading past
      // the list.
      const auto [n, err] = c.answers[std::min(call++, c.answers.size() - 1)];
      // Only the bytes reported as read are filled, so a caller that doesn't move on after a short
      // read ends up with a different id.
      if (n > 0) std::memset(buf, 0xab, std::min(len, static_cast<size_t>(n)));
      errno = err;
      // The count is capped at len, since a read can't return more than was asked for.
      return n > 0 ? std::min(n, static_cast<ssize_t>(len)) : n;
    };
    auto id = NewRequestID(source);
    EXPECT_EQ(id ? *id : id.error().message(), c.want);
    // The longest rows need two calls; the bound leaves one to spare and still catches needless
    // retries.
    EXPECT_LE(call, 3u);
  }
}

// In the first row the registered sign and the space after it are one run and become one space.
// Runs at either end vanish, so "  Portal: 2 " gives "portal 2" and "---" gives nothing. A tab and
// "!" are not separators. Lower-casing reaches beyond ASCII: the bytes C3 89 become C3 A9.
TEST(NormalizeTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"The Witcher\xC2\xAE 3", "the witcher 3"},
      {"the-witcher-3", "the witcher 3"},
      {"  Portal: 2 ", "portal 2"},
      {"Assassin\xE2\x80\x99s Creed\xE2\x84\xA2", "assassin s creed"},
      {"a,.-_b", "a b"},
      {"tab\there!", "tab\there!"},
      {"\xC3\x89LAN", "\xC3\xA9lan"},
      {"---", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize(in), want) << in;
}

// Returns games in the order the test lists them, without sorting by name, so order checks in the
// tests depend on that list.
class FakeStore : public GameCatalog {
 public:
  std::vector<domain::Game> games;
  std::map<std::string, std::vector<domain::SaveLocation>> locs;
  std::optional<Error> gamesErr;
  velmorant::Result<std::vector<domain::Game>> ListGames() const override {
    if (gamesErr) return Fail(*gamesErr);
    return games;
  }
  velmorant::Result<std::vector<domain::SaveLocation>> ListSaveLocations(
      std::string_view id) const override {
    // This fixed id makes one game's locations fail while the others stay readable.
    if (id == "game_broken") return Fail(Errorf("locations unreadable"));
    auto it = locs.find(std::string(id));
    // A game without an entry has no locations, which is not an error.
    return it == locs.end() ? std::vector<domain::SaveLocation>{} : it->second;
  }
};

std::vector<std::string> idsOf(const std::vector<domain::Game>& gs) {
  std::vector<std::string> out;
  for (const auto& g : gs) out.push_back(g.ID);
  return out;
}

TEST(ResolveTest, Table) {
  FakeStore st;
  // "Portal" is also contained in "Portal 2", so the "portal" row passes only if an equal name is
  // tried before a partial one. The slug "tw3" doesn't appear in its game's name, so "TW3" can
  // match only by slug.
  st.games = {{.ID = "game_p1", .Name = "Portal", .Slug = "portal"},
              {.ID = "game_p2", .Name = "Portal 2", .Slug = "portal-2"},
              {.ID = "game_w3", .Name = "The Witcher\xC2\xAE 3: Wild Hunt", .Slug = "tw3"},
              {.ID = "game_w2", .Name = "The Witcher 2", .Slug = "witcher-2"}};
  struct Case {
    std::string target;
    std::vector<std::string> ids;
    std::string err;
  };
  // "the witcher 3" is only part of the folded "the witcher 3 wild hunt" and matches by
  // containment. "---" folds to an empty string, which every name contains, yet it must match no
  // game. The ambiguity list comes sorted by name, although the store gives game_w3 before
  // game_w2; "ALL" keeps the store's order.
  const Case cases[] = {
      {"portal", {"game_p1"}, ""},
      {"PORTAL 2", {"game_p2"}, ""},
      {"the witcher 3", {"game_w3"}, ""},
      {"The Witcher\xC2\xAE 3", {"game_w3"}, ""},
      {"the-witcher-3", {"game_w3"}, ""},
      {"TW3", {"game_w3"}, ""},
      {" game_w2 ", {"game_w2"}, ""},
      {"ALL", {"game_p1", "game_p2", "game_w3", "game_w2"}, ""},
      {"  ", {}, "no game given: use --backup <game name or id> or --backup all"},
      {"zelda", {}, "no game matches \"zelda\""},
      {"---", {}, "no game matches \"---\""},
      {"witcher",
       {},
       "\"witcher\" matches 2 games, be more specific or pass the id:\n"
       "  The Witcher 2 (id game_w2)\n  The Witcher\xC2\xAE 3: Wild Hunt (id game_w3)"},
  };
  for (const auto& c : cases) {
    auto r = Resolve(st, c.target);
    // An empty err marks a row that must succeed.
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.target << ": " << r.error().message();
      EXPECT_EQ(idsOf(*r), c.ids) << c.target;
    } else {
      ASSERT_FALSE(r) << c.target;
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
  st.gamesErr = Errorf("db gone");
  auto r = Resolve(st, "portal");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "db gone");
}

// Records id and trigger in one string, so a single comparison checks which games were backed up,
// in what order and why.
class FakeEngine : public GameBackup {
 public:
  std::vector<std::string> called;
  velmorant::Result<std::vector<domain::Snapshot>> BackupGameStrict(
      const Context&, const std::string& id, const domain::Trigger& trigger,
      std::vector<domain::Snapshot>* partial) override {
    called.push_back(id + "/" + trigger);
    // Fails after one finished snapshot, which reaches the caller only through partial.
    if (id == "game_fail") {
      *partial = {domain::Snapshot{}};
      return Fail(Errorf("disk full"));
    }
    // Two snapshots, against one existing location for game_a, so a mix-up of the two counts would
    // show in the report.
    return std::vector<domain::Snapshot>(2);
  }
};

TEST(RunTest, PerGameOutcomes) {
  testing::TestMachine m;
  m.File("C:\\Saves\\A\\s.sav", "a").File("C:\\Saves\\F\\s.sav", "f");
  FakeStore st;
  st.games = {{.ID = "game_a", .Name = "A"},
              {.ID = "game_broken", .Name = "B"},
              {.ID = "game_empty", .Name = "C"},
              {.ID = "game_fail", .Name = "D"}};
  // Only the first path exists, so the report counts one location.
  st.locs["game_a"] = {{.Path = "C:\\Saves\\A"}, {.Path = "C:\\Saves\\Missing"}};
  // Neither path is a folder on disk, so this game is left out of the "all" run.
  st.locs["game_empty"] = {{.Path = "mtp://phone/saves"}, {.Path = "C:\\Nope"}};
  st.locs["game_fail"] = {{.Path = "C:\\Saves\\F"}};
  FakeEngine eng;
  // Run takes the time from the context's clock, so Finished can be compared exactly.
  FakeClock clock(1'800'000'000);
  const RequestResult r =
      clibackup::Run(Context::FromStopToken({}, &clock), st, eng, "all", "00ff");
  EXPECT_EQ(r.RequestID, "00ff");
  EXPECT_EQ(r.Target, "all");
  EXPECT_EQ(r.Finished, 1'800'000'000);
  // The game with unreadable locations and the one without folders don't reach the engine, and the
  // failure of game_broken doesn't stop the loop.
  EXPECT_EQ(eng.called, (Args{"game_a/manual", "game_fail/manual"}));
  EXPECT_EQ(Format(r),
            "OK    A: 2 new snapshot(s) of 1 location(s)\n"
            "FAIL  B: locations unreadable\n"
            "FAIL  D: disk full\n");
  // game_empty is left out, so index 2 is game_fail, whose one partial snapshot counts despite the
  // error. The total is 2 + 0 + 1 = 3.
  EXPECT_EQ(r.Games[2].Created, 1);
  EXPECT_EQ(r.Created(), 3);
  EXPECT_TRUE(r.Failed());

  // The game skipped above is now the only one named, so its missing folders are reported as a
  // failure.
  const RequestResult one = clibackup::Run(Context::Background(), st, eng, "c", "");
  EXPECT_EQ(Format(one), "FAIL  C: no save folders found on disk for this game\n");

  std::stop_source stop;
  // The stop comes before Run starts, so the report holds only the context's error and no game
  // lines.
  stop.request_stop();
  const RequestResult ended =
      clibackup::Run(Context::FromStopToken(stop.get_token()), st, eng, "a", "");
  EXPECT_EQ(Format(ended), "backup failed: context canceled\n");

  const RequestResult none = clibackup::Run(Context::Background(), FakeStore{}, eng, "all", "");
  EXPECT_EQ(Format(none), "nothing to back up: no game has save folders on disk\n");
  EXPECT_FALSE(none.Failed());
}

TEST(ResultFileTest, CompactJSONAndOnlyHexIDs) {
  testing::TestMachine m;
  m.Dir("C:\\data");
  RequestResult r{.RequestID = "0123456789abcdef",
                  .Target = " <a&b> ",
                  .Games = {{.GameID = "game_1", .Name = "N", .Locations = 2, .Created = 1},
                            {.GameID = "game_2", .Name = "M", .Error = "x"}},
                  .Finished = 42};
  ASSERT_TRUE(WriteResult("C:\\data", r));
  const std::string path = "C:\\data\\cli\\backup-0123456789abcdef.json";
  EXPECT_EQ(ResultPath("C:\\data", r.RequestID), path);
  auto bytes = fs::ReadFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\"requestId\":\"0123456789abcdef\",\"target\":\" \\u003ca\\u0026b\\u003e \","
            "\"games\":[{\"gameId\":\"game_1\",\"name\":\"N\",\"locations\":2,\"created\":1},"
            "{\"gameId\":\"game_2\",\"name\":\"M\",\"locations\":0,\"created\":0,\"error\":\"x\"}],"
            "\"finished\":42}");
  EXPECT_FALSE(fs::Exists(path + ".tmp"));
  auto back = FromJSON(*bytes);
  ASSERT_TRUE(back);
  // Comparing the text again covers the fields without needing an equality operator on the
  // structs.
  EXPECT_EQ(ToJSON(*back), *bytes);

  EXPECT_EQ(ToJSON(RequestResult{.RequestID = "1", .Error = "e"}),
            "{\"requestId\":\"1\",\"target\":\"\",\"games\":null,\"error\":\"e\",\"finished\":0}");

  // The id becomes part of a file name, so capitals, path parts and a stray "g" are all turned
  // away. The call still reports success, which is why the file count below is what proves nothing
  // was written.
  for (const std::string bad : {"", "ABCDEF", "..\\..\\x", "12g4"}) {
    r.RequestID = bad;
    EXPECT_TRUE(WriteResult("C:\\data", r));
  }
  auto files = fs::ReadDir("C:\\data\\cli");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  EXPECT_FALSE(fs::Exists("C:\\x"));
}

// The data folder of a real settings record, its database with one game whose
// save folder exists, and the command's output.
class MainTest : public ::testing::Test {
 protected:
  // The data folder has to exist before the database is opened in it; HeadlessFailures shows the
  // error for a missing one. Host turns the Windows path into the real one that SQLite opens.
  void SetUp() override {
    machine.Dir("C:\\data").File("C:\\Saves\\Tom\\slot1.sav", "tom");
    cfg.UserDataDir = "C:\\data";
    cfg.BackupRoot = "C:\\Backups";
    machine.Dir(cfg.BackupRoot);  // as the settings load makes the default root
    auto st = sqlite::Store::Open(machine.Host(cfg.DBPath()));
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
  }

  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void AddGame(const std::string& id, const std::string& name, const std::string& savePath) {
    domain::Game g{.ID = id, .Name = name, .Slug = id};
    ASSERT_TRUE(db->UpsertGame(g));
    domain::SaveLocation loc{
        .ID = "sav_" + id, .GameID = id, .Path = savePath, .Kind = "savedGames"};
    ASSERT_TRUE(db->UpsertSaveLocation(loc));
  }

  // delivered picks the path through Main: true makes it wait for a result file, false makes it
  // back up headless. The random source and the other-session check stay unset, so the real ones
  // run, including the lock in the data folder. The output is cleared first, so a test sees only
  // the latest command's text.
  int Command(const Args& args, bool delivered = false) {
    out.str("");
    MainOptions o;
    o.out = &out;
    o.clock = &clock;
    o.send = [this, delivered](const Args& a) {
      sent.push_back(a);
      if (onSend) onSend(a);
      return delivered;
    };
    return Main(cfg, "Velmorant-single-instance", args, o);
  }

  // Declared first and so destroyed last, after db has closed its file on this machine.
  testing::TestMachine machine;
  config::Config cfg = config::defaultConfig();
  std::unique_ptr<sqlite::Store> db;
  std::ostringstream out;
  FakeClock clock;
  std::vector<Args> sent;
  // Runs inside send, before Main begins to look for the result file.
  std::function<void(const Args&)> onSend;
};

TEST_F(MainTest, NoTargetPrintsUsage) {
  for (const Args& a :
       {Args{"--backup"}, Args{"--backup", "--request-id", "x"}, Args{"--backup", " \t"}}) {
    EXPECT_EQ(Command(a), 2);
    EXPECT_TRUE(
        out.str().starts_with("usage: velmorant --backup <game name | game id | all>\n\n"
                              "Backs up a game's saves"));
    EXPECT_TRUE(out.str().ends_with("4 Velmorant runs in another session.\n"));
  }
  // A missing or blank target is answered before any hand-off is tried.
  EXPECT_TRUE(sent.empty());
}

TEST_F(MainTest, HeadlessBacksUpThenFindsNothingChanged) {
  AddGame("game_tom", "Tom & Jerry", "C:\\Saves\\Tom");
  EXPECT_EQ(Command({"--backup", "jerry", "--request-id", "ignored"}), 0);
  EXPECT_EQ(out.str(),
            "Velmorant is not running, backing up \"jerry\" headless...\n"
            "OK    Tom & Jerry: 1 new snapshot(s) of 1 location(s)\n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], "jerry");
  // An id typed by the user is replaced by a new one. Index 3 is the id because the arguments are
  // "--backup", target, "--request-id", id.
  EXPECT_NE(sent[0][3], "ignored");
  // Read through the fixture's own store, so the snapshot must really be in the database file and
  // not just in the command's memory.
  auto snaps = db->ListSnapshots("game_tom");
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 1u);
  EXPECT_EQ((*snaps)[0].Trigger, "manual");
  EXPECT_TRUE(fs::Exists((*snaps)[0].ArchivePath));
  EXPECT_FALSE(fs::Exists("C:\\data\\cli"));  // no result file headless

  // The save hasn't changed, so no snapshot is made, and that still counts as success.
  EXPECT_EQ(Command({"--backup", "all"}), 0);
  EXPECT_EQ(out.str(),
            "Velmorant is not running, backing up \"all\" headless...\n"
            "OK    Tom & Jerry: unchanged since the last snapshot (1 location(s))\n");
}

TEST_F(MainTest, HeadlessFailures) {
  EXPECT_EQ(Command({"--backup", "all"}), 0);
  EXPECT_EQ(out.str(),
            "Velmorant is not running, backing up \"all\" headless...\n"
            "nothing to back up: no game has save folders on disk\n");

  AddGame("game_gone", "Gone \"Home\"", "C:\\Saves\\Gone");
  // "all" names a single game here, so the missing folder is a failure, not a silent skip as among
  // the four games of RunTest.
  EXPECT_EQ(Command({"--backup", "all"}), 1);
  EXPECT_EQ(out.str(),
            "Velmorant is not running, backing up \"all\" headless...\n"
            "FAIL  Gone \"Home\": no save folders found on disk for this game\n");

  // A quote in the target is escaped in both the opening line and the error.
  EXPECT_EQ(Command({"--backup", "zel\"da"}), 1);
  EXPECT_EQ(out.str(),
            "Velmorant is not running, backing up \"zel\\\"da\" headless...\n"
            "backup failed: no game matches \"zel\\\"da\"\n");

  cfg.UserDataDir = "C:\\missing\\folder";
  EXPECT_EQ(Command({"--backup", "all"}), 1);
  EXPECT_TRUE(out.str().find("\nopen database: ping db: ") != std::string::npos) << out.str();
}

TEST_F(MainTest, HandOffReadsAndDeletesTheResultFile) {
  // The file is written during send, so it is there when Main first looks and the fake clock
  // needn't move.
  onSend = [this](const Args& a) {
    const Parsed p = Parse(a);
    RequestResult r{.RequestID = p.requestID, .Target = p.target};
    r.Games.push_back({.GameID = "game_1", .Name = "Portal", .Locations = 1, .Created = 1});
    ASSERT_TRUE(WriteResult(cfg.UserDataDir, r));
  };
  EXPECT_EQ(Command({"--backup", "portal"}, true), 0);
  EXPECT_EQ(out.str(),
            "Velmorant is running, backing up \"portal\" there...\n"
            "OK    Portal: 1 new snapshot(s) of 1 location(s)\n");
  // Only the result file is removed; the "cli" folder stays.
  auto left = fs::ReadDir("C:\\data\\cli");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());

  onSend = [this](const Args& a) {
    ASSERT_TRUE(WriteResult(cfg.UserDataDir, RequestResult{.RequestID = Parse(a).requestID,
                                                           .Error = "no game matches x"}));
  };
  EXPECT_EQ(Command({"--backup", "x"}, true), 1);
  EXPECT_TRUE(out.str().ends_with("\nbackup failed: no game matches x\n"));

  // An answer that doesn't parse gives 3, the code for no result, and the file is deleted all the
  // same.
  onSend = [this](const Args& a) {
    ASSERT_TRUE(fs::WriteFile(ResultPath(cfg.UserDataDir, Parse(a).requestID), "{broken"));
  };
  EXPECT_EQ(Command({"--backup", "x"}, true), 3);
  EXPECT_TRUE(out.str().find("\nread result: ") != std::string::npos) << out.str();
  left = fs::ReadDir("C:\\data\\cli");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(MainTest, HandOffWaitsForALateFileThenGivesUpAfterThirtyMinutes) {
  ASSERT_TRUE(fs::MkdirAll("C:\\data\\cli"));
  std::string id;
  onSend = [&id](const Args& a) { id = Parse(a).requestID; };
  // Command blocks in the fake clock's sleep, so it runs on its own thread while this one moves
  // the time.
  auto late = std::async(std::launch::async, [this] { return Command({"--backup", "a"}, true); });
  // Once Main sleeps, send has already run and id is set; advancing earlier could come before the
  // wait has begun.
  clock.WaitForSleepers(1);
  clock.Advance(std::chrono::minutes(29));
  // Main woke, found no file and sleeps again. Only then is the file written, still inside the
  // limit at 29 minutes.
  clock.WaitForSleepers(1);
  ASSERT_TRUE(WriteResult(cfg.UserDataDir, RequestResult{.RequestID = id, .Target = "a"}));
  // Enough to wake the next look at the folder, at 29 minutes and half a second.
  clock.Advance(std::chrono::milliseconds(500));
  // get() also waits for the thread to finish, so reading out afterwards doesn't race with its
  // writes.
  EXPECT_EQ(late.get(), 0);
  EXPECT_TRUE(out.str().ends_with("nothing to back up: no game has save folders on disk\n"));

  auto never = std::async(std::launch::async, [this] { return Command({"--backup", "a"}, true); });
  clock.WaitForSleepers(1);
  // The second command counts its own thirty minutes from its start, not from the first command's.
  clock.Advance(std::chrono::minutes(30));
  EXPECT_EQ(never.get(), 3);
  EXPECT_EQ(out.str(),
            "Velmorant is running, backing up \"a\" there...\n"
            "no answer from the running Velmorant within 30m0s (an older version that doesn't "
            "know --backup?)\n");
}

// Whatever stops the command before any work is answered with a text and a
// code, and nothing is backed up beside another holder of the program.
TEST_F(MainTest, RefusalsBeforeAnyWork) {
  AddGame("game_tom", "Tom & Jerry", "C:\\Saves\\Tom");
  // FolderLock and std::filesystem work on real paths, not on the test machine's Windows ones.
  const std::string lockDir = machine.Host("C:\\data");
  struct Case {
    std::string name;
    // Returns the lock it took so that the loop can keep it held; null means nothing to set up.
    std::function<std::optional<instancemsg::FolderLock>()> prepare;
    RandomSource random;
    int code;
    std::string outStarts;
  };
  const Case cases[] = {
      {"no random bytes", nullptr,
       [](void*, size_t) -> ssize_t {
         // EIO is not an interruption, so the source isn't asked again and its text ends the
         // command.
         errno = EIO;
         return -1;
       },
       1, "backup failed: random bytes: Input/output error\n"},
      {"another process holds the program",
       [&] {
         // The name equals the instance id given to Main, which is what makes the two compete for
         // one lock file.
         auto held = instancemsg::FolderLock::Take(lockDir, "Velmorant-single-instance");
         return held ? std::optional<instancemsg::FolderLock>(std::move(*held)) : std::nullopt;
       },
       nullptr, 4, "Velmorant is running in another Windows session ("},
      {"the lock file cannot be made",
       [&]() -> std::optional<instancemsg::FolderLock> {
         // A directory in the lock file's place makes opening it fail, which must give 1 and not
         // the 4 of a held lock.
         std::filesystem::create_directory(lockDir + "/Velmorant-single-instance.lock");
         return std::nullopt;
       },
       nullptr, 1,
       "single instance lock: open " + lockDir +
           "/Velmorant-single-instance.lock: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable of the loop body so the lock stays held while Main runs.
    std::optional<instancemsg::FolderLock> other = c.prepare ? c.prepare() : std::nullopt;
    out.str("");
    MainOptions o;
    o.out = &out;
    o.send = [](const Args&) { return false; };
    o.random = c.random;
    EXPECT_EQ(Main(cfg, "Velmorant-single-instance", {"--backup", "tom"}, o), c.code);
    EXPECT_TRUE(out.str().starts_with(c.outStarts)) << out.str();
    // The fallback holds one snapshot, so a failed query fails the check instead of passing as an
    // empty list.
    EXPECT_TRUE(db->ListSnapshots("game_tom").value_or(std::vector<domain::Snapshot>{1}).empty());
    // Removes the file or directory left by this row, so the next one doesn't meet it.
    std::filesystem::remove_all(lockDir + "/Velmorant-single-instance.lock");
  }
}

TEST_F(MainTest, AnotherSessionPrintsTheScheduledTaskHint) {
  MainOptions o;
  o.out = &out;
  o.send = [](const Args&) { return false; };
  o.otherInstanceSession = [] { return std::optional<int>(2); };
  // The leading space must come back unchanged in the hint, so the scheduled command gets the
  // target as typed.
  EXPECT_EQ(Main(cfg, "Velmorant-single-instance", {"--backup", " my game"}, o), 4);
  const std::string s = out.str();
  EXPECT_TRUE(s.starts_with(
      "Velmorant is running in another Windows session (2) and can't be reached from here.\n"
      "Run this command inside that session, e.g. as a scheduled task that runs only when the "
      "user is logged on:\n"
      "  schtasks /create /tn VelmorantBackup /sc once /st 00:00 /it /f /tr \"\\\""))
      << s;
  // Inner quotes are escaped because the whole command sits inside the quoted /tr value. The
  // program path between the two checked ends depends on where the test runs and is not compared.
  EXPECT_TRUE(
      s.ends_with("\\\" --backup \\\" my game\\\"\"\n  schtasks /run /tn VelmorantBackup\n"))
      << s;
}

}  // namespace
}  // namespace velmorant::clibackup
