// The splash process: a small undecorated GTK window drawn with cairo, kept
// on the main thread, and a worker beside it that waits for the old
// instance, starts the new one and hands it the foreground.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/namedevent/named_event.h"
#include "internal/platform/process/spawn.h"
#include "internal/platform/windows/windows.h"
#include "internal/updatesplash/splash.h"
#include "internal/updatesplash/updatesplash.h"

namespace velmorant::updatesplash {
namespace {

using namespace std::chrono_literals;

constexpr auto kOldInstanceWait = 20000ms;
constexpr auto kReadyWait = 120000ms;
constexpr auto kFailureShown = 5000ms;
constexpr auto kBeforeHandOver = 400ms;
constexpr int kFrameMs = 70;

struct Splash {
  GtkWidget* window = nullptr;
  Look look;
};

// Runs `fn` on the window's thread.
void onMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      heap);
}

void setStatus(Splash* s, std::string text) {
  onMain([s, text = std::move(text)] {
    s->look.status = text;
    if (s->window) gtk_widget_queue_draw(s->window);
  });
}

void closeWindow(Splash* s) {
  onMain([s] {
    if (s->window) gtk_widget_destroy(s->window);
  });
}

// Readable once the window is gone (Esc): the worker then waits only for
// what it still must do.
struct Closed {
  int read = -1, write = -1;
  // Waits `limit` or until the window is gone; true when it is.
  bool Wait(std::chrono::milliseconds limit) const {
    pollfd p{.fd = read, .events = POLLIN, .revents = 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    return n > 0;
  }
};

// Waits for process `pid` to end, at most `limit`, and also until `closed`
// is readable when it is given (>= 0); at once when it cannot be watched.
void waitForExit(int pid, std::chrono::milliseconds limit, int closed) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                 {.fd = closed, .events = POLLIN, .revents = 0}};
  while (::poll(p, closed >= 0 ? 2 : 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

Status startSelf() {
  Result<std::string> self = hostfs::ReadLink("/proc/self/exe");
  if (!self) return Fail(Errorf("resolve own executable: {}", self.error().cause()->message()));
  Result<platform::Spawned> started = platform::Spawn({*self}, {.detach = true});
  if (!started) return Fail(Wrapf(started.error(), "start {}", *self));
  return Ok();
}

// The worker. Once the window is gone it skips what only the window needed
// (the status, the wait for the new instance, the hand-over), but a new
// version it is to start is still started once the old instance ended.
void work(Splash* s, const SplashArgs& a, const platform::NamedEvent& ready, const Closed& closed) {
  if (a.pid != 0) waitForExit(a.pid, kOldInstanceWait, a.relaunch ? -1 : closed.read);
  setStatus(s, "Запускаю новую версию…");
  if (a.relaunch) {
    if (Status started = startSelf(); !started) {
      setStatus(s, "Не удалось запустить: " + started.error().message());
      (void)closed.Wait(kFailureShown);
      closeWindow(s);
      return;
    }
  }
  if (ready.Wait(kReadyWait, closed.read) == platform::NamedEvent::Outcome::Set &&
      !closed.Wait(kBeforeHandOver)) {
    auto windows = platform::Windows();
    if (platform::WindowHandle main = windows->FindByTitle(std::string(kMainCaption)))
      windows->SetForeground(main);
  }
  closeWindow(s);
}

gboolean onDraw(GtkWidget* w, cairo_t* cr, gpointer data) {
  auto* s = static_cast<Splash*>(data);
  Paint(cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w), s->look);
  return TRUE;
}

gboolean onKey(GtkWidget* w, GdkEventKey* ev, gpointer) {
  if (ev->keyval == GDK_KEY_Escape) gtk_widget_destroy(w);
  return FALSE;
}

gboolean onTick(gpointer data) {
  auto* s = static_cast<Splash*>(data);
  if (!s->window) return G_SOURCE_REMOVE;
  s->look.frame++;
  gtk_widget_queue_draw(s->window);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int Run(const std::vector<std::string>& argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;  // no display
  const SplashArgs a = ParseArgs(argv);

  GdkScreen* screen = gdk_screen_get_default();
  GdkRectangle primary{0, 0, 0, 0};
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default())) {
    gdk_monitor_get_geometry(m, &primary);
  } else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
    gdk_monitor_get_geometry(first, &primary);
  }
  Rect area = PlaceOn(a.rect, primary.width, primary.height);

  Result<platform::NamedEvent> ready = platform::NamedEvent::Create(std::string(kReadyEvent));
  if (!ready) return 1;

  static Splash s;
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  s.look = Look{.shell = a.shell,
                .scale = dpi > 0 ? dpi / 96.0 : 1.0,
                .title = Title(a.version),
                .status = "Перезапуск…"};

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(s.window);
  gtk_window_set_title(win, std::string(kSplashCaption).c_str());
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
  if (!a.shell) {
    gtk_window_set_keep_above(win, TRUE);
    area = CardRect(area, s.look.scale);
  }
  gtk_window_set_default_size(win, area.width, area.height);
  gtk_window_move(win, area.left, area.top);
  gtk_widget_set_app_paintable(s.window, TRUE);
  gtk_widget_add_events(s.window, GDK_KEY_PRESS_MASK);
  g_signal_connect(s.window, "draw", G_CALLBACK(onDraw), &s);
  g_signal_connect(s.window, "key-press-event", G_CALLBACK(onKey), nullptr);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     s.window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  g_timeout_add(kFrameMs, onTick, &s);
  gtk_widget_show_all(s.window);
  gtk_window_present(win);
  // Shown only once the server has the window mapped.
  gdk_display_sync(gdk_display_get_default());

  if (a.pid != 0)
    (void)platform::NamedEvent::Set(ShownEventName(a.pid));  // a missing event: nobody waits

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
  const Closed closed{.read = fds[0], .write = fds[1]};
  std::thread worker(work, &s, std::cref(a), std::cref(*ready), std::cref(closed));
  gtk_main();
  // The window is gone (the worker closed it, or Esc): the worker ends at
  // once unless it still has a new version to start.
  const char c = 'x';
  (void)!::write(closed.write, &c, 1);
  worker.join();
  // What the worker posted for the window after it went: run, finding no window.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ::close(closed.read);
  ::close(closed.write);
  ready->Remove();
  return 0;
}

}  // namespace velmorant::updatesplash
