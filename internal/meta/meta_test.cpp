// Enrichment over a real database file with a scripted fetcher.
#include "internal/meta/meta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "internal/logging/log.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::meta {
namespace {

class MetaTest : public ::testing::Test {
 protected:
  MetaTest() {
    auto s = sqlite::Store::Open(dir.path() + "/v.db");
    EXPECT_TRUE(s) << s.error().what();
    db = std::move(*s);
    // Games with a Steam id get a cover and an icon; others get nothing.
    svc = std::make_unique<Service>(
        nullptr, db.get(), [this](const Context&, const domain::Game& g, HostsDown&) {
          ++fetched;
          if (g.SteamAppID == 0) return Art{};
          return Art{.cover = g.ID + "_cover.jpg", .icon = g.ID + "_icon.jpg"};
        });
  }
  void Add(domain::Game g) { ASSERT_TRUE(db->UpsertGame(g)); }

  testing::TempDir dir;
  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<Service> svc;
  std::atomic<int> fetched{0};
  testing::FakeEmitter em;
};

TEST_F(MetaTest, EnrichAllFetchesGamesLackingArtAndAnnouncesUpdates) {
  Add({.ID = "g_full",
       .Name = "Full",
       .Slug = "full",
       .SteamAppID = 1,
       .CoverPath = "c",
       .HeroPath = "h",
       .VideoPath = "v"});
  Add({.ID = "g_steam", .Name = "Steam", .Slug = "steam", .SteamAppID = 2, .HeroPath = "h.jpg"});
  Add({.ID = "g_none", .Name = "None", .Slug = "none"});
  for (int i = 0; i < 9; ++i)
    Add({.ID = "g_" + std::to_string(i),
         .Name = "More " + std::to_string(i),
         .Slug = "m" + std::to_string(i),
         .SteamAppID = 10 + i});

  svc->EnrichAll(Context::Background(),
                 [this](std::string_view n, const nlohmann::json& p) { em.Emit(n, p); });
  EXPECT_EQ(fetched.load(), 11);  // every game but the one with cover, hero and video
  EXPECT_EQ(em.Count("meta:game"), 10u);
  auto steam = db->GetGame("g_steam");
  ASSERT_TRUE(steam);
  EXPECT_EQ(steam->CoverPath, "g_steam_cover.jpg");
  EXPECT_EQ(steam->HeroPath, "h.jpg");  // an empty name keeps the stored one
  EXPECT_EQ(steam->IconPath, "g_steam_icon.jpg");
  EXPECT_TRUE(db->GetGame("g_none")->CoverPath.empty());

  // A cancelled pass starts nothing.
  fetched = 0;
  Context::Cancellable c = Context::Background().WithCancel();
  c.cancel();
  svc->EnrichAll(c.ctx, nullptr);
  EXPECT_EQ(fetched.load(), 0);
}

TEST_F(MetaTest, EnrichGameWritesOnlyWhatItObtainedAndFailuresAreReported) {
  domain::Game none{.ID = "g_none", .Name = "None", .Slug = "none"};
  EXPECT_TRUE(svc->EnrichGame(Context::Background(), none));  // nothing obtained, nothing written
  domain::Game missing{.ID = "g_missing", .Name = "Missing", .Slug = "missing", .SteamAppID = 3};
  Add({.ID = "g_x", .Name = "X", .Slug = "x", .SteamAppID = 4});
  ASSERT_TRUE(db->Close());
  EXPECT_FALSE(svc->EnrichGame(Context::Background(), missing));

  logging::Capture log;
  svc->EnrichAll(Context::Background(), nullptr);
  EXPECT_TRUE(log.Has("list games for enrich"));
  // The service without settings (no covers folder) obtains nothing.
  EXPECT_TRUE(Service(nullptr, db.get()).EnrichGame(Context::Background(), missing));
}

}  // namespace
}  // namespace velmorant::meta
