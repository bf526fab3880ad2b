// The notification-area icon of the desktop: an icon with a tooltip and a
// small menu whose clicks reach the program. On Linux it is a
// StatusNotifierItem (libayatana-appindicator3 exporting a GTK menu), shown
// only when a display and a status-notifier host are there; builds without
// the library have no icon at all.
//
//   auto host = platform::tray::SystemHost({.guest = windowRunsGtk});
//   Status st = host->Run([&] { return spec; }, [&](const std::string& id) { ... });
//   // another thread: host->SetChecked("watcher", true); host->Stop();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform::tray {

struct MenuItem {
  enum class Kind { Plain, Separator, Checkbox };
  Kind kind = Kind::Plain;
  std::string id;  // what a click reports; empty for a separator
  std::string title;
  std::string hint;  // shown where the notification area shows hints
  bool checked = false;
};

// What the icon shows: the program's id, the icon as PNG bytes, the tooltip
// and the menu from top to bottom.
struct Spec {
  std::string id;
  std::string iconPng;
  std::string tooltip;
  std::vector<MenuItem> menu;
};

class Host {
 public:
  using BuildFunc = std::function<Spec()>;
  using ClickFunc = std::function<void(const std::string& id)>;
  virtual ~Host() = default;

  // Shows the icon once the notification area is ready, with the icon, title and menu that
  // `build` gives at that moment, and reports each click on a menu item
  // through `onClick` (on the host's own thread; a checkbox does not change
  // by itself: SetChecked does that). Blocks until Stop. Fails at once,
  // showing nothing, when no icon can be shown here (no display, no
  // status-notifier host, no session bus, a build without the facility).
  // Call it once.
  virtual Status Run(const BuildFunc& build, const ClickFunc& onClick) = 0;
  // Ticks or clears the checkbox `id`; nothing when the menu does not exist
  // (yet). Any thread.
  virtual void SetChecked(const std::string& id, bool on) = 0;
  // Removes the icon and makes Run return; before Run, Run returns at once.
  // Any thread; later calls do nothing.
  virtual void Stop() = 0;
};

struct HostOptions {
  // The process's GTK main loop runs on another thread (the native
  // window's): the icon is built and served there. Otherwise Run runs the
  // loop itself.
  bool guest = false;
};

// The host this build has: the StatusNotifierItem one, or, in a build
// without the library, one whose Run always fails. Never fails itself.
std::unique_ptr<Host> SystemHost(HostOptions opts = {});

}  // namespace velmorant::platform::tray
