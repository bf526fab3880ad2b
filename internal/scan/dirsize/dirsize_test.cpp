/*
 * Runs the measuring pass against a store in a temporary folder, a simulated machine with sparse
 * files, and a clock that moves only when a test moves it. Each test seeds installations through
 * Add, runs a Service pass, then compares the stored sizes with the recorded "inst:size" events.
 * The store and the pass's context share the one clock, so the age of a figure is exactly what Add
 * gave it.
 */
#include "internal/scan/dirsize/dirsize.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/logging/log.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/fake_emitter.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::dirsize {
namespace {

using std::chrono::hours;

constexpr int64_t GB = 1'000'000'000;

class DirSizeTest : public ::testing::Test {
 protected:
  // The game row has to exist first, because each installation that Add writes refers to "game_1".
  void SetUp() override {
    auto r = sqlite::Store::Open(dir.Sub("velmorant.db"), clock);
    ASSERT_TRUE(r) << r.error().what();
    st = std::move(*r);
    domain::Game g{.ID = "game_1", .Name = "G", .Slug = "g"};
    ASSERT_TRUE(st->UpsertGame(g));
  }

  // An installation whose folder holds `bytes` bytes, measured `measured`
  // ago as `stored` bytes (nothing stored when `stored` is negative).
  void Add(const std::string& id, const std::string& root, uint64_t bytes, int64_t stored,
           hours measured, const std::string& exe = "") {
    // With zero bytes no file is made, so the root folder does not exist on the simulated machine.
    if (bytes > 0) m.SparseFile(root + "\\data.pak", bytes);
    domain::Installation inst{.ID = id,
                              .GameID = "game_1",
                              .Source = "steam",
                              .RootPath = root,
                              .ExePath = exe.empty() ? root + "\\game.exe" : exe};
    ASSERT_TRUE(st->UpsertInstallation(inst));
    if (stored < 0) return;
    // The store stamps a figure with the shared clock, so the clock goes back for the write and
    // forward again by the same amount. With 25 hours the stamp is 90'000 seconds before
    // 1'700'000'000.
    clock.Advance(-measured);
    ASSERT_TRUE(st->UpdateInstallDirSize(id, stored));
    clock.Advance(measured);
  }

  // Keyed by id, so the comparison does not depend on listing order. An installation never
  // measured reads 0 here, the same as one measured as empty; only the events tell the two apart.
  std::map<std::string, int64_t> Sizes() {
    std::map<std::string, int64_t> out;
    auto all = st->ListAllInstallations();
    EXPECT_TRUE(all.has_value());
    if (all)
      for (const auto& i : *all) out[i.ID] = i.InstallDirSizeBytes;
    return out;
  }

  Context ctx() { return Context::FromStopToken({}, &clock); }

  testing::TestMachine m;
  testing::TempDir dir;
  FakeClock clock{1'700'000'000};
  // Members are destroyed in reverse order, so the store goes before the clock it reads and the
  // folder that holds its database.
  std::unique_ptr<sqlite::Store> st;
  testing::FakeEmitter events;
  domain::EmitFunc emit = [this](std::string_view n, const nlohmann::json& p) {
    events.Emit(n, nlohmann::ordered_json(p));
  };
};

TEST_F(DirSizeTest, TwentyFourHourRule) {
  Add("fresh", "C:\\G\\Fresh", 7, 5 * GB, hours(23));
  Add("stale", "C:\\G\\Stale", 11, 5 * GB, hours(25));
  // A stored 0 does not count as a fresh figure: this one is an hour old and is still measured
  // again.
  Add("zero", "C:\\G\\Zero", 13, 0, hours(1));
  Add("never", "C:\\G\\Never", 17, -1, hours(0));
  Add("gone", "C:\\G\\Gone", 0, 9, hours(48));
  // The "_NO_EXE_" name and, below, the empty root both keep an installation out of the pass:
  // their sizes stay 0 and no event is sent.
  Add("noexe", "C:\\G\\NoExe", 19, -1, hours(0), "C:\\G\\NoExe\\_NO_EXE_");
  Add("noroot", "", 0, -1, hours(0), "C:\\x.exe");

  Service(st.get(), emit).Run(ctx(), /*force=*/false);
  EXPECT_EQ(Sizes(), (std::map<std::string, int64_t>{{"fresh", 5 * GB},
                                                     {"stale", 11},
                                                     {"zero", 13},
                                                     {"never", 17},
                                                     {"gone", 0},
                                                     {"noexe", 0},
                                                     {"noroot", 0}}));
  std::vector<std::string> ids;
  for (const auto& p : events.Payloads("inst:size")) {
    EXPECT_EQ(p["gameId"], "game_1");
    ids.push_back(p["id"]);
  }
  // Events come in the order of the Add calls. "gone" is last and is announced with size 0, since
  // its earlier figure of 9 was replaced.
  EXPECT_EQ(ids, (std::vector<std::string>{"stale", "zero", "never", "gone"}));
  EXPECT_EQ(events.Payloads("inst:size")[3]["size"], 0);
  EXPECT_EQ(st->GetInstallation("stale")->InstallDirSizeAt, clock.NowUnix());

  events.Clear();
  // The clock has not moved since the first pass, so only the force flag lets these figures be
  // measured again. Five of the seven qualify: fresh, stale, zero, never and gone.
  Service(st.get(), emit).Run(ctx(), /*force=*/true);  // everything with a root, sentinel aside
  EXPECT_EQ(Sizes()["fresh"], 7);
  EXPECT_EQ(events.Count("inst:size"), 5u);
}

TEST_F(DirSizeTest, WithoutEmitterAndWhenCancelled) {
  Add("a", "C:\\G\\A", 3, -1, hours(0));
  std::stop_source stop;
  // The stop is requested before the pass begins, so even a forced pass measures nothing and the
  // size still reads 0.
  stop.request_stop();
  Service(st.get(), emit).Run(Context::FromStopToken(stop.get_token(), &clock), true);
  EXPECT_EQ(Sizes()["a"], 0);
  Service(st.get(), nullptr).Run(ctx(), false);
  EXPECT_EQ(Sizes()["a"], 3);
  EXPECT_EQ(events.Count("inst:size"), 0u);
}

TEST_F(DirSizeTest, StoreFailureIsLoggedAndThePassGoesOn) {
  Add("a", "C:\\G\\A", 3, -1, hours(0));
  Add("b", "C:\\G\\B", 5, -1, hours(0));
  // The trigger refuses updates of row "a" only. SQLite's RAISE(FAIL) ends the statement but
  // leaves the transaction open, so the figure for "b" can still be stored and announced.
  ASSERT_TRUE(st->WithTx([](sqlite::Tx& tx) -> Status {
    auto r = tx.Exec(
        "CREATE TRIGGER refuse_a BEFORE UPDATE ON installations WHEN OLD.id = 'a' "
        "BEGIN SELECT RAISE(FAIL, 'refused'); END");
    if (!r) return Fail(r.error());
    return Ok();
  }));
  logging::Capture logs;
  Service(st.get(), emit).Run(ctx(), false);
  EXPECT_TRUE(logs.Has("dirsize: update"));
  EXPECT_EQ(Sizes()["b"], 5);
  ASSERT_EQ(events.Count("inst:size"), 1u);
  EXPECT_EQ(events.Payloads("inst:size")[0]["id"], "b");
}

}  // namespace
}  // namespace velmorant::dirsize
