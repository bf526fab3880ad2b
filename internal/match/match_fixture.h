// Shared pieces of the matcher's tests: a temporary machine with the user's
// folders in its environment, a store on a fresh file and a matcher over a
// small manifest given as text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/match/service.h"
#include "internal/platform/machine/machine.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"
#include "internal/util/ids.h"

namespace velmorant::match {

// Raw literals, so each backslash stands for itself. The constructor puts only the first three
// into the environment.
inline constexpr const char* kProfile = R"(C:\users\tester)";
inline constexpr const char* kRoaming = R"(C:\users\tester\AppData\Roaming)";
inline constexpr const char* kLocal = R"(C:\users\tester\AppData\Local)";
inline constexpr const char* kLocalLow = R"(C:\users\tester\AppData\LocalLow)";
inline constexpr const char* kDocuments = R"(C:\users\tester\Documents)";
inline constexpr const char* kSavedGames = R"(C:\users\tester\Saved Games)";

// A test calls Open() first: db and svc are null until then, and the helpers from AddGame() to
// Game() use db without a check.
class MatchTest : public ::testing::Test {
 protected:
  MatchTest() {
    m.Env("USERPROFILE", kProfile).Env("APPDATA", kRoaming).Env("LOCALAPPDATA", kLocal);
    m.Drive('d');
    // Comes after the variables are set, so folders are looked up afresh in this test's
    // environment and not in an earlier one's; the destructor clears them again for the next test.
    platform::ResetKnownFolderCacheForTests();
  }
  ~MatchTest() override { platform::ResetKnownFolderCacheForTests(); }

  // Opens the store and a matcher over `manifest` (YAML text).
  void Open(std::string manifest) {
    auto r = sqlite::Store::Open(dir.Sub("velmorant.db"));
    // A failed assertion only returns from Open(), before db and svc are set; the test body goes
    // on unless it checks HasFatalFailure().
    ASSERT_TRUE(r) << r.error().what();
    db = std::move(*r);
    svc = std::make_unique<Service>(db.get(), std::move(manifest), platform::Current);
  }

  domain::Game AddGame(const std::string& name, int64_t steamAppID = 0, std::string slug = "") {
    domain::Game g{.ID = util::GameID(name, "test"),
                   .Name = name,
                   .Slug = slug.empty() ? util::Slug(name) : slug,
                   .SteamAppID = steamAppID};
    Status s = db->UpsertGame(g);
    // EXPECT, since the ASSERT macros contain a bare return and do not compile in a function that
    // returns a value.
    EXPECT_TRUE(s) << s.error().what();
    return g;
  }
  domain::Installation AddInstall(const domain::Game& g, const std::string& root,
                                  const std::string& source = "steam") {
    // The ID is made from game and root alone; the source has no part in it. A root of C:\G gives
    // the exe path C:\G\game.exe, which is not created on disk.
    domain::Installation i{.ID = util::InstallationID(g.ID + root),
                           .GameID = g.ID,
                           .Source = source,
                           .RootPath = root,
                           .ExePath = root + "\\game.exe"};
    Status s = db->UpsertInstallation(i);
    EXPECT_TRUE(s) << s.error().what();
    return i;
  }
  domain::SaveLocation AddSave(const domain::Game& g, const std::string& path,
                               const std::string& hint = "manual") {
    domain::SaveLocation l{.ID = util::SaveLocationID(g.ID, path),
                           .GameID = g.ID,
                           .Path = path,
                           .Kind = "custom",
                           .SourceHint = hint,
                           .WatchEnabled = true};
    Status s = db->UpsertSaveLocation(l);
    EXPECT_TRUE(s) << s.error().what();
    return l;
  }
  // A snapshot row of the location (no archive behind it).
  domain::Snapshot AddSnap(const domain::SaveLocation& loc, const std::string& id) {
    // Time and hash are the same in every row, so tests cannot tell snapshots apart by them. The
    // ID also names the archive: "s1" gives C:\B\s1.zip.
    domain::Snapshot s{.ID = id,
                       .GameID = loc.GameID,
                       .LocationID = loc.ID,
                       .ArchivePath = "C:\\B\\" + id + ".zip",
                       .CreatedAt = 1,
                       .Trigger = "manual",
                       .ContentHash = "h"};
    Status st = db->InsertSnapshot(s);
    EXPECT_TRUE(st) << st.error().what();
    return s;
  }
  // "path [hint]" of every location of the game, by path.
  std::vector<std::string> Saves(const std::string& gameID) {
    std::vector<std::string> out;
    auto locs = db->ListSaveLocations(gameID);
    EXPECT_TRUE(locs);
    if (locs)
      for (const auto& l : *locs) out.push_back(l.Path + " [" + l.SourceHint + "]");
    return out;
  }
  std::vector<domain::Game> Games() {
    auto games = db->ListGames();
    EXPECT_TRUE(games);
    return games ? *games : std::vector<domain::Game>{};
  }
  // Saves() of every game, by game name.
  std::map<std::string, std::vector<std::string>> SavesByName() {
    std::map<std::string, std::vector<std::string>> out;
    // Names are the map's keys, so of two games with the same name only the later one's locations
    // remain.
    for (const auto& g : Games()) out[g.Name] = Saves(g.ID);
    return out;
  }
  domain::Game Game(const std::string& id) {
    auto g = db->GetGame(id);
    EXPECT_TRUE(g) << id;
    return g ? *g : domain::Game{};
  }
  domain::EmitFunc Emitter() {
    // Captures the fixture by pointer and is valid only as long as events, which is declared last
    // and so destroyed first.
    return [this](std::string_view n, const nlohmann::json& p) { events.Emit(n, p); };
  }

  // The order matters, as members are destroyed in reverse: svc before the db it points to, and db
  // before dir, which holds the database file.
  testing::TestMachine m;
  testing::TempDir dir;
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<Service> svc;
  testing::FakeEmitter events;
};

}  // namespace velmorant::match
