// Named events between two processes of this user: a file per event in the
// user's runtime folder, created unset, set by writing "1" into it, waited
// for with inotify. The creator removes it when done.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/util/error.h"

namespace velmorant::updatesplash {

// $XDG_RUNTIME_DIR/velmorant (else /tmp/velmorant-<uid>), created with mode
// 0700; refused when it is not a folder of this user closed to others.
Result<std::string> RuntimeDir();

class Event {
 public:
  enum class Outcome { Set, TimedOut, ProcessEnded };

  // Creates (or resets) the event `name`, unset.
  static Result<Event> Create(const std::string& name);
  // Sets the event `name` when it exists; false when nobody created it.
  static bool Set(const std::string& name);

  Event(Event&& other) noexcept;
  Event& operator=(Event&&) = delete;
  ~Event();  // removes the event file

  // Waits until the event is set, at most `timeout`; when `pidfd` is given,
  // also ends as soon as that process ends.
  Outcome Wait(std::chrono::milliseconds timeout, int pidfd = -1) const;
  bool IsSet() const;
  // Removes the event file now (also done by the destructor).
  void Remove() const;

 private:
  Event(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  std::string dir_, path_;
};

}  // namespace velmorant::updatesplash
