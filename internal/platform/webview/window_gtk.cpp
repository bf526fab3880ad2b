// The native window: a GTK 3 top-level window holding one WebKitGTK view of
// the page. Every GTK call happens on the window's thread (the one that opened
// it), which runs the process's GLib main loop; calls from other threads are
// queued onto it. The queued work holds the shared `Gui` state, so work that
// arrives after the window is gone finds no widgets and does nothing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

#include "internal/logging/log.h"
#include "internal/platform/glib/main_loop.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/webview/window.h"

namespace velmorant::webview::detail {
namespace {

struct Gui {
  GtkWidget* window = nullptr;  // null once closed
  GtkWidget* view = nullptr;
  // Made on the window's thread, which runs it.
  std::unique_ptr<platform::glib::MainLoop> loop;
  std::string origin;  // "http://127.0.0.1:<port>" once loaded
  std::map<GtkWidget*, std::shared_ptr<std::promise<std::string>>> dialogs;
  NativeWindow::CloseRequest onClose;
  std::atomic<bool> visible{true}, minimised{false};
  // Set once the window is gone and its queue drained: work queued after
  // that would never run, so the folder dialog checks it under `postMu`.
  std::mutex postMu;
  bool closed = false;
};

// Runs `f` on the window's thread: at once when called there, else queued
// on its main context (never run directly on another thread, even while the
// loop is not running).
void onWindowThread(const std::shared_ptr<Gui>& gui, std::function<void(Gui&)> f) {
  gui->loop->Invoke([gui, f = std::move(f)] {
    if (gui->window != nullptr) f(*gui);
  });
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* gui = static_cast<Gui*>(p);
  if (!gui->onClose || !gui->onClose()) gui->loop->Quit();
  return TRUE;  // the window is destroyed when the loop ends, never by GTK
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer p) {
  auto* gui = static_cast<Gui*>(p);
  if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    gui->minimised = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// The page stays on our own origin: a link elsewhere would leave the user in
// a window with no way back, so such navigations are refused (the page opens
// outside addresses through the desktop instead).
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                        gpointer p) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* gui = static_cast<Gui*>(p);
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  std::string_view u = uri != nullptr ? uri : "";
  if (gui->origin.empty() || u == gui->origin ||
      (u.starts_with(gui->origin) &&
       (u[gui->origin.size()] == '/' || u[gui->origin.size()] == '#')))
    return FALSE;
  logging::Warn("window: navigation away from the page refused", {{"uri", std::string(u)}});
  webkit_policy_decision_ignore(d);
  return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no browser menu (reload, back, inspect) over the program
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
  logging::Warn("window: page process ended, reloading",
                {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory"}});
  webkit_web_view_reload(view);
}

void onDialogResponse(GtkDialog* dialog, gint response, gpointer p) {
  auto* gui = static_cast<Gui*>(p);
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = f;
      g_free(f);
    }
  }
  auto it = gui->dialogs.find(GTK_WIDGET(dialog));
  if (it != gui->dialogs.end()) {
    it->second->set_value(chosen);
    gui->dialogs.erase(it);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkNativeWindow final : public NativeWindow {
 public:
  explicit GtkNativeWindow(std::shared_ptr<Gui> gui) : gui_(std::move(gui)) {}

  ~GtkNativeWindow() override {
    if (gui_->window != nullptr) close();
  }

  void Load(const std::string& address) override {
    // "http://127.0.0.1:<port>/#token=…" → "http://127.0.0.1:<port>"
    size_t slash = address.find('/', std::strlen("http://"));
    gui_->origin = address.substr(0, slash);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gui_->view), address.c_str());
  }

  void RunLoop() override {
    gui_->loop->Run();  // a Stop that came before is not lost
    close();
  }

  void Stop() override { gui_->loop->Quit(); }

  void Show() override {
    gui_->visible = true;
    onWindowThread(gui_, [](Gui& g) {
      gtk_widget_show(g.window);
      gtk_window_present(GTK_WINDOW(g.window));
    });
  }
  void Hide() override {
    gui_->visible = false;
    onWindowThread(gui_, [](Gui& g) { gtk_widget_hide(g.window); });
  }
  void Minimise() override {
    gui_->minimised = true;
    onWindowThread(gui_, [](Gui& g) { gtk_window_iconify(GTK_WINDOW(g.window)); });
  }
  void Unminimise() override {
    gui_->minimised = false;
    onWindowThread(gui_, [](Gui& g) {
      gtk_window_deiconify(GTK_WINDOW(g.window));
      gtk_window_present(GTK_WINDOW(g.window));
    });
  }
  void SetAlwaysOnTop(bool on) override {
    onWindowThread(gui_, [on](Gui& g) { gtk_window_set_keep_above(GTK_WINDOW(g.window), on); });
  }
  bool Visible() const override { return gui_->visible; }
  bool Minimised() const override { return gui_->minimised; }

  Result<std::string> ChooseFolder(std::string_view title) override {
    if (gui_->loop->OnLoopThread())
      return Fail(Error("folder dialog cannot be opened on the window thread"));
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> chosen = done->get_future();
    std::string t(title);
    std::unique_lock post(gui_->postMu);
    if (gui_->closed) return std::string();
    // When the window is gone by the time the job runs, `done` is dropped
    // unanswered and the future reports a broken promise.
    onWindowThread(gui_, [done, t](Gui& g) {
      GtkWidget* d = gtk_file_chooser_dialog_new(
          t.c_str(), GTK_WINDOW(g.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
          g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"),
          GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      g.dialogs[d] = done;
      g_signal_connect(d, "response", G_CALLBACK(onDialogResponse), &g);
      gtk_widget_show(d);
    });
    post.unlock();
    try {
      return chosen.get();
    } catch (const std::future_error&) {
      return std::string();  // the window closed before the dialog opened
    }
  }

 private:
  // Cancels open dialogs, destroys the window and lets GTK finish with it.
  void close() {
    for (auto& [d, done] : gui_->dialogs) {
      done->set_value("");
      gtk_widget_destroy(d);
    }
    gui_->dialogs.clear();
    if (gui_->window != nullptr) gtk_widget_destroy(gui_->window);
    gui_->window = nullptr;
    gui_->view = nullptr;
    {
      std::lock_guard lock(gui_->postMu);
      gui_->closed = true;
    }
    // Lets GTK and WebKit finish with the destroyed widgets (bounded, in case
    // a source keeps firing).
    platform::glib::Drain(1000);
  }

  std::shared_ptr<Gui> gui_;
};

}  // namespace

std::string HeadlessReason() {
  const char* h = std::getenv("VELMORANT_HEADLESS");
  if (h != nullptr && std::strcmp(h, "1") == 0) return "VELMORANT_HEADLESS is set";
  if (!platform::SessionNamesDisplay()) return "no display";
  return "";
}

std::unique_ptr<NativeWindow> NativeWindow::Open(const Options& opts, CloseRequest onClose) {
  if (std::string why = HeadlessReason(); !why.empty()) {
    logging::Info("window: running headless", {{"reason", why}});
    return nullptr;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    logging::Warn("window: the display refused the window, running headless",
                  {{"display", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""}});
    return nullptr;
  }
  auto gui = std::make_shared<Gui>();
  gui->onClose = std::move(onClose);
  gui->loop = std::make_unique<platform::glib::MainLoop>();

  GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gui->window = GTK_WIDGET(w);
  gtk_window_set_title(w, opts.title.c_str());
  gtk_window_set_default_size(w, opts.width, opts.height);
  if (opts.minWidth > 0 || opts.minHeight > 0) {
    GdkGeometry g{};
    g.min_width = opts.minWidth;
    g.min_height = opts.minHeight;
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w, !opts.frameless);

  gui->view = webkit_web_view_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(gui->view);
  // Alpha 0 is a see-through page background; any other value is opaque.
  GdkRGBA bg{opts.background.r / 255.0, opts.background.g / 255.0, opts.background.b / 255.0,
             opts.background.a == 0 ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), gui.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
  gtk_container_add(GTK_CONTAINER(w), gui->view);

  g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), gui.get());
  g_signal_connect(w, "window-state-event", G_CALLBACK(onWindowState), gui.get());
  if (opts.fullscreen) gtk_window_fullscreen(w);
  gtk_widget_show_all(GTK_WIDGET(w));
  return std::make_unique<GtkNativeWindow>(std::move(gui));
}

}  // namespace velmorant::webview::detail
