// Game pads: the cost of the poll loop's idle tick, of the whole loop over
// 10 s, of the report parsers and of the settings page's pad report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "bench/proc_io.h"
#include "internal/controller/controller.h"
#include "internal/controller/hid.h"
#include "internal/controller/report.h"
#include "internal/testing/pad_fixtures.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::controller {
namespace {

// A machine with no pad, or with one evdev pad and one DualSense that never
// report (their FIFOs stay open for writing).
struct Machine {
  testing::TempDir dir;
  testing::PadTree t{dir.Sub("m")};
  std::vector<int> writers;
  explicit Machine(bool silentPads) {
    t.UsbDevice("1-1", {0x046D, 0xC077}, "Mouse", 1);
    t.EvdevPad(t.UsbInterface("1-1", 0), {0x046D, 0xC077}, "mouse", false);
    if (!silentPads) return;
    t.UsbDevice("1-3", {0x045E, 0x028E}, "Controller", 1);
    writers.push_back(::open(
        t.EvdevPad(t.UsbInterface("1-3", 0, 0xff), {0x045E, 0x028E}, "pad").c_str(), O_RDWR));
    t.UsbDevice("1-2", {0x054C, 0x0CE6}, "DualSense", 4);
    writers.push_back(::open(t.Hid(t.UsbInterface("1-2", 3), 3, {0x054C, 0x0CE6}).c_str(), O_RDWR));
  }
  ~Machine() {
    for (int w : writers) ::close(w);
  }
};

// One tick without a remembered pad: four slot calls and the HID frames
// (the 2 s rescans of both fall into their share of the ticks).
void BM_IdleTick(benchmark::State& state) {
  Machine m(state.range(0) != 0);
  FakeClock clock;
  auto sys = pads::LinuxSystem(m.t.sys(), m.t.dev(), clock);
  hidManager hid(sys.hid, clock);
  int64_t calls0 = bench::ProcSelfIO("syscr");
  int64_t ticks = 0;
  for (auto _ : state) {
    for (int slot = 0; slot < 4; ++slot) {
      pads::XInputState st{};
      benchmark::DoNotOptimize(sys.xinput->GetState(slot, st));
    }
    benchmark::DoNotOptimize(hid.frames(clock.Steady()));
    clock.Advance(std::chrono::milliseconds(20));
    ++ticks;
  }
  state.counters["readCallsPerTick"] = double(bench::ProcSelfIO("syscr") - calls0) / double(ticks);
  hid.shutdown();
}
BENCHMARK(BM_IdleTick)->Arg(0)->Arg(1)->ArgName("silentPads");

// The loop itself for 10 s on the real clock: CPU time it used.
void BM_Run10s(benchmark::State& state) {
  Machine m(state.range(0) != 0);
  for (auto _ : state) {
    auto sys = pads::LinuxSystem(m.t.sys(), m.t.dev(), SystemClock());
    Service svc([](std::string_view, const nlohmann::json&) {},
                {{sys.xinput}, sys.hid, sys.tree, nullptr, &SystemClock()});
    struct rusage before {
    }, after{};
    ::getrusage(RUSAGE_SELF, &before);
    {
      std::jthread t([&](std::stop_token st) { svc.Run(Context::FromStopToken(st)); });
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    ::getrusage(RUSAGE_SELF, &after);
    auto us = [](const timeval& a, const timeval& b) {
      return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_usec - a.tv_usec);
    };
    state.counters["cpuUserMs"] = us(before.ru_utime, after.ru_utime) / 1000;
    state.counters["cpuSysMs"] = us(before.ru_stime, after.ru_stime) / 1000;
  }
}
BENCHMARK(BM_Run10s)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("silentPads")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

std::vector<uint8_t> report(uint8_t id, size_t n) {
  std::vector<uint8_t> r(n, 0x80);
  r[0] = id;
  return r;
}

void BM_ParseDS4(benchmark::State& state) {
  auto r = report(0x11, 78);
  for (auto _ : state) benchmark::DoNotOptimize(parseDS4(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDS4);

void BM_ParseDS5(benchmark::State& state) {
  auto r = report(0x01, 64);
  for (auto _ : state) benchmark::DoNotOptimize(parseDS5(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDS5);

void BM_ParseSteam(benchmark::State& state) {
  std::vector<uint8_t> r(64, 0);
  r[0] = 0x01, r[2] = 0x01, r[10] = 0x08;  // left pad touched
  steamState s;
  for (auto _ : state) benchmark::DoNotOptimize(s.parse(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSteam);

// The pad report over a tree of about 300 nodes: 60 USB devices with four
// interfaces each, a pad on every fifth.
void BM_GetGamepadReport(benchmark::State& state) {
  testing::TempDir dir;
  testing::PadTree t(dir.Sub("m"));
  for (int i = 0; i < 60; ++i) {
    std::string port = "1-" + std::to_string(i + 1);
    bool pad = i % 5 == 0;
    t.UsbDevice(port,
                {pad ? uint16_t(0x054C) : uint16_t(0x1234), pad ? uint16_t(0x05C4) : uint16_t(i)},
                "Device", 4);
    for (int k = 0; k < 4; ++k) {
      std::string iface = t.UsbInterface(port, k);
      if (pad && k == 3) t.Hid(iface, 3, {0x054C, 0x05C4});
    }
  }
  FakeClock clock;
  auto sys = pads::LinuxSystem(t.sys(), t.dev(), clock);
  Service svc(nullptr, {{sys.xinput}, sys.hid, sys.tree, nullptr, &clock});
  size_t devices = 0;
  for (auto _ : state) {
    auto r = GetGamepadReport(&svc);
    devices = r.devices ? r.devices->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["devices"] = double(devices);
}
BENCHMARK(BM_GetGamepadReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorant::controller

BENCHMARK_MAIN();
