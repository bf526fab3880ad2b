// The Switch operations of the application object on the scripted console:
// the presence watcher's events, refusals before the console is looked for,
// selection backups with their per-item errors and retention, transfers both
// ways with the safety backups they need first, and "switch:progress".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/platform/devwatch/devwatch.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/mtp/mtp_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/clock.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Where the scripted console keeps the one save used here. The last two parts are the title and
// the profile that the operations are called with.
constexpr const char* kP1 = "Saves/Installed games/Zelda/Player 1";

// The arguments of BackupSwitchSelection: one list of (title, profile).
json selection(std::initializer_list<std::pair<const char*, const char*>> items) {
  // The outer array is the argument list and the inner one is its first argument. One pair gives
  // [[{"title":"Zelda","profile":"Player 1"}]], and no pairs give [[]], an empty selection, which
  // is refused differently from [], a missing argument.
  json list = json::array();
  for (const auto& [t, p] : items) list.push_back({{"title", t}, {"profile", p}});
  return json::array({list});
}

// The scripted console layer and the clock, made before the application
// object that is built over them and gone after it.
struct SwitchParts {
  FakeClock clock;
  std::shared_ptr<mtp::FakeBackend> backend = std::make_shared<mtp::FakeBackend>();
};

// C++ builds base classes in the order listed and destroys them in reverse. SwitchParts must
// therefore stay first: the options hold a plain pointer to its clock, which would otherwise
// dangle while the application object is still there.
class AppSwitchTest : public SwitchParts, public AppFixture {
 protected:
  AppSwitchTest()
      : AppFixture(
            [](config::Config& c) {
              c.BackupRoot = "C:\\Backups";
              // High enough that retention removes nothing in these tests, until one of them
              // lowers it.
              c.RetentionKeepN = 20;
            },
            [this](App::Options& o) {
              o.switchBackend = backend;
              o.switchClock = &clock;
            }) {
    // The sizes matter to later checks: the console files have 12 and 5 bytes, 17 together, and
    // the PC file has 7.
    dev->Put(std::string(kP1) + "/progress.sav", "console save");
    dev->Put(std::string(kP1) + "/sub/extra.bin", "extra");
    m.File("C:\\Saves\\Zelda\\pc.sav", "pc save");
  }
  ~AppSwitchTest() override {
    app->Shutdown();  // before the faults are cleared
    fs::testing::ClearFaults();
  }

  // Starts with the console attached (or not) and waits for the watcher's
  // first pass; adds the game Zelda with its save location sav_zelda.
  void Begin(bool attached = true) {
    // Attaching comes before Start, so the watcher's first pass already finds the console.
    if (attached) backend->Attach(dev);
    Start();
    // A sleeping watcher has finished its pass. From here it lists again only when the clock moves
    // or a watched node changes, so tests can compare call counts without a race.
    clock.WaitForSleepers(1);
    auto& db = *app->services()->db;
    domain::Game g{.ID = "game_zelda", .Name = "Zelda", .Slug = "zelda"};
    ASSERT_TRUE(db.UpsertGame(g));
    ASSERT_TRUE(db.UpsertSaveLocation(domain::SaveLocation{
        .ID = "sav_zelda", .GameID = "game_zelda", .Path = "C:\\Saves\\Zelda", .Kind = "custom"}));
  }

  // Payloads come back in the order they were sent, so a test can compare whole sequences.
  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    for (const auto& e : ctx->Events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::string> progress(const std::string& phase) const {
    std::vector<std::string> out;
    for (const json& p : events("switch:progress")) {
      if (p["phase"] == phase) {
        // Gives "done/total title". The closing report of a job has an empty title, which leaves a
        // space at the end, as in "2/2 ".
        out.push_back(fmt::format("{}/{} {}", p["done"].get<int64_t>(), p["total"].get<int64_t>(),
                                  p["title"].get<std::string>()));
      }
    }
    return out;
  }
  size_t switchArchives() {
    auto list = Call("ListSwitchBackups");
    // With no archives the operation may answer with no list at all; that, like a failed call,
    // counts as 0.
    return list && list->is_array() ? list->size() : 0;
  }

  // The test keeps its own reference, so the device can be changed and read whether it is attached
  // or not.
  std::shared_ptr<mtp::FakeDevice> dev =
      std::make_shared<mtp::FakeDevice>(mtp::FakeDevice::Switch("XKW1", "Living room"));
};

TEST_F(AppSwitchTest, WatcherSendsOnlyChangesOfPresence) {
  Begin(false);
  // A failing listing gives the same connected and serial values the watcher starts with, and the
  // error text is not compared. So neither the failure nor the recovery sends an event.
  backend->FailList(Error("GetDevices: HRESULT 0x80070005"));
  clock.AdvanceRound(std::chrono::seconds(6));
  backend->FailList(std::nullopt);
  clock.AdvanceRound(std::chrono::seconds(6));
  EXPECT_TRUE(events("switch:status").empty()) << "nothing attached, nothing to tell";

  backend->Attach(dev);
  // Five seconds and then one more make up the six-second interval, which shows that the pass
  // comes neither early nor late.
  clock.Advance(std::chrono::seconds(5));  // not yet time for a pass
  EXPECT_TRUE(events("switch:status").empty());
  clock.AdvanceRound(std::chrono::seconds(1));
  clock.AdvanceRound(std::chrono::seconds(6));  // unchanged: silent
  backend->Detach(dev->info().PnPID);
  clock.AdvanceRound(std::chrono::seconds(6));
  // A different serial, so the last event must carry the new console's data and not what was
  // remembered of the first.
  auto other = std::make_shared<mtp::FakeDevice>(mtp::FakeDevice::Switch("XKW2", "Travel"));
  backend->Attach(other);
  clock.AdvanceRound(std::chrono::seconds(6));
  EXPECT_EQ(events("switch:status"),
            (std::vector<json>{
                {{"connected", true}, {"name", "Living room"}, {"serial", "XKW1"}},
                {{"connected", false}, {"name", ""}, {"serial", ""}},
                {{"connected", true}, {"name", "Travel"}, {"serial", "XKW2"}},
            }));
  // This operation looks for the console itself instead of repeating the watcher's last event, so
  // the failure set up below shows at once, without moving the clock.
  EXPECT_EQ(*Call("GetSwitchStatus"),
            (json{{"connected", true}, {"name", "Travel"}, {"serial", "XKW2"}}));
  backend->FailList(Error("GetDevices: HRESULT 0x80070005"));
  EXPECT_EQ(*Call("GetSwitchStatus"), (json{{"connected", false},
                                            {"name", ""},
                                            {"serial", ""},
                                            {"error", "GetDevices: HRESULT 0x80070005"}}));
}

// With the console layer's USB node folders watched, no console and nothing
// coming, the watcher lists nothing for ten minutes; a console plugged in is
// told by its node's event, with the clock where it was. While it is there
// the watcher looks on its timer, which sees it go.
TEST_F(AppSwitchTest, WatchedUSBNodesWakeTheWatcherWithoutAConsole) {
  testing::TempDir usb;
  std::filesystem::create_directories(usb.Sub("bus/usb/001"));
  auto nodes = devwatch::NodeWatch::Open({usb.Sub("bus/usb")}, "test", true);
  ASSERT_TRUE(nodes->Live());
  // The watcher fetches the node watch once, before its first pass, so it has to be in place
  // before Begin.
  backend->SetNodes(nodes);
  Begin(false);
  // Both counts are taken after the first pass, when the watcher is already in its long sleep.
  const int listed = backend->ListCalls();
  const uint64_t asleep = clock.SleepCalls();
  // 100 steps of 6 seconds are 600 seconds, well under the one-hour limit of the watched sleep. A
  // watcher on its timer would have listed at each step.
  for (int i = 0; i < 100; ++i) {
    clock.Advance(std::chrono::seconds(6));
    clock.WaitForSleepers(1);
  }
  EXPECT_EQ(backend->ListCalls(), listed);
  // An equal count means that it is still the same single sleep, not a row of short ones that
  // happened to list nothing.
  EXPECT_EQ(clock.SleepCalls(), asleep);

  const auto at = clock.Steady();
  // The device is attached before its node appears, because the node's event starts a pass at once
  // and that pass has to find the console.
  backend->Attach(dev);
  std::ofstream(usb.Sub("bus/usb/001/007")) << "";  // the console's node
  // The next sleep begins only after the pass has sent its event, so the checks below do not race
  // with the watcher.
  clock.WaitForSleepCalls(asleep + 1);
  // The clock has not moved, so it was the node and not a timeout that woke the watcher.
  EXPECT_EQ(clock.Steady(), at);
  EXPECT_EQ(
      events("switch:status"),
      (std::vector<json>{{{"connected", true}, {"name", "Living room"}, {"serial", "XKW1"}}}));

  // No node is touched here. With a console present the watcher is back on its six-second timer,
  // and one interval is enough to notice the loss.
  backend->Detach(dev->info().PnPID);
  clock.AdvanceRound(std::chrono::seconds(6));
  EXPECT_EQ(events("switch:status").size(), 2u);
}

TEST_F(AppSwitchTest, RefusalsBeforeTheConsoleIsLookedFor) {
  Begin();
  // The clock stands still in this test, so any further listing would come from an operation and
  // not from the watcher.
  const int lists = backend->ListCalls();
  struct Case {
    std::string op;
    json args;
    std::string err;
  } cases[] = {
      {"BackupSwitchSelection", selection({}), "не выбрано ни одного сейва"},
      {"BackupSwitchSelection", json::array(),
       "BackupSwitchSelection: argument 1: missing: invalid bridge call"},
      {"TransferSwitchToPC",
       {"Zelda", "Player 1", "sav_none"},
       "папка сейва не найдена: not found"},
      {"TransferPCToSwitch",
       {"sav_none", "Zelda", "Player 1"},
       "папка сейва не найдена: not found"},
      {"PreviewSwitchUpload",
       {"sav_none", "Zelda", "Player 1"},
       "папка сейва не найдена: not found"},
      {"ExtractSwitchBackupToPC",
       {"C:\\Saves\\Zelda\\pc.zip", "sav_zelda"},
       "архив вне папки .switch: C:\\Saves\\Zelda\\pc.zip"},
      {"RestoreSwitchBackupToConsole",
       {"C:\\Backups\\.switch\\..\\zelda\\x.zip", "Zelda", "Player 1"},
       "архив вне папки .switch: C:\\Backups\\.switch\\..\\zelda\\x.zip"},
  };
  // The restore case has a path that begins inside .switch, but its ".." leads out to
  // C:\Backups\zelda\x.zip. It must be refused although the text starts with the right folder.
  for (const Case& c : cases) EXPECT_EQ(ErrOf(c.op, c.args), c.err) << c.op;
  EXPECT_EQ(backend->ListCalls(), lists);
  auto snaps = app->services()->db->ListSnapshots("game_zelda");
  EXPECT_TRUE(snaps && snaps->empty()) << "no safety backup for a refused transfer";

  // The settings are read at each call, so emptying the folder takes effect without a restart. The
  // selection is not empty here, otherwise the earlier refusal would answer first.
  app->facilities().cfg->Update([](config::Config& c) { c.BackupRoot = ""; });
  EXPECT_EQ(ErrOf("BackupSwitchSelection", selection({{"Zelda", "Player 1"}})),
            "папка бэкапов не задана");
  EXPECT_EQ(ErrOf("ListSwitchBackups"), "папка бэкапов не задана");
}

TEST_F(AppSwitchTest, NoConsole) {
  Begin(false);
  // Two different failures: a listing that worked and found no console has a message of its own,
  // while a listing that failed keeps its cause behind a prefix.
  EXPECT_EQ(ErrOf("ScanSwitch"), "Switch не подключён по MTP (запусти MTP-режим в DBI)");
  backend->FailList(Error("GetDevices: HRESULT 0x80070005"));
  EXPECT_EQ(ErrOf("GetSwitchTitleEntries", {"Zelda"}),
            "поиск устройства: GetDevices: HRESULT 0x80070005");
}

TEST_F(AppSwitchTest, ScanAndSelectionBackups) {
  Begin();
  auto lib = Call("ScanSwitch");
  ASSERT_TRUE(lib) << lib.error().message();
  // The two files are progress.sav and sub/extra.bin, so files in subfolders are counted too.
  EXPECT_EQ((*lib)["titles"][0]["entries"][0]["fileCount"], 2);
  EXPECT_EQ(progress("scan"), (std::vector<std::string>{"0/1 Zelda", "1/1 "}));

  // The second profile does not exist on the console. Its error must land in its own result while
  // the call as a whole succeeds and the first entry is backed up.
  const json both = selection({{"Zelda", "Player 1"}, {"Zelda", "Nobody"}});
  auto first = Call("BackupSwitchSelection", both);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)[0]["skipped"], false);
  EXPECT_NE((*first)[0]["archivePath"], "");
  EXPECT_EQ((*first)[1], (json{{"title", "Zelda"},
                               {"profile", "Nobody"},
                               {"archivePath", ""},
                               {"fileCount", 0},
                               {"totalBytes", 0},
                               {"skipped", false},
                               {"error", "сейв не найден: Zelda / Nobody"}}));
  EXPECT_EQ(progress("backup"),
            (std::vector<std::string>{"0/2 Zelda / Player 1", "1/2 Zelda / Nobody", "2/2 "}));

  // Unchanged: skipped, and retention still runs for the entry.
  clock.Advance(std::chrono::seconds(1));
  // New content one second later gives a second archive instead of a skip.
  dev->Put(std::string(kP1) + "/progress.sav", "changed");
  ASSERT_TRUE(Call("BackupSwitchSelection", both));
  EXPECT_EQ(switchArchives(), 2u);
  // The save is unchanged since the second archive, so the third call makes none. The count can
  // fall from 2 to 1 only because retention also runs after a skipped backup.
  app->facilities().cfg->Update([](config::Config& c) { c.RetentionKeepN = 1; });
  auto again = Call("BackupSwitchSelection", both);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0]["skipped"], true);
  EXPECT_EQ(switchArchives(), 1u);
}

TEST_F(AppSwitchTest, TransferToThePCTakesAPCSafetyBackupFirst) {
  Begin();
  auto got = Call("TransferSwitchToPC", {"Zelda", "Player 1", "sav_zelda"});
  ASSERT_TRUE(got) << got.error().message();
  // 12 bytes of progress.sav and 5 of extra.bin.
  EXPECT_EQ(*got, (json{{"files", 2}, {"totalBytes", 17}}));
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Zelda\\sub\\extra.bin"), "extra");
  // The transfer adds to the folder and leaves files alone that the console does not have.
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Zelda\\pc.sav"), "pc save");
  auto snaps = app->services()->db->ListSnapshots("game_zelda");
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 1u);
  EXPECT_EQ(snaps->front().Trigger, "preMigrate");
  auto loc = app->services()->db->GetSaveLocation("sav_zelda");
  // The location is measured again after the transfer: the old PC file and the two new ones, 7 +
  // 17 = 24 bytes.
  EXPECT_EQ(loc->FileCount, 3);
  EXPECT_EQ(loc->SizeBytes, 24);
}

TEST_F(AppSwitchTest, AFailedPCSafetyBackupStopsTheTransfer) {
  Begin();
  // The fault lies in the backup folder, not in the save folder, so a transfer that ignored the
  // failed backup could still write its files and be caught below.
  fs::testing::InjectFault(fs::testing::Op::Any, "C:\\Backups\\zelda", Error("disk full"), -1);
  const std::string err = ErrOf("TransferSwitchToPC", {"Zelda", "Player 1", "sav_zelda"});
  // Only the beginning is compared, since the rest comes from the backup that failed.
  EXPECT_TRUE(err.starts_with("не удалось сделать резервную копию перед переносом: ")) << err;
  EXPECT_FALSE(fs::Exists("C:\\Saves\\Zelda\\progress.sav"));
}

TEST_F(AppSwitchTest, BackupsComeBackToThePCWithoutAConsole) {
  Begin();
  auto made = Call("BackupSwitchSelection", selection({{"Zelda", "Player 1"}}));
  ASSERT_TRUE(made);
  const std::string archive = (*made)[0]["archivePath"];
  // From here there is no console, so the extraction has to manage with the archive alone.
  backend->Detach(dev->info().PnPID);
  auto got = Call("ExtractSwitchBackupToPC", {archive, "sav_zelda"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (json{{"files", 2}, {"totalBytes", 17}}));
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Zelda\\progress.sav"), "console save");
}

TEST_F(AppSwitchTest, TransferToTheConsoleReportsEachWrite) {
  Begin();
  m.File("C:\\Saves\\Zelda\\sub\\more.bin", "more");
  auto plan = Call("PreviewSwitchUpload", {"sav_zelda", "Zelda", "Player 1"});
  ASSERT_TRUE(plan) << plan.error().message();
  // Neither pc.sav nor sub/more.bin is on the console yet, so both count as new.
  EXPECT_EQ((*plan)["newFiles"], 2);
  EXPECT_EQ(dev->Has(std::string(kP1) + "/pc.sav"), false) << "a preview writes nothing";

  auto done = Call("TransferPCToSwitch", {"sav_zelda", "Zelda", "Player 1"});
  ASSERT_TRUE(done) << done.error().message();
  // The safety backup reports under a phase of its own, apart from the count of uploaded files.
  EXPECT_EQ(progress("preBackup"), (std::vector<std::string>{"0/1 Zelda / Player 1"}));
  EXPECT_EQ(progress("upload"),
            (std::vector<std::string>{"0/2 pc.sav", "1/2 sub/more.bin", "2/2 "}));
  EXPECT_EQ(dev->Get(std::string(kP1) + "/pc.sav"), "pc save");
  // A console file with no counterpart on the PC survives the upload.
  EXPECT_EQ(dev->Get(std::string(kP1) + "/progress.sav"), "console save");
  auto list = Call("ListSwitchBackups");
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_EQ((*list)[0]["trigger"], "preRestore");
}

TEST_F(AppSwitchTest, RestoreOntoTheConsole) {
  Begin();
  auto made = Call("BackupSwitchSelection", selection({{"Zelda", "Player 1"}}));
  ASSERT_TRUE(made);
  const std::string archive = (*made)[0]["archivePath"];
  // The save now differs from the archive, so the restore has something to put back and the safety
  // backup has something new to keep.
  dev->Put(std::string(kP1) + "/progress.sav", "ruined");
  clock.Advance(std::chrono::seconds(1));
  auto plan = Call("RestoreSwitchBackupToConsole", {archive, "Zelda", "Player 1"});
  ASSERT_TRUE(plan) << plan.error().message();
  // Both files count as replaced, although only progress.sav was changed.
  EXPECT_EQ((*plan)["replaced"], 2);
  EXPECT_EQ(dev->Get(std::string(kP1) + "/progress.sav"), "console save");
  // The safety backup and the writes share one phase here: first a step out of 1, then a new count
  // out of 2.
  EXPECT_EQ(progress("restore"),
            (std::vector<std::string>{"0/1 бэкап Zelda / Player 1", "0/2 progress.sav",
                                      "1/2 sub/extra.bin", "2/2 "}));
  EXPECT_EQ(switchArchives(), 2u) << "the ruined save was backed up first";
}

}  // namespace
}  // namespace velmorant::app
