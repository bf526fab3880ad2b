// Monitors: the cost of one listing of the layout on a three-output X
// server, which the layout watch makes every 5 s for as long as the program
// runs.
#include <benchmark/benchmark.h>

#include "internal/display/display.h"
#include "internal/platform/display/display_settings.h"
#include "internal/testing/x_server.h"

namespace velmorant::display {
namespace {

void BM_ListThreeOutputs(benchmark::State& state) {
  auto x = testing::XServer::StartDummy({{1920, 1080}, {1280, 1024}, {1024, 768}});
  if (!x) {
    state.SkipWithError(x.error().message().c_str());
    return;
  }
  auto ds = platform::display::XRandR((*x)->Display());
  for (auto _ : state) {
    auto list = List(*ds);
    if (!list || list->size() != 3) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListThreeOutputs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmorant::display

BENCHMARK_MAIN();
