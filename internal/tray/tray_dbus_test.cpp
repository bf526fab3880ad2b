// The tray on a real notification area: a private session bus
// (dbus-daemon), a private X server, and a minimal status-notifier watcher
// (testdata/sn_watcher.py) that sees the item register, reads its menu and
// clicks "Бэкап всех сейвов", which must reach the program. Skipped, with
// the reason, where one of these cannot run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/tray/host.h"
#include "internal/testing/x_server.h"
#include "internal/tray/tray.h"

namespace velmorant::tray {
namespace {

using namespace std::chrono_literals;

testing::XServer* gX = nullptr;

class CountingController final : public AppController {
 public:
  Result<int64_t> BackupAll() override {
    std::lock_guard lock(mu);
    ++backups;
    cv.notify_all();
    return int64_t(1);
  }
  std::shared_ptr<webview::Context> Context() override { return nullptr; }
  bool IsWatcherEnabled() override { return true; }
  Status OpenBackupFolder() override { return Ok(); }
  void QuitApp() override {}
  Status WatcherToggle(bool) override { return Ok(); }

  std::mutex mu;
  std::condition_variable cv;
  int backups = 0;
};

// A line of a child's output without its newline; "" at the end.
std::string readLine(FILE* f) {
  char buf[1024];
  if (std::fgets(buf, sizeof buf, f) == nullptr) return "";
  std::string s(buf);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(TrayDBusTest, ItemRegistersAndAMenuClickReachesTheProgram) {
  if (gX == nullptr) GTEST_SKIP() << "no private X server (Xvfb) here";
  FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (bus == nullptr) GTEST_SKIP() << "dbus-daemon cannot be run";
  const std::string address = readLine(bus), pid = readLine(bus);
  pclose(bus);
  if (address.empty() || pid.empty()) GTEST_SKIP() << "dbus-daemon did not start";
  struct EndBus {
    pid_t pid;
    ~EndBus() { ::kill(pid, SIGTERM); }
  } endBus{pid_t(std::stol(pid))};
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  setenv("DISPLAY", gX->Display().c_str(), 1);

  // No watcher on the bus yet: no tray, no error.
  {
    auto t = std::make_unique<Tray>(platform::tray::SystemHost());
    t->Init("", std::make_shared<CountingController>());
    logging::Capture log;
    t->Run();
    EXPECT_TRUE(log.Has("tray unavailable"));
  }

  const std::string cmd = "/usr/bin/python3 " + std::string(std::getenv("VELMORANT_SOURCE_DIR")) +
                          "/internal/tray/testdata/sn_watcher.py 'Бэкап всех сейвов'";
  FILE* watcher = popen(cmd.c_str(), "r");
  ASSERT_NE(watcher, nullptr);
  const std::string ready = readLine(watcher);
  if (ready != "ready") {
    pclose(watcher);
    GTEST_SKIP() << "the watcher script did not start (python3 with gi?): " << ready;
  }

  auto ctl = std::make_shared<CountingController>();
  auto t = std::make_shared<Tray>(platform::tray::SystemHost());
  t->Init("\x89PNG\r\n\x1a\n", ctl);
  std::jthread loop([t] { t->Run(); });

  const std::string registered = readLine(watcher);
  EXPECT_TRUE(registered.starts_with("registered ")) << registered;
  EXPECT_EQ(readLine(watcher),
            "labels Открыть Velmorant|Бэкап всех сейвов|Открыть папку бэкапов|"
            "Auto-backup (watcher)|Выйти");
  const std::string clicked = readLine(watcher);
  EXPECT_TRUE(clicked.starts_with("clicked ")) << clicked;
  pclose(watcher);
  {
    std::unique_lock lock(ctl->mu);
    EXPECT_TRUE(ctl->cv.wait_for(lock, 20s, [&] { return ctl->backups == 1; }));
  }
  t->Quit();
  loop.join();
}

}  // namespace
}  // namespace velmorant::tray

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto x = velmorant::testing::XServer::Start();
  if (x) velmorant::tray::gX = x->get();
  const int rc = RUN_ALL_TESTS();
  // GTK keeps its display connection and its state for the life of the
  // process: end here, after the X server, without its exit handlers (nor
  // the leak check, which would list what GTK keeps).
  velmorant::tray::gX = nullptr;
  if (x) x->reset();
  std::fflush(stdout);
  std::_Exit(rc);
}
