// A stand-in for the program in the splash's two-process test. As
// "--update-splash ..." it is the splash. As "--old" it is the instance that
// restarts: it launches the splash with relaunch and ends. Without arguments
// it is the new instance the splash starts: it opens the main window under
// another window, signals that its page is ready, waits until the splash is
// gone and writes to $SPLASH_RESULT whether its main window was brought in
// front of the other one, then makes "$SPLASH_RESULT.done".
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/windows/windows.h"
#include "internal/updatesplash/splash.h"
#include "internal/updatesplash/updatesplash.h"

using namespace velmorant;

namespace {

GtkWidget* window(const char* title, int x) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_default_size(GTK_WINDOW(w), 300, 200);
  gtk_window_move(GTK_WINDOW(w), x, 100);
  gtk_widget_show_all(w);
  return w;
}

// The position of `title` among the top-level windows, front first.
int place(const std::vector<platform::WindowInfo>& all, const std::string& title) {
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].title == title) return static_cast<int>(i);
  return -1;
}

gboolean poll(gpointer) {
  auto windows = platform::Windows();
  if (windows->FindByTitle(std::string(updatesplash::kSplashCaption)) != 0)
    return G_SOURCE_CONTINUE;
  auto all = windows->TopLevel();
  int main = place(all, "Velmorant"), other = place(all, "Other");
  const std::string result = std::getenv("SPLASH_RESULT");
  std::ofstream(result) << (main >= 0 && main < other ? "raised" : "not raised");
  std::ofstream(result + ".done").flush();  // made once the result is whole
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int newInstance() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  window("Velmorant", 100);
  window("Other", 150);  // mapped later: in front of the main window
  gdk_display_sync(gdk_display_get_default());
  updatesplash::SignalReady();
  g_timeout_add(20, poll, nullptr);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--update-splash")
    return updatesplash::Run({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "--old") {
    // The test checks the hand-over, not the 3 s limit: a loaded machine can
    // take longer to show the sanitizer-built splash.
    Status st = updatesplash::Launch({.exe = argv[0],
                                      .version = "v0.20.0",
                                      .relaunch = true,
                                      .wait = std::chrono::seconds(120)});
    if (!st) std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return st ? 0 : 3;
  }
  return newInstance();
}
