// The sending side of the single-instance lock, kept apart from the window
// framework so that a command-line tool can reach the running program (or
// learn that one runs) without linking the window.
//
// A running program holds two locks for its id: "<id>.lock" in the user's
// runtime folder beside its socket "<id>.sock", and "<id>.lock" in the
// program's data folder, which names the holder's process id and socket path
// so that a process with another runtime folder (cron, another login) still
// finds it.
//
//   if (!instancemsg::SendToInstance(id, args, cwd, dataHost)) {
//     auto hold = instancemsg::FolderLock::Take(dataHost, id);
//     if (!hold && Is(hold.error(), instancemsg::ErrAlreadyRunning)) ...  // exit 4
//   }
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::instancemsg {

inline const Error ErrAlreadyRunning = Error::Sentinel("another instance holds the lock");
// A process of this user holds the program's lock but its socket cannot be
// reached: the caller must not start working beside it.
inline const Error ErrInstanceUnreachable = Error::Sentinel("another session holds the program");

// The folder for the lock and socket files of lock `id`: $XDG_RUNTIME_DIR
// when it names an existing folder whose "<id>.sock" fits a socket address
// (108 bytes); else /tmp/velmorant-<uid> ($TMPDIR in place of /tmp when
// set; made 0700) when that is a folder of this user that no one else may
// enter (not a link). `create` false only looks (a sender), true also makes
// the fallback. Fails with the reason when neither is usable; a caller that
// must listen then takes PrivateRuntimeDir.
Result<std::string> RuntimeDir(std::string_view id, bool create = true);

// A new folder /tmp/velmorant-<uid>-<random> (mode 0700, same base) for a holder whose
// usual runtime folder is taken by someone else. Its holder removes it.
Result<std::string> PrivateRuntimeDir();

// Sends `args` and `workingDirectory` to the holder of lock `id`: first
// through the socket in the runtime folder, then through the socket named in
// the lock file of `lockDir` (a host folder; "" skips it). True once the
// holder has queued the message; false when no holder answers (or it runs as
// another user). `reply`, when given, receives what the holder says back
// after its receipt (the running program's page address; "" from a holder
// that says nothing more). Blocks for at most a few seconds per socket.
bool SendToInstance(std::string_view id, const std::vector<std::string>& args,
                    std::string_view workingDirectory, std::string_view lockDir = {},
                    std::string* reply = nullptr);

// The lock file "<id>.lock" in a host folder (the program's data folder),
// held with an open-file-description lock for as long as the object lives.
// Its content is "<pid>\n<socket path>\n" of the holder.
class FolderLock {
 public:
  // Creates the file (mode 0600) and takes the lock. Fails with
  // ErrAlreadyRunning when another process holds it, or "open <file>: ..."
  // when the file cannot be opened (a read-only data folder). Writes the own
  // process id into the file.
  static Result<FolderLock> Take(std::string_view dir, std::string_view id);

  // The holder's process id and socket path when another process holds the
  // lock of `id` in `dir`; nullopt when none does. Does not take the lock.
  struct Holder {
    pid_t pid = 0;
    std::string socketPath;  // "" when the holder listens on none
  };
  static std::optional<Holder> Find(std::string_view dir, std::string_view id);

  // Records the socket a sender reaches the holder on.
  Status Publish(std::string_view socketPath);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  ~FolderLock();  // releases the lock (the file stays)

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

namespace detail {

// Socket helpers shared with the listening side. Each wait is bounded by
// `deadlineMs` (milliseconds on the steady clock, from now) and, when
// `stopFd` >= 0, ends early once that descriptor is readable.
bool FillAddress(const std::string& path, sockaddr_un& addr);
bool PeerIsUs(int fd);
bool WaitFor(int fd, short events, int timeoutMs, int stopFd = -1);
bool ReadAll(int fd, std::string& out, size_t maxBytes, int timeoutMs, int stopFd = -1);
bool WriteAll(int fd, std::string_view data, int timeoutMs);

}  // namespace detail
}  // namespace velmorant::instancemsg
