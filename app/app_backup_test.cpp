// Backups from the application object: the bound operations reach the
// engine built at start-up, a restore sends "restore:progress" events and is
// refused while the run monitor says the snapshot's game is running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/webview/webview.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/file_watch.h"

namespace velmorant::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AppBackupTest : public AppFixture {
 protected:
  AppBackupTest() : AppFixture([](config::Config& c) { c.BackupRoot = "C:\\Backups"; }) {
    options.processes = procs;
    Remake();
    m.File("C:\\Games\\Foo\\Foo.exe", "MZ");
    m.File("C:\\Saves\\Foo\\slot1.sav", "one").File("C:\\Saves\\Bar\\b.sav", "bar");
  }
  ~AppBackupTest() override {
    app->Shutdown();  // before the process list goes; the fixture's second call does nothing
  }

  void start() {
    Start();
    auto& db = *app->services()->db;
    for (const char* name : {"Foo", "Bar"}) {
      std::string id = std::string("game_") + name;
      domain::Game g{.ID = id, .Name = name, .Slug = id};
      ASSERT_TRUE(db.UpsertGame(g));
      ASSERT_TRUE(
          db.UpsertSaveLocation(domain::SaveLocation{.ID = std::string("sav_") + name,
                                                     .GameID = id,
                                                     .Path = std::string("C:\\Saves\\") + name,
                                                     .Kind = "custom"}));
    }
    domain::Installation in;
    in.ID = "inst_foo";
    in.GameID = "game_Foo";
    in.Source = "standalone";
    in.RootPath = "C:\\Games\\Foo";
    in.ExePath = "C:\\Games\\Foo\\Foo.exe";
    ASSERT_TRUE(db.UpsertInstallation(in));
  }

  std::vector<json> progressEvents() const {
    std::vector<json> out;
    for (const auto& e : ctx->Events()) {
      if (e.name == "restore:progress") out.push_back(e.payload);
    }
    return out;
  }

  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
};

TEST_F(AppBackupTest, BackupRestoreAndDelete) {
  start();
  auto made = Call("BackupGame", {"game_Foo"});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ((*made)["failures"], json::array());
  ASSERT_TRUE((*made)["snapshots"].is_array());
  ASSERT_EQ((*made)["snapshots"].size(), 1u);
  EXPECT_EQ((*made)["snapshots"][0]["trigger"], "manual");
  std::string id = (*made)["snapshots"][0]["id"];

  // Unchanged: empty lists, not null. BackupAll counts what is new (Bar).
  auto again = Call("BackupGame", {"game_Foo"});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (json{{"snapshots", json::array()}, {"failures", json::array()}}));
  auto all = Call("BackupAll", json::array());
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, (json{{"created", 1}, {"failures", json::array()}}));

  // The window restores with overwrite on; every report becomes an event.
  m.File("C:\\Saves\\Foo\\slot1.sav", "changed");
  auto r = Call("RestoreSnapshot", {id, true});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["dest"], "C:\\Saves\\Foo");
  EXPECT_EQ((*r)["files"], 1);
  EXPECT_EQ((*r)["bytes"], 3);
  EXPECT_EQ((*r)["verified"], 1);
  EXPECT_EQ((*r)["preRestoreUnchanged"], false);
  std::string safety = (*r)["preRestoreSnapshotId"];
  EXPECT_TRUE(safety.starts_with("snap_")) << safety;
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Foo\\slot1.sav"), "one");
  std::vector<std::string> got;
  for (const json& e : progressEvents()) {
    EXPECT_EQ(e["snapshotId"], id);
    got.push_back(e["phase"].get<std::string>() + " " + e["done"].dump() + "/" + e["total"].dump());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"backup 0/0", "extract 0/3", "extract 3/3", "verify 0/1",
                                           "verify 1/1"}));

  auto del = Call("DeleteSnapshot", {id});
  ASSERT_TRUE(del) << del.error().message();
  auto gone = Call("DeleteSnapshot", {id});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "not found");
}

TEST_F(AppBackupTest, RestoreIsRefusedWhileItsGameRuns) {
  start();
  auto foo = Call("BackupGame", {"game_Foo"});
  auto bar = Call("BackupGame", {"game_Bar"});
  ASSERT_TRUE(foo && bar);
  ASSERT_EQ((*foo)["snapshots"].size(), 1u);
  ASSERT_EQ((*bar)["snapshots"].size(), 1u);
  m.File("C:\\Saves\\Foo\\slot1.sav", "playing").File("C:\\Saves\\Bar\\b.sav", "newer");

  auto launched = Call("LaunchGame", {"game_Foo", ""});
  ASSERT_TRUE(launched) << launched.error().message();
  size_t before = ctx->Events().size();
  auto r = Call("RestoreSnapshot", {(*foo)["snapshots"][0]["id"], true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Foo сейчас запущена — закройте игру, иначе она перезапишет восстановленный сейв");
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Foo\\slot1.sav"), "playing");
  EXPECT_EQ(ctx->Events().size(), before);  // not even the "backup" report

  // Another game's snapshot goes ahead.
  auto other = Call("RestoreSnapshot", {(*bar)["snapshots"][0]["id"], true});
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Bar\\b.sav"), "bar");
}

TEST_F(AppBackupTest, MigrateAndOpenBackupFolder) {
  start();
  auto& db = *app->services()->db;
  ASSERT_TRUE(db.UpsertSaveLocation(domain::SaveLocation{
      .ID = "sav_Foo2", .GameID = "game_Foo", .Path = "C:\\Saves\\Foo2", .Kind = "custom"}));
  auto mig = Call("MigrateSave", {"game_Foo", "sav_Foo", "sav_Foo2"});
  ASSERT_TRUE(mig) << mig.error().message();
  EXPECT_EQ(*fs::ReadFile("C:\\Saves\\Foo2\\slot1.sav"), "one");
  EXPECT_GE((*mig)["files"].get<int64_t>(), 1);
  EXPECT_EQ((*mig)["skippedOtherGame"], 0);
  auto same = Call("MigrateSave", {"game_Foo", "sav_Foo", "sav_Foo"});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message(), "источник и назначение совпадают");

  // The backup root exists after the migration's safety snapshot.
  auto open = Call("OpenBackupFolder", json::array());
  ASSERT_TRUE(open) << open.error().message();
  ASSERT_EQ(launcher->Calls().size(), 1u);
  EXPECT_EQ(launcher->Calls()[0], "file-manager open " + *fs::HostPath("C:\\Backups"));

  // No program opens folders: the call fails with what the opener said,
  // once (the fallback would be the same opener on the same folder).
  launcher->FailNext("file-manager", Error("xdg-open: no method available"));
  auto none = Call("OpenBackupFolder", json::array());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "file manager: xdg-open: no method available");
  EXPECT_EQ(launcher->Calls().size(), 2u);
}

// Shut-down while a backup of a large folder runs: Shutdown returns at once,
// the operation answers with what it made (nothing), and neither an archive
// nor its temporary file is left. The large file is sparse: read to its end
// it would keep the backup busy for many seconds.
TEST_F(AppBackupTest, ShutdownCutsABackupOfALargeFolderShort) {
  start();
  m.SparseFile("C:\\Saves\\Foo\\huge.bin", 64ull << 30);
  auto read = testing::FileWatch::Read(m.Host("C:\\Saves\\Foo\\huge.bin"));
  std::promise<Result<json>> done;
  auto answer = done.get_future();
  std::thread call([&] { done.set_value(Call("BackupGame", {"game_Foo"})); });
  const bool reached = read.Wait(20s);  // the backup is reading the large file
  auto shut = std::async(std::launch::async, [&] { app->Shutdown(); });
  const bool returned = shut.wait_for(1s) == std::future_status::ready;  // a hang guard
  shut.get();
  call.join();
  ASSERT_TRUE(reached) << "the backup never began";
  EXPECT_TRUE(returned) << "shut-down waited for the whole backup";
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (json{{"snapshots", json::array()}, {"failures", json::array()}}));
  size_t archives = 0;
  std::error_code none;  // no backup folder at all is fine too
  for (const auto& e : std::filesystem::recursive_directory_iterator(m.Host("C:\\Backups"), none))
    archives += e.path().string().find(".zip") != std::string::npos;
  EXPECT_EQ(archives, 0u);  // no archive, no temporary file
}

}  // namespace
}  // namespace velmorant::app
