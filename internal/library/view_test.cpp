/*
 * Checks ListViews on a store in a temporary folder and install folders on a test machine. The
 * helpers insert one row each, and the tests then list through platform::Current(). One test
 * compares the list's bulk reads with ViewOf game by game; the other changes folders between lists
 * while the rows stay the same, so a changed result can only come from the disk.
 */
#include "internal/library/view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/storage/sqlite/store.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::library {
namespace {

// The store is declared after the temporary folder, so it is destroyed first, before the folder
// that holds its file.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sqlite::Store::Open(dir.Sub("velmorant.db"));
    ASSERT_TRUE(r) << r.error().what();
    db = std::move(*r);
  }

  // In these helpers a failed ASSERT_TRUE returns from the helper alone: the test is marked failed
  // but its body goes on.
  void game(const std::string& id, const std::string& name, bool hidden = false) {
    domain::Game g{.ID = id, .Name = name, .Slug = id, .Hidden = hidden};
    ASSERT_TRUE(db->UpsertGame(g));
  }
  void inst(const std::string& id, const std::string& gameID, const std::string& source,
            const std::string& root, const std::string& exe = "") {
    domain::Installation i{
        .ID = id, .GameID = gameID, .Source = source, .RootPath = root, .ExePath = exe};
    ASSERT_TRUE(db->UpsertInstallation(i));
  }
  void save(const std::string& id, const std::string& gameID, const std::string& path) {
    domain::SaveLocation l{.ID = id, .GameID = gameID, .Path = path, .Kind = "custom"};
    ASSERT_TRUE(db->UpsertSaveLocation(l));
  }
  void snap(const std::string& id, const std::string& gameID, const std::string& loc, int64_t at) {
    domain::Snapshot s{.ID = id,
                       .GameID = gameID,
                       .LocationID = loc,
                       .ArchivePath = "C:\\B\\" + id + ".zip",
                       .CreatedAt = at,
                       .Trigger = "manual"};
    ASSERT_TRUE(db->InsertSnapshot(s));
  }

  testing::TestMachine m;
  testing::TempDir dir;
  std::unique_ptr<sqlite::Store> db;
};

// The list is built from whole-table reads; each view must be exactly the one
// the reads of that game alone give, in name order, games with nothing left out.
TEST_F(ViewTest, ListHoldsEachGamesOwnView) {
  // Of the install folders named below only these two exist: C:\Games\Two by itself,
  // C:\Games\Loose through the file in it.
  m.Dir("C:\\Games\\Two").File("C:\\Games\\Loose\\goggame-7.info", "x");
  game("game_b", "beta");
  game("game_a", "Alpha");
  // Gets no rows of its own, so the list must leave it out.
  game("game_e", "empty");
  // A hidden game is listed like the others; its one save location is enough.
  game("game_g", "Gamma", /*hidden=*/true);
  game("game_c", "card");
  inst("inst_1", "game_b", "steam", "D:\\Z");
  inst("inst_2", "game_a", "standalone", "C:\\Missing");
  inst("inst_3", "game_b", "standalone", "C:\\Games\\Loose");
  inst("inst_4", "game_b", "gog", "C:\\Games\\Two");
  inst("inst_5", "game_b", "gog", "C:\\Games\\One");
  save("sav_1", "game_b", "C:\\s\\b");
  save("sav_2", "game_g", "C:\\s\\g");
  save("sav_3", "game_b", "C:\\s\\a");
  snap("snap_1", "game_b", "sav_1", 10);
  snap("snap_2", "game_b", "sav_3", 20);
  snap("snap_3", "game_b", "sav_1", 20);
  save("sav_4", "game_c", "C:\\s\\c");
  snap("snap_4", "game_c", "sav_4", 5);

  auto list = ListViews(*platform::Current(), *db);
  ASSERT_TRUE(list) << list.error().what();
  std::vector<std::string> names;
  for (const domain::GameView& v : *list) {
    names.push_back(v.Game.Name);
    auto one = ViewOf(*platform::Current(), *db, v.Game);
    ASSERT_TRUE(one);
    EXPECT_EQ(v, *one) << v.Game.Name;
  }
  // Names are compared in lower case: by raw bytes "Gamma" would come before "beta".
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "card", "Gamma"}));

  const domain::GameView& beta = (*list)[1];
  std::vector<std::string> order;
  for (const auto& i : *beta.Installations) order.push_back(i.ID);
  // gog, standalone, steam, and within gog One before Two: by source and then path, not by
  // insertion.
  EXPECT_EQ(order, (std::vector<std::string>{"inst_5", "inst_4", "inst_3", "inst_1"}));
  // This is inst_3, stored as standalone with no build; the value is filled in when the view is
  // assembled, from a folder holding goggame-7.info.
  EXPECT_EQ((*beta.Installations)[2].Build, "gog");
  // One folder on disk is enough, though C:\Games\One and D:\Z were not made.
  EXPECT_TRUE(beta.Installed);
  EXPECT_FALSE((*list)[0].Installed);
  ASSERT_EQ(beta.Snapshots->size(), 3u);
  EXPECT_EQ((*beta.Snapshots)[0].ID, "snap_3");  // equal times: the later insert first
  EXPECT_EQ((*beta.SaveLocations)[0].ID, "sav_3");
}

// Each list looks at the disk afresh: an install folder made or removed
// between two lists (by another program) is seen by the next one, also below
// a library folder that the earlier list found missing.
TEST_F(ViewTest, AFolderMadeOrRemovedBetweenListsIsSeenByTheNext) {
  game("game_a", "Alpha");
  game("game_b", "Bravo");
  inst("inst_a", "game_a", "standalone", "C:\\Games\\A");
  inst("inst_b", "game_b", "steam", "C:\\Games\\B");
  // Gives the flags in name order, Alpha then Bravo. A lambda that returns a value cannot use
  // ASSERT_TRUE, hence the separate check before the loop.
  auto installed = [&] {
    std::vector<bool> out;
    auto list = ListViews(*platform::Current(), *db);
    EXPECT_TRUE(list) << list.error().what();
    if (list)
      for (const domain::GameView& v : *list) out.push_back(v.Installed);
    return out;
  };
  EXPECT_EQ(installed(), (std::vector<bool>{false, false}));
  // Made on the host directly, as another program would do it; mkdir creates one level, so the
  // parent comes first.
  ASSERT_EQ(::mkdir(m.Host("C:\\Games").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(m.Host("C:\\Games\\B").c_str(), 0755), 0);
  EXPECT_EQ(installed(), (std::vector<bool>{false, true}));
  ASSERT_EQ(::rmdir(m.Host("C:\\Games\\B").c_str()), 0);
  ASSERT_EQ(::mkdir(m.Host("C:\\Games\\A").c_str(), 0755), 0);
  EXPECT_EQ(installed(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace velmorant::library
