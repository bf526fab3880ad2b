// Test-only: an engine over a temporary machine, a real SQLite file and a
// fake clock, with one game and helpers to add save locations.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"
#include "internal/util/clock.h"
#include "internal/zip/test_tools.h"

namespace velmorant::backup::testtools {

// The archive tools (outside readers, raw records) under the same name.
using namespace zip::testtools;

class EngineTest : public ::testing::Test {
 protected:
  static constexpr int64_t kT0 = 1738367999;  // 2025-01-31 23:59:59 UTC

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    machine.Dir("C:\\db");
    cfg.BackupRoot = "C:\\Backups";
    machine.Dir(cfg.BackupRoot);  // as the settings load makes the default root
    auto st = sqlite::Store::Open(machine.Host("C:\\db\\velmorant.db"), clock);
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
    eng = std::make_unique<Engine>(
        cfg, *db, [] { return Ok(); },
        EngineOptions{.clock = &clock, .threads = 2, .machine = platform::Current});
    game = domain::Game{
        .ID = "game_0000000000000001", .Name = "Tom & Jerry <2>", .Slug = "tom-jerry-2"};
    ASSERT_TRUE(db->UpsertGame(game));
  }

  void TearDown() override { fs::testing::ClearFaults(); }

  // A save location row of `game` (or of `gameID`).
  domain::SaveLocation AddLocation(const std::string& id, const std::string& path,
                                   const std::string& gameID = "") {
    domain::SaveLocation loc{
        .ID = id, .GameID = gameID.empty() ? game.ID : gameID, .Path = path, .Kind = "savedGames"};
    EXPECT_TRUE(db->UpsertSaveLocation(loc));
    return loc;
  }

  std::vector<domain::Snapshot> Backup(const domain::Trigger& trigger = "manual") {
    auto r = eng->BackupGame(Context::Background(), game.ID, trigger);
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->Made : std::vector<domain::Snapshot>{};
  }

  std::string Read(const std::string& winPath) {
    auto r = fs::ReadFile(winPath);
    return r ? *r : "<missing>";
  }

  velmorant::testing::TestMachine machine;
  FakeClock clock{kT0};
  config::Config cfg = config::defaultConfig();
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<Engine> eng;
  domain::Game game;
};

}  // namespace velmorant::backup::testtools
