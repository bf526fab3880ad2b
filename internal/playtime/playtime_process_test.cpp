// The tracker over the Linux process layer: a helper program started from a
// temporary installation folder is tracked from its start to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/platform/process/process.h"
#include "internal/playtime/playtime.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/test_machine.h"

namespace velmorant::playtime {
namespace {

using namespace std::chrono_literals;

// Rounds are driven by calling poll directly, without Start, so no polling thread runs: the
// processes are real, but time moves only when the test advances the fake clock.
TEST(PlaytimeProcessTest, HelperProgramIsTracked) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Helper");
  const std::string host = m.Host("C:\\Games\\Helper\\VmPlayHelper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);

  auto store = sqlite::Store::Open(m.PrefixDir() + "/v.db");
  ASSERT_TRUE(store) << store.error().what();
  std::unique_ptr<sqlite::Store> db = std::move(*store);
  domain::Game g{.ID = "game_helper", .Name = "Helper", .Slug = "helper"};
  ASSERT_TRUE(db->UpsertGame(g));
  domain::Installation in;
  in.ID = "inst_h";
  in.GameID = "game_helper";
  in.Source = "standalone";
  in.RootPath = "C:\\Games\\Helper";
  // Matching uses only the lower-cased file name, so this path yields "vmplayhelper", which must
  // equal the lower-cased name the process layer lists for the helper.
  in.ExePath = "C:\\Games\\Helper\\VmPlayHelper";
  ASSERT_TRUE(db->UpsertInstallation(in));

  FakeClock clock;
  testing::FakeEmitter em;
  auto svc = std::make_unique<Service>(
      db.get(), [&](std::string_view n, const nlohmann::json& p) { em.Emit(n, p); },
      ProcessLayerNames(platform::Processes()), &clock);

  // This round also fills the tracker's caches with no matching executable; the next one must
  // notice the new name although no row has changed in between.
  svc->poll();  // not running yet
  EXPECT_EQ(em.Count("playtime:changed"), 0u);

  auto started =
      platform::Processes()->Start("C:\\Games\\Helper\\VmPlayHelper", "C:\\Games\\Helper");
  ASSERT_TRUE(started) << started.error().message();
  svc->poll();
  ASSERT_EQ(em.Count("playtime:changed"), 1u);
  EXPECT_EQ(em.Payloads("playtime:changed")[0]["gameId"], "game_helper");

  // The session's length is the closing round's clock minus its start, so this step alone makes it
  // 30, however long the helper really runs.
  clock.Advance(30s);
  // The temporary stream is closed at the end of this statement, so the file exists before Wait
  // blocks.
  std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
  EXPECT_EQ((*started)->Wait().code, 7u);  // ended and reaped: gone from /proc
  svc->poll();
  ASSERT_EQ(em.Count("playtime:changed"), 2u);
  EXPECT_EQ(em.Payloads("playtime:changed")[1]["durationSeconds"], 30);
  EXPECT_EQ(db->GetGame("game_helper")->TotalPlaySeconds, 30);
}

}  // namespace
}  // namespace velmorant::playtime
