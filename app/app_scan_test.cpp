// The library scan of the application object over a fixture machine (Steam,
// GOG and a standalone game, saves in a hub and in AppData) with a small
// manifest, and the listing operations of the page.
#include "app/app_scan.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stb/stb_image_write.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bound_ops.h"
#include "app/entry.h"
#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/match/reverse.h"
#include "internal/match/service.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/test_machine.h"
#include "internal/util/ids.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

constexpr const char* kRoaming = R"(C:\users\tester\AppData\Roaming)";
constexpr const char* kLocal = R"(C:\users\tester\AppData\Local)";
constexpr const char* kDocuments = R"(C:\users\tester\Documents)";

constexpr const char* kManifest = R"(---
Harbor Tale:
  files:
    <winAppData>/Harbor/saves: {}
  steam: {id: 500}
Quill Quest:
  files:
    <winDocuments>/My Games/Quill Quest: {}
Orphan Saga:
  files:
    <winLocalAppData>/Studio Nine/Orphan Saga: {}
Frost Hollow:
  files:
    <winDocuments>/Frost Hollow/*.sav: {}
)";

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() {
    m.Env("USERPROFILE", R"(C:\users\tester)").Env("APPDATA", kRoaming).Env("LOCALAPPDATA", kLocal);
    m.Drive('d');
    platform::ResetKnownFolderCacheForTests();
    config::Config c = config::defaultConfig();
    c.UserDataDir = "C:\\data\\velmorant";
    m.Dir("C:\\data\\velmorant");
    m.Dir(c.BackupRoot);  // as the settings load makes the root
    // No picture is ever fetched from the internet: nothing listens there.
    app = std::make_unique<App>(std::make_shared<config::Config>(c),
                                App::Options{.steamImagesHost = "http://127.0.0.1:9",
                                             .steamGridDBHost = "http://127.0.0.1:9"});
  }
  ~LibraryTest() override {
    app->Shutdown();
    platform::ResetKnownFolderCacheForTests();
  }
  // Starts the application; the scan uses the published services with a
  // matcher over kManifest.
  void Start(const char* manifest = kManifest) {
    app->Startup(*ctx);
    app->WaitStartupTasks();
    ASSERT_NE(app->services(), nullptr);
    svc = *app->services();
    svc.match = std::make_unique<match::Service>(svc.db.get(), manifest, platform::Current);
    BindAll(*app, bindings);
  }
  sqlite::Store& db() { return *svc.db; }

  // Every game (by name) with its installations and save locations, without
  // the times a scan stamps.
  std::vector<std::string> Dump() {
    std::vector<std::string> out;
    const auto games = db().ListGames();
    for (const domain::Game& g : *games) {
      out.push_back(g.Name + " slug=" + g.Slug + " steam=" + std::to_string(g.SteamAppID) +
                    (g.Hidden ? " hidden" : "") + " id=" + g.ID);
      const auto insts = db().ListInstallations(g.ID);
      const auto locs = db().ListSaveLocations(g.ID);
      for (const auto& i : *insts)
        out.push_back("  inst " + i.Source + " " + i.RootPath + " " + i.ExePath + " " + i.ID);
      for (const auto& l : *locs)
        out.push_back("  save " + l.Path + " [" + l.SourceHint + "] " +
                      std::to_string(l.FileCount));
    }
    return out;
  }
  // Saves of kShapesManifest's titles that nothing installed: one in a
  // folder of its own, one file that a pattern reaches inside a folder, and
  // a save folder inside a hub folder named like its title.
  void SavesOfTitlesNothingInstalled() {
    m.File(std::string(kLocal) + R"(\Studio Nine\Orphan Saga\o.sav)", "o");
    m.File(std::string(kDocuments) + R"(\Moonlit Works\Pale Moon\save1\pm.prg)", "pm");
    const std::string crown = std::string(kDocuments) + R"(\My Games\Iron Crown for Windows)";
    m.File(crown + R"(\WarGame\SaveData\s.sav)", "ic");
    m.File(crown + R"(\settings.ini)", "ini");
  }
  // Shuts the application down and starts a fresh one over the same
  // settings and machine, as a restart of the program does; `between` runs
  // while nothing is open.
  void Restart(const std::function<void()>& between = nullptr) {
    app->Shutdown();
    // What this fixture holds of the old object goes before the object.
    bindings = webview::Bindings{};
    svc = Services{};
    if (between) between();
    auto cfg = std::make_shared<config::Config>(*app->facilities().cfg);
    app.reset();
    app = std::make_unique<App>(cfg, App::Options{.steamImagesHost = "http://127.0.0.1:9",
                                                  .steamGridDBHost = "http://127.0.0.1:9"});
    Start();
  }
  // The GOG install of Quill Quest at `path`.
  void QuillQuestFromGog(const std::string& path) {
    testing::GogGame(m, {.id = "1300", .name = "Quill Quest", .path = path, .exe = "quill.exe"},
                     {{"quill.exe", 20 << 20}});
  }
  std::vector<std::string> EventNames() {
    std::vector<std::string> out;
    for (const auto& e : ctx->Events())
      if (e.name != "inst:size") out.push_back(e.name);
    return out;
  }

  testing::TestMachine m;
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  std::unique_ptr<App> app;
  Services svc;
  webview::Bindings bindings;
};

TEST_F(LibraryTest, WholeScanOfAMachineAndAnUnchangedSecondScan) {
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)", R"(D:\SteamLibrary)"});
  testing::SteamGame(m, R"(D:\SteamLibrary)", "500", "Harbor Tale", "Harbor Tale",
                     {{"harbor.exe", 20 << 20}});
  testing::GogGame(m,
                   {.id = "1207",
                    .name = "Harbor Tale",
                    .path = R"(D:\GOG Games\Harbor Tale)",
                    .exe = "harbor.exe"},
                   {{"harbor.exe", 20 << 20}});
  testing::GogGame(m,
                   {.id = "1300",
                    .name = "Quill Quest",
                    .path = R"(D:\GOG Games\Quill Quest)",
                    .exe = "quill.exe"},
                   {{"quill.exe", 20 << 20}});
  testing::Uninstall(m,
                     {.key = "{EMBER}",
                      .displayName = "Ember Rift",
                      .publisher = "Electronic Arts",
                      .installLocation = R"(D:\EA Games\Ember Rift)"},
                     R"(D:\EA Games\Ember Rift)", {{"EmberRift.exe", 20 << 20}});
  m.SparseFile(R"(D:\Games\Lone Peak\LonePeak.exe)", 30 << 20);
  m.File(std::string(kRoaming) + R"(\Harbor\saves\s1.sav)", "harbor");
  // A save folder in the Saved Games hub named after a title nothing installed.
  m.File(R"(C:\users\tester\Saved Games\Frost Hollow\slot1.sav)", "frost");
  m.File(std::string(kDocuments) + R"(\My Games\Quill Quest\q.sav)", "quill");
  m.File(std::string(kLocal) + R"(\Studio Nine\Orphan Saga\o.sav)", "orphan");

  EXPECT_EQ(ScanLibrary(app->face(), app->facilities(), app->services()).error().message(),
            "база не открыта");  // before start-up
  Start();
  auto first = scanLibrary(app->face(), app->facilities(), svc);
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_EQ(first->GamesUpserted, 5);  // Steam and GOG copies of Harbor Tale are two groups
  EXPECT_EQ(first->InstallationsTotal, 5);
  EXPECT_EQ(first->PerSource, (std::map<std::string, int64_t>{
                                  {"ea", 1}, {"gog", 2}, {"standalone", 1}, {"steam", 1}}));
  EXPECT_FALSE(app->facilities().scans->scanning.load());

  const std::string loneID = util::GameID("lone-peak", "d:\\games\\lone peak");
  const std::vector<std::string> want = {
      "Ember Rift slug=ember-rift steam=0 id=" +
          util::GameID("ember-rift", "d:\\ea games\\ember rift"),
      "  inst ea D:\\EA Games\\Ember Rift D:\\EA Games\\Ember Rift\\EmberRift.exe " +
          util::InstallationID("D:\\EA Games\\Ember Rift\\EmberRift.exe"),
      "Frost Hollow slug=frost-hollow steam=0 id=" + util::GameID("frost-hollow", "Frost Hollow"),
      "  save C:\\users\\tester\\Saved Games\\Frost Hollow [orphan] 1",
      "Harbor Tale slug=harbor-tale steam=500 id=" + util::GameID("harbor-tale", "steam:500"),
      "  inst gog D:\\GOG Games\\Harbor Tale D:\\GOG Games\\Harbor Tale\\harbor.exe " +
          util::InstallationID("D:\\GOG Games\\Harbor Tale\\harbor.exe"),
      "  inst steam D:\\SteamLibrary\\steamapps\\common\\Harbor Tale "
      "D:\\SteamLibrary\\steamapps\\common\\Harbor Tale\\harbor.exe " +
          util::InstallationID("D:\\SteamLibrary\\steamapps\\common\\Harbor Tale\\harbor.exe"),
      "  save C:\\users\\tester\\AppData\\Roaming\\Harbor\\saves [ludusavi] 1",
      "Lone Peak slug=lone-peak steam=0 id=" + loneID,
      "  inst standalone D:\\Games\\Lone Peak D:\\Games\\Lone Peak\\LonePeak.exe " +
          util::InstallationID("D:\\Games\\Lone Peak\\LonePeak.exe"),
      "Orphan Saga slug=orphan-saga steam=0 id=" + util::GameID("orphan-saga", "Orphan Saga"),
      "  save C:\\users\\tester\\AppData\\Local\\Studio Nine\\Orphan Saga [reverse] 1",
      "Quill Quest slug=quill-quest steam=0 id=" +
          util::GameID("quill-quest", "d:\\gog games\\quill quest"),
      "  inst gog D:\\GOG Games\\Quill Quest D:\\GOG Games\\Quill Quest\\quill.exe " +
          util::InstallationID("D:\\GOG Games\\Quill Quest\\quill.exe"),
      "  save C:\\users\\tester\\Documents\\My Games\\Quill Quest [ludusavi] 1",
  };
  EXPECT_EQ(Dump(), want);

  // Events: the state brackets the scan; the pipeline's reports come in the
  // scanners' order, then the matcher's and the reverse scan's.
  std::vector<std::string> names = EventNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(ctx->Events().front().payload, json({{"scanning", true}}));
  std::vector<std::string> pipelineEvents = {"scan:state"};
  for (int i = 0; i < 8; ++i) {
    pipelineEvents.push_back("scan:progress");
    pipelineEvents.push_back("scan:source-done");
  }
  pipelineEvents.push_back("scan:progress");
  for (int i = 0; i < 5; ++i) pipelineEvents.push_back("scan:game");
  pipelineEvents.push_back("scan:done");
  ASSERT_GT(names.size(), pipelineEvents.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + pipelineEvents.size()),
            pipelineEvents);
  std::vector<json> sourceDone;
  for (const auto& e : ctx->Events())
    if (e.name == "scan:source-done") sourceDone.push_back(e.payload);
  EXPECT_EQ(sourceDone, (std::vector<json>{{{"name", "steam"}, {"count", 1}},
                                           {{"name", "gog"}, {"count", 2}},
                                           {{"name", "epic"}, {"count", 0}},
                                           {{"name", "ea"}, {"count", 1}},
                                           {{"name", "ubisoft"}, {"count", 0}},
                                           {{"name", "battlenet"}, {"count", 0}},
                                           {{"name", "xbox"}, {"count", 0}},
                                           {{"name", "minecraft"}, {"count", 0}}}));
  EXPECT_EQ(names.back(), "scan:state");
  json lastState;  // the size pass may still report after the scan has returned
  for (const auto& e : ctx->Events())
    if (e.name == "scan:state") lastState = e.payload;
  EXPECT_EQ(lastState, json({{"scanning", false}}));
  EXPECT_EQ(std::count(names.begin(), names.end(), "scan:state"), 2);
  auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("scan:done"), at("match:game"));
  EXPECT_LT(at("match:game"), at("reverse:done"));
  EXPECT_EQ(names[names.size() - 2], "reverse:done");
  svc.tasks->Wait();
  size_t sizes = 0;
  for (const auto& e : ctx->Events()) sizes += e.name == "inst:size";
  EXPECT_EQ(sizes, 5u);  // the size pass measured every installation

  // A rescan adds nothing, and the hidden flag the user set stays.
  ASSERT_TRUE(db().SetGameHidden(loneID, true));
  auto second = scanLibrary(app->face(), app->facilities(), svc);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GamesUpserted, 5);
  EXPECT_EQ(second->InstallationsTotal, 5);
  std::vector<std::string> again = want;
  again[8] = "Lone Peak slug=lone-peak steam=0 hidden id=" + loneID;
  // The game the reverse scan made is now matched to its entry like any
  // other; the folder it already has keeps the hint it was found with.
  EXPECT_EQ(Dump(), again);
  svc.tasks->Wait();

  // From then on a scan changes nothing at all.
  auto third = scanLibrary(app->face(), app->facilities(), svc);
  ASSERT_TRUE(third);
  EXPECT_EQ(Dump(), again);
  svc.tasks->Wait();
}

// Every row of the library's tables as text, through a connection of its
// own; of an installation all but the time the scan last saw it. With
// `memos`, also what matching remembers of each game.
std::vector<std::string> rawRows(sqlite3* db, bool memos) {
  std::vector<std::string> out;
  std::vector<const char*> queries = {
      "SELECT * FROM games ORDER BY id", "SELECT * FROM save_locations ORDER BY id",
      "SELECT * FROM scan_keys ORDER BY key",
      "SELECT id, game_id, source, source_app_id, root_path, exe_path, size_bytes, launch_uri, "
      "install_dir_size_bytes FROM installations ORDER BY id"};
  if (memos) queries.push_back("SELECT * FROM match_memos ORDER BY game_id");
  for (const char* sql : queries) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        row += (v ? reinterpret_cast<const char*>(v) : "NULL") + std::string("|");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
  }
  return out;
}

constexpr const char* kShapesManifest = R"(---
Ashen Road:
  files:
    <winDocuments>/Kestrel/profiles: {}
Ashen Road Redux:
  files:
    <winAppData>/Ashen Road Redux/saves: {}
  steam: {id: 700}
Cinder Vale:
  files:
    <winAppData>/Cinder Vale: {}
Cinder Vale 2:
  files:
    <winAppData>/Cinder Vale 2: {}
Quill Quest:
  files:
    <winDocuments>/My Games/Quill Quest: {}
  steam: {id: 900}
Harbor Tale:
  files:
    <winAppData>/Harbor: {}
  steam: {id: 500}
Harbor Tale Prologue:
  files:
    <winAppData>/Harbor/prologue: {}
  steam: {id: 500}
Orphan Saga:
  files:
    <winLocalAppData>/Studio Nine/Orphan Saga: {}
Pale Moon:
  files:
    <winDocuments>/Moonlit Works/Pale Moon/save1/*.prg: {}
Iron Crown:
  files:
    <winDocuments>/My Games/Iron Crown for Windows/WarGame/SaveData: {}
)";

// A machine that holds what used to make every rescan change the library: a
// Steam title that matching renames (its Steam id belongs to "Ashen Road
// Redux") while the reverse scan finds saves of the plain "Ashen Road"; a
// sequel installed beside the original; one title installed through GOG and
// Steam under two names that ends up merged by its Steam id; saves that
// both matching and the reverse scan reach (one nested in another); saves
// of a title nothing installed; a title nothing installed whose save path is
// a file inside a folder; and one whose save folder lies inside a hub folder
// named like the title, which the name scan reaches once the game exists.
// Counts the times a host folder is opened, through inotify: each listing
// opens it once. The kernel folds an event into the one before it when both
// are alike and unread, so a run of listings would count as one open; the
// closes are watched too, and each open then follows a close.
class FolderOpens {
 public:
  explicit FolderOpens(const std::string& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        wd_(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE)) {}
  ~FolderOpens() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && wd_ >= 0; }
  // The opens of the folder itself since the last call (not of its files);
  // more than the kernel could queue reads as INT_MAX.
  int Take() {
    int n = 0;
    alignas(struct inotify_event) char buf[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) return n;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        if (e->mask & IN_Q_OVERFLOW) n = INT_MAX;
        if (n != INT_MAX && e->wd == wd_ && e->len == 0 && (e->mask & IN_OPEN)) ++n;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  int wd_;
};

TEST_F(LibraryTest, AScanListsASteamLibraryABoundedNumberOfTimesWhateverItsGames) {
  // 200 games of one library and no compatdata folder: each game's Proton
  // prefix is asked for in every pass, and the library's steamapps folder is
  // searched for another spelling of "compatdata" once per scan.
  // Each game is a manifest title, so that its saves are looked for in its
  // prefix too.
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)", R"(D:\SteamLibrary)"});
  std::string manifest = "---\n";
  for (int i = 0; i < 200; ++i) {
    const std::string id = std::to_string(1000 + i);
    testing::SteamGame(m, R"(D:\SteamLibrary)", id, "Title " + id, "Title " + id,
                       {{"t.exe", 20 << 20}});
    manifest += "Title " + id + ":\n  files:\n    <winAppData>/Title " + id +
                ": {}\n  steam: {id: " + id + "}\n";
  }
  Start(manifest.c_str());
  FolderOpens opens(m.Host(R"(D:\SteamLibrary\steamapps)"));
  ASSERT_TRUE(opens.ok());
  auto first = scanLibrary(app->face(), app->facilities(), svc);
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_EQ(first->PerSource.at("steam"), 200);
  EXPECT_LE(opens.Take(), 6);
  // Unchanged, the second scan costs no more.
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  EXPECT_LE(opens.Take(), 6);
  ASSERT_TRUE(reverseScanSaves(app->face(), svc));
  EXPECT_LE(opens.Take(), 3);
}

TEST_F(LibraryTest, RepeatedScansOfAnUnchangedMachineChangeNothing) {
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)", R"(D:\SteamLibrary)"});
  testing::SteamGame(m, R"(D:\SteamLibrary)", "700", "Ashen Road", "Ashen Road",
                     {{"ashen.exe", 20 << 20}});
  testing::SteamGame(m, R"(D:\SteamLibrary)", "900", "Quill Quest Deluxe", "Quill Quest Deluxe",
                     {{"quill.exe", 20 << 20}});
  testing::SteamGame(m, R"(D:\SteamLibrary)", "500", "Harbor Tale", "Harbor Tale",
                     {{"harbor.exe", 20 << 20}});
  testing::GogGame(m,
                   {.id = "1300",
                    .name = "Quill Quest",
                    .path = R"(D:\GOG Games\Quill Quest)",
                    .exe = "quill.exe"},
                   {{"quill.exe", 20 << 20}});
  testing::GogGame(m,
                   {.id = "1400",
                    .name = "Cinder Vale",
                    .path = R"(D:\GOG Games\Cinder Vale)",
                    .exe = "cinder.exe"},
                   {{"cinder.exe", 20 << 20}});
  m.SparseFile(R"(D:\GOG Games\Cinder Vale 2\cinder2.exe)", 30 << 20);
  m.File(std::string(kDocuments) + R"(\Kestrel\profiles\a.sav)", "a");
  m.File(std::string(kRoaming) + R"(\Ashen Road Redux\saves\r.sav)", "r");
  m.File(std::string(kRoaming) + R"(\Cinder Vale\c.sav)", "c");
  m.File(std::string(kRoaming) + R"(\Cinder Vale 2\c2.sav)", "c2");
  m.File(std::string(kDocuments) + R"(\My Games\Quill Quest\q.sav)", "q");
  m.File(std::string(kRoaming) + R"(\Harbor\main.sav)", "h");
  m.File(std::string(kRoaming) + R"(\Harbor\prologue\p.sav)", "p");
  SavesOfTitlesNothingInstalled();

  Start(kShapesManifest);
  auto reverseAdded = [&] {
    int64_t added = -1;
    for (const auto& e : ctx->Events())
      if (e.name == "reverse:done") added = e.payload["newLocationsAdded"];
    return added;
  };
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  const std::vector<std::string> settled = Dump();
  EXPECT_GT(reverseAdded(), 0);

  auto host = fs::HostPath(app->facilities().cfg->Snapshot().DBPath());
  ASSERT_TRUE(host);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(host->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::vector<std::string> rows = rawRows(raw, false);
  std::vector<std::string> withMemos;
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    logging::Capture log;
    auto r = scanLibrary(app->face(), app->facilities(), svc);
    ASSERT_TRUE(r) << r.error().what();
    svc.tasks->Wait();
    EXPECT_EQ(Dump(), settled);
    EXPECT_EQ(rawRows(raw, false), rows);  // not one value changed, update times included
    // Games made after matching (by the reverse scan, or merged) are
    // remembered on the next pass; after that nothing changes at all.
    if (run == 3) {
      EXPECT_EQ(rawRows(raw, true), withMemos);
    }
    withMemos = rawRows(raw, true);
    EXPECT_EQ(reverseAdded(), 0);
    // The art hosts of this machine listen nowhere, which each art pass
    // reports once; nothing else may warn.
    for (const std::string& line : log.Lines()) {
      if (line.find("art host unreachable") != std::string::npos) continue;
      EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
    }
  }
  sqlite3_close(raw);

  // The renamed game keeps its name and slug beside the one the reverse scan
  // made for the plain title; the merged pair is one game of two installations.
  const std::string joined = [&] {
    std::string all;
    for (const auto& l : settled) all += l + "\n";
    return all;
  }();
  EXPECT_NE(joined.find("Ashen Road Redux slug=ashen-road-redux steam=700"), std::string::npos)
      << joined;
  EXPECT_NE(joined.find("Ashen Road slug=ashen-road steam=0"), std::string::npos) << joined;
  EXPECT_NE(joined.find("Quill Quest slug=quill-quest steam=900"), std::string::npos) << joined;
  // A folder inside one the game already has is never stored beside it.
  EXPECT_EQ(joined.find("Harbor\\prologue"), std::string::npos) << joined;
  // Every pass takes a lone file of a pattern by its folder, and the title
  // folder around a save folder stays out.
  EXPECT_NE(joined.find("Documents\\Moonlit Works\\Pale Moon\\save1 [reverse] 1"),
            std::string::npos)
      << joined;
  EXPECT_NE(joined.find("Iron Crown for Windows\\WarGame\\SaveData [reverse] 1"), std::string::npos)
      << joined;
  EXPECT_EQ(joined.find("Iron Crown for Windows [pirate]"), std::string::npos) << joined;
}

// Snapshots of every game survive any number of rescans, also of a machine
// where a save folder went away for one scan and came back: the same
// snapshot rows, pointing at the same locations, after each.
TEST_F(LibraryTest, RescansKeepEveryBackupWithItsGame) {
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)"});
  testing::SteamGame(m, R"(C:\Steam)", "500", "Harbor Tale", "Harbor Tale",
                     {{"harbor.exe", 20 << 20}});
  m.File(std::string(kRoaming) + R"(\Harbor\main.sav)", "h");
  SavesOfTitlesNothingInstalled();
  Start(kShapesManifest);
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  auto backed = bindings.Call("BackupAll", json::array());
  ASSERT_TRUE(backed) << backed.error().what();

  auto snapshotRows = [&] {
    std::vector<std::string> out;
    const auto all = db().ListAllSnapshots();
    EXPECT_TRUE(all);
    for (const domain::Snapshot& s : all ? *all : std::vector<domain::Snapshot>{}) {
      auto loc = db().GetSaveLocation(s.LocationID);
      out.push_back(s.ID + " " + s.GameID + " " + (loc ? loc->Path : "<no location>"));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> snaps = snapshotRows();
  const std::vector<std::string> library = Dump();
  size_t locations = 0;
  for (const std::string& line : library) locations += line.starts_with("  save ");
  ASSERT_EQ(locations, 4u) << ::testing::PrintToString(library);
  EXPECT_EQ(snaps.size(), locations) << ::testing::PrintToString(snaps);

  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("scan " + std::to_string(run));
    ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
    svc.tasks->Wait();
    EXPECT_EQ(snapshotRows(), snaps);
    EXPECT_EQ(Dump(), library);
  }

  // One save folder gone for a scan, then back.
  auto folder = fs::HostPath(std::string(kDocuments) + R"(\Moonlit Works\Pale Moon\save1)");
  ASSERT_TRUE(folder);
  const std::string aside = *folder + ".aside";
  ASSERT_EQ(::rename(folder->c_str(), aside.c_str()), 0);
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  EXPECT_EQ(snapshotRows(), snaps);
  ASSERT_EQ(::rename(aside.c_str(), folder->c_str()), 0);
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  EXPECT_EQ(snapshotRows(), snaps);
  EXPECT_EQ(Dump(), library);
}

// Install folders that move (a GOG game re-installed elsewhere, a
// standalone game's folder renamed around it) keep their backups: after the
// rescan and a restart, whose reconcile reads the backup root again, there
// is one row per archive, the rows as before. Deleting one of two rows that
// name the same archive leaves the archive to the other.
TEST_F(LibraryTest, AMovedInstallFolderKeepsOneRowPerArchive) {
  QuillQuestFromGog(R"(D:\GOG Games\Quill Quest)");
  m.SparseFile(R"(D:\Games\Orphan Saga\orphan.exe)", 30 << 20);
  m.File(std::string(kDocuments) + R"(\My Games\Quill Quest\q.sav)", "q1");
  m.File(std::string(kLocal) + R"(\Studio Nine\Orphan Saga\o.sav)", "o1");
  Start();
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  ASSERT_TRUE(bindings.Call("BackupAll", json::array()));
  m.File(std::string(kDocuments) + R"(\My Games\Quill Quest\q.sav)", "q2");
  m.File(std::string(kLocal) + R"(\Studio Nine\Orphan Saga\o.sav)", "o2");
  ASSERT_TRUE(bindings.Call("BackupAll", json::array()));

  auto rows = [&] {
    std::vector<std::string> out;
    const auto all = db().ListAllSnapshots();
    EXPECT_TRUE(all);
    for (const domain::Snapshot& s : all ? *all : std::vector<domain::Snapshot>{})
      out.push_back(s.ID + " " + s.GameID + " " + s.ArchivePath);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = rows();
  ASSERT_EQ(before.size(), 4u) << ::testing::PrintToString(before);

  testing::GogGame(
      m,
      {.id = "1300", .name = "Quill Quest", .path = R"(D:\Moved\Quill Quest)", .exe = "quill.exe"},
      {{"quill.exe", 20 << 20}});
  ASSERT_TRUE(fs::RemoveAll(R"(D:\GOG Games\Quill Quest)"));
  auto from = fs::HostPath(R"(D:\Games)");
  ASSERT_TRUE(from);
  ASSERT_EQ(::rename(from->c_str(), (*from + " Renamed").c_str()), 0);
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  EXPECT_EQ(rows(), before);

  Restart();
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  EXPECT_EQ(rows(), before);

  // A second row on one archive (two games that were one): deleting it
  // keeps the archive, which the first row still restores from.
  auto first = db().ListAllSnapshots();
  ASSERT_TRUE(first && !first->empty());
  domain::Snapshot twin = first->front();
  const std::string kept = twin.ID;
  twin.ID = "snap_twin000000000001";
  ASSERT_TRUE(db().InsertSnapshot(twin));
  ASSERT_TRUE(bindings.Call("DeleteSnapshot", json::array({twin.ID})));
  EXPECT_TRUE(fs::Exists(twin.ArchivePath));
  EXPECT_TRUE(fs::Exists(backup::ManifestPathFor(twin.ArchivePath)));
  ASSERT_TRUE(bindings.Call("DeleteSnapshot", json::array({kept})));
  EXPECT_FALSE(fs::Exists(twin.ArchivePath));
}

// After the database is lost, the start-up reconcile brings every location
// back unwatched; the next scan, whose manifest confirms each of them,
// switches watching on again, for the folder added by hand too.
TEST_F(LibraryTest, AScanAfterADatabaseLossWatchesEveryConfirmedLocation) {
  QuillQuestFromGog(R"(D:\GOG Games\Quill Quest)");
  m.File(std::string(kDocuments) + R"(\My Games\Quill Quest\q.sav)", "q");
  m.File(std::string(kRoaming) + R"(\Harbor\saves\h.sav)", "h");
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)"});
  testing::SteamGame(m, R"(C:\Steam)", "500", "Harbor Tale", "Harbor Tale",
                     {{"harbor.exe", 20 << 20}});
  Start();
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  // A folder added by hand, which no scan ever finds.
  m.File(R"(C:\Mine\Harbor\mine.sav)", "m");
  std::string harbor;
  for (const domain::Game& g : db().ListGames().value_or(std::vector<domain::Game>{}))
    if (g.Name == "Harbor Tale") harbor = g.ID;
  ASSERT_TRUE(bindings.Call("AddManualSaveLocation", json::array({harbor, R"(C:\Mine\Harbor)"})));
  ASSERT_TRUE(bindings.Call("BackupAll", json::array()));
  auto watched = [&] {
    std::vector<std::string> out;
    const auto locs = db().ListAllSaveLocations();
    EXPECT_TRUE(locs);
    for (const auto& l : locs ? *locs : std::vector<domain::SaveLocation>{})
      out.push_back(l.Path + (l.WatchEnabled ? " watched" : " unwatched"));
    return out;
  };
  const std::vector<std::string> before = watched();
  ASSERT_EQ(before.size(), 3u) << ::testing::PrintToString(before);

  const std::string dbFile = app->facilities().cfg->Snapshot().DBPath();
  Restart([&] { ASSERT_TRUE(fs::Remove(dbFile)); });
  std::vector<std::string> reconciled = before;
  for (std::string& line : reconciled) line.replace(line.rfind(" watched"), 8, " unwatched");
  EXPECT_EQ(watched(), reconciled);
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));
  svc.tasks->Wait();
  EXPECT_EQ(watched(), before);
}

TEST_F(LibraryTest, ScanFetchesCoversThatTheCoverRouteServes) {
  std::string pic;
  std::vector<unsigned char> px(6 * 9, 90);
  stbi_write_png_to_func(
      [](void* c, void* d, int n) {
        static_cast<std::string*>(c)->append(static_cast<const char*>(d), static_cast<size_t>(n));
      },
      &pic, 6, 9, 1, px.data(), 6);
  testing::LoopbackHttp steam;
  steam.srv().Get(
      "/steam/apps/500/library_600x900_2x.jpg",
      [&](const httplib::Request&, httplib::Response& res) { res.set_content(pic, "image/png"); });
  steam.Start();
  app = std::make_unique<App>(
      app->facilities().cfg,
      App::Options{.steamImagesHost = steam.Base(), .steamGridDBHost = "http://127.0.0.1:9"});
  testing::SteamClient(m, R"(C:\Steam)", {R"(C:\Steam)", R"(D:\SteamLibrary)"});
  testing::SteamGame(m, R"(D:\SteamLibrary)", "500", "Harbor Tale", "Harbor Tale",
                     {{"harbor.exe", 1 << 10}});
  Start();
  ASSERT_TRUE(scanLibrary(app->face(), app->facilities(), svc));

  auto games = db().ListGames();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 1u);
  const domain::Game& g = games->front();
  ASSERT_FALSE(g.CoverPath.empty());
  std::vector<json> announced;
  for (const auto& e : ctx->Events())
    if (e.name == "meta:game") announced.push_back(e.payload);
  EXPECT_EQ(announced, (std::vector<json>{{{"id", g.ID}}}));

  webview::HttpResponse res =
      coversHandler(app->facilities().cfg)({.method = "GET", .path = "/covers/" + g.CoverPath});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.contentType, "image/png");
  ASSERT_TRUE(res.file && res.file->fd);
  std::string bytes(res.file->length, '\0');
  EXPECT_EQ(::pread(*res.file->fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  EXPECT_EQ(bytes, pic);
  EXPECT_EQ(res.file->length, pic.size());
}

TEST_F(LibraryTest, ASecondScanIsRefusedWithoutAnEvent) {
  Start();
  auto running = app->facilities().scans->trySlot();  // a scan holds the slot
  ASSERT_TRUE(running.owns_lock());
  const size_t before = ctx->Events().size();
  auto r = bindings.Call("ScanLibrary", json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "scan already in progress");
  EXPECT_EQ(ctx->Events().size(), before);
  EXPECT_EQ(*bindings.Call("IsScanning", json::array()), json(false));
}

TEST_F(LibraryTest, SaveSideScanAloneRunsBesideALibraryScanWithoutTheScanState) {
  m.File(std::string(kLocal) + R"(\Studio Nine\Orphan Saga\o.sav)", "orphan");
  EXPECT_EQ(ReverseScanSaves(app->face(), app->services()).error().message(),
            "база не открыта");  // before start-up
  Start();
  auto running = app->facilities().scans->trySlot();  // a library scan holds its slot
  ASSERT_TRUE(running.owns_lock());
  const size_t before = ctx->Events().size();
  auto res = reverseScanSaves(app->face(), svc);
  ASSERT_TRUE(res) << res.error().what();
  nlohmann::ordered_json ordered = *res;
  const json r = ordered;
  EXPECT_EQ(r["entriesChecked"], 4);
  EXPECT_EQ(r["entriesMatched"], 1);
  EXPECT_EQ(r["newGamesCreated"], 1);
  EXPECT_EQ(r["newLocationsAdded"], 1);
  std::vector<std::string> names;
  for (size_t i = before; i < ctx->Events().size(); ++i) names.push_back(ctx->Events()[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"reverse:done"}));
  EXPECT_EQ(ctx->Events().back().payload, r);
  EXPECT_EQ(
      Dump(),
      (std::vector<std::string>{
          "Orphan Saga slug=orphan-saga steam=0 id=" + util::GameID("orphan-saga", "Orphan Saga"),
          "  save C:\\users\\tester\\AppData\\Local\\Studio Nine\\Orphan Saga [reverse] 1"}));
}

TEST_F(LibraryTest, ListingFiltersOrdersAndHides) {
  Start();
  EXPECT_EQ(*bindings.Call("ListGames", json::array()), json::array());  // [] for an empty library

  auto add = [&](std::string id, std::string name) {
    domain::Game g{.ID = id, .Name = name, .Slug = id};
    EXPECT_TRUE(db().UpsertGame(g));
  };
  add("g_doom1", "Doom");
  add("g_doom2", "doom");
  add("g_zeta", "zeta");
  add("g_cyr", "Ёлка");
  add("g_ya", "Яблоко");
  add("g_ar", "арбуз");
  add("g_alpha", "Alpha");
  add("g_none", "Nothing At All");
  add("g_snap", "Beta Snapshots");
  domain::Installation gone{.ID = "inst_gone",
                            .GameID = "g_doom1",
                            .Source = "gog",
                            .RootPath = R"(D:\Gone)",
                            .ExePath = R"(D:\Gone\doom.exe)"};
  domain::Installation here{.ID = "inst_here",
                            .GameID = "g_alpha",
                            .Source = "standalone",
                            .RootPath = R"(D:\Alpha)",
                            .ExePath = R"(D:\Alpha\a.exe)"};
  m.File(R"(D:\Alpha\a.exe)", "x");
  ASSERT_TRUE(db().UpsertInstallation(gone));
  ASSERT_TRUE(db().UpsertInstallation(here));
  for (const char* id : {"g_doom2", "g_zeta", "g_cyr", "g_ya", "g_ar"}) {
    domain::SaveLocation l{.ID = std::string("sav_") + id,
                           .GameID = id,
                           .Path = std::string(R"(C:\s\)") + id,
                           .Kind = "custom"};
    ASSERT_TRUE(db().UpsertSaveLocation(l));
  }
  // A game whose only trace is a snapshot (its location now belongs to another game).
  ASSERT_TRUE(db().InsertSnapshot({.ID = "snap_1",
                                   .GameID = "g_snap",
                                   .LocationID = "sav_g_zeta",
                                   .ArchivePath = R"(C:\b\1.zip)",
                                   .CreatedAt = 1,
                                   .Trigger = "manual"}));

  auto list = bindings.Call("ListGames", json::array());
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& v : *list) names.push_back(v["game"]["name"]);
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "Alpha");
  EXPECT_EQ(names[1], "Beta Snapshots");
  EXPECT_TRUE((names[2] == "Doom" && names[3] == "doom") ||
              (names[2] == "doom" && names[3] == "Doom"));
  EXPECT_EQ(names[4], "zeta");
  // Cyrillic bytes sort after Latin ones, compared lower-cased: "я" (D1 8F)
  // before "ё" (D1 91), whatever the case they are written in.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.end()),
            (std::vector<std::string>{"арбуз", "Яблоко", "Ёлка"}));
  EXPECT_EQ((*list)[0]["installed"], true);
  EXPECT_EQ((*list)[0]["installations"][0]["clientPresent"], true);  // standalone needs no client
  EXPECT_EQ((*list)[1]["installed"], false);
  EXPECT_EQ((*list)[1]["snapshots"].size(), 1u);
  EXPECT_EQ((*list)[1]["installations"], json::array());

  // GetGame returns a game with nothing listed; an unknown id is "not found".
  auto none = bindings.Call("GetGame", json::array({"g_none"}));
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["game"]["name"], "Nothing At All");
  EXPECT_EQ(bindings.Call("GetGame", json::array({"g_missing"})).error().message(), "not found");

  ASSERT_TRUE(bindings.Call("HideGame", json::array({"g_zeta", true})));
  EXPECT_TRUE(db().GetGame("g_zeta")->Hidden);
  ASSERT_TRUE(bindings.Call("HideGame", json::array({"g_zeta", false})));
  EXPECT_FALSE(db().GetGame("g_zeta")->Hidden);
}

}  // namespace
}  // namespace velmorant::app
