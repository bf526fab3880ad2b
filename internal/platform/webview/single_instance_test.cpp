// The single-instance lock with real sockets in a temporary runtime folder.
#include "internal/platform/webview/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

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

  lock->reset();
  EXPECT_FALSE(SendToInstance(id, {"x"}, ""));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + id + ".sock"));
  auto again = InstanceLock::Acquire(id, nullptr);
  EXPECT_TRUE(again) << "the lock is free once its holder is gone";
}

TEST_F(SingleInstanceTest, NoHolderMeansNotDelivered) {
  EXPECT_FALSE(SendToInstance("nobody-here", {"--stream-launch"}, "/"));
}

}  // namespace
}  // namespace velmorant::webview
