// The native window on a private X server: the page loads in WebKit and
// speaks the bridge both ways, the window obeys show and hide, the close
// button asks the before-close hook, and the folder dialog answers "" when it
// is cancelled or the window ends under it. A screenshot of the window goes to
// test-output/native-window.png.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/windows/windows.h"
#include "internal/testing/x_server.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmorant::webview {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One X server for the whole binary, started by main(): GTK keeps its first
// display connection for the life of the process.
testing::XServer* gX = nullptr;

// GTK and WebKit are used from the process's main thread only (WebKit's exit
// handlers check it), so main() below runs the tests on another thread and
// serves every run of the framework on the main thread.
class GuiQueue {
 public:
  std::future<void> post(std::function<void()> f) {
    auto p = std::make_shared<std::promise<void>>();
    auto fut = p->get_future();
    std::lock_guard lock(mu_);
    q_.push_back([f, p] {
      if (f) f();
      p->set_value();
    });
    if (!f) stop_ = true;
    cv_.notify_all();
    return fut;
  }
  // Runs posted jobs until the empty job.
  void serve() {
    while (true) {
      std::function<void()> job;
      bool last;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !q_.empty(); });
        job = std::move(q_.front());
        q_.pop_front();
        last = stop_ && q_.empty();
      }
      job();
      if (last) return;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
};
GuiQueue& gui() {
  static GuiQueue g;
  return g;
}

// Waits for a condition outside this process (the X server, WebKit's page
// process). The bound only stops a broken run from hanging the suite.
bool waitUntil(const std::function<bool()>& pred) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The X11 window facility over the test display while a window test runs.
std::shared_ptr<platform::WindowSystem> gWindows;

std::optional<platform::WindowInfo> findWindow(const std::string& title) {
  for (const auto& w : gWindows->TopLevel())
    if (w.title == title && w.pid == static_cast<uint32_t>(getpid())) return w;
  return std::nullopt;
}

// The window's pixels as RGB rows, read from the root window: the page view
// may draw into a child window of another depth, which reading the top-level
// window would leave out.
std::vector<unsigned char> Pixels(const platform::WindowInfo& w) {
  std::vector<unsigned char> rgb;
  Display* d = XOpenDisplay(gX->Display().c_str());
  if (d == nullptr) return rgb;
  int width = w.rect.Right - w.rect.Left, height = w.rect.Bottom - w.rect.Top;
  XImage* img = XGetImage(d, DefaultRootWindow(d), w.rect.Left, w.rect.Top, width, height,
                          AllPlanes, ZPixmap);
  if (img != nullptr) {
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        unsigned char* o = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        o[0] = (px >> 16) & 0xff;
        o[1] = (px >> 8) & 0xff;
        o[2] = px & 0xff;
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return rgb;
}

void savePng(const platform::WindowInfo& w, const std::vector<unsigned char>& rgb,
             const std::string& name) {
  int width = w.rect.Right - w.rect.Left, height = w.rect.Bottom - w.rect.Top;
  std::filesystem::create_directories("test-output");
  stbi_write_png(("test-output/" + name).c_str(), width, height, 3, rgb.data(), width * 3);
}

// The page: connects the event stream, calls Ping with a Cyrillic text, and
// answers the "pong" event by calling Seen with its payload.
constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>t</title></head>
<body style="background:#111117;color:#e8e8f0;font:32px sans-serif">
<h1>Окно Velmorant</h1><p id="s">…</p>
<script>
const token = new URLSearchParams(location.hash.slice(1)).get('token');
const call = (method, args) => fetch('/__bridge/call', {method: 'POST',
  headers: {'X-Velmorant-Token': token, 'Content-Type': 'application/json'},
  body: JSON.stringify({method, args})}).then(r => r.json());
const es = new EventSource('/__bridge/events?token=' + token);
es.onmessage = (e) => { const m = JSON.parse(e.data);
  if (m.name === 'pong') { document.getElementById('s').textContent = m.payload; call('Seen', [m.payload]); } };
es.onopen = () => call('Ping', ['привет']);
</script></body></html>)";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gX == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    setenv("DISPLAY", gX->Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("VELMORANT_HEADLESS");
    auto ws = platform::OpenX11Windows(gX->Display(), nullptr);
    ASSERT_TRUE(ws) << ws.error().message();
    gWindows = std::move(*ws);
    opts.title = "Velmorant window test";
    opts.width = 800;
    opts.height = 500;
    opts.background = {17, 17, 23, 1};
    opts.assets = {Asset{"/index.html", kPage}};
    opts.bindings = &bindings;
    opts.onListening = [](const std::string&) {};
    opts.hooks.onStartup = [this](Context& c) {
      std::lock_guard lock(mu);
      ctx = &c;
      cv.notify_all();
    };
  }
  void TearDown() override {
    setenv("VELMORANT_HEADLESS", "1", 1);
    gWindows.reset();
  }
  // Starts Run on the GUI thread and waits for its start hook.
  void Start() {
    done = gui().post([this] { status = webview::Run(opts); });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ctx != nullptr; });
  }

  Options opts;
  Bindings bindings;
  std::mutex mu;
  std::condition_variable cv;
  Context* ctx = nullptr;
  std::future<void> done;
  Result<void> status;  // (Xlib defines a macro named Status)
};

TEST_F(WindowTest, PageSpeaksTheBridgeAndTheWindowObeysShowHideAndClose) {
  std::atomic<int> domReady{0}, closeAsked{0};
  std::atomic<bool> keep{true};
  std::promise<std::string> ping, seen;
  bindings.Bind("Ping", [&](const json& args) -> Result<json> {
    ping.set_value(Arg(args, 0).get<std::string>());
    ctx->EmitEvent("pong", "ответ");
    return json("ok");
  });
  bindings.Bind("Seen", [&](const json& args) -> Result<json> {
    seen.set_value(Arg(args, 0).get<std::string>());
    return json();
  });
  opts.hooks.onDomReady = [&](Context&) { ++domReady; };
  opts.hooks.onBeforeClose = [&](Context&) {
    ++closeAsked;
    return keep.load();
  };
  Start();

  auto pingArg = ping.get_future();
  auto seenArg = seen.get_future();
  ASSERT_EQ(pingArg.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(pingArg.get(), "привет");
  ASSERT_EQ(seenArg.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(seenArg.get(), "ответ");
  EXPECT_GE(domReady.load(), 1);

  std::optional<platform::WindowInfo> w;
  ASSERT_TRUE(waitUntil([&] { return (w = findWindow(opts.title)) && w->visible; }));
  EXPECT_EQ(w->rect.Right - w->rect.Left, 800);
  EXPECT_EQ(w->rect.Bottom - w->rect.Top, 500);
  // The page paints the window in its own background colour (#111117).
  std::vector<unsigned char> px;
  ASSERT_TRUE(waitUntil([&] {
    px = Pixels(*w);
    return px.size() >= 3 && px[0] == 0x11 && px[1] == 0x11 && px[2] == 0x17;
  }));
  savePng(*w, px, "native-window.png");

  ctx->WindowHide();
  EXPECT_FALSE(ctx->WindowIsVisible());
  ASSERT_TRUE(waitUntil([&] {
    auto i = findWindow(opts.title);
    return i && !i->visible;
  }));
  ctx->WindowShow();
  EXPECT_TRUE(ctx->WindowIsVisible());
  ASSERT_TRUE(waitUntil([&] {
    auto i = findWindow(opts.title);
    return i && i->visible;
  }));

  // The close button asks the hook; "keep" leaves everything running.
  gWindows->Close(w->hwnd);
  ASSERT_TRUE(waitUntil([&] { return closeAsked.load() == 1; }));
  EXPECT_NE(done.wait_for(0s), std::future_status::ready);
  keep = false;
  gWindows->Close(w->hwnd);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(status);
  EXPECT_EQ(closeAsked.load(), 2);
}

TEST_F(WindowTest, FolderDialogAnswersEmptyWhenCancelledOrWhenTheWindowEnds) {
  std::string onWindowThread;
  auto startup = opts.hooks.onStartup;
  opts.hooks.onStartup = [&, startup](Context& c) {
    auto r = c.OpenDirectoryDialog("нельзя");
    onWindowThread = r ? "opened" : r.error().message();
    startup(c);
  };
  Start();
  EXPECT_EQ(onWindowThread, "folder dialog cannot be opened on the window thread");

  auto first =
      std::async(std::launch::async, [&] { return ctx->OpenDirectoryDialog("Выберите папку"); });
  std::optional<platform::WindowInfo> d;
  ASSERT_TRUE(waitUntil([&] { return (d = findWindow("Выберите папку")).has_value(); }));
  gWindows->Close(d->hwnd);  // the dialog's own close button: cancelled
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  auto r1 = first.get();
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(*r1, "");

  auto second = std::async(std::launch::async, [&] { return ctx->OpenDirectoryDialog("Ещё раз"); });
  ASSERT_TRUE(waitUntil([&] { return findWindow("Ещё раз").has_value(); }));
  ctx->Quit();  // no before-close hook: the run ends under the open dialog
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  auto r2 = second.get();
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(*r2, "");
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(status);
}

TEST_F(WindowTest, HeadlessSwitchKeepsTheWindowClosedEvenWithADisplay) {
  // The window of an earlier run of the framework can still be listed for a
  // moment after its run ended: wait until it is gone, so that a window seen
  // below is one this run made.
  ASSERT_TRUE(waitUntil([&] { return !findWindow(opts.title).has_value(); }));
  setenv("VELMORANT_HEADLESS", "1", 1);
  Start();
  auto r = ctx->OpenDirectoryDialog("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "folder dialog is not available without a window");
  ctx->Quit();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(findWindow(opts.title).has_value());
}

}  // namespace
}  // namespace velmorant::webview

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto x = velmorant::testing::XServer::Start();
  if (x) velmorant::webview::gX = x->get();
  int rc = 0;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    velmorant::webview::gui().post(nullptr);
  });
  velmorant::webview::gui().serve();
  tests.join();
  // GTK and WebKit keep the display connection and their threads until the
  // process ends, and their exit handlers need the display: end here, after
  // the X server, without running them (nor the leak check, which would list
  // what GTK keeps for the process's life). Where a session bus was started
  // for the display, it ends with the X server and GLib answers its loss with
  // SIGTERM: that signal is ignored from here on.
  std::signal(SIGTERM, SIG_IGN);
  velmorant::webview::gX = nullptr;
  if (x) x->reset();
  std::fflush(stdout);
  std::_Exit(rc);
}
