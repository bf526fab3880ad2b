// The store under a library-sized load: upserting 10,000 games with 2
// installations and 5 save locations each (one commit per row, as a scan
// writes them, and all in one transaction), and the reads the library view
// makes. Counters are rows per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/storage/sqlite/store.h"

namespace {

using namespace velmorant;

constexpr int kGames = 10'000;
constexpr int kInstallations = 2;
constexpr int kSaves = 5;
// 1 + 2 + 5 = 8 rows, or 80,000 for the library. The upsert rates are computed from this constant
// and not from counted rows, so it has to match what writeGame writes.
constexpr int kRowsPerGame = 1 + kInstallations + kSaves;

// A database file in a fresh folder under the system temporary folder.
class TempDB {
 public:
  TempDB() {
    // mkdtemp needs the name to end in XXXXXX and overwrites those characters in place, hence a
    // writable string instead of a literal. The pointer it returns points into this local, so the
    // name is copied into `dir_`.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench_store.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = dir_ + "/velmorant.db";
  }
  ~TempDB() {
    // With an error code, remove_all reports a failure without throwing, which matters in a
    // destructor. A folder that can't be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

std::string id(const char* prefix, int n) { return prefix + std::to_string(n); }

// Writes game `g` with its installations and save locations through `ops`.
bool writeGame(const sqlite::Ops& ops, int g) {
  // All IDs derive from `g`, so they are unique across games and the same on every run: game 3
  // writes game_3, inst_6 and inst_7, and sav_15 to sav_19. The game goes first, as the other rows
  // refer to its ID. The first failed write ends the call with false.
  domain::Game game{.ID = id("game_", g),
                    .Name = "Game " + std::to_string(g),
                    .Slug = id("game-", g),
                    .SteamAppID = 1000 + g};
  if (!ops.UpsertGame(game)) return false;
  for (int i = 0; i < kInstallations; ++i) {
    domain::Installation inst{
        .ID = id("inst_", g * kInstallations + i),
        .GameID = game.ID,
        .Source = "steam",
        .SourceAppID = std::to_string(1000 + g),
        .RootPath = "C:\\Games\\" + std::to_string(g) + "\\" + std::to_string(i),
        .ExePath = "C:\\Games\\" + std::to_string(g) + "\\game.exe"};
    if (!ops.UpsertInstallation(inst)) return false;
  }
  for (int s = 0; s < kSaves; ++s) {
    domain::SaveLocation loc{
        .ID = id("sav_", g * kSaves + s),
        .GameID = game.ID,
        .Path = "C:\\users\\me\\Saved Games\\" + std::to_string(g) + "\\" + std::to_string(s),
        .Kind = "savedGames",
        .SourceHint = "ludusavi",
        .SizeBytes = 4096,
        .FileCount = 3,
        .WatchEnabled = true};
    if (!ops.UpsertSaveLocation(loc)) return false;
  }
  return true;
}

// A null result means the benchmark has already been marked as failed with the store's message, so
// callers just return.
std::unique_ptr<sqlite::Store> open(const TempDB& db, benchmark::State& state) {
  auto st = sqlite::Store::Open(db.path());
  if (!st) {
    state.SkipWithError(st.error().what());
    return nullptr;
  }
  // Moves the store out of the result, leaving the caller as its only owner.
  return std::move(*st);
}

// Every row its own commit, as the scan pipeline writes.
void BM_UpsertLibrary(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new database for each pass makes every upsert an insert into empty tables; on a reused
    // one, later passes would measure updates. It is declared before the store so that, on every
    // way out, the store closes before its folder is removed.
    TempDB db;
    auto st = open(db, state);
    if (!st) return;
    state.ResumeTiming();
    for (int g = 0; g < kGames; ++g) {
      if (!writeGame(*st, g)) return state.SkipWithError("upsert failed");
    }
    state.PauseTiming();
    // Closing the store is kept out of the time. The timer must run again before the pass ends,
    // because the next PauseTiming expects it to be running.
    st.reset();
    state.ResumeTiming();
  }
  // The value is the rows of one pass; this flag multiplies it by the iterations and divides by
  // the measured time. As UseRealTime isn't set, that is CPU time, so waiting for the disk doesn't
  // lower the rate.
  state.counters["rows/s"] = benchmark::Counter(double(kGames) * kRowsPerGame,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The same rows in one transaction.
void BM_UpsertLibraryOneTx(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempDB db;
    auto st = open(db, state);
    if (!st) return;
    state.ResumeTiming();
    // The whole WithTx call is timed, including what it does around the callback. A failed write
    // leaves the callback as an error, which comes back in `s` and ends the benchmark.
    Status s = st->WithTx([](sqlite::Tx& tx) -> Status {
      for (int g = 0; g < kGames; ++g) {
        if (!writeGame(tx, g)) return Fail(Error("upsert failed"));
      }
      return Ok();
    });
    if (!s) return state.SkipWithError(s.error().what());
    state.PauseTiming();
    st.reset();
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(double(kGames) * kRowsPerGame,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The library view: all games, then each game's installations and save locations.
void BM_ReadLibrary(benchmark::State& state) {
  TempDB db;
  auto st = open(db, state);
  if (!st) return;
  // Filled once per call of the function, before the timed loop, and in one transaction to avoid a
  // commit for each of 80,000 rows.
  Status s = st->WithTx([](sqlite::Tx& tx) -> Status {
    for (int g = 0; g < kGames; ++g) {
      if (!writeGame(tx, g)) return Fail(Error("upsert failed"));
    }
    return Ok();
  });
  if (!s) return state.SkipWithError(s.error().what());
  // Unlike the upsert benchmarks, this sums the rows actually returned over all passes, so the
  // counter below uses plain kIsRate; an iteration-invariant rate would multiply by the passes a
  // second time.
  int64_t rows = 0;
  for (auto _ : state) {
    Result<std::vector<domain::Game>> games = st->ListGames();
    if (!games) return state.SkipWithError(games.error().what());
    rows += int64_t(games->size());
    for (const domain::Game& g : *games) {
      // Two lists per game plus the first one make 20,001 store calls per pass, so the cost per
      // call weighs heavily here.
      auto insts = st->ListInstallations(g.ID);
      auto saves = st->ListSaveLocations(g.ID);
      if (!insts || !saves) return state.SkipWithError("list failed");
      rows += int64_t(insts->size() + saves->size());
    }
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

// ListGames alone.
void BM_ListGames(benchmark::State& state) {
  TempDB db;
  auto st = open(db, state);
  if (!st) return;
  Status s = st->WithTx([](sqlite::Tx& tx) -> Status {
    for (int g = 0; g < kGames; ++g) {
      // Games only, without installations or save locations, so the database is much smaller than
      // in BM_ReadLibrary.
      domain::Game game{
          .ID = id("game_", g), .Name = "Game " + std::to_string(g), .Slug = id("game-", g)};
      if (!tx.UpsertGame(game)) return Fail(Error("upsert failed"));
    }
    return Ok();
  });
  if (!s) return state.SkipWithError(s.error().what());
  for (auto _ : state) {
    // The result lives inside the loop, so freeing the list is timed along with reading it.
    auto games = st->ListGames();
    benchmark::DoNotOptimize(games);
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(kGames), benchmark::Counter::kIsIterationInvariantRate);
}

// A fixed count keeps the library from repeating this slow benchmark to reach its minimum time;
// the two read benchmarks leave the count to the library.
BENCHMARK(BM_UpsertLibrary)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpsertLibraryOneTx)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListGames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
