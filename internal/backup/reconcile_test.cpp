// Reconcile over a backup root written by the engine itself: rows that exist
// are recognised by their recomputed id, a lost database is rebuilt with the
// same ids, orphans are counted and left alone, rows of vanished archives go.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/backup/engine_fixture.h"
#include "internal/backup/layout.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/ids.h"
#include "internal/util/jsonout.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;

class ReconcileTest : public EngineTest {
 protected:
  ReconcileResult Run(const Context& ctx = Context::Background()) {
    auto r = eng->Reconcile(ctx);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ReconcileResult{};
  }

  // Two locations of the game, one snapshot each.
  std::vector<domain::Snapshot> TwoSnapshots() {
    machine.File("C:\\Saves\\A\\slot1.sav", "one").File("C:\\Saves\\A\\sub\\b.sav", "two");
    machine.File("C:\\Saves\\B.sav", "single");
    // Location ids as every part of the program makes them: of game and path.
    AddLocation(util::SaveLocationID(game.ID, "C:\\Saves\\A"), "C:\\Saves\\A");
    AddLocation(util::SaveLocationID(game.ID, "C:\\Saves\\B.sav"), "C:\\Saves\\B.sav");
    auto made = Backup();
    EXPECT_EQ(made.size(), 2u);
    return made;
  }

  // A fresh, empty database in place of the old one, with a new engine.
  void LoseDatabase() {
    eng.reset();
    db.reset();
    auto st = sqlite::Store::Open(machine.Host("C:\\db\\fresh.db"), clock);
    ASSERT_TRUE(st) << st.error().message();
    db = std::move(*st);
    eng = std::make_unique<Engine>(
        cfg, *db, [] { return Ok(); },
        EngineOptions{.clock = &clock, .threads = 2, .machine = platform::Current});
  }

  nlohmann::json Manifest(const domain::Snapshot& s) {
    return nlohmann::json::parse(Read(ManifestPathFor(s.ArchivePath)));
  }
  void WriteJSON(const std::string& path, const nlohmann::json& j) {
    machine.File(path, jsonout::Dump(nlohmann::ordered_json(j), {.indent = 2}));
  }
};

TEST_F(ReconcileTest, EmptyRootGivesZerosAndMissingRootFails) {
  EXPECT_EQ(Run(), ReconcileResult{});  // an empty folder
  cfg.BackupRoot = "";
  EXPECT_EQ(Run(), ReconcileResult{});
  // A root that is not there is away, not empty: nothing is read or made.
  cfg.BackupRoot = "C:\\Away";
  auto r = eng->Reconcile(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "папка бэкапов недоступна: C:\\Away");
  EXPECT_FALSE(fs::Exists("C:\\Away"));
}

// The root set (without a move) to the same folder by its Z: name: the
// archives are those the rows name already, one row each; and a row that
// names an archive under the other spelling never takes it away from the
// first when deleted.
TEST_F(ReconcileTest, TheRootsZTwinGivesOneRowPerArchive) {
  auto made = TwoSnapshots();
  const std::string twin =
      "Z:" + winpath::FromSlash(std::filesystem::canonical(machine.Host("C:\\Backups")).string());
  cfg.Update([&](config::Config& c) { c.BackupRoot = twin; });
  EXPECT_EQ(Run(), (ReconcileResult{.ScannedManifests = 2, .AlreadyKnown = 2}));
  EXPECT_EQ(db->ListAllSnapshots()->size(), 2u);

  domain::Snapshot other = made[0];
  other.ID = "snap_twin";
  other.ArchivePath = twin + made[0].ArchivePath.substr(std::string("C:\\Backups").size());
  ASSERT_TRUE(fs::Exists(other.ArchivePath));
  ASSERT_TRUE(db->InsertSnapshot(other));
  ASSERT_TRUE(eng->DeleteSnapshot(other.ID));
  EXPECT_TRUE(fs::Exists(made[0].ArchivePath));
  EXPECT_TRUE(fs::Exists(ManifestPathFor(made[0].ArchivePath)));
  machine.File("C:\\Saves\\A\\slot1.sav", "changed");
  auto r = eng->RestoreWithProgress(Context::Background(), made[0].ID, true, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(Read("C:\\Saves\\A\\slot1.sav"), "one");
}

TEST_F(ReconcileTest, ResultKeysInOrder) {
  ReconcileResult r{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(ToJSON(r).dump(),
            R"({"scannedManifests":1,"importedSnapshots":2,"alreadyKnown":3,"createdGames":4,)"
            R"("createdLocations":5,"orphanZips":6,"orphanManifests":7,"deadSnapshots":8,)"
            R"("refusedArchives":9})");
}

TEST_F(ReconcileTest, SnapshotsWithRowsAreAlreadyKnown) {
  TwoSnapshots();
  ReconcileResult want{.ScannedManifests = 2, .AlreadyKnown = 2};
  EXPECT_EQ(Run(), want);
  EXPECT_EQ(Run(), want);  // nothing changes on a second run
}

TEST_F(ReconcileTest, LostDatabaseIsRebuiltUnderTheSameIds) {
  auto made = TwoSnapshots();
  LoseDatabase();

  ReconcileResult r = Run();
  EXPECT_EQ(
      r, (ReconcileResult{
             .ScannedManifests = 2, .ImportedSnaps = 2, .CreatedGames = 1, .CreatedLocations = 2}));
  auto g = db->GetGame(game.ID);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->Name, game.Name);
  EXPECT_EQ(g->Slug, game.Slug);

  for (const domain::Snapshot& old : made) {
    SCOPED_TRACE(old.ArchivePath);
    auto back = db->GetSnapshot(old.ID);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, old);  // every field, the location id included
    auto loc = db->GetSaveLocation(back->LocationID);
    ASSERT_TRUE(loc) << loc.error().message();
    EXPECT_EQ(loc->ID, util::SaveLocationID(game.ID, loc->Path));
    EXPECT_EQ(loc->Kind, "savedGames");
    EXPECT_EQ(loc->SourceHint, "reconciled");
    EXPECT_FALSE(loc->WatchEnabled);
    EXPECT_EQ(loc->FileCount, old.FileCount);
    EXPECT_EQ(loc->SizeBytes, old.TotalBytes);
    EXPECT_EQ(loc->Mtime, old.CreatedAt);
  }
  EXPECT_EQ(Run(), (ReconcileResult{.ScannedManifests = 2, .AlreadyKnown = 2}));
}

TEST_F(ReconcileTest, RowsOfADeletedLocationComeBack) {
  auto made = TwoSnapshots();
  ASSERT_TRUE(db->DeleteSaveLocation(made[0].LocationID));  // its rows go with it
  ASSERT_FALSE(db->GetSnapshot(made[0].ID));
  ReconcileResult r = Run();
  EXPECT_EQ(r.ImportedSnaps, 1);
  EXPECT_EQ(r.AlreadyKnown, 1);
  EXPECT_EQ(r.CreatedGames, 0);
  EXPECT_EQ(r.CreatedLocations, 1);
  // Under the id the manifest resolves to now: a location keyed by game and path.
  auto snaps = db->ListSnapshots(game.ID);
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 2u);
  std::string locID = util::SaveLocationID(game.ID, "C:\\Saves\\A");
  int found = 0;
  for (const auto& s : *snaps)
    found += s.LocationID == locID && s.ArchivePath == made[0].ArchivePath;
  EXPECT_EQ(found, 1);
}

TEST_F(ReconcileTest, OrphansAreCountedAndLeftAlone) {
  auto made = TwoSnapshots();
  const std::string zipA = made[0].ArchivePath, jsonA = ManifestPathFor(zipA);
  const std::string zipB = made[1].ArchivePath, jsonB = ManifestPathFor(zipB);
  std::string folder = GameFolder(cfg.BackupRoot, game.Name);
  // A manifest whose archive is gone (its row is then dead), an archive
  // whose manifest is gone, an archive whose manifest is not JSON.
  ASSERT_TRUE(fs::Remove(zipA));
  ASSERT_TRUE(fs::Remove(jsonB));
  std::string zipBytes = Read(zipB);
  machine.File(folder + "\\20240101T000000Z__deadbeef.ZIP", zipBytes);
  machine.File(folder + "\\20240101T000000Z__deadbeef.json", "{ not json");
  // Not read: folders of other features, files in the root, sub-folders.
  for (const char* dir : {".switch", ".sunshine"}) {
    std::string d = cfg.BackupRoot + "\\" + dir;
    machine.File(d + "\\x.zip", zipBytes).File(d + "\\x.json", "{");
  }
  machine.File(cfg.BackupRoot + "\\loose.zip", zipBytes).File(cfg.BackupRoot + "\\loose.json", "{");
  machine.File(folder + "\\deeper\\y.zip", zipBytes).File(folder + "\\deeper\\y.json", "{");

  logging::Capture logs;
  ReconcileResult r = Run();
  EXPECT_EQ(r,
            (ReconcileResult{
                .ScannedManifests = 2, .OrphanZips = 2, .OrphanManifests = 1, .DeadSnapshots = 1}));
  EXPECT_TRUE(logs.Has("reconcile: bad manifest"));
  int badLines = 0;
  for (const auto& line : logs.Lines())
    badLines += line.find("reconcile: bad manifest") != std::string::npos;
  EXPECT_EQ(badLines, 1);  // the dot folders, the root and sub-folders were never read

  EXPECT_FALSE(db->GetSnapshot(made[0].ID));
  EXPECT_TRUE(db->GetSnapshot(made[1].ID));  // its archive is still there
  EXPECT_TRUE(fs::Exists(jsonA));
  EXPECT_TRUE(fs::Exists(zipB));
  EXPECT_TRUE(fs::Exists(folder + "\\20240101T000000Z__deadbeef.ZIP"));
}

TEST_F(ReconcileTest, GameResolution) {
  auto made = TwoSnapshots();
  nlohmann::json base = Manifest(made[0]);
  domain::Game steam{
      .ID = "game_steam", .Name = "Other Name", .Slug = "other-name", .SteamAppID = 42};
  ASSERT_TRUE(db->UpsertGame(steam));
  std::string zipBytes = Read(made[0].ArchivePath);

  // Manifests copied in by hand beside a copy of a real archive: found by
  // Steam app id (the id is unknown), by slug, and twice a new game.
  struct Case {
    std::string gameID, gameName, locationPath;
    int64_t steamAppID;
  };
  const std::vector<Case> cases{{"game_unknown", game.Name, "C:\\Steam\\Saves", 42},
                                {"", "TOM & JERRY 2", "C:\\Saves\\C", 0},
                                {"", "Brand New", "C:\\New\\One", 0},
                                {"", "Brand: New!", "C:\\New\\Two", 0}};
  for (size_t i = 0; i < cases.size(); i++) {
    nlohmann::json m = base;
    m["gameId"] = cases[i].gameID;
    m["gameName"] = cases[i].gameName;
    m["locationPath"] = cases[i].locationPath;
    m["steamAppId"] = cases[i].steamAppID;
    m["locationKind"] = i == 1 ? "" : "documents";
    std::string stem = fmt::format("{}\\hand\\{}", cfg.BackupRoot, i);
    machine.File(stem + ".zip", zipBytes);
    WriteJSON(stem + ".JSON", m);
  }

  ReconcileResult r = Run();
  EXPECT_EQ(r, (ReconcileResult{.ScannedManifests = 6,
                                .ImportedSnaps = 4,
                                .AlreadyKnown = 2,
                                .CreatedGames = 1,
                                .CreatedLocations = 4}));

  auto at = [&](const std::string& gameID, const std::string& path) -> domain::SaveLocation {
    auto loc = db->GetSaveLocation(util::SaveLocationID(gameID, path));
    EXPECT_TRUE(loc) << gameID << " " << path;
    return loc ? *loc : domain::SaveLocation{};
  };
  EXPECT_EQ(at("game_steam", "C:\\Steam\\Saves").Kind, "documents");
  EXPECT_EQ(at(game.ID, "C:\\Saves\\C").Kind, "custom");
  std::string newID = util::GameID("brand-new", "reconcile:Brand New");
  auto created = db->GetGame(newID);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Name, "Brand New");
  EXPECT_EQ(created->Slug, "brand-new");
  at(newID, "C:\\New\\One");
  at(newID, "C:\\New\\Two");  // the second manifest found the game by slug
  auto snaps = db->ListSnapshots(newID);
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 2u);
  for (const auto& s : *snaps) {
    EXPECT_TRUE(s.ArchivePath.ends_with(".zip")) << s.ArchivePath;
    EXPECT_EQ(s.CompressedBytes, static_cast<int64_t>(zipBytes.size()));
    EXPECT_EQ(s.ContentHash, made[0].ContentHash);
    EXPECT_EQ(s.FileCount, made[0].FileCount);
    EXPECT_EQ(s.Trigger, "manual");
  }
}

// Backup roots crafted by someone else: a manifest beside a real archive
// that names a location no game could have, or that disagrees with the
// archive it sits beside. None of them becomes a game, a location or a row;
// the controls beside them do.
TEST_F(ReconcileTest, CraftedBackupRoots) {
  auto made = TwoSnapshots();
  nlohmann::json base = Manifest(made[0]);
  std::string zipBytes = Read(made[0].ArchivePath);
  LoseDatabase();
  std::string home = platform::Current()->WindowsPath(*platform::Current()->LookupEnv("HOME"));

  using Edit = std::function<void(nlohmann::json&)>;
  auto at = [](std::string path) {
    return [path](nlohmann::json& m) { m["locationPath"] = path; };
  };
  struct Case {
    std::string name;
    Edit edit;
    bool imported;
  };
  const std::vector<Case> cases{
      {"a plain folder on a drive", at("C:\\Crafted\\Plain"), true},
      {"the data area of the home", at(home + "\\.local\\share\\SomeGame"), true},
      {"a dot-file of the home", at(home + "\\.bashrc"), false},
      {"a dot-folder of the home", at(home + "\\.ssh"), false},
      {"the home itself", at(home), false},
      {"a drive root", at("C:\\"), false},
      {"a climbing path", at("C:\\Crafted\\..\\..\\Windows"), false},
      {"inside the backup root", at(cfg.BackupRoot + "\\tom-jerry-2"), false},
      {"the program's settings folder",
       at(*platform::Current()->UserConfigHome() + "\\velmorant\\x"), false},
      {"a relative path", at("Crafted\\Rel"), false},
      {"a drive that does not exist", at("Q:\\Saves"), false},
      {"a hash other than the archive's",
       [&](nlohmann::json& m) {
         at("C:\\Crafted\\Hash")(m);
         m["files"][0]["sha256"] = std::string(64, 'a');
       },
       false},
      {"a size larger than the entry",
       [&](nlohmann::json& m) {
         at("C:\\Crafted\\Big")(m);
         m["files"][0]["size"] = m["files"][0]["size"].get<int64_t>() + 100;
         m["totalBytes"] = m["totalBytes"].get<int64_t>() + 100;
       },
       false},
      {"a total that lies",
       [&](nlohmann::json& m) {
         at("C:\\Crafted\\Total")(m);
         m["totalBytes"] = 1;
       },
       false},
      {"a listed file the archive lacks",
       [&](nlohmann::json& m) {
         at("C:\\Crafted\\Extra")(m);
         m["files"].push_back(m["files"][0]);
         m["files"].back()["rel"] = "zzz.sav";
         m["totalBytes"] = m["totalBytes"].get<int64_t>() + m["files"][0]["size"].get<int64_t>();
       },
       false},
      {"an archive entry the list lacks",
       [&](nlohmann::json& m) {
         at("C:\\Crafted\\Fewer")(m);
         m["totalBytes"] = m["totalBytes"].get<int64_t>() - m["files"][1]["size"].get<int64_t>();
         m["files"].erase(1);
       },
       false},
  };
  std::string folder = GameFolder(cfg.BackupRoot, game.Name);
  std::vector<nlohmann::json> written;
  for (size_t i = 0; i < cases.size(); i++) {
    nlohmann::json m = base;
    cases[i].edit(m);
    std::string stem = fmt::format("{}\\crafted-{:02d}", folder, i);
    machine.File(stem + ".zip", zipBytes);
    WriteJSON(stem + ".json", m);
    written.push_back(m);
  }
  // Only the engine's own two manifests and the controls are imported.
  ReconcileResult r = Run();
  EXPECT_EQ(r.ImportedSnaps, 4);
  EXPECT_EQ(r.CreatedLocations, 4);
  EXPECT_EQ(r.CreatedGames, 1);
  EXPECT_EQ(r.RefusedArchives, static_cast<int64_t>(cases.size()) - 2);

  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    const nlohmann::json& m = written[i];
    std::string path = m["locationPath"];
    std::string locID = util::SaveLocationID(game.ID, path);
    auto parsed = domain::ParseSnapshotManifest(m.dump());
    ASSERT_TRUE(parsed) << parsed.error().message();
    std::string id = snapshotID(game.ID, locID, UTCStamp(parsed->CreatedAt),
                                computeContentHashFromManifest(parsed->Files));
    EXPECT_EQ(bool(db->GetSnapshot(id)), cases[i].imported);
    EXPECT_EQ(bool(db->GetSaveLocation(locID)), cases[i].imported);
  }
}

// The check of an archive against its list reads every byte; an ended
// context stops it (a large save would otherwise hold up the shut-down).
TEST_F(ReconcileTest, TheArchiveCheckEndsWithItsContext) {
  auto made = TwoSnapshots();
  auto m = domain::ParseSnapshotManifest(Read(ManifestPathFor(made[0].ArchivePath)));
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(detail::checkArchiveAgainst(Context::Background(), made[0].ArchivePath, *m->Files,
                                          m->TotalBytes));
  auto [ctx, source] = Context::Background().WithCancel();
  source->request_stop();
  Status st = detail::checkArchiveAgainst(ctx, made[0].ArchivePath, *m->Files, m->TotalBytes);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled)) << st.error().message();
}

// A save of 64 MiB of zeros packs a thousand times. The engine's own
// archive of it is checked against its manifest, whatever the ratio, and
// comes back after a database loss; the same archive beside a manifest whose
// hash does not match its bytes (a bomb of unknown origin) is read no further
// than its listed size and refused.
TEST_F(ReconcileTest, AnOwnArchiveThatPacksAThousandTimesIsImported) {
  TwoSnapshots();
  machine.File("C:\\Saves\\Z\\big.sav", std::string(64 << 20, '\0'));
  auto z = AddLocation(util::SaveLocationID(game.ID, "C:\\Saves\\Z"), "C:\\Saves\\Z");
  clock.Advance(std::chrono::seconds(10));
  Backup();
  std::string big;
  auto snaps = db->ListSnapshots(game.ID);
  ASSERT_TRUE(snaps) << snaps.error().message();
  for (const auto& s : *snaps) {
    if (s.LocationID == z.ID) big = s.ArchivePath;
  }
  ASSERT_FALSE(big.empty());
  auto m = domain::ParseSnapshotManifest(Read(ManifestPathFor(big)));
  ASSERT_TRUE(m) << m.error().message();
  Status st = detail::checkArchiveAgainst(Context::Background(), big, *m->Files, m->TotalBytes);
  EXPECT_TRUE(st) << st.error().message();

  nlohmann::json lying = nlohmann::json::parse(Read(ManifestPathFor(big)));
  lying["locationPath"] = "C:\\Saves\\Bomb";
  lying["files"][0]["sha256"] = std::string(64, 'b');
  const std::string bomb = winpath::Dir(big) + "\\20200101T000000Z__0badf00d.zip";
  machine.File(bomb, Read(big));
  WriteJSON(ManifestPathFor(bomb), lying);

  LoseDatabase();
  logging::Capture logs;
  ReconcileResult r = Run();
  EXPECT_EQ(r.ImportedSnaps, 3);
  EXPECT_EQ(r.RefusedArchives, 1);
  EXPECT_TRUE(logs.Has("reconcile: archive disagrees with its manifest"));
  auto back = db->ListSnapshots(game.ID);
  ASSERT_TRUE(back);
  for (const auto& s : *back) EXPECT_NE(s.ArchivePath, bomb);
}

// A FIFO where a manifest or an archive should be is passed over at once.
TEST_F(ReconcileTest, FilesThatAreNoFilesArePassedOver) {
  auto made = TwoSnapshots();
  nlohmann::json m = Manifest(made[0]);
  m["locationPath"] = "C:\\Crafted\\Fifo";
  LoseDatabase();
  const std::string folder = GameFolder(cfg.BackupRoot, game.Name);
  machine.Fifo(folder + "\\20990101T000000Z__fifo.json");
  machine.Fifo(folder + "\\20990101T000000Z__zip.zip");
  WriteJSON(folder + "\\20990101T000000Z__zip.json", m);
  ReconcileResult r = Run();
  EXPECT_EQ(r.ScannedManifests, 4);
  EXPECT_EQ(r.ImportedSnaps, 2);
}

// Titles that give no slug (Cyrillic) are told apart by the title slug rule;
// Latin titles of one slug still share their game.
TEST_F(ReconcileTest, TitlesWithoutASlugStayApart) {
  auto made = TwoSnapshots();
  nlohmann::json base = Manifest(made[0]);
  std::string zipBytes = Read(made[0].ArchivePath);
  LoseDatabase();
  struct Case {
    std::string gameID, gameName, locationPath;
  };
  const std::vector<Case> cases{{"game_stalker", "Сталкер", "C:\\Saves\\Stalker"},
                                {"game_metro", "Метро", "C:\\Saves\\Metro"},
                                {"", "Portal: Two", "C:\\Saves\\P1"},
                                {"", "PORTAL two!", "C:\\Saves\\P2"}};
  for (size_t i = 0; i < cases.size(); i++) {
    nlohmann::json m = base;
    m["gameId"] = cases[i].gameID;
    m["gameName"] = cases[i].gameName;
    m["locationPath"] = cases[i].locationPath;
    std::string stem = fmt::format("{}\\titles\\{}", cfg.BackupRoot, i);
    machine.File(stem + ".zip", zipBytes);
    WriteJSON(stem + ".json", m);
  }
  ReconcileResult r = Run();
  EXPECT_EQ(r.ImportedSnaps, 6);
  EXPECT_EQ(r.CreatedGames, 4);  // the engine's game, two Cyrillic ones, one Portal

  for (const char* id : {"game_stalker", "game_metro"}) {
    auto snaps = db->ListSnapshots(id);
    ASSERT_TRUE(snaps);
    EXPECT_EQ(snaps->size(), 1u) << id;
  }
  auto stalker = db->GetGame("game_stalker");
  ASSERT_TRUE(stalker);
  EXPECT_EQ(stalker->Slug, util::TitleSlug("Сталкер"));
  std::string portal = util::GameID("portal-two", "reconcile:Portal: Two");
  auto snaps = db->ListSnapshots(portal);
  ASSERT_TRUE(snaps);
  EXPECT_EQ(snaps->size(), 2u);  // the second title found the first one's game by slug
}

// A temporary archive that no writer holds is the leftover of a killed
// backup and goes; one that a writer holds stays.
TEST_F(ReconcileTest, UnfinishedArchivesOfKilledWritersAreRemoved) {
  std::string folder = GameFolder(cfg.BackupRoot, game.Name);
  std::string stale = folder + "\\20240101T000000Z__00000000.zip.tmp";
  std::string held = folder + "\\20240101T000000Z__00000001.zip.tmp";
  machine.File(stale, "half an archive").File(held, "being written");
  auto writer = fs::File::Open(held, fs::kWrite);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->TryLock().value_or(false));
  Run();
  EXPECT_FALSE(fs::Exists(stale));
  EXPECT_EQ(Read(held), "being written");
}

TEST_F(ReconcileTest, EndedContextStillRemovesDeadRows) {
  auto made = TwoSnapshots();
  LoseDatabase();
  domain::Game g = game;
  ASSERT_TRUE(db->UpsertGame(g));
  ASSERT_TRUE(db->UpsertSaveLocation(
      domain::SaveLocation{.ID = "sav_x", .GameID = game.ID, .Path = "C:\\X", .Kind = "custom"}));
  domain::Snapshot dead = made[0];
  dead.ID = "snap_gone";
  dead.LocationID = "sav_x";
  dead.ArchivePath = "Q:\\nowhere\\x.zip";  // outside the root, on no drive
  ASSERT_TRUE(db->InsertSnapshot(dead));

  auto [ctx, source] = Context::Background().WithCancel();
  source->request_stop();
  ReconcileResult r = Run(ctx);
  EXPECT_EQ(r, (ReconcileResult{.OrphanZips = 2, .DeadSnapshots = 1}));
  EXPECT_FALSE(db->GetSnapshot("snap_gone"));
}

}  // namespace
}  // namespace velmorant::backup
