// The single-instance lock: one running program per user and lock id. The
// holder listens on a Unix socket "<id>.sock" (mode 0600) in the user's
// runtime folder ($XDG_RUNTIME_DIR, else /tmp/velmorant-<uid>, mode 0700);
// a later process sends it its arguments as one compact JSON message
// {"Args":[...],"WorkingDirectory":"..."} and waits for a one-byte receipt.
// Only a peer of the same user is heard (SO_PEERCRED).
//
//   auto lock = webview::InstanceLock::Acquire("Velmorant-single-instance", onMessage);
//   if (!lock && Is(lock.error(), webview::ErrAlreadyRunning))
//     webview::SendToInstance("Velmorant-single-instance", args, cwd);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/webview/webview.h"
#include "internal/util/error.h"

namespace velmorant::webview {

inline const Error ErrAlreadyRunning = Error::Sentinel("another instance holds the lock");

// The folder that holds the lock and socket files (created 0700 when it is
// the /tmp fallback). Fails when it cannot be made or belongs to another user.
Result<std::string> RuntimeDir();

class InstanceLock {
 public:
  using Handler = std::function<void(const SecondInstanceData&)>;

  // Takes the lock `id` (flock on "<id>.lock") and starts listening.
  // `onMessage` runs on a thread of the lock, one message at a time; a
  // message that is not valid JSON of the form above is dropped. Fails with
  // ErrAlreadyRunning when another process holds the lock.
  static Result<std::unique_ptr<InstanceLock>> Acquire(const std::string& id, Handler onMessage);
  ~InstanceLock();  // stops listening, removes the socket, releases the lock

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  struct Impl;
  explicit InstanceLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends `args` and `workingDirectory` to the holder of lock `id`. Returns true
// once the holder has queued the message; false when no holder answers (or
// it runs as another user). Blocks for at most a few seconds.
bool SendToInstance(std::string_view id, const std::vector<std::string>& args,
                    std::string_view workingDirectory);

}  // namespace velmorant::webview
