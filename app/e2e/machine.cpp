/*
 * Replaces the monitors, sound, pad, power, launcher and release host in the program's options
 * with fakes, once the machine argument names an existing folder. Control comes in through two
 * FIFOs in that folder, each read by a detached thread: one queues pad presses, the other runs
 * rounds of the display watch. What the fakes are asked to do goes out through one shared journal,
 * which their callbacks hold by shared pointer. The options also take bare pointers to clocks, so
 * those are static, as is the release host. Each FIFO has to exist before its reader opens it.
 */
#include "app/e2e/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/controller/controller.h"
#include "internal/logging/log.h"
#include "internal/platform/audio/audio_fake.h"
#include "internal/platform/bluetooth/bluetooth_fake.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/display/display_fake.h"
#include "internal/platform/pads/pads_fake.h"
#include "internal/platform/power/power_fake.h"
#include "internal/releases/release_fake.h"
#include "internal/updatesplash/updatesplash.h"
#include "internal/util/clock.h"

namespace velmorant::e2e {
namespace {

namespace audio = platform::audio;
using platform::display::Output;

// The display watch's poll (display::Watch's default).
constexpr std::chrono::seconds kWatchInterval{5};

// The journal file, one line per entry, written through at once.
class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  // Opens, appends and closes within one call, so a reader of the file sees the line once this
  // returns. The lock keeps entries from the FIFO thread and the program's own threads whole and
  // in order.
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    std::ofstream(path_, std::ios::app) << line << '\n';
  }

 private:
  std::mutex mu_;
  std::string path_;
};

// The fake sound server behind one lock: the page asks for the list and the
// volume from several threads at once.
class LockedAudio final : public audio::AudioSystem {
  using F = audio::FakeAudioSystem;
  // Runs one method of the fake with the lock held until its result has been made. The overrides
  // below go through here; one that touched `fake_` directly would race with them.
  template <typename M, typename... A>
  decltype(auto) locked(M method, A&&... a) {
    std::lock_guard lock(mu_);
    return (fake_.*method)(std::forward<A>(a)...);
  }

 public:
  LockedAudio() {
    fake_.endpoints = {{"alsa_output.hdmi", "HDMI / TV", audio::Flow::Render, true},
                       {"alsa_output.usb", "USB headset", audio::Flow::Render, false},
                       {"alsa_input.usb", "USB headset mic", audio::Flow::Capture, true}};
    // Multiplying before dividing keeps integer division from rounding the fraction 62/100 down to
    // 0.
    const uint32_t level = audio::kVolumeNorm * 62 / 100;
    fake_.defaultSink = audio::SinkVolume{"alsa_output.hdmi", {level, level}, false};
  }
  Result<std::vector<audio::Endpoint>> Endpoints() override { return locked(&F::Endpoints); }
  Status SetDefault(const std::string& id) override { return locked(&F::SetDefault, id); }
  Result<audio::SinkVolume> DefaultSinkVolume() override { return locked(&F::DefaultSinkVolume); }
  Status SetSinkVolume(const audio::SinkVolume& current, uint32_t target,
                       std::string_view step) override {
    return locked(&F::SetSinkVolume, current, target, step);
  }
  Status SetSinkMute(const std::string& sink, bool muted) override {
    return locked(&F::SetSinkMute, sink, muted);
  }

 private:
  std::mutex mu_;
  F fake_;
};

// One pad in slot 0 whose button words are queued: each press is one poll
// with the button down, then one with it up.
class QueuedPad final : public pads::XInputBackend {
 public:
  std::string Name() const override { return "e2e pad"; }
  // Takes one word off the queue per call. An empty queue still answers success with no buttons
  // down, so the pad stays connected and idle between presses.
  uint32_t GetState(int slot, pads::XInputState& out) override {
    if (slot != 0) return pads::kDeviceNotConnected;
    std::lock_guard lock(mu_);
    uint16_t buttons = 0;
    if (!queue_.empty()) {
      buttons = queue_.front();
      queue_.pop_front();
    }
    // XInput readers may skip a state whose packet number has not changed, so the number rises on
    // every poll, even an idle one.
    out.PacketNumber = ++packet_;
    out.Gamepad = {};
    out.Gamepad.Buttons = buttons;
    return pads::kSuccess;
  }
  std::optional<pads::VidPid> Capabilities(int slot) override {
    if (slot != 0) return std::nullopt;
    return pads::VidPid{0x045E, 0x028E};
  }
  void Release() override {}

  // Queues the press and its release under one lock, so another press cannot land between them.
  // The 0 also separates repeats: "a" twice gives a, 0, a, 0 over four polls instead of one long
  // hold.
  void press(uint16_t mask) {
    std::lock_guard lock(mu_);
    queue_.push_back(mask);
    queue_.push_back(0);
  }

 private:
  std::mutex mu_;
  std::deque<uint16_t> queue_;
  uint32_t packet_ = 0;
};

// Matches the whole word exactly, so "A" is not "a". The 0 for a word outside the table is what
// the pad's reader takes as unknown.
uint16_t buttonOf(std::string_view word) {
  using namespace controller;
  static constexpr std::pair<std::string_view, uint16_t> kWords[] = {
      {"a", kA},         {"b", kB},           {"x", kX},           {"y", kY},
      {"start", kStart}, {"back", kBack},     {"lb", kLB},         {"rb", kRB},
      {"up", kDpadUp},   {"down", kDpadDown}, {"left", kDpadLeft}, {"right", kDpadRight}};
  for (auto [name, mask] : kWords)
    if (name == word) return mask;
  return 0;
}

// Hands each line of the FIFO to `onLine` on a thread of its own, for the
// rest of the process. Opened for reading and writing, so it never sees an
// end when a writer closes.
void readLines(const std::string& fifo, std::function<void(const std::string&)> onLine) {
  // On Linux, opening a FIFO for both directions also returns at once instead of waiting for a
  // writer, so startup is not held up.
  int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    logging::Warn("e2e FIFO", {{"path", fifo}, {"err", std::strerror(errno)}});
    return;
  }
  // The thread is detached and owns the callback, so whatever `onLine` captures must last as long
  // as the process: shared pointers or statics, never references to the caller's locals.
  std::thread([onLine = std::move(onLine), fd] {
    std::string pending;
    char buf[256];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(buf, size_t(n));
      // One read may bring several lines or part of one, so the tail without a newline waits in
      // `pending`. Reading "a\nst" and then "art\n" hands over "a", then "start".
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) onLine(line);
      }
    }
  }).detach();
}

Status makeFifo(const std::string& path) {
  // A FIFO left by an earlier run in the same folder is used again, so EEXIST is no failure.
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
    return Fail(Errorf("fake machine: mkfifo {}: {}", path, std::strerror(errno)));
  return Ok();
}

// The file manager and folders go to the journal; addresses go on.
class NotingLauncher final : public desktop::Launcher {
 public:
  NotingLauncher(std::shared_ptr<desktop::Launcher> next, std::shared_ptr<Journal> j)
      : next_(std::move(next)), j_(std::move(j)) {}
  Status OpenURI(const std::string& uri) override { return next_->OpenURI(uri); }
  Status ShowInFileManager(const std::string& hostPath, bool) override {
    j_->add("show " + hostPath);
    return Ok();
  }
  Status OpenFolder(const std::string& hostFolder) override {
    j_->add("open folder " + hostFolder);
    return Ok();
  }

 private:
  std::shared_ptr<desktop::Launcher> next_;
  std::shared_ptr<Journal> j_;
};

// The release host's v0.20.0 for this machine's archive name.
void publish(releases::FakeReleaseHost& host) {
  const std::string tag = "v0.20.0";
#if defined(__aarch64__)
  const std::string archive = "Velmorant-" + tag + "-linux-arm64.zip";
#else
  const std::string archive = "Velmorant-" + tag + "-linux-amd64.zip";
#endif
  const std::string zip = releases::ZipOf({{"velmorant", "#!/bin/sh\necho " + tag + "\n"}});
  host.SetTag(tag);
  host.AddFile(archive, zip);
  // The digest is taken from the very bytes published above, followed by two spaces and the name
  // as sha256sum prints them, so a changed archive keeps a matching line.
  host.AddFile("checksums.txt", releases::Sha256Hex(zip) + "  " + archive + "\n");
}

}  // namespace

// Without the argument `o` stays untouched. After an error it may be partly filled, so the caller
// must not go on to run the program with it.
Status addMachine(app::AppOptions& o, std::vector<std::string>& args) {
  auto arg = std::find_if(args.begin(), args.end(),
                          [](const std::string& a) { return a.starts_with(kMachineArg); });
  if (arg == args.end()) return Ok();
  // Copied out before the erase, which invalidates `arg`.
  const std::string folder = arg->substr(kMachineArg.size());
  args.erase(arg);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(Errorf("fake machine: {} is not a folder", folder));

  auto journal = std::make_shared<Journal>(folder + "/journal");
  auto note = [journal](const std::string& line) { journal->add(line); };

  auto monitors = std::make_shared<platform::display::FakeDisplaySettings>(std::vector<Output>{
      {"HDMI-1", "TV", 0, 0, 1280, 720, true}, {"DP-1", "Monitor", 1280, 0, 1920, 1080, false}});
  // Calls that merely list the monitors are left out, or each round of the watch would add its own
  // lines between the layout changes.
  monitors->onCall([note](const std::string& call) {
    if (!call.starts_with("list")) note(call);
  });
  o.displaySettings = monitors;
  o.powerApi = [note] { return platform::power::Noting(note); };
  o.audioSystem = [] { return std::make_unique<LockedAudio>(); };
  o.bluetoothApi = [] { return platform::bluetooth::AbsentBlueZ(); };

  // The watch lists only when the check asks: one round of its poll per
  // "poll" line, journaled once the round has ended, so a check knows the
  // watch has seen the layout (and reported it) before it goes on.
  static FakeClock watchClock;
  // The option keeps a bare pointer and the FIFO thread advances this clock, so it has to outlive
  // both this call and `o`.
  o.displayClock = &watchClock;
  const std::string watchFifo = folder + "/display-watch";
  if (Status st = makeFifo(watchFifo); !st) return st;
  readLines(watchFifo, [monitors, note](const std::string& line) {
    if (line != "poll") {
      logging::Warn("e2e display watch: unknown word", {{"word", line}});
      return;
    }
    watchClock.AdvanceRound(kWatchInterval);
    std::string ids;
    // Read after the round has ended and joined with commas: the starting layout gives "watched
    // HDMI-1,DP-1".
    for (const Output& out : monitors->outputs()) ids += (ids.empty() ? "" : ",") + out.id;
    note("watched " + ids);
  });

  const std::string fifo = folder + "/pad";
  if (Status st = makeFifo(fifo); !st) return st;
  auto pad = std::make_shared<QueuedPad>();
  readLines(fifo, [pad](const std::string& word) {
    if (uint16_t mask = buttonOf(word))
      pad->press(mask);
    else
      logging::Warn("e2e pad: unknown word", {{"word", word}});
  });
  // Each controller made here shares the one pad with the FIFO thread, so presses written before a
  // controller exists wait in the queue. Its clock is the real one, unlike the watch's: pad polls
  // need no prompting.
  o.newController = [pad](domain::EmitFunc emit) {
    return std::make_shared<controller::Service>(
        std::move(emit), controller::Platform{.backends = {pad},
                                              .hid = std::make_shared<pads::FakeHid>(),
                                              .tree = std::make_shared<pads::FakeTree>(),
                                              .procs = nullptr,
                                              .clock = &SystemClock()});
  };

  // Wraps the launcher set earlier instead of replacing it, so web addresses still reach the one
  // that visits loopback pages.
  o.launcher = std::make_shared<NotingLauncher>(o.launcher ? o.launcher : desktop::SystemLauncher(),
                                                journal);

  static releases::FakeReleaseHost host;
  publish(host);
  o.releaseSources =
      std::make_shared<const std::vector<releases::Source>>(std::vector{host.Github()});
  o.selfPath = folder + "/velmorant";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // chmod makes it executable.
  std::ofstream(o.selfPath) << "#!/bin/sh\necho v0.19.11\n";
  ::chmod(o.selfPath.c_str(), 0755);
  // Never advanced: the background check waits for ever, so only the page's
  // CheckForUpdate offers the update.
  static const FakeClock frozen;
  o.updateClock = &frozen;
  o.launchSplash = [note](const updatesplash::LaunchOptions&) {
    note("splash");
    return Ok();
  };
  // Returns to its caller instead of ending the process, so the program keeps running after an
  // exit is noted.
  o.exitProcess = [note](int code) { note("exit " + std::to_string(code)); };
  return Ok();
}

}  // namespace velmorant::e2e
