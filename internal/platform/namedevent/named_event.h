// Named events between two processes of this user: a file per event in the
// user's runtime folder, created unset, set by writing "1" into it, waited
// for with inotify. The creator removes it when done. A wait may also end
// when a watched process ends (ProcessWatch).
//
//   Result<platform::NamedEvent> shown = platform::NamedEvent::Create("App.Shown.42");
//   platform::ProcessWatch child = platform::ProcessWatch::Open(pid);
//   if (shown->Wait(3s, child.fd()) == platform::NamedEvent::Outcome::Set) ...
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/util/error.h"

namespace velmorant::platform {

// $XDG_RUNTIME_DIR/velmorant (else /tmp/velmorant-<uid>), created with mode
// 0700; refused when it is not a folder of this user closed to others.
Result<std::string> RuntimeDir();

// A handle on a running process that a wait can end on as soon as the
// process ends (a pidfd). Empty (fd() -1) when the kernel gives none; a wait
// with it then runs to its time-out.
class ProcessWatch {
 public:
  static ProcessWatch Open(int pid);
  ProcessWatch(ProcessWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  ProcessWatch(const ProcessWatch&) = delete;
  ~ProcessWatch();
  int fd() const { return fd_; }

 private:
  explicit ProcessWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class NamedEvent {
 public:
  enum class Outcome { Set, TimedOut, ProcessEnded };

  // Creates (or resets) the event `name`, unset.
  static Result<NamedEvent> Create(const std::string& name);
  // Sets the event `name` when it exists; false when nobody created it.
  static bool Set(const std::string& name);

  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&&) = delete;
  ~NamedEvent();  // removes the event file

  // Waits until the event is set, at most `timeout`; when `pidfd` is given,
  // also ends as soon as that process ends.
  Outcome Wait(std::chrono::milliseconds timeout, int pidfd = -1) const;
  bool IsSet() const;
  // Removes the event file now (also done by the destructor).
  void Remove() const;

 private:
  NamedEvent(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  std::string dir_, path_;
};

}  // namespace velmorant::platform
