// The cover service against loopback fakes of Steam's image host and
// SteamGridDB, writing into a real covers folder and database file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/meta/covers.h"
#include "internal/meta/meta.h"
#include "internal/meta/png_fixture.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/test_machine.h"

namespace velmorant::meta {
namespace {

using nlohmann::json;

// Runs Service end to end against two in-process web servers, one standing for Steam's image host
// and one for SteamGridDB, and checks the outcome in the game's database row, in the covers folder
// and in the list of paths the servers were asked. The fixture gives each test its own data
// folder, settings, database and service. A test first sets the servers' answers and stores games,
// then runs EnrichGame or EnrichAll, and compares the stored names with those CacheFileName gives
// for the address that should have won. Server threads and test threads share the recorded
// requests, which a mutex guards.
constexpr const char* kData = R"(C:\data)";

// Answers a path with a status, a content type and a body.
struct Answer {
  // The defaults describe a successful PNG download, so a test that sets only the body serves a
  // picture.
  int status = 200;
  std::string type = "image/png";
  std::string body;
};

// A fake web service: fixed answers by path (query included), 404 for the
// rest; records every path asked with its Authorization header.
class FakeService {
 public:
  // One catch-all handler is registered before the server starts. It records the request first and
  // looks up the answer second, so addresses that end in 404 show up in Asked() as well.
  FakeService() {
    http.srv().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.path;
      if (!req.params.empty()) {
        std::string q;
        // Rebuilds the query from the parsed parameters: "?" before the first, "&" before the
        // others, as in "?dimensions=600x900&types=static". The values are already decoded here,
        // so the keys given to Set must be decoded too.
        for (const auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k + "=" + v;
        path += q;
      }
      Answer a;
      {
        // Held only while the request is recorded and its answer copied. A request waiting at the
        // gate below must not keep the mutex, or other requests and Asked() would block with it.
        std::lock_guard lock(mu);
        asked.push_back(path);
        auth.push_back(req.get_header_value("Authorization"));
        auto it = answers.find(path);
        if (it == answers.end()) {
          res.status = 404;
          return;
        }
        a = it->second;
      }
      if (gate) gate->Enter();
      res.status = a.status;
      res.set_content(a.body, a.type);
    });
    http.Start();
  }
  // May be called while the server runs, and replaces an earlier answer for the same path.
  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mu);
    answers[path] = std::move(a);
  }
  // Returns a copy, so a test can walk it while requests are still being recorded.
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu);
    return asked;
  }
  std::vector<std::string> Auth() {
    std::lock_guard lock(mu);
    return auth;
  }

  // Guards answers, asked and auth. The last two grow together, so the same index in both belongs
  // to one request.
  std::mutex mu;
  std::map<std::string, Answer> answers;
  std::vector<std::string> asked, auth;
  // Not guarded by mu: set it before the first request. Only paths with an answer wait at it,
  // since a 404 returns earlier.
  testing::Gate* gate = nullptr;
  // Declared last and so destroyed first, while the mutex and the containers its handler uses
  // still exist.
  testing::LoopbackHttp http;
};

// The smallest reply from which sgdbFirstAsset takes an address: an object with success true and a
// data array whose first element has a string url. With success false the address is still there
// but must be ignored.
json assetList(const std::string& url, bool success = true) {
  return {{"success", success}, {"data", json::array({{{"id", 1}, {"url", url}}})}};
}

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() {
    // Made up front so that CacheFiles can list the folder even when a test downloads nothing.
    m.Dir(std::string(kData) + R"(\cache\covers)");
    config::Config c = config::defaultConfig();
    c.UserDataDir = kData;
    cfg = std::make_shared<config::Config>(c);
    auto s = sqlite::Store::Open(m.Host(std::string(kData) + R"(\v.db)"));
    EXPECT_TRUE(s) << s.error().what();
    db = std::move(*s);
    // Built once both servers run, since their base addresses go into the endpoints. It keeps a
    // plain pointer to the store, which is declared earlier and so outlives it.
    svc = std::make_unique<Service>(
        cfg, db.get(),
        Endpoints{.steamImages = steam.http.Base(), .steamGridDB = grid.http.Base()});
  }

  domain::Game Add(domain::Game g) {
    EXPECT_TRUE(db->UpsertGame(g));
    return g;
  }
  // A failed lookup gives a default Game, so the comparisons that follow see its default fields.
  domain::Game Get(const std::string& id) { return db->GetGame(id).value_or(domain::Game{}); }
  // The fetcher holds this same config object and takes a snapshot at the start of each fetch, so
  // a new key counts from the next run without a new service. Set it before a run starts.
  void SetKey(const std::string& k) { cfg->SteamGridDBKey = k; }

  // The files of the covers folder and of the data folder's other places.
  std::vector<std::string> CacheFiles() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m.Host(cfg->CoversDir())))
      out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Takes only names that CachePath accepts. A file that cannot be opened reads as "".
  std::string Cached(const std::string& name) {
    std::ifstream f(m.Host(*CachePath(cfg->CoversDir(), name)), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string SteamPath(int64_t id, const char* file) {
    return "/steam/apps/" + std::to_string(id) + "/" + file;
  }
  // Uses the real naming function, so a test checks which address and extension were chosen and
  // not how a name is built. The id must be one that CacheFileName accepts.
  std::string NameFor(const std::string& gameID, const char* kind, const std::string& url,
                      const char* ext) {
    return *CacheFileName(gameID, kind, url, ext);
  }

  testing::TestMachine m;
  std::shared_ptr<config::Config> cfg;
  std::unique_ptr<sqlite::Store> db;
  // Declared before the services: a request still in flight when a test
  // ends may enter it until their servers have stopped.
  testing::Gate gate;
  FakeService steam, grid;
  std::unique_ptr<Service> svc;
  // A whole picture that CheckImage accepts under a .jpg name as well, which the tests with a
  // different content type rely on.
  const std::string pic = GreyPng(6, 9);
};

// The larger portrait is not set and answers 404, so the cover has to come from the second
// address.
TEST_F(FetchTest, SteamOnlyWithoutKeyAndThePortraitFallback) {
  auto g = Add({.ID = "game_a", .Name = "Alpha", .Slug = "alpha", .SteamAppID = 70});
  steam.Set(SteamPath(70, "library_600x900.jpg"), {.body = pic});
  steam.Set(SteamPath(70, "library_hero.jpg"), {.type = "image/jpeg", .body = pic});
  steam.Set(SteamPath(70, "capsule_184x69.jpg"), {.type = "application/octet-stream", .body = pic});
  ASSERT_TRUE(svc->EnrichGame(Context::Background(), g));

  const std::string base = steam.http.Base();
  domain::Game got = Get("game_a");
  // "image/png" on a .jpg address is stored as .png; a type naming no format
  // falls back to the address.
  EXPECT_EQ(got.CoverPath,
            NameFor("game_a", "cover", base + SteamPath(70, "library_600x900.jpg"), ".png"));
  EXPECT_EQ(got.HeroPath,
            NameFor("game_a", "hero", base + SteamPath(70, "library_hero.jpg"), ".jpg"));
  EXPECT_EQ(got.IconPath,
            NameFor("game_a", "icon", base + SteamPath(70, "capsule_184x69.jpg"), ".jpg"));
  EXPECT_EQ(got.VideoPath, "");
  EXPECT_EQ(Cached(got.CoverPath), pic);
  // The steps run one after another, so the order is exact. header.jpg is absent because
  // library_hero.jpg had already supplied the hero.
  EXPECT_EQ(steam.Asked(),
            (std::vector<std::string>{
                SteamPath(70, "library_600x900_2x.jpg"), SteamPath(70, "library_600x900.jpg"),
                SteamPath(70, "library_hero.jpg"), SteamPath(70, "capsule_184x69.jpg")}));
  EXPECT_TRUE(grid.Asked().empty());  // no key: SteamGridDB is never asked
  EXPECT_EQ(CacheFiles().size(), 3u);
}

// The Steam fake has no answers here, so each of its addresses gives 404 and the later SteamGridDB
// steps get their turn.
TEST_F(FetchTest, SteamGridDBBySteamIdAndBySearch) {
  // Trimming only decides whether the key is blank. The leading spaces stay, hence the three
  // spaces after "Bearer" expected below.
  SetKey("  key-1");
  const std::string img = grid.http.Base() + "/img/";
  grid.Set("/api/v2/grids/steam/70?dimensions=600x900&types=static",
           {.type = "application/json", .body = assetList(img + "Cover.JPEG?x=1").dump()});
  grid.Set("/api/v2/heroes/steam/70?types=static",
           {.type = "application/json", .body = assetList(img + "hero.png", false).dump()});
  grid.Set("/api/v2/heroes/steam/70?types=animated",
           {.type = "application/json", .body = assetList(img + "anim.webm").dump()});
  // The content type names no format, so the extension comes from the address: "Cover.JPEG?x=1"
  // gives .jpg, with case and query ignored.
  grid.Set("/img/Cover.JPEG?x=1", {.type = "application/octet-stream", .body = pic});
  grid.Set("/img/anim.webm", {.type = "video/webm", .body = std::string("\x1A\x45\xDF\xA3..", 6)});
  auto a = Add({.ID = "game_a", .Name = "Alpha", .Slug = "alpha", .SteamAppID = 70});
  ASSERT_TRUE(svc->EnrichGame(Context::Background(), a));
  domain::Game got = Get("game_a");
  EXPECT_EQ(got.CoverPath, NameFor("game_a", "cover", img + "Cover.JPEG?x=1", ".jpg"));
  EXPECT_EQ(got.HeroPath, "");  // success false gives nothing
  EXPECT_EQ(got.VideoPath, NameFor("game_a", "video", img + "anim.webm", ".webm"));
  // The key is sent as stored, to SteamGridDB's interface only.
  for (size_t i = 0; i < grid.Asked().size(); ++i)
    EXPECT_EQ(grid.Auth()[i], grid.Asked()[i].starts_with("/api/") ? "Bearer   key-1" : "")
        << grid.Asked()[i];

  // Without a Steam id the name is searched; its id picks the "game" paths.
  grid.Set("/api/v2/search/autocomplete/No Steam",  // as the fake decodes it
           {.type = "application/json",
            .body = json{{"success", true}, {"data", json::array({{{"id", 42}}})}}.dump()});
  // The other kinds have no answer for id 42 and get 404, which does not count as an unreachable
  // host, so the icon is still asked for.
  grid.Set("/api/v2/icons/game/42",
           {.type = "application/json", .body = assetList(img + "icon.png").dump()});
  grid.Set("/img/icon.png", {.body = pic});
  auto b = Add({.ID = "game_b", .Name = "No Steam", .Slug = "no-steam"});
  ASSERT_TRUE(svc->EnrichGame(Context::Background(), b));
  EXPECT_EQ(Get("game_b").IconPath, NameFor("game_b", "icon", img + "icon.png", ".png"));
  // An app id of 0 must add no Steam steps, or an address like "/steam/apps/0/library_hero.jpg"
  // would have been asked.
  const std::vector<std::string> askedSteam = steam.Asked();
  EXPECT_TRUE(std::none_of(askedSteam.begin(), askedSteam.end(), [](const std::string& p) {
    return p.find("/0/") != std::string::npos;
  }));

  // A search without a result ends the fetch; a game with neither id nor
  // result is not written.
  auto c = Add({.ID = "game_c", .Name = "Unknown", .Slug = "unknown"});
  // The search for "Unknown" gets 404 and yields id 0, which adds no steps, so exactly one request
  // follows.
  const size_t before = grid.Asked().size();
  ASSERT_TRUE(svc->EnrichGame(Context::Background(), c));
  EXPECT_EQ(grid.Asked().size(), before + 1);
  EXPECT_EQ(Get("game_c").UpdatedAt, c.UpdatedAt);
}

// The game has no Steam id, so a usable key would have led to a search. The refused key counts as
// none, and nothing is sent at all.
TEST_F(FetchTest, KeyWithALineBreakIsNotUsed) {
  SetKey("key\r\nX-Other: 1");
  auto g = Add({.ID = "game_a", .Name = "Alpha", .Slug = "alpha"});
  ASSERT_TRUE(svc->EnrichGame(Context::Background(), g));
  EXPECT_TRUE(grid.Asked().empty());
}

// The Steam fake has no answers, so the address from SteamGridDB is the only possible cover. The
// cases stop at different checks in tryDownload: the address, the status, the size limit or the
// picture itself.
TEST_F(FetchTest, BadDownloadsLeaveNoFile) {
  SetKey("k");
  const std::string img = grid.http.Base() + "/img/";
  struct Case {
    const char* what;
    std::string url;  // the address SteamGridDB hands out
    Answer answer;    // what that address answers
  } cases[] = {
      {"server error", img + "a.png", {.status = 500, .body = pic}},
      {"not found", img + "missing.png", {.status = 404}},
      {"cut-short picture", img + "b.png", {.body = pic.substr(0, pic.size() / 2)}},
      {"not a picture", img + "c.png", {.type = "text/html", .body = "<html>oops</html>"}},
      {"oversized", img + "d.png", {.body = pic + std::string(kMaxPictureBytes, 'x')}},
      {"picture bomb",
       img + "e.png",
       {.body =
            [&] {
              std::string p = pic;
              // In a PNG the 8-byte signature and the 8-byte chunk header come first, so the width
              // starts at byte 16 and the height at byte 20, highest byte first. 0x7F there makes
              // each side at least 2,130,706,432.
              p[16] = p[20] = 0x7F;  // claims 2 billion squared
              return p;
            }()}},
      {"not http", "file:///etc/passwd", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ids run from 100 to 106, so each case has its own SteamGridDB path and its own game.
    const int64_t id = 100 + n++;
    grid.Set("/api/v2/grids/steam/" + std::to_string(id) + "?dimensions=600x900&types=static",
             {.type = "application/json", .body = assetList(c.url).dump()});
    // Cuts the server's base off the address, leaving a path such as "/img/a.png". The file:
    // address is on no server and must be refused before any request.
    if (c.url.starts_with(img)) grid.Set(c.url.substr(grid.http.Base().size()), c.answer);
    auto g = Add({.ID = "game_" + std::to_string(id),
                  .Name = c.what,
                  .Slug = "s" + std::to_string(id),
                  .SteamAppID = id});
    // Finding no picture is not an error: EnrichGame returns Ok without touching the row.
    ASSERT_TRUE(svc->EnrichGame(Context::Background(), g));
    EXPECT_EQ(Get(g.ID).CoverPath, "");
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
  }
}

TEST_F(FetchTest, APictureThatCannotBeWrittenFallsBackToTheNextAddress) {
  // Pictures are written while the next one downloads; a write that fails
  // afterwards must still lead to the kind's next address, as a failed
  // download does, and leave no temporary file.
  struct Case {
    const char* what;
    // The file system step that is made to fail: writing the bytes or renaming the finished
    // temporary file.
    fs::testing::Op op;
    const char* kind;  // whose first picture cannot be written
    const char* file;
    const char* wantCover;  // the Steam file the cover comes from, "" for none
    // The icon has a single Steam address and no key is set, so a failed write leaves nothing else
    // to try.
    bool wantIcon;
  } cases[] = {
      {"cover not written", fs::testing::Op::Write, "cover", "library_600x900_2x.jpg",
       "library_600x900.jpg", true},
      {"cover not renamed", fs::testing::Op::Rename, "cover", "library_600x900_2x.jpg",
       "library_600x900.jpg", true},
      {"icon not written", fs::testing::Op::Write, "icon", "capsule_184x69.jpg",
       "library_600x900_2x.jpg", false},
  };
  int64_t id = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new id per case changes the cache names, so pictures left by an earlier case are not taken
    // for this one's.
    ++id;
    for (const char* f : {"library_600x900_2x.jpg", "library_600x900.jpg", "library_hero.jpg",
                          "capsule_184x69.jpg"})
      steam.Set(SteamPath(id, f), {.body = pic});
    const std::string gameID = "game_" + std::to_string(id);
    auto g = Add({.ID = gameID, .Name = c.what, .Slug = gameID, .SteamAppID = id});
    const std::string base = steam.http.Base();
    // The name ends in .png because the default content type decides the extension, although the
    // address ends in .jpg.
    fs::testing::InjectFault(c.op, NameFor(gameID, c.kind, base + SteamPath(id, c.file), ".png"),
                             Error("disk full"));
    ASSERT_TRUE(svc->EnrichGame(Context::Background(), g));
    // Cleared before the next case, so that each runs with its own fault only.
    fs::testing::ClearFaults();

    domain::Game got = Get(gameID);
    // In the cover cases the first round moves on to hero and icon while the write is pending.
    // Once the write is known to have failed, a second round tries library_600x900.jpg, the only
    // cover step left.
    EXPECT_EQ(got.CoverPath, NameFor(gameID, "cover", base + SteamPath(id, c.wantCover), ".png"));
    EXPECT_EQ(got.HeroPath,
              NameFor(gameID, "hero", base + SteamPath(id, "library_hero.jpg"), ".png"));
    EXPECT_EQ(got.IconPath.empty(), !c.wantIcon);
    for (const std::string& name : {got.CoverPath, got.HeroPath, got.IconPath})
      if (!name.empty()) {
        EXPECT_EQ(Cached(name), pic) << name;
      }
  }
  for (const std::string& f : CacheFiles()) EXPECT_FALSE(f.ends_with(".tmp")) << f;
  EXPECT_EQ(CacheFiles().size(), 8u);  // 3 + 3 + 2 pictures
}

// The picture itself downloads well, but no cache name is accepted for these ids, so the bytes are
// dropped before the folder is opened. With no art obtained, EnrichGame returns Ok.
TEST_F(FetchTest, HostileIdWritesNothingAnywhere) {
  steam.Set(SteamPath(70, "library_600x900_2x.jpg"), {.body = pic});
  // Parent paths with either separator, a drive prefix and an embedded NUL. The last needs its
  // length of 3, since a plain C string would end after "a".
  const std::vector<std::string> ids{R"(..\..\evil)", "../../evil", "C:evil",
                                     std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    domain::Game g{.ID = id, .Name = "Evil", .Slug = "evil", .SteamAppID = 70};
    EXPECT_TRUE(svc->EnrichGame(Context::Background(), g));
  }
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
  size_t files = 0;
  // Walks the whole data folder, so a file that landed outside the covers folder is found too.
  // Names starting with "v.db" belong to the database.
  for (const auto& e : std::filesystem::recursive_directory_iterator(m.Host(kData)))
    if (e.is_regular_file() && !e.path().filename().string().starts_with("v.db")) ++files;
  EXPECT_EQ(files, 0u);
}

// The picture is still downloaded, because its content type decides the name. Only then is the
// file found, and its content is neither checked nor replaced.
TEST_F(FetchTest, ExistingFileIsLeftAsItIs) {
  steam.Set(SteamPath(70, "library_600x900_2x.jpg"), {.body = pic});
  const std::string url = steam.http.Base() + SteamPath(70, "library_600x900_2x.jpg");
  const std::string name = NameFor("game_a", "cover", url, ".png");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // fetch looks for it.
  std::ofstream(m.Host(*CachePath(cfg->CoversDir(), name))) << "kept";
  auto g = Add({.ID = "game_a", .Name = "Alpha", .Slug = "alpha", .SteamAppID = 70});
  ASSERT_TRUE(svc->EnrichGame(Context::Background(), g));
  EXPECT_EQ(Get("game_a").CoverPath, name);
  EXPECT_EQ(Cached(name), "kept");
}

// Six runs want the same cache name. One writes it; the others wait for that name or find the
// file, and count it as obtained either way.
TEST_F(FetchTest, OverlappingRunsKeepOneWholeFile) {
  steam.Set(SteamPath(70, "library_600x900_2x.jpg"), {.body = pic});
  auto g = Add({.ID = "game_a", .Name = "Alpha", .Slug = "alpha", .SteamAppID = 70});
  std::vector<std::jthread> runs;
  for (int i = 0; i < 6; ++i)
    runs.emplace_back([&] { EXPECT_TRUE(svc->EnrichGame(Context::Background(), g)); });
  // Destroying the jthreads joins them, so the folder is read only after the runs have ended.
  runs.clear();
  ASSERT_EQ(CacheFiles().size(), 1u);  // no temporary file left
  EXPECT_EQ(Cached(CacheFiles()[0]), pic);
}

TEST_F(FetchTest, CancelStopsHandingOutGames) {
  steam.gate = &gate;
  for (int i = 0; i < 12; ++i) {
    const int64_t id = 200 + i;
    steam.Set(SteamPath(id, "library_600x900_2x.jpg"), {.body = pic});
    Add({.ID = "game_" + std::to_string(i),
         .Name = "G" + std::to_string(100 + i),
         .Slug = "g" + std::to_string(i),
         .SteamAppID = id});
  }
  Context::Cancellable c = Context::Background().WithCancel();
  testing::FakeEmitter em;
  // EnrichAll blocks until its workers finish, so it needs a thread of its own while the test
  // works the gate.
  std::jthread run(
      [&] { svc->EnrichAll(c.ctx, [&](std::string_view n, const json& p) { em.Emit(n, p); }); });
  gate.WaitEntered();  // the first workers are downloading
  // Cancelled while the workers are still held. Released first, they could finish and take further
  // games before the cancel.
  c.cancel();
  gate.Release();
  run.join();
  std::set<std::string> games;
  // Cuts the file name off, so "/steam/apps/200/library_hero.jpg" counts as "/steam/apps/200" and
  // several requests for one game count once.
  for (const std::string& p : steam.Asked()) games.insert(p.substr(0, p.rfind('/')));
  EXPECT_LE(games.size(), static_cast<size_t>(kEnrichWorkers));
  EXPECT_LE(em.Count("meta:game"), static_cast<size_t>(kEnrichWorkers));
}

TEST_F(FetchTest, HostsGivingNoAnswerAreAskedNothingMoreInThePass) {
  SetKey("k");
  std::string refused;  // a port that nothing listens on any more
  {
    testing::LoopbackHttp gone;
    gone.Start();
    refused = gone.Base();
  }
  std::vector<domain::Game> games;
  // Every fourth game has no Steam id and starts with a search; the other twelve start at the
  // image host.
  for (int i = 0; i < 16; ++i)
    games.push_back(Add({.ID = "game_" + std::to_string(i),
                         .Name = "G" + std::to_string(i),
                         .Slug = "g" + std::to_string(i),
                         .SteamAppID = i % 4 == 0 ? 0 : 300 + i}));

  // The two rounds swap the roles, so each host is seen both refusing connections and timing out.
  // The first round stores nothing, so the second starts from the same games.
  for (const bool imagesHeld : {true, false}) {
    SCOPED_TRACE(imagesHeld ? "images held, grid refused" : "images refused, grid held");
    // A host that accepts every request and answers none.
    std::atomic<int> heldAsked{0};
    testing::LoopbackHttp held;
    testing::Gate never;  // after the server: released before it stops
    // The count goes up before the wait, so a request that the client gives up on is still
    // counted.
    held.srv().Get(".*", [&](const httplib::Request&, httplib::Response&) {
      ++heldAsked;
      never.Enter();
    });
    held.Start();
    const Endpoints ep{.steamImages = imagesHeld ? held.Base() : refused,
                       .steamGridDB = imagesHeld ? refused : held.Base(),
                       .requestTimeout = std::chrono::milliseconds(200),
                       .connectTimeout = std::chrono::milliseconds(200)};
    Service pass(cfg, db.get(), ep);
    logging::Capture log;
    pass.EnrichAll(Context::Background(), nullptr);

    // Without the rule every game would ask each host several times (16
    // games, 5 pictures from the image host, a search or 4 assets from the
    // grid): only the requests already under way when a host failed reach it.
    EXPECT_GE(heldAsked.load(), 1);
    // A worker has one request under way at a time. When it times out the host is marked down, so
    // no worker sends this host a second one.
    EXPECT_LE(heldAsked.load(), kEnrichWorkers);
    std::map<std::string, int> logged;
    for (const std::string& line : log.Lines()) {
      json j = json::parse(line);
      if (j.value("msg", "") == "art host unreachable") ++logged[j.value("host", "")];
    }
    // HostsDown::Add returns true only for the first report of a host, so each is logged once
    // however many workers fail on it.
    EXPECT_EQ(logged, (std::map<std::string, int>{{ep.steamImages, 1}, {ep.steamGridDB, 1}}));
    for (const domain::Game& g : games) {
      const domain::Game now = Get(g.ID);
      EXPECT_EQ(now.UpdatedAt, g.UpdatedAt) << g.ID;
      EXPECT_EQ(now.CoverPath + now.HeroPath + now.IconPath + now.VideoPath, "") << g.ID;
    }
  }
  EXPECT_TRUE(CacheFiles().empty());
}

}  // namespace
}  // namespace velmorant::meta
