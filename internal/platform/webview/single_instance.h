// The single-instance lock: one running program per user and lock id. The
// holder listens on a Unix socket "<id>.sock" (mode 0600) in the user's
// runtime folder ($XDG_RUNTIME_DIR, else /tmp/velmorant-<uid>, mode 0700,
// else a fresh private folder when that one is taken by another user); a
// later process sends it its arguments as one compact JSON message
// {"Args":[...],"WorkingDirectory":"..."} and waits for a one-byte receipt,
// which the holder follows with its reply text (SetReply) before it closes.
// Only a peer of the same user is heard (SO_PEERCRED). With a lock folder
// (the program's data folder) the holder also locks "<id>.lock" there and
// names its socket in it, so that processes with another runtime folder find
// it (internal/platform/instancemsg).
//
//   auto lock = webview::InstanceLock::Acquire("Velmorant-single-instance", onMessage, dataHost);
//   if (!lock && Is(lock.error(), webview::ErrAlreadyRunning))
//     webview::SendToInstance("Velmorant-single-instance", args, cwd, dataHost);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/instancemsg/instancemsg.h"
#include "internal/platform/webview/webview.h"
#include "internal/util/error.h"

namespace velmorant::webview {

// The lock reports and the hand-off of the sending side, under this package's
// names too.
using instancemsg::ErrAlreadyRunning;
using instancemsg::ErrInstanceUnreachable;
using instancemsg::SendToInstance;

class InstanceLock {
 public:
  using Handler = std::function<void(const SecondInstanceData&)>;

  // Takes the lock `id` (the lock file in `lockDir` when given, then flock on
  // "<id>.lock" in the runtime folder) and starts listening. `onMessage` runs
  // on a thread of the lock, one message at a time; a message that is not
  // valid JSON of the form above is dropped. Each client is read on a thread
  // of its own within a few seconds, so a slow client never holds up the
  // next. Fails with ErrAlreadyRunning when another process holds either
  // lock, or with the file's error when the lock file cannot be made.
  static Result<std::unique_ptr<InstanceLock>> Acquire(const std::string& id, Handler onMessage,
                                                       std::string_view lockDir = {});
  ~InstanceLock();  // stops listening, removes the socket, releases the locks

  // What every later sender gets back after its receipt: the running
  // program's page address, so a second start can say where it is. "" until
  // set. Any thread.
  void SetReply(std::string text);

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  struct Impl;
  explicit InstanceLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmorant::webview
