// The directory-change notification facility: a handle on which single
// folders (not their sub-folders) are registered and that delivers one
// stream of change events and error reports. Paths are Windows-form on both
// sides; the Linux form is inotify on the host folder behind each path.
//
//   auto h = notify::Open();
//   if (!h) return Fail(h.error());
//   (void)(*h)->Add("C:\\Saves");          // the next refresh tries again
//   while (auto m = (*h)->Next()) ...      // until Close()
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "internal/util/error.h"

namespace velmorant::platform::notify {

// The operations an event reports (combined with |).
enum Op : uint32_t {
  kCreate = 1,  // an entry appeared (created or moved in)
  kWrite = 2,
  kRemove = 4,  // an entry or the registered folder itself was deleted
  kRename = 8,  // an entry or the registered folder was moved away
  kChmod = 16,  // attributes only
};

struct Event {
  std::string path;  // registered folder + "\" + entry name; the folder itself for its own events
  uint32_t ops = 0;
  bool isDir = false;  // the entry is a folder
};

// A fault of the facility. An overflow means events were lost: the owner
// should treat every folder as changed. A lost watch (the folder was deleted
// or its file system went away) means the folder set should be rebuilt; one
// report stands for every watch lost in the same read.
struct Report {
  enum Kind { kFault, kOverflow, kWatchLost };
  Error err;
  Kind kind = kFault;
};

using Message = std::variant<Event, Report>;

// Registering failed because the system's limit of watches is reached.
inline const Error ErrWatchLimit = Error::Sentinel("watch limit reached");

class Handle {
 public:
  virtual ~Handle() = default;
  // Registers one folder. Fails with the file layer's error, or with
  // ErrWatchLimit in its chain when the system allows no more watches.
  virtual Status Add(const std::string& folder) = 0;
  // Unregisters a folder; an unknown one fails.
  virtual Status Remove(const std::string& folder) = 0;
  // Blocks until the next message; std::nullopt once the handle is closed.
  // One thread reads; Add, Remove and Close may be called from any thread.
  virtual std::optional<Message> Next() = 0;
  // Ends every registration and wakes a blocked Next; idempotent.
  virtual void Close() = 0;
};

// Opens a handle. Fails when the system refuses one (too many instances).
Result<std::unique_ptr<Handle>> Open();

}  // namespace velmorant::platform::notify
