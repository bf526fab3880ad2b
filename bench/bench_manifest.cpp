// Load and index cost of a full-size save-location manifest (52,500 titles,
// generated at build time by shared/tools/gen-manifest.py), the memory the
// loaded tables hold, and the per-game lookups the matcher makes.
// Goals: decode + index under 0.3 s, under 150 MB resident for the tables.
// BM_LibyamlEvents is the decode's reference: the bare event parse.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <yaml.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/match/manifest.h"
#include "internal/match/manifest_index.h"
#include "internal/match/normalize.h"
#include "internal/match/service.h"

namespace {

using namespace velmorant;

const std::string& document() {
  static const std::string doc = [] {
    std::ifstream in(VELMORANT_BENCH_MANIFEST, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return doc;
}

double residentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Runs first, in a fresh process: the resident growth while one loaded index
// is alive is what the program keeps for its life.
void BM_LoadedTablesMemory(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    double before = residentMB();
    auto svc = std::make_unique<match::Service>(nullptr, doc, platform::Current);
    const match::ManifestIndex& idx = svc->buildIndex();
    double after = residentMB();
    state.counters["titles"] = static_cast<double>(idx.size());
    state.counters["tables_MB"] = after - before;  // the service's copy of doc is freed by now
    state.counters["resident_MB"] = after;
  }
}
BENCHMARK(BM_LoadedTablesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DecodeManifest(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto titles = match::DecodeManifest(doc);
    if (!titles) state.SkipWithError(titles.error().what());
    benchmark::DoNotOptimize(titles);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeManifest)->Unit(benchmark::kMillisecond);

// The reference for the decode: libyaml's event parse of the same document on
// one thread, every event read and dropped (no tables built).
void BM_LibyamlEvents(benchmark::State& state) {
  const std::string& doc = document();
  int64_t events = 0;
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(doc.data()),
                                 doc.size());
    events = 0;
    for (bool done = false; !done;) {
      yaml_event_t e;
      if (!yaml_parser_parse(&parser, &e)) {
        state.SkipWithError("libyaml parse failed");
        break;
      }
      done = e.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&e);
      ++events;
    }
    yaml_parser_delete(&parser);
  }
  state.counters["events"] = static_cast<double>(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LibyamlEvents)->Unit(benchmark::kMillisecond);

// The whole first-use cost: decode, inheritance, per-title facts, indexes.
void BM_LoadAndIndex(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto svc = std::make_unique<match::Service>(nullptr, doc, platform::Current);
    benchmark::DoNotOptimize(svc->buildIndex().size());
    // The program never frees its tables; freeing them here is not counted.
    state.PauseTiming();
    svc.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadAndIndex)->Unit(benchmark::kMillisecond);

void BM_SubsetCandidates(benchmark::State& state) {
  auto svc = std::make_unique<match::Service>(nullptr, document(), platform::Current);
  const match::ManifestIndex& idx = svc->buildIndex();
  const char* names[] = {"Shadow Quest", "Dark Legend 2", "Star War Battle Simulator",
                         "Dragon Knight: Lost City", "Iron Fire"};
  size_t found = 0, i = 0;
  for (auto _ : state) {
    auto u = match::uniqueTokens(match::tokenize(names[i++ % std::size(names)]));
    found += idx.SubsetCandidates(u).size();
  }
  state.counters["candidates"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SubsetCandidates)->Unit(benchmark::kMicrosecond);

void BM_Tokenize(benchmark::State& state) {
  const char* titles[] = {"The Witcher 3: Wild Hunt \u2013 Game of the Year Edition",
                          "Pok\u00e9mon\u2122 Legends: Arceus", "XCOM2 v1.2.3",
                          "Dragon Knight Chronicles 04211"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(match::tokenize(titles[i++ % std::size(titles)]));
}
BENCHMARK(BM_Tokenize);

}  // namespace

BENCHMARK_MAIN();
