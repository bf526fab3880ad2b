// The notification-area icon on Linux: a StatusNotifierItem made by
// libayatana-appindicator3, whose GTK menu it exports over D-Bus. Every GTK
// call runs on the thread of the process's GLib main loop: the native
// window's thread when the host is a guest, else Run's own thread.
// The queued work holds the shared `Gui`, so work that arrives after the
// icon is gone finds no widgets and does nothing.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "internal/platform/glib/main_loop.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/tray/host.h"

namespace velmorant::platform::tray {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "velmorant-tray";

struct Gui {
  std::mutex mu;  // guards onClick, stopped, models
  Host::ClickFunc onClick;
  bool stopped = false;
  std::map<std::string, bool> models;  // checkbox id -> the state the program set

  // Only on the GTK thread:
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
  std::map<GtkWidget*, std::string> ids;
  std::string iconDir;
  platform::glib::MainLoop* loop = nullptr;  // own loop only, guarded by mu
};

void onGtkThread(const std::shared_ptr<Gui>& gui, std::function<void(Gui&)> f) {
  platform::glib::Post([gui, f = std::move(f)] { f(*gui); });
}

void setActive(Gui& gui, GtkWidget* w, bool on);

void onActivate(GtkMenuItem* item, gpointer p) {
  auto* gui = static_cast<Gui*>(p);
  auto it = gui->ids.find(GTK_WIDGET(item));
  if (it == gui->ids.end()) return;
  Host::ClickFunc fn;
  {
    std::lock_guard lock(gui->mu);
    if (gui->stopped) return;
    fn = gui->onClick;
    // GTK flipped the box already; it shows what the program says instead.
    if (auto m = gui->models.find(it->second); m != gui->models.end())
      setActive(*gui, GTK_WIDGET(item), m->second);
  }
  if (fn) fn(it->second);
}

void setActive(Gui& gui, GtkWidget* w, bool on) {
  g_signal_handlers_block_by_func(w, reinterpret_cast<gpointer>(onActivate), &gui);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), on);
  g_signal_handlers_unblock_by_func(w, reinterpret_cast<gpointer>(onActivate), &gui);
}

// Writes the icon where the indicator can name it; "" when it cannot.
std::string writeIcon(const std::string& png) {
  if (png.empty()) return "";
  GError* err = nullptr;
  gchar* dir = g_dir_make_tmp("velmorant-tray-XXXXXX", &err);
  if (dir == nullptr) {
    g_clear_error(&err);
    return "";
  }
  std::string out(dir);
  g_free(dir);
  const std::string file = out + "/" + kIconName + ".png";
  if (!g_file_set_contents(file.c_str(), png.data(), gssize(png.size()), &err)) {
    g_clear_error(&err);
    g_rmdir(out.c_str());
    return "";
  }
  return out;
}

void build(Gui& gui, const Spec& spec) {
  gui.iconDir = writeIcon(spec.iconPng);
  const char* icon = gui.iconDir.empty() ? "applications-games" : kIconName;
  gui.indicator =
      app_indicator_new_with_path(spec.id.c_str(), icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  gui.iconDir.empty() ? nullptr : gui.iconDir.c_str());
  app_indicator_set_title(gui.indicator, spec.tooltip.c_str());
  gui.menu = gtk_menu_new();
  g_object_ref_sink(gui.menu);
  for (const MenuItem& m : spec.menu) {
    GtkWidget* w = nullptr;
    switch (m.kind) {
      case MenuItem::Kind::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Plain:
        w = gtk_menu_item_new_with_label(m.title.c_str());
        break;
      case MenuItem::Kind::Checkbox:
        w = gtk_check_menu_item_new_with_label(m.title.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked);
        {
          std::lock_guard lock(gui.mu);
          gui.models[m.id] = m.checked;
        }
        break;
    }
    if (!m.hint.empty()) gtk_widget_set_tooltip_text(w, m.hint.c_str());
    if (m.kind != MenuItem::Kind::Separator) {
      gui.items[m.id] = w;
      gui.ids[w] = m.id;
      g_signal_connect(w, "activate", G_CALLBACK(onActivate), &gui);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gui.menu), w);
  }
  gtk_widget_show_all(gui.menu);
  app_indicator_set_menu(gui.indicator, GTK_MENU(gui.menu));
  app_indicator_set_status(gui.indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void teardown(Gui& gui) {
  if (gui.indicator != nullptr) {
    app_indicator_set_status(gui.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(gui.indicator);
    gui.indicator = nullptr;
  }
  if (gui.menu != nullptr) {
    gtk_widget_destroy(gui.menu);
    g_object_unref(gui.menu);
    gui.menu = nullptr;
  }
  gui.items.clear();
  gui.ids.clear();
  if (!gui.iconDir.empty()) {
    (void)g_remove((gui.iconDir + "/" + kIconName + ".png").c_str());
    (void)g_rmdir(gui.iconDir.c_str());
    gui.iconDir.clear();
  }
}

// Why no icon can be shown here ("" when one can): no display, no session
// bus, or no status-notifier host on it.
std::string unavailableReason() {
  if (!platform::SessionNamesDisplay()) return "no display";
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    std::string why = std::string("no session bus: ") + (err ? err->message : "");
    g_clear_error(&err);
    return why;
  }
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &err);
  bool has = false;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  g_clear_error(&err);
  std::string why;
  if (!has) {
    why = "no status-notifier host";
  } else {
    // A watcher without a host registered shows nothing.
    GVariant* reg = g_dbus_connection_call_sync(
        bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (reg != nullptr) {
      GVariant* v = nullptr;
      g_variant_get(reg, "(v)", &v);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(v))
        why = "no status-notifier host";
      g_variant_unref(v);
      g_variant_unref(reg);
    }
    g_clear_error(&err);
  }
  g_object_unref(bus);
  return why;
}

class IndicatorHost final : public Host {
 public:
  explicit IndicatorHost(HostOptions o) : opts_(o), gui_(std::make_shared<Gui>()) {}
  ~IndicatorHost() override { Stop(); }

  Status Run(const BuildFunc& buildSpec, const ClickFunc& onClick) override {
    {
      std::lock_guard lock(gui_->mu);
      if (gui_->stopped) return Ok();
      gui_->onClick = onClick;
    }
    if (std::string why = unavailableReason(); !why.empty()) return Fail(Error(why));
    Status st = opts_.guest ? runAsGuest(buildSpec) : runOwnLoop(buildSpec);
    std::lock_guard lock(gui_->mu);
    gui_->onClick = nullptr;  // no click reaches the caller after Run
    return st;
  }

  void SetChecked(const std::string& id, bool on) override {
    {
      std::lock_guard lock(gui_->mu);
      auto m = gui_->models.find(id);
      if (m == gui_->models.end()) return;
      m->second = on;
    }
    onGtkThread(gui_, [id, on](Gui& gui) {
      if (auto it = gui.items.find(id); it != gui.items.end()) setActive(gui, it->second, on);
    });
  }

  void Stop() override {
    std::lock_guard lock(gui_->mu);
    if (gui_->stopped) return;
    gui_->stopped = true;
    stopped_.notify_all();
    if (gui_->loop != nullptr) gui_->loop->Quit();
  }

 private:
  Status runAsGuest(const BuildFunc& buildSpec) {
    onGtkThread(gui_, [buildSpec](Gui& gui) {
      {
        std::lock_guard lock(gui.mu);
        if (gui.stopped) return;
      }
      build(gui, buildSpec());
    });
    {
      std::unique_lock lock(gui_->mu);
      stopped_.wait(lock, [&] { return gui_->stopped; });
    }
    // The window's loop may have ended already: the icon then goes with the
    // process.
    onGtkThread(gui_, [](Gui& gui) { teardown(gui); });
    return Ok();
  }

  Status runOwnLoop(const BuildFunc& buildSpec) {
    if (!gtk_init_check(nullptr, nullptr)) return Fail(Error("the display refused GTK"));
    platform::glib::MainLoop loop;
    {
      std::lock_guard lock(gui_->mu);
      if (gui_->stopped) return Ok();
      gui_->loop = &loop;
    }
    build(*gui_, buildSpec());
    loop.Run();  // a Stop between the check above and the loop's start is not lost
    teardown(*gui_);
    // Let the bus see the item go before the loop is gone.
    platform::glib::Drain(100);
    {
      std::lock_guard lock(gui_->mu);
      gui_->loop = nullptr;
    }
    return Ok();
  }

  HostOptions opts_;
  std::shared_ptr<Gui> gui_;
  std::condition_variable stopped_;
};

}  // namespace

std::unique_ptr<Host> SystemHost(HostOptions opts) { return std::make_unique<IndicatorHost>(opts); }

}  // namespace velmorant::platform::tray
