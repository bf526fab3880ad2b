// The single-instance lock with real sockets in a temporary runtime folder.
#include "internal/platform/webview/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace velmorant::webview {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-si-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }

  // Collects what the lock's handler receives.
  void OnMessage(const SecondInstanceData& d) {
    std::lock_guard lock(mu_);
    got_.push_back(d);
    cv_.notify_all();
  }
  SecondInstanceData WaitMessage(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return got_.size() >= n; });
    return got_[n - 1];
  }

  std::string dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SecondInstanceData> got_;
};

TEST_F(SingleInstanceTest, SecondHolderIsRefusedAndMessagesArriveUnchanged) {
  const std::string id = "Velmorant-single-instance";
  auto lock = InstanceLock::Acquire(id, [this](const SecondInstanceData& d) { OnMessage(d); });
  ASSERT_TRUE(lock) << lock.error().message();

  auto second = InstanceLock::Acquire(id, nullptr);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrAlreadyRunning));

  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/" + id + ".sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A message that is not JSON is dropped; the next good one is the first
  // the handler sees.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ + "/" + id + ".sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, "{not json", 9), 9);
    shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_EQ(read(fd, &ack, 1), 0);  // closed without a receipt
    close(fd);
  }

  EXPECT_TRUE(SendToInstance(id, {"--stream-launch", "game_01"}, "/home/игрок/Игры"));
  SecondInstanceData d = WaitMessage(1);
  EXPECT_EQ(d.args, (std::vector<std::string>{"--stream-launch", "game_01"}));
  EXPECT_EQ(d.workingDirectory, "/home/игрок/Игры");

  // The holder's reply (its page address) comes back with the receipt; a
  // sender that does not ask for it is served as before.
  std::string reply = "stale";
  EXPECT_TRUE(SendToInstance(id, {}, "/", {}, &reply));
  EXPECT_EQ(reply, "");
  (*lock)->SetReply("http://127.0.0.1:4321/#t=abc");
  EXPECT_TRUE(SendToInstance(id, {}, "/", {}, &reply));
  EXPECT_EQ(reply, "http://127.0.0.1:4321/#t=abc");
  EXPECT_TRUE(SendToInstance(id, {"x"}, "/"));
  WaitMessage(4);

  lock->reset();
  EXPECT_FALSE(SendToInstance(id, {"x"}, ""));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + id + ".sock"));
  auto again = InstanceLock::Acquire(id, nullptr);
  EXPECT_TRUE(again) << "the lock is free once its holder is gone";
}

// A client that drips bytes and never ends its message does not hold up
// another; the listener still answers at once.
TEST_F(SingleInstanceTest, SlowClientDoesNotStopOthers) {
  const std::string id = "slow";
  auto lock = InstanceLock::Acquire(id, [this](const SecondInstanceData& d) { OnMessage(d); });
  ASSERT_TRUE(lock) << lock.error().message();
  std::vector<int> dripping;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    ASSERT_TRUE(instancemsg::detail::FillAddress(dir_ + "/" + id + ".sock", addr));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, "{\"Args\":[", 9), 9);
    dripping.push_back(fd);
  }
  // The sender gives up after its own few seconds, and a listener that read
  // its clients one by one would answer only after cutting every dripping one
  // at its client limit: the message is queued while all four still hang on.
  EXPECT_TRUE(SendToInstance(id, {"--backup", "all"}, "/"));
  for (int fd : dripping) {
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "a dripping client was cut before the send";
    EXPECT_EQ(errno, EAGAIN);
  }
  EXPECT_EQ(WaitMessage(1).args, (std::vector<std::string>{"--backup", "all"}));
  for (int fd : dripping) close(fd);
  lock->reset();  // a stop while clients are connected ends at once
}

// Where the holder listens and how a sender with another runtime folder still
// finds it through the lock folder.
TEST_F(SingleInstanceTest, RuntimeFolderChoicesAndTheLockFolder) {
  const std::string tmp = dir_ + "/tmp";
  const std::string lockDir = dir_ + "/data";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(lockDir);
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string usual = tmp + "/velmorant-" + std::to_string(getuid());
  struct Case {
    std::string name;
    std::function<void()> prepare;
    const char* runtime;    // XDG_RUNTIME_DIR of the holder; nullptr = unset
    std::string listensIn;  // "" = a fresh private folder beside the usual one
  };
  const Case cases[] = {
      {"the runtime folder", nullptr, "RUN", "RUN"},
      {"a runtime folder that does not exist", nullptr, "MISSING", usual},
      {"no runtime folder", nullptr, nullptr, usual},
      {"the fallback open to others",
       [&] {
         std::filesystem::create_directory(usual);
         chmod(usual.c_str(), 0755);
       },
       nullptr, ""},
      {"the fallback a link",
       [&] {
         std::filesystem::create_directory(dir_ + "/elsewhere");
         chmod((dir_ + "/elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(dir_ + "/elsewhere", usual);
       },
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(usual);
    std::filesystem::remove_all(dir_ + "/elsewhere");
    if (c.prepare) c.prepare();
    const std::string run = dir_ + "/run";
    auto runtimeOf = [&](const char* v) -> std::string {
      if (v == nullptr) return "";
      return std::string(v) == "RUN" ? run : dir_ + "/missing";
    };
    std::filesystem::create_directories(run);
    if (c.runtime) {
      setenv("XDG_RUNTIME_DIR", runtimeOf(c.runtime).c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    got_.clear();
    auto lock = InstanceLock::Acquire(
        "app", [this](const SecondInstanceData& d) { OnMessage(d); }, lockDir);
    ASSERT_TRUE(lock) << lock.error().message();
    std::optional<instancemsg::FolderLock::Holder> holder =
        instancemsg::FolderLock::Find(lockDir, "app");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, getpid());
    const std::string want = c.listensIn == "RUN" ? run : c.listensIn;
    const std::string sockDir = std::filesystem::path(holder->socketPath).parent_path().string();
    if (want.empty()) {
      EXPECT_TRUE(sockDir.starts_with(usual + "-")) << sockDir;
      struct stat st {};
      ASSERT_EQ(lstat(sockDir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(sockDir, want);
    }
    EXPECT_TRUE(Is(InstanceLock::Acquire("app", nullptr, lockDir).error(), ErrAlreadyRunning));

    // A sender whose runtime folder is another one.
    std::filesystem::create_directories(dir_ + "/other-run");
    setenv("XDG_RUNTIME_DIR", (dir_ + "/other-run").c_str(), 1);
    EXPECT_FALSE(SendToInstance("app", {"a"}, "")) << "without the lock folder it is not found";
    EXPECT_TRUE(SendToInstance("app", {"b"}, "", lockDir));
    EXPECT_EQ(WaitMessage(1).args, std::vector<std::string>{"b"});
    lock->reset();
    EXPECT_FALSE(instancemsg::FolderLock::Find(lockDir, "app"));
    if (want.empty()) {
      EXPECT_FALSE(std::filesystem::exists(sockDir)) << "its own folder is gone";
    }
  }
  unsetenv("TMPDIR");
}

TEST_F(SingleInstanceTest, NoHolderMeansNotDelivered) {
  EXPECT_FALSE(SendToInstance("nobody-here", {"--stream-launch"}, "/"));
}

}  // namespace
}  // namespace velmorant::webview
