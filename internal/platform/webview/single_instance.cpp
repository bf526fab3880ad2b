/*
 * Lets one process per id hold an flock and receive the arguments of later launches over a Unix
 * socket. Acquire takes the locks, binds the socket and starts two threads: the listener gives
 * each accepted client a thread that reads one message, queues it if well formed and answers, and
 * the dispatcher passes queued messages to the handler one at a time. Destruction stops the
 * listener and its clients, lets the dispatcher empty the queue, then removes the socket and
 * releases the lock.
 */
#include "internal/platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "internal/logging/log.h"
#include "internal/util/jsonin.h"

namespace velmorant::webview {

using instancemsg::FolderLock;
using instancemsg::PrivateRuntimeDir;
using instancemsg::RuntimeDir;
namespace {

constexpr size_t kMaxMessage = 1 << 20;
constexpr int kClientTimeoutMs = 3000;  // for the whole message of one client
constexpr size_t kMaxClients = 16;      // read at once; more wait in the backlog

Error errnoError(std::string_view what, const std::string& path) {
  return Errorf("{} {}: {}", what, path, std::strerror(errno));
}

// A missing or null field keeps its default, but a wrong type in either field refuses the whole
// message: {"Args":["a"]} gives one argument, {"Args":["a",1]} gives nullopt.
std::optional<SecondInstanceData> parseMessage(const std::string& text) {
  auto parsed = util::ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  SecondInstanceData d;
  if (auto it = j.find("Args"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& a : *it) {
      if (!a.is_string()) return std::nullopt;
      d.args.push_back(a.get<std::string>());
    }
  }
  if (auto it = j.find("WorkingDirectory"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    d.workingDirectory = it->get<std::string>();
  }
  return d;
}

}  // namespace

struct InstanceLock::Impl {
  std::optional<FolderLock> folderLock;
  int lockFd = -1;
  int listenFd = -1;
  int wakeFd = -1;
  std::string lockPath, sockPath;
  std::string ownRuntimeDir;  // a private folder made for this holder, removed at the end
  Handler handler;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<SecondInstanceData> queue;
  bool stopping = false;
  std::string reply;  // under mu
  std::thread listener, dispatcher;

  // The clients being read; each thread marks itself done and the listener
  // joins finished ones before it takes the next.
  struct Client {
    std::thread thread;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);  // under clientsMu
  };
  std::mutex clientsMu;
  std::condition_variable clientsCv;
  std::list<Client> clients;

  void reapClients(bool all) {
    std::unique_lock lock(clientsMu);
    // Blocks while 16 clients are held and none is done. At least one is then removed, so at most
    // 15 remain and the next accept brings the count to 16 at most.
    if (!all) clientsCv.wait(lock, [&] { return clients.size() < kMaxClients || anyDone(); });
    for (auto it = clients.begin(); it != clients.end();) {
      if (all || *it->done) {
        // Joined without clientsMu, because the thread needs that mutex to mark itself done and
        // would otherwise deadlock. Its flag is shared, so it can be set after the list entry is
        // gone. The iterator stays valid since only the listener thread adds or erases entries.
        std::thread t = std::move(it->thread);
        it = clients.erase(it);
        lock.unlock();
        t.join();
        lock.lock();
      } else {
        ++it;
      }
    }
  }
  bool anyDone() const {
    for (const auto& c : clients)
      if (*c.done) return true;
    return false;
  }

  void listen() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      reapClients(false);
      int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(clientsMu);
      Client& slot = clients.emplace_back();
      slot.thread = std::thread([this, c, done = slot.done] {
        serve(c);
        close(c);
        std::lock_guard l(clientsMu);
        *done = true;
        clientsCv.notify_all();
      });
    }
    reapClients(true);
  }

  void serve(int c) {
    if (!instancemsg::detail::PeerIsUs(c)) {
      logging::Warn("single instance: message from another user refused");
      return;
    }
    std::string text;
    if (!instancemsg::detail::ReadAll(c, text, kMaxMessage, kClientTimeoutMs, wakeFd)) return;
    std::optional<SecondInstanceData> d = parseMessage(text);
    if (!d) return;               // not ours: dropped
    std::string answer = "\x01";  // the receipt: the message is queued
    {
      std::lock_guard lock(mu);
      // Queued before the answer is written, so the receipt is true when it arrives; a failed
      // write does not take the message back.
      queue.push_back(std::move(*d));
      answer += reply;
    }
    cv.notify_one();
    (void)instancemsg::detail::WriteAll(c, answer, kClientTimeoutMs);
  }

  void dispatch() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      // With an empty queue the wait ends only when stopping, so messages already queued are still
      // handled before the thread ends.
      if (queue.empty()) return;
      SecondInstanceData d = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      // Runs without mu, so clients can keep queueing and the handler may call SetReply. It must
      // not destroy the InstanceLock, whose destructor joins this thread.
      if (handler) handler(d);
      lock.lock();
    }
  }

  // Also cleans up after an Acquire that failed half way, hence the check before each step. The
  // listener ends first because it joins the clients; nothing can add to the queue once stopping
  // is set.
  ~Impl() {
    if (wakeFd >= 0) {
      uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof one);
    }
    if (listener.joinable()) listener.join();
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    if (dispatcher.joinable()) dispatcher.join();
    if (listenFd >= 0) {
      // Done while the flock is still held, so a new holder's socket at this path is not removed.
      // A process refused the lock has no listenFd and leaves the holder's socket alone.
      unlink(sockPath.c_str());
      close(listenFd);
    }
    if (wakeFd >= 0) close(wakeFd);
    if (lockFd >= 0) close(lockFd);  // releases the flock
    // Only a private folder loses its lock file. Unlinking a shared one could let two processes
    // lock different files under the same name.
    if (!ownRuntimeDir.empty()) {
      (void)unlink(lockPath.c_str());
      (void)rmdir(ownRuntimeDir.c_str());
    }
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::~InstanceLock() = default;

void InstanceLock::SetReply(std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->reply = std::move(text);
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(const std::string& id,
                                                            Handler onMessage,
                                                            std::string_view lockDir) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(onMessage);
  if (!lockDir.empty()) {
    auto held = FolderLock::Take(lockDir, id);
    if (!held) return Fail(held.error());
    impl->folderLock.emplace(std::move(*held));
  }

  auto dir = RuntimeDir(id);
  if (!dir) {
    // The usual folder is someone else's: a fresh private one instead, found
    // by senders through the lock folder.
    logging::Warn("single instance: runtime folder unusable", {{"err", dir.error()}});
    dir = PrivateRuntimeDir();
    if (!dir) return Fail(dir.error());
    impl->ownRuntimeDir = *dir;
  }

  const std::string& lockPath = impl->lockPath = *dir + "/" + id + ".lock";
  impl->lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->lockFd < 0) return Fail(errnoError("open", lockPath));
  // LOCK_NB makes a held lock fail at once instead of waiting. The kernel drops the lock when its
  // last descriptor closes, so a crashed holder leaves the file but no lock.
  if (flock(impl->lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Fail(ErrAlreadyRunning);
    return Fail(errnoError("lock", lockPath));
  }

  impl->sockPath = *dir + "/" + id + ".sock";
  sockaddr_un addr{};
  if (!instancemsg::detail::FillAddress(impl->sockPath, addr))
    return Fail(Errorf("socket path too long: {}", impl->sockPath));
  unlink(impl->sockPath.c_str());  // left by a holder that crashed; we hold the lock now
  impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return Fail(errnoError("socket", impl->sockPath));
  if (bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(impl->listenFd);
    // Keeps ~Impl from closing the descriptor again and from unlinking a path not bound here.
    impl->listenFd = -1;
    return Fail(errnoError("bind", impl->sockPath));
  }
  // The mode is set before listen, since no client can connect until then.
  if (chmod(impl->sockPath.c_str(), 0600) != 0 || listen(impl->listenFd, 64) != 0)
    return Fail(errnoError("listen", impl->sockPath));
  impl->wakeFd = eventfd(0, EFD_CLOEXEC);
  if (impl->wakeFd < 0) return Fail(errnoError("eventfd", impl->sockPath));
  // Published only once the socket listens: a sender that finds the path can connect, even before
  // the listener thread accepts.
  if (impl->folderLock) {
    if (Status st = impl->folderLock->Publish(impl->sockPath); !st) return Fail(st.error());
  }

  // Moving the unique_ptr does not move the Impl, so p stays valid until ~Impl has joined both
  // threads.
  Impl* p = impl.get();
  impl->listener = std::thread([p] { p->listen(); });
  impl->dispatcher = std::thread([p] { p->dispatch(); });
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(impl)));
}

}  // namespace velmorant::webview
