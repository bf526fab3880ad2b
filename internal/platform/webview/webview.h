// Package webview: our window framework. It serves the page from a loopback
// HTTP server on 127.0.0.1 (embedded files first, then a fallback handler),
// carries the bridge between the page and the program (bound operations and a
// one-way event stream), calls the start, DOM-ready, shut-down and
// before-close hooks, and keeps a single instance per user.
//
// The page address is http://127.0.0.1:<port>/#token=<64 hex>; every bridge
// request must carry that per-run token and every request a loopback Host (and
// Origin, when sent), so no other page or local user can call the program.
// With a display (DISPLAY or WAYLAND_DISPLAY set, VELMORANT_HEADLESS not "1")
// Run shows the page in a native window (GTK 3 + WebKitGTK) built from the
// title, size, frame, start-state and colour options, and runs the window's
// loop on the calling thread. Without one it serves headless: it keeps the
// window state (shown, minimised) for the program to read and ignores the
// window options. Either way the page address is announced as one line
// "Velmorant UI: <address>" on standard output.
//
//   webview::Options o;
//   o.title = "Velmorant";
//   o.assets = EmbeddedAssets();
//   o.bindings = &bindings;                 // see bridge.h
//   o.hooks.onStartup = [&](webview::Context& ctx) { app.Startup(ctx); };
//   Status s = webview::Run(o);             // blocks until the program quits
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/webview/net/http.h"
#include "internal/util/error.h"

namespace velmorant::webview {

class Bindings;

// The framework context: what the program may do with the running window.
// Every method may be called from any thread. Run owns it; a holder may keep
// it with shared_from_this (after Run returns, events go nowhere).
class Context : public std::enable_shared_from_this<Context> {
 public:
  virtual ~Context() = default;

  // Sends one event {"name", "payload"} to every page listening. Never blocks
  // on the page; events for a page that is not connected are dropped.
  virtual void EmitEvent(std::string_view name, const nlohmann::json& payload) = 0;

  virtual void WindowShow() = 0;
  virtual void WindowHide() = 0;
  virtual void WindowMinimise() = 0;
  virtual void WindowUnminimise() = 0;
  virtual void WindowSetAlwaysOnTop(bool on) = 0;
  virtual bool WindowIsVisible() const = 0;
  virtual bool WindowIsMinimised() const = 0;

  // Asks the framework to end: the before-close hook may refuse (then
  // nothing happens); otherwise the run ends after the shut-down hook.
  virtual void Quit() = 0;

  // The folder dialog with `title`: the chosen host folder, or "" when the
  // user cancelled or the window closed. Blocks until the dialog closes; not
  // to be called on the window's thread (the hooks run there). Fails with
  // "folder dialog is not available without a window" in headless mode.
  virtual Result<std::string> OpenDirectoryDialog(std::string_view title) = 0;
};

// What a second start of the program sent to the running one.
struct SecondInstanceData {
  std::vector<std::string> args;  // the second process's arguments
  std::string workingDirectory;   // its current folder ("" when unknown)
};

struct Hooks {
  std::function<void(Context&)> onStartup;   // before the page can load
  std::function<void(Context&)> onDomReady;  // each time a page has loaded
  std::function<void(Context&)> onShutdown;  // once, before Run returns
  // Each time the window is asked to close (or Quit is called): true keeps
  // the window and the program running. For the window's own close button it
  // runs on the window's thread.
  std::function<bool(Context&)> onBeforeClose;
};

struct SingleInstance {
  std::string uniqueId;           // lock name, e.g. "Velmorant-single-instance"
  std::vector<std::string> args;  // this process's arguments (sent when the lock is held)
  // A host folder that holds the lock as well (the program's data folder), so
  // that processes with another runtime folder find the holder; "" for none.
  std::string lockDir;
  // Called on a thread of the lock, one message at a time.
  std::function<void(const SecondInstanceData&)> onSecondInstanceLaunch;
};

struct Colour {
  uint8_t r = 255, g = 255, b = 255, a = 1;
};

struct Options {
  std::string title;
  int width = 1024, height = 768;
  int minWidth = 0, minHeight = 0;
  bool frameless = false;
  bool fullscreen = false;  // start state
  Colour background;

  // The site: embedded files by path ("/index.html", "/assets/app.js"); "/"
  // is "/index.html". Requests no file answers (and every non-GET request)
  // go to `fallback`; without one they get 404.
  std::vector<Asset> assets;
  FallbackHandler fallback;

  Hooks hooks;
  std::optional<SingleInstance> singleInstance;
  const Bindings* bindings = nullptr;  // must outlive Run

  // Called once the server listens, with the page address (token included).
  // Default: prints "Velmorant UI: <address>" on standard output and flushes.
  std::function<void(const std::string& address)> onListening;
  // End the run (without asking the before-close hook) on SIGINT or SIGTERM.
  bool quitOnSignal = false;
  // After such a signal the process ends by itself, with the log line
  // "shut-down did not end in time; exiting" and exit status 128 + the
  // signal, when the shut-down (onShutdown and what follows Run) has not
  // ended it within this time, whatever a worker is blocked in.
  std::chrono::milliseconds shutdownGrace = std::chrono::seconds(10);
};

// Runs the framework until the program quits: takes the single-instance lock
// (when it is held by another process, sends it this process's arguments and
// returns Ok at once; instancemsg::ErrInstanceUnreachable when
// the holder cannot be reached), starts the loopback server, calls onStartup,
// announces the address, serves until Quit or a signal, calls onShutdown and
// stops. Fails when the server cannot listen or the lock cannot be set up.
Status Run(const Options& opts);

// Whether Run will show a native window here: a build with the window, a
// display in the environment and VELMORANT_HEADLESS not "1" (the display
// may still refuse it). Its GTK loop then runs on Run's thread.
bool NativeWindowExpected();

}  // namespace velmorant::webview
