// The reconcile and archive-folder operations from the application object:
// "reconcile:done" after every successful reconcile, the archive folder
// refused inside the backup root and saved to the settings file otherwise.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/webview/webview.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class AppReconcileTest : public AppFixture {
 protected:
  AppReconcileTest() : AppFixture([](config::Config& c) { c.BackupRoot = "C:\\Backups"; }) {
    options.processes = procs;
    Remake();
    m.File("C:\\Saves\\Foo\\slot1.sav", "one");
  }
  ~AppReconcileTest() override {
    app->Shutdown();  // before the process list goes; the fixture's second call does nothing
  }

  std::vector<json> reconcileEvents() const {
    std::vector<json> out;
    for (const auto& e : ctx->Events()) {
      if (e.name == "reconcile:done") out.push_back(e.payload);
    }
    return out;
  }

  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
};

TEST_F(AppReconcileTest, WithoutDatabaseReconcileRefuses) {
  auto r = Call("ReconcileBackups", json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "база не открыта");
  EXPECT_TRUE(reconcileEvents().empty());
}

TEST_F(AppReconcileTest, ReconcileEmitsEvenWhenNothingChanged) {
  Start();
  auto& db = *app->services()->db;
  (void)fs::RemoveAll("C:\\Backups");
  // A missing root is away, not empty: refused with its text, rows untouched.
  auto away = Call("ReconcileBackups", json::array());
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().message(), "папка бэкапов недоступна: C:\\Backups");
  ASSERT_TRUE(fs::MkdirAll("C:\\Backups"));  // an empty root: zeros, no error
  auto empty = Call("ReconcileBackups", json::array());
  ASSERT_TRUE(empty) << empty.error().message();
  const json zeros = {{"scannedManifests", 0}, {"importedSnapshots", 0}, {"alreadyKnown", 0},
                      {"createdGames", 0},     {"createdLocations", 0},  {"orphanZips", 0},
                      {"orphanManifests", 0},  {"deadSnapshots", 0},     {"refusedArchives", 0}};
  EXPECT_EQ(*empty, zeros);
  ASSERT_EQ(reconcileEvents().size(), 1u);
  EXPECT_EQ(reconcileEvents()[0], zeros);

  // A snapshot whose location was deleted comes back through the operation.
  domain::Game g{.ID = "game_Foo", .Name = "Foo", .Slug = "foo"};
  ASSERT_TRUE(db.UpsertGame(g));
  std::string locID = util::SaveLocationID(g.ID, "C:\\Saves\\Foo");
  ASSERT_TRUE(db.UpsertSaveLocation(domain::SaveLocation{
      .ID = locID, .GameID = g.ID, .Path = "C:\\Saves\\Foo", .Kind = "custom"}));
  auto made = Call("BackupGame", {"game_Foo"});
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(db.DeleteSaveLocation(locID));
  auto r = Call("ReconcileBackups", json::array());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["scannedManifests"], 1);
  EXPECT_EQ((*r)["importedSnapshots"], 1);
  EXPECT_EQ((*r)["createdLocations"], 1);
  ASSERT_EQ(reconcileEvents().size(), 2u);
  EXPECT_EQ(reconcileEvents()[1], *r);
  EXPECT_TRUE(db.GetSnapshot((*made)["snapshots"][0]["id"].get<std::string>()));
}

// "Открепить" lasts: the detached location's archives stay where they are,
// and neither the reconcile of the next start (settings read again from the
// file) nor a later one brings its row back; adding the folder by hand again
// undoes the detach.
TEST_F(AppReconcileTest, ADetachedLocationStaysDetachedAfterARestart) {
  Start();
  auto db = [&]() -> sqlite::Store& { return *app->services()->db; };
  domain::Game g{.ID = "game_Foo", .Name = "Foo", .Slug = "foo"};
  ASSERT_TRUE(db().UpsertGame(g));
  m.File("C:\\Saves\\Foo\\a.sav", "alpha");
  const std::string locID = util::SaveLocationID(g.ID, "C:\\Saves\\Foo");
  ASSERT_TRUE(db().UpsertSaveLocation(domain::SaveLocation{
      .ID = locID, .GameID = g.ID, .Path = "C:\\Saves\\Foo", .Kind = "custom"}));
  auto made = Call("BackupGame", {"game_Foo"});
  ASSERT_TRUE(made) << made.error().message();
  const std::string archive = (*made)["snapshots"][0]["archivePath"].get<std::string>();

  ASSERT_TRUE(Call("RemoveSaveLocation", {locID}));
  EXPECT_FALSE(db().GetSaveLocation(locID));
  app->Shutdown();
  auto reread = config::Load(*platform::Current());
  ASSERT_TRUE(reread) << reread.error().message();
  Remake(std::make_shared<config::Config>(*reread));
  Start();
  auto again = Call("ReconcileBackups", json::array());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)["importedSnapshots"], 0);
  EXPECT_EQ((*again)["createdLocations"], 0);
  EXPECT_FALSE(db().GetSaveLocation(locID));
  EXPECT_TRUE(fs::Exists(archive));

  if (!db().GetGame(g.ID)) {
    ASSERT_TRUE(db().UpsertGame(g));  // a start may drop a bare game
  }
  auto back = Call("AddManualSaveLocation", {"game_Foo", "C:\\Saves\\Foo"});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ((*back)["id"], locID);
  EXPECT_TRUE(app->facilities().cfg->Snapshot().DetachedLocations.empty());
}

TEST_F(AppReconcileTest, ArchiveRootOutsideTheBackupRoot) {
  struct Case {
    std::string given;
    bool refused;
    std::string stored;  // when accepted
  };
  const std::vector<Case> cases{
      {"  c:\\BACKUPS\\Games\\ ", true, ""},
      {"C:\\Backups", true, ""},
      {"c:\\backups/", true, ""},
      {"C:\\Backups/Games", true, ""},
      {"  C:\\BackupsOld ", false, "C:\\BackupsOld"},
      {"D:\\Archive", false, "D:\\Archive"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(app->facilities().cfg->Update([](config::Config& cfg) {
      cfg.ArchiveRoot = "E:\\Before";
      return true;
    }));
    auto r = Call("SetArchiveRoot", {c.given});
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "папка архива не может быть внутри папки бэкапов сейвов");
      EXPECT_EQ(app->facilities().cfg->Snapshot().ArchiveRoot, "E:\\Before");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(app->facilities().cfg->Snapshot().ArchiveRoot, c.stored);
    auto path = config::SettingsPath(*platform::Current());
    ASSERT_TRUE(path) << path.error().message();
    auto saved = fs::ReadFile(*path);
    ASSERT_TRUE(saved) << saved.error().message();
    json j = json::parse(*saved);
    EXPECT_EQ(j.value("archiveRoot", std::string()), c.stored);
  }
}

}  // namespace
}  // namespace velmorant::app
