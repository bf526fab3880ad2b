// What a feature needs of the window: the framework context, the events it
// sends to the page, the tray icon and the user's quit request. The
// application object keeps one and hands it to the features, so that a
// feature reaches the window without reaching the object; the desktop
// helpers around the window (the folder dialog, the typed-folder check, the
// browser and the file manager) are free functions over what they use.
//
//   Result<std::string> folder = PickFolder(face, machine, "Папка копий");
//   face.emit("scan:done", payload);
//
// Threads: any; the context is published once by the start hook, the tray
// handed over before it.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant {
namespace webview {
class Context;
}
namespace tray {
class Tray;
}
namespace desktop {
class Launcher;
}
namespace platform {
class Machine;
}
}  // namespace velmorant

namespace velmorant::app {

class Face {
 public:
  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // The framework context (null before the start hook).
  std::shared_ptr<webview::Context> ctx() const { return ctx_.load(); }
  // Sends an event through the context; dropped while there is none.
  void emit(std::string_view name, const nlohmann::json& payload) const;
  // Shows a toast on the page: the event "toast" with its level and text.
  void Toast(const std::string& level, const std::string& message) const;

  // The tray icon of the desktop face (null without one).
  const std::shared_ptr<tray::Tray>& tray() const { return tray_; }
  // Ends the tray icon's loop; nothing without a tray.
  void quitTray() const;

  // A quit asked for by the user (the tray, the page): the before-close
  // hook lets the window close once it is set.
  void requestQuit() { quitRequested_.store(true); }
  bool quitRequested() const { return quitRequested_.load(); }

  // Set by the application object: the tray before the start hook (from the
  // thread that later starts the framework), the context in it.
  void setTray(std::shared_ptr<tray::Tray> t) { tray_ = std::move(t); }
  void setContext(std::shared_ptr<webview::Context> c) { ctx_.store(std::move(c)); }

 private:
  std::atomic<std::shared_ptr<webview::Context>> ctx_;
  std::shared_ptr<tray::Tray> tray_;
  std::atomic<bool> quitRequested_{false};
};

// The folder dialog of the window: the chosen folder in the Windows form, ""
// when the user cancelled, "no context" before the start hook.
Result<std::string> PickFolder(const Face& face, const platform::Machine& machine,
                               const std::string& title);

// A folder the user typed where no folder dialog can open (the page in a
// browser): an absolute host path ("/home/me/Backups") or Windows path,
// given back in the Windows form as the dialog's answer would be. Fails
// with "укажите папку" (empty), "укажите полный путь к папке: <text>"
// (relative) or "папка не найдена: <path>" (not an existing folder).
Result<std::string> CheckTypedFolder(const platform::Machine& machine, const std::string& typed);

// Opens `address` in the default browser through `launcher`: only http,
// https and the store clients' schemes; anything else fails with "address
// not allowed: <address>". Returns the start error of the opener.
Status browse(desktop::Launcher& launcher, const std::string& address);

// Shows `path` (Windows form; relative ones are taken from the current
// folder) in the file manager: a folder opens, a file opens its folder with
// it selected, a missing path opens its nearest existing parent. Fails with
// "empty path", "path does not exist: <path>", "file manager: <why>" when a
// folder does not open, or, when showing a file and the fallback both fail,
// "file manager: <first>; fallback: <second>". The fallback opens a file's
// own folder: it never runs a file.
Status openInExplorer(desktop::Launcher& launcher, const platform::Machine& machine,
                      const std::string& path);

}  // namespace velmorant::app
