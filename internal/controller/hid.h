// The HID pads (DualShock 4, DualSense, Steam Controller): the manager that
// finds and opens them, one reader task per pad, and the report parsers.
// Used by the poll loop and the inventory of this package.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/controller/controller.h"

namespace velmorant::controller {

enum padModel : int { modelNone = 0, modelDS4 = 1, modelDS5 = 2, modelSteam = 3 };

// Whether a lower-case Steam Controller path is the controller's own
// interface ("&mi_02"; the wireless receiver 0x1142 has "&mi_01".."&mi_04").
bool steamControllerInterface(std::string_view lowerPath, uint16_t pid);

// XInput bits of the three Sony button bytes.
uint16_t sonyButtons(uint8_t b0, uint8_t b1, uint8_t b2);

struct parsed {
  Frame frame;
  bool ok = false;
};
parsed parseDS4(std::span<const uint8_t> r);
parsed parseDS5(std::span<const uint8_t> r);

// The left-stick position of one Steam Controller across reports.
struct steamState {
  int16_t x = 0, y = 0;
  parsed parse(std::span<const uint8_t> r);
};

// One open pad; owned jointly by the manager's map and its reader task.
struct hidPad {
  std::string path;
  padModel model = modelNone;
  std::unique_ptr<pads::HidReader> h;
  std::stop_source stop;

  std::mutex mu;
  Frame last;
  Clock::SteadyTime at{};
  bool done = false;

  void markDone();
  void close();
  // The reader: runs until the pad fails or is stopped.
  void read(const Clock& clock);
};

class hidManager {
 public:
  // `nodes` (may be null): the watch of the pads' /dev folders; a change it
  // saw makes the next frames scan at once.
  hidManager(std::shared_ptr<pads::HidPlatform> hid, const Clock& clock,
             std::shared_ptr<devwatch::NodeWatch> nodes = nullptr);
  ~hidManager();

  // Frames of the pads that have reported; scans first when 2 s have passed
  // since the last scan, or when the node watch saw a change since then.
  std::vector<Frame> frames(Clock::SteadyTime now);
  void scan();
  // While no pad is held: when frames scans next. None while one is, or
  // before the first scan.
  std::optional<Clock::SteadyTime> nextScan();
  // Asks every reader to stop and empties the map; the next frames scans.
  void closeAll();
  // closeAll, then waits for every reader task to end.
  void shutdown();
  // Model of every pad in the map, in map order.
  std::vector<padModel> models();
  padModel probeModel(const std::string& path);

 private:
  void scanLocked();
  void reapLocked(bool all);

  std::shared_ptr<pads::HidPlatform> hid_;
  const Clock& clock_;
  std::shared_ptr<devwatch::NodeWatch> nodes_;
  uint64_t seen_ = 0;  // the watch's generation at the last scan
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<hidPad>> pads_;
  std::optional<Clock::SteadyTime> lastScan_;
  std::vector<std::pair<std::shared_ptr<hidPad>, std::jthread>> readers_;
};

}  // namespace velmorant::controller
