/*
 * Passes a message to the running holder of an id over a Unix socket, and keeps the lock file that
 * tells who the holder is. SendToInstance tries the socket in the runtime folder, then the one
 * that FolderLock::Find reads from the lock file. The sender writes its JSON and shuts its writing
 * side; the holder answers with the byte 1 and may add a reply before it closes. The lock lasts as
 * long as the descriptor in FolderLock, and the file's content counts only while the lock is held.
 */
#include "internal/platform/instancemsg/instancemsg.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/util/jsonout.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::instancemsg {
namespace {

constexpr int kSendTimeoutMs = 3000;
constexpr size_t kMaxReply = 4096;  // a page address and then some

// Reads errno, so nothing that may change it can come between the failed call and this one.
Error errnoError(std::string_view what, const std::string& path) {
  return Errorf("{} {}: {}", what, path, std::strerror(errno));
}

// A folder of this user that no one else may enter (not a link).
bool privateToUs(const std::string& dir) {
  struct stat st {};
  // A mode of 0700 masked with 077 gives 0 and passes; 0750 leaves 050 and fails.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// $TMPDIR when it is absolute, else /tmp.
std::string tempBase() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t == '/' ? std::string(t) : std::string("/tmp");
}

std::string lockFile(std::string_view dir, std::string_view id) {
  return std::string(dir) + "/" + std::string(id) + ".lock";
}

// A write lock over the whole file, owned by the open file description.
struct flock wholeFile(short type) {
  // Start and length stay 0, which covers the file to its end however it grows. The zeroed l_pid
  // is required by the F_OFD commands.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

// True once the holder has acknowledged the message. A reply that is too long or breaks off leaves
// *reply untouched and does not change the result, since the message has already been taken.
bool sendTo(const std::string& sockPath, const std::string& message, std::string* reply) {
  sockaddr_un addr{};
  if (!detail::FillAddress(sockPath, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  // The peer's user is checked before the first byte goes out, so arguments never reach another
  // user's process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && detail::PeerIsUs(fd)) {
    char ack = 0;
    // Shutting the writing side marks the end of the message. A holder reading up to end of file,
    // as ReadAll does, would otherwise wait on while this side waits for its byte.
    ok = detail::WriteAll(fd, message, kSendTimeoutMs) && shutdown(fd, SHUT_WR) == 0 &&
         detail::WaitFor(fd, POLLIN, kSendTimeoutMs) && read(fd, &ack, 1) == 1 && ack == '\x01';
    // The rest, up to the holder's end of the connection, is its reply.
    std::string rest;
    if (ok && reply && detail::ReadAll(fd, rest, kMaxReply, kSendTimeoutMs)) *reply = rest;
  }
  close(fd);
  return ok;
}

}  // namespace

namespace detail {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The comparison keeps room for a closing zero, which the memset has put there: an array of 108
  // bytes takes a path of at most 107.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Time-out, error and stop all give false, and stopFd wins when both descriptors are ready. The
// time left is worked out again after each interrupted poll, so signals cannot stretch the wait. A
// hang-up counts as ready, so that a reader goes on to read the end of file.
bool WaitFor(int fd, short events, int timeoutMs, int stopFd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int r = poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (stopFd >= 0 && p[1].revents != 0) return false;
    return (p[0].revents & (events | POLLHUP)) != 0;
  }
}

bool ReadAll(int fd, std::string& out, size_t maxBytes, int timeoutMs, int stopFd) {
  // One deadline for the whole message: a peer that drips bytes gets no more
  // time than one that sends nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !WaitFor(fd, POLLIN, static_cast<int>(left), stopFd)) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    // Checked after appending, so exactly maxBytes is accepted, and on false out may hold partial
    // or excess data. Callers should use it only on true, as sendTo does with its local string.
    if (out.size() > maxBytes) return false;
  }
}

bool WriteAll(int fd, std::string_view data, int timeoutMs) {
  while (!data.empty()) {
    if (!WaitFor(fd, POLLOUT, timeoutMs)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. A send may take part of the data; the loop goes on with the rest.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace detail

Result<std::string> RuntimeDir(std::string_view id, bool create) {
  // A variable that names a missing folder, or one too long to hold the
  // socket's address, counts as unset.
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x == '/') {
    struct stat st {};
    sockaddr_un addr{};
    if (stat(x, &st) == 0 && S_ISDIR(st.st_mode) &&
        detail::FillAddress(std::string(x) + "/" + std::string(id) + ".sock", addr))
      return std::string(x);
  }
  const std::string dir = tempBase() + "/velmorant-" + std::to_string(getuid());
  // An existing entry is not yet accepted: anyone can create this name in a shared folder, so
  // privateToUs decides below.
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(errnoError("create", dir));
  if (!privateToUs(dir)) return Fail(Errorf("runtime folder {} is not private to this user", dir));
  return dir;
}

Result<std::string> PrivateRuntimeDir() {
  std::string tmpl = tempBase() + "/velmorant-" + std::to_string(getuid()) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) return Fail(errnoError("create", tmpl));
  return tmpl;  // mkdtemp makes it 0700
}

bool SendToInstance(std::string_view id, const std::vector<std::string>& args,
                    std::string_view workingDirectory, std::string_view lockDir,
                    std::string* reply) {
  nlohmann::ordered_json msg;
  msg["Args"] = args;
  msg["WorkingDirectory"] = workingDirectory;
  const std::string text = jsonout::Dump(msg);
  std::string tried;
  if (auto dir = RuntimeDir(id, false)) {
    tried = *dir + "/" + std::string(id) + ".sock";
    if (sendTo(tried, text, reply)) return true;
  }
  if (lockDir.empty()) return false;
  // The holder may have been started with another runtime folder. A path equal to the one just
  // tried is skipped, as it would only fail again.
  std::optional<FolderLock::Holder> holder = FolderLock::Find(lockDir, id);
  return holder && !holder->socketPath.empty() && holder->socketPath != tried &&
         sendTo(holder->socketPath, text, reply);
}

Result<FolderLock> FolderLock::Take(std::string_view dir, std::string_view id) {
  const std::string path = lockFile(dir, id);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(errnoError("open", path));
  struct flock fl = wholeFile(F_WRLCK);
  // Returns at once when the lock is taken. The lock belongs to this open file description, so a
  // second Take in the same process is refused too.
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    // close may change errno, so the value is kept and put back for errnoError.
    const int e = errno;
    close(fd);
    if (e == EAGAIN || e == EACCES) return Fail(ErrAlreadyRunning);
    errno = e;
    return Fail(errnoError("lock", path));
  }
  // From here the object owns fd; if Publish fails, its destructor closes the file and releases
  // the lock.
  FolderLock lock(fd);
  if (Status st = lock.Publish(""); !st) return Fail(Wrap(st.error(), path));
  return lock;
}

// Truncating first keeps the tail of a longer old path from staying behind. Process 4242 without a
// socket writes "4242\n\n", which Find reads back as an empty path.
Status FolderLock::Publish(std::string_view socketPath) {
  const std::string text = std::to_string(getpid()) + "\n" + std::string(socketPath) + "\n";
  if (ftruncate(fd_, 0) != 0 ||
      pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return Fail(Errorf("write lock file: {}", std::strerror(errno)));
  return Ok();
}

std::optional<FolderLock::Holder> FolderLock::Find(std::string_view dir, std::string_view id) {
  const std::string path = lockFile(dir, id);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct flock fl = wholeFile(F_WRLCK);
  // Asks whether a write lock could be placed, without placing it: F_UNLCK means that nothing
  // stands in the way, so there is no holder.
  const bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  // The length of text is also the next offset to read. Reading stops at end of file, on an error
  // or once 64 KiB are held.
  while (held && (n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0 &&
         text.size() < 65536)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (!held) return std::nullopt;
  Holder h;
  std::vector<std::string> lines = strutil::Split(text, "\n");
  // A process id that does not parse becomes 0; the holder is still reported, because the lock and
  // not the text proves that it exists.
  if (!lines.empty()) h.pid = strutil::ParseInt<pid_t>(strutil::TrimSpace(lines[0])).value_or(0);
  if (lines.size() > 1) h.socketPath = lines[1];
  return h;
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// that has moved here.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // A lock held so far is released before the other one is taken over.
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

}  // namespace velmorant::instancemsg
