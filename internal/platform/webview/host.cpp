// Run: the framework's life cycle around the loopback server. With a display
// the page is shown in the native window and the window's loop runs on the
// calling thread; without one the window state is only kept for the program
// to read and the page is reached through the address it announces.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/webview/server.h"
#include "internal/platform/webview/single_instance.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/webview/window.h"
#include "internal/util/clock.h"

namespace velmorant::webview {
namespace {

class HostContext final : public Context {
 public:
  explicit HostContext(const Hooks& hooks) : hooks_(hooks) {}

  void Attach(detail::Server* server) {
    std::lock_guard lock(mu_);
    server_ = server;
  }
  // The native window, when there is one; set before the page can call.
  void SetWindow(std::shared_ptr<detail::NativeWindow> w) {
    std::lock_guard lock(mu_);
    window_ = std::move(w);
  }

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    if (server_ != nullptr) server_->Emit(name, payload);
  }

  void WindowShow() override {
    visible_ = true;
    if (auto w = window()) w->Show();
  }
  void WindowHide() override {
    visible_ = false;
    if (auto w = window()) w->Hide();
  }
  void WindowMinimise() override {
    minimised_ = true;
    if (auto w = window()) w->Minimise();
  }
  void WindowUnminimise() override {
    minimised_ = false;
    if (auto w = window()) w->Unminimise();
  }
  void WindowSetAlwaysOnTop(bool on) override {
    onTop_ = on;
    if (auto w = window()) w->SetAlwaysOnTop(on);
  }
  bool WindowIsVisible() const override {
    auto w = window();
    return w ? w->Visible() : visible_.load();
  }
  bool WindowIsMinimised() const override {
    auto w = window();
    return w ? w->Minimised() : minimised_.load();
  }

  void Quit() override {
    if (keepOpen()) return;
    End();
  }
  // The before-close hook: true keeps the program running.
  bool keepOpen() { return hooks_.onBeforeClose && hooks_.onBeforeClose(*this); }

  Result<std::string> OpenDirectoryDialog(std::string_view title) override {
    auto w = window();
    if (!w) return Fail(Error("folder dialog is not available without a window"));
    return w->ChooseFolder(title);
  }

  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    if (window_) window_->Stop();  // the loop ends; the window stays until Run drops it
    cv_.notify_all();
  }
  void WaitForEnd() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
  }

 private:
  std::shared_ptr<detail::NativeWindow> window() const {
    std::lock_guard lock(mu_);
    return window_;
  }

  const Hooks& hooks_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  detail::Server* server_ = nullptr;
  std::shared_ptr<detail::NativeWindow> window_;
  std::atomic<bool> visible_{true}, minimised_{false}, onTop_{false};
};

// SIGINT/SIGTERM end the run: the handler only writes to a pipe that a
// watcher thread reads.
int gSignalPipe[2] = {-1, -1};

void onSignal(int sig) {
  int saved = errno;
  char c = char(sig);
  (void)!write(gSignalPipe[1], &c, 1);
  errno = saved;
}

class SignalWatch {
 public:
  SignalWatch(HostContext& ctx, std::chrono::milliseconds grace) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_ = eventfd(0, EFD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    thread_ = std::thread([this, &ctx, grace] {
      pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {wake_, POLLIN, 0}};
      while (poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      char sig = 0;
      if ((fds[0].revents & POLLIN) && read(gSignalPipe[0], &sig, 1) == 1) {
        logging::Info("termination signal received");
        endAfter(grace, sig);
        ctx.End();
      }
    });
  }
  ~SignalWatch() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    close(wake_);
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }

 private:
  // The bound on the shut-down that the signal starts: a worker blocked in a
  // call that never returns cannot keep the process.
  static void endAfter(std::chrono::milliseconds grace, int sig) {
    std::thread([grace, sig] {
      SystemClock().SleepFor(std::stop_token{}, grace);
      logging::Warn("shut-down did not end in time; exiting",
                    {{"signal", sig}, {"graceMs", int64_t(grace.count())}});
      std::_Exit(128 + sig);
    }).detach();
  }

  int wake_ = -1;
  struct sigaction oldInt_ {
  }, oldTerm_{};
  std::thread thread_;
};

std::string currentDir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? "" : p.string();
}

}  // namespace

bool NativeWindowExpected() { return detail::HeadlessReason().empty(); }

Status Run(const Options& opts) {
  std::unique_ptr<InstanceLock> lock;
  if (opts.singleInstance) {
    const SingleInstance& si = *opts.singleInstance;
    auto l = InstanceLock::Acquire(si.uniqueId, si.onSecondInstanceLaunch, si.lockDir);
    if (!l) {
      if (!Is(l.error(), ErrAlreadyRunning)) return Fail(Wrap(l.error(), "single instance lock"));
      // Another instance runs: it gets our arguments and we are done, saying
      // where its page is (as its own start did). One that cannot be reached
      // still holds the program: never a second one.
      std::string address;
      if (!SendToInstance(si.uniqueId, si.args, currentDir(), si.lockDir, &address))
        return Fail(ErrInstanceUnreachable);
      if (address.empty()) {
        std::fprintf(stdout, "Velmorant is already running\n");
      } else {
        std::fprintf(stdout, "Velmorant UI: %s\n", address.c_str());
      }
      std::fflush(stdout);
      return Ok();
    }
    lock = std::move(*l);
  }

  auto ctx = std::make_shared<HostContext>(opts.hooks);
  detail::Server::Site site;
  site.assets = opts.assets;
  site.fallback = opts.fallback;
  site.bindings = opts.bindings;
  site.onPageConnected = [&opts, c = ctx.get()] {
    if (opts.hooks.onDomReady) opts.hooks.onDomReady(*c);
  };
  auto server = detail::Server::Start(std::move(site));
  if (!server) return Fail(server.error());
  ctx->Attach(server->get());

  // The window closing asks the before-close hook like Quit does.
  std::shared_ptr<detail::NativeWindow> window =
      detail::NativeWindow::Open(opts, [c = ctx.get()] { return c->keepOpen(); });
  ctx->SetWindow(window);

  std::optional<SignalWatch> signals;
  if (opts.quitOnSignal) signals.emplace(*ctx, opts.shutdownGrace);

  if (opts.hooks.onStartup) opts.hooks.onStartup(*ctx);
  const std::string address = (*server)->Address();
  if (lock) lock->SetReply(address);
  if (opts.onListening) {
    opts.onListening(address);
  } else {
    std::fprintf(stdout, "Velmorant UI: %s\n", address.c_str());
    std::fflush(stdout);
  }

  if (window) {
    window->Load(address);
    window->RunLoop();  // until End (Quit, a signal) or the window's own close
    ctx->End();
  }
  ctx->WaitForEnd();
  if (opts.hooks.onShutdown) opts.hooks.onShutdown(*ctx);
  signals.reset();
  ctx->Attach(nullptr);
  server->reset();  // in-flight calls end first: a folder dialog answers "" once the window closed
  ctx->SetWindow(nullptr);
  window.reset();
  lock.reset();
  return Ok();
}

}  // namespace velmorant::webview
