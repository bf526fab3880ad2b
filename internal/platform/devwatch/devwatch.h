// Package devwatch: tells when device nodes may have come or gone in a few
// /dev folders, so that a look for devices (pads, USB consoles) can sleep
// until then instead of looking on a timer.
//
// The Linux form is inotify on each folder. The kernel makes and removes a
// device's /dev node together with its sysfs entries, and udev sets the
// node's owner and mode after making it, so an entry made, removed, renamed
// or changed in its attributes is what can change a look's answer. A folder
// that is missing (udev makes /dev/input with the first input device) is
// watched through its nearest existing parent folder until it appears.
//
//   auto nodes = devwatch::NodeWatch::Open({"/dev", "/dev/input"}, "pads");
//   for (;;) {
//     const uint64_t seen = nodes->Generation();  // before the look
//     look();
//     if (nodes->Live()) nodes->SleepUnlessChanged(clock, stop, seen, std::chrono::hours(1));
//     else clock.SleepFor(stop, std::chrono::seconds(2));  // the timed look
//   }
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/util/clock.h"

namespace velmorant::devwatch {

class NodeWatch {
 public:
  // Watches `folders` (host paths) and, with `subfolders`, every folder
  // directly inside each of them as well (the bus folders of /dev/bus/usb).
  // Never fails: when inotify cannot watch one of them (no inotify, the
  // system's watch limit, a path through a file), the watch is not live and
  // logs WARN "device node watch unavailable" once, with `what` naming the
  // look it serves and the reason. Starts one thread, which sleeps in the
  // kernel until an event comes.
  static std::shared_ptr<NodeWatch> Open(std::vector<std::string> folders, std::string what,
                                         bool subfolders = false);
  ~NodeWatch();
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;

  // Whether every change is seen. While false (from the start, or after a
  // watched folder could not be watched again) callers look on their timer
  // as they would without the watch. Any thread.
  bool Live() const;
  // A count that grows with each batch of changes seen in the folders (and
  // when events were lost, or a missing folder appeared); read it before a
  // look, so a change during the look is not missed. Any thread.
  uint64_t Generation() const;
  // Sleeps on `clock` for `d`, until the generation differs from `seen`
  // (returns at once when it already does), or until `stop`. False when
  // stopped. Any thread; several may sleep at once.
  bool SleepUnlessChanged(const Clock& clock, std::stop_token stop, uint64_t seen,
                          Clock::Duration d);

 private:
  NodeWatch(std::vector<std::string> folders, std::string what, bool subfolders);
  // Watches what the folders need now (each folder, else its nearest
  // existing parent; with their sub-folders) and drops watches no longer
  // needed. Reader thread, or the constructor before it starts.
  void refresh();
  void readEvents();
  void changed();
  void fail(const std::string& why);
  void run(std::stop_token stop);

  const std::vector<std::string> folders_;
  const std::string what_;
  const bool subfolders_;
  int fd_ = -1;                                       // inotify
  int wake_ = -1;                                     // eventfd that ends the reader
  std::vector<std::pair<std::string, int>> watches_;  // path, watch descriptor (reader only)

  mutable std::mutex mu_;
  bool live_ = false;
  bool failed_ = false;  // the reason was logged
  uint64_t generation_ = 0;
  std::vector<std::stop_source*> sleepers_;
  std::jthread reader_;
};

}  // namespace velmorant::devwatch
