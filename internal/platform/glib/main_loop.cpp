#include "internal/platform/glib/main_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace velmorant::platform::glib {

// Held by the loop and by its start check, which may run after the loop is
// gone (in a later drain): the GLib loop goes with the last holder.
struct MainLoop::State {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id thread = std::this_thread::get_id();
  std::atomic<bool> quit{false};
  ~State() { g_main_loop_unref(loop); }
};

void Post(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Drain(int rounds) {
  for (int i = 0; i < rounds && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

MainLoop::MainLoop() : state_(std::make_shared<State>()) {}

MainLoop::~MainLoop() = default;

bool MainLoop::OnLoopThread() const { return std::this_thread::get_id() == state_->thread; }

void MainLoop::Invoke(std::function<void()> work) const {
  if (OnLoopThread()) {
    work();
    return;
  }
  Post(std::move(work));
}

void MainLoop::Run() {
  if (state_->quit) return;
  // GLib forgets a quit that comes before g_main_loop_run starts, so the
  // first thing the loop does is to look at the flag again. The check holds
  // the state, which may outlive this object when the loop ends first.
  Post([state = state_] {
    if (state->quit) g_main_loop_quit(state->loop);
  });
  g_main_loop_run(state_->loop);
}

void MainLoop::Quit() {
  state_->quit = true;
  g_main_loop_quit(state_->loop);
}

bool MainLoop::Quitting() const { return state_->quit; }

}  // namespace velmorant::platform::glib
