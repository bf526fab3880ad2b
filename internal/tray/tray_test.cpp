// The tray's menu and what its items do, over a scripted notification area
// and a recording controller.
#include "internal/tray/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/tray/host_fake.h"
#include "internal/platform/webview/fake_context.h"

namespace velmorant::tray {
namespace {

using platform::tray::FakeHost;
using platform::tray::MenuItem;
using namespace std::chrono_literals;

// Counts the calls the tray makes. The counters change under mu and each change notifies cv, so a
// test waits for an event instead of sleeping.
class FakeController final : public AppController {
 public:
  Result<int64_t> BackupAll() override {
    std::unique_lock lock(mu);
    ++backups;
    // peak is the highest number of backups inside this method at once: with two overlapping,
    // inBackup goes 1, 2 and peak stays 2 after both have left. The wait below has a limit, so a
    // tray that ran them in turn would fail the test and not hang it.
    peak = std::max(peak, ++inBackup);
    cv.notify_all();
    // Each backup waits until enough of them ran at the same time: clicks
    // must run side by side.
    cv.wait_for(lock, 10s, [&] { return peak >= backupsTogether; });
    --inBackup;
    return int64_t(3);
  }
  std::shared_ptr<webview::Context> Context() override {
    std::lock_guard lock(mu);
    // Counted even while ctx is null, which lets settle use the "open" click as a marker without
    // any window.
    ++contexts;
    cv.notify_all();
    return ctx;
  }
  bool IsWatcherEnabled() override { return watching; }
  Status OpenBackupFolder() override {
    std::lock_guard lock(mu);
    ++folders;
    cv.notify_all();
    return Ok();
  }
  void QuitApp() override {
    std::lock_guard lock(mu);
    ++quits;
    cv.notify_all();
  }
  Status WatcherToggle(bool on) override {
    std::lock_guard lock(mu);
    // The request is recorded before the failure is decided, so a refused toggle shows up in the
    // list too.
    toggles.push_back(on);
    cv.notify_all();
    if (toggleFails) return Fail(Error("inotify_init1: too many open files"));
    return Ok();
  }

  // Waits until `pred` holds (false after 10 s).
  template <class P>
  bool WaitFor(P pred) {
    // pred runs with mu held, so it reads the fields directly and must not lock mu itself.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, pred);
  }

  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<webview::Context> ctx;
  bool watching = false, toggleFails = false;
  int backupsTogether = 1, backups = 0, inBackup = 0, peak = 0, contexts = 0, folders = 0,
      quits = 0;
  std::vector<bool> toggles;
};

// Runs a Tray over a scripted host, with Run on a thread of its own. A test that calls start again
// must first quit the tray and join loop, because start replaces the tray that the thread is
// using.
class TrayTest : public ::testing::Test {
 protected:
  void start() {
    auto h = std::make_unique<FakeHost>();
    // The tray takes ownership of the host; this plain pointer is valid as long as that tray
    // lives.
    host = h.get();
    tray = std::make_unique<Tray>(std::move(h));
    tray->Init(icon, ctl);
    loop = std::jthread([this] { tray->Run(); });
    // Returns once the menu is shown, so that clicks and checkbox reads find it there.
    ASSERT_TRUE(host->WaitShown());
  }
  // Clicks "open" after the clicks before it and waits until it was
  // handled: the click loop takes one click at a time, in order.
  void settle() {
    // Read before the click: the loop may handle the click at once, and a later reading would
    // already include it and wait for a call that does not come.
    int before;
    {
      std::lock_guard lock(ctl->mu);
      before = ctl->contexts;
    }
    host->Click(std::string(kItemOpen));
    ASSERT_TRUE(ctl->WaitFor([&] { return ctl->contexts > before; }));
  }
  // Quit comes first, since the join would otherwise wait for a Run that does not end.
  ~TrayTest() override {
    if (tray) tray->Quit();
    if (loop.joinable()) loop.join();
  }

  // Starts with the PNG signature, so LargestPng passes it on unchanged and the menu test can
  // compare it as it is.
  std::string icon = "\x89PNG\r\n\x1a\nicon";
  std::shared_ptr<FakeController> ctl = std::make_shared<FakeController>();
  FakeHost* host = nullptr;
  std::unique_ptr<Tray> tray;
  std::jthread loop;
};

TEST_F(TrayTest, MenuHasTheItemsInOrderWithTheWatcherAsTheControllerSays) {
  // Each round needs a new tray, because an ended one does not run again; hence the Quit and join
  // at the end of the body.
  for (bool watching : {false, true}) {
    SCOPED_TRACE(watching);
    ctl->watching = watching;
    start();
    const auto spec = host->Shown();
    EXPECT_EQ(spec.tooltip, "Velmorant");
    EXPECT_EQ(spec.iconPng, icon);
    using K = MenuItem::Kind;
    const std::vector<std::tuple<K, std::string, std::string, std::string>> want = {
        {K::Plain, "open", "Открыть Velmorant", "Показать окно прилы"},
        {K::Separator, "", "", ""},
        {K::Plain, "backupAll", "Бэкап всех сейвов", "Снэпшот всех известных папок сейвов"},
        {K::Plain, "backupFolder", "Открыть папку бэкапов",
         "Показать папку бэкапов в файловом менеджере"},
        {K::Separator, "", "", ""},
        {K::Checkbox, "watcher", "Auto-backup (watcher)", "Включить/выключить слежение за сейвами"},
        {K::Separator, "", "", ""},
        {K::Plain, "quit", "Выйти", "Закрыть Velmorant"},
    };
    ASSERT_EQ(spec.menu.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const auto& [kind, id, title, hint] = want[i];
      EXPECT_EQ(spec.menu[i].kind, kind) << i;
      EXPECT_EQ(spec.menu[i].id, id) << i;
      EXPECT_EQ(spec.menu[i].title, title) << i;
      EXPECT_EQ(spec.menu[i].hint, hint) << i;
    }
    EXPECT_EQ(host->Checked("watcher"), watching);
    tray->Quit();
    loop.join();
  }
}

TEST_F(TrayTest, WatcherClickTogglesTheOppositeAndTicksOnlyOnSuccess) {
  start();
  logging::Capture log;
  ctl->toggleFails = true;
  host->Click("watcher");
  // "open" is queued behind the watcher click, so once it is handled the toggle and its change of
  // the box are over.
  settle();
  EXPECT_EQ(ctl->toggles, std::vector<bool>{true});
  EXPECT_EQ(host->Checked("watcher"), false);
  EXPECT_TRUE(log.Has("tray: watcher toggle"));

  ctl->toggleFails = false;
  host->Click("watcher");
  settle();
  EXPECT_EQ(host->Checked("watcher"), true);
  host->Click("watcher");
  settle();
  // The second request is true again because the refused first one left the recorded state at
  // false; the third click then asks for false.
  EXPECT_EQ(ctl->toggles, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(host->Checked("watcher"), false);

  // A change from the page moves the box too.
  tray->SyncWatcherState(true);
  EXPECT_EQ(host->Checked("watcher"), true);
}

TEST_F(TrayTest, SyncBeforeTheMenuExistsDoesNothing) {
  tray = std::make_unique<Tray>(std::make_unique<FakeHost>());
  tray->SyncWatcherState(true);  // no menu, no host call, no crash
  // Destroys a tray that never ran, so the destructor has to cope without a click task.
  tray.reset();
  ctl->watching = false;
  start();
  EXPECT_EQ(host->Checked("watcher"), false);
}

TEST_F(TrayTest, TwoBackupClicksRunSideBySide) {
  // The first backup now stays in BackupAll until the second one has entered, so peak reaches 2
  // only if both overlap.
  ctl->backupsTogether = 2;
  start();
  logging::Capture log;
  host->Click("backupAll");
  host->Click("backupAll");
  // Both are running at once, or the first would still hold the loop.
  ASSERT_TRUE(ctl->WaitFor([&] { return ctl->backups == 2; }));
  EXPECT_TRUE(ctl->WaitFor([&] { return ctl->peak == 2; }));
  tray->Quit();
  loop.join();  // Run waits for the backups
  // Checked after the join, because the backup tasks write this line and Run waits for them before
  // it returns.
  EXPECT_TRUE(log.Has("tray: backup all done"));
  EXPECT_TRUE(log.Has("tray exited"));
}

TEST_F(TrayTest, OpenAndBackupFolderReachTheWindowAndTheFileManager) {
  auto fake = std::make_shared<webview::FakeContext>();
  start();
  settle();  // no context yet: nothing happens to a window
  {
    // The click task reads ctx under the same lock.
    std::lock_guard lock(ctl->mu);
    ctl->ctx = fake;
  }
  host->Click("open");
  // Queued after "open", so when the folder count reaches 1 the window calls have already been
  // made and can be compared without another wait.
  host->Click("backupFolder");
  ASSERT_TRUE(ctl->WaitFor([&] { return ctl->folders == 1; }));
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"show", "unminimise"}));
}

TEST_F(TrayTest, QuitItemQuitsTheAppAndEndsTheTrayOnce) {
  start();
  logging::Capture log;
  host->Click("quit");
  // Joins without calling Quit: the click alone has to make Run return.
  loop.join();
  EXPECT_EQ(ctl->quits, 1);
  EXPECT_TRUE(log.Has("tray exited"));
  tray->Quit();
  tray->Quit();
  // The one stop comes from the menu item; the two later Quit calls find the tray ended and return
  // before they reach the host.
  EXPECT_EQ(host->Stops(), 1);
}

TEST_F(TrayTest, NoNotificationAreaMeansNoTrayAndNoError) {
  auto h = std::make_unique<FakeHost>();
  h->FailWith(Error("no status-notifier host"));
  tray = std::make_unique<Tray>(std::move(h));
  tray->Init(icon, ctl);
  logging::Capture log;
  // Runs on the test's own thread, so a Run that failed to return would hang the test here.
  tray->Run();  // returns at once
  EXPECT_TRUE(log.Has("tray unavailable"));
  EXPECT_FALSE(log.Has("tray exited"));
  tray->Quit();
}

TEST(LargestPngTest, PicksTheWidestPngImageOfTheIcon) {
  // The path is relative, so the test has to run in the folder that contains app.
  std::ifstream f("app/resources/velmorant.ico", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string ico = ss.str();
  ASSERT_FALSE(ico.empty());
  const std::string png = LargestPng(ico);
  // Makes sure that the width bytes read below, 16 to 19, exist.
  ASSERT_GT(png.size(), 24u);
  // IHDR width, big-endian, right after the signature and the chunk head.
  const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(png[i])); };
  // The width follows 8 bytes of signature, 4 of chunk length and 4 of chunk type, so it starts at
  // 16. The bytes 00 00 01 00 give 1 << 8 = 256.
  EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), 256u);

  // No bytes, another format, an icon cut off after 40 bytes, and a header that promises one image
  // but has no entry: there 6 + 16 is beyond the size of 6 and the loop stops. That last string is
  // given its length because it contains zero bytes.
  for (std::string bad :
       {std::string(), std::string("GIF89a"), ico.substr(0, 40), std::string("\0\0\1\0\1\0", 6)})
    EXPECT_EQ(LargestPng(bad), "") << bad.size();
}

}  // namespace
}  // namespace velmorant::tray
