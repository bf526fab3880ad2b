// The process's GLib main loop: the one thread that every user of GLib's
// default main context hands its work to — the native window, the tray icon
// and the D-Bus layers. That thread is the one running MainLoop::Run (the
// window's thread when a window runs, else the tray's own); GTK and GDBus
// calls happen only there, and other threads queue them with Post.
//
//   glib::MainLoop loop;                          // on the thread that runs it
//   other = std::jthread([&] { glib::Post([] { /* GTK work */ }); loop.Quit(); });
//   loop.Run();                                   // returns after Quit
#pragma once

#include <functional>
#include <memory>

namespace velmorant::platform::glib {

// Queues `work` onto GLib's default main context, to run on the thread that
// iterates it, after the work queued before it. Never runs it on the calling
// thread at once, even on the loop's own thread. Work queued when no thread
// iterates the context any more never runs. Any thread.
void Post(std::function<void()> work);

// Lets the default main context run what is ready now — queued work, pending
// redraws, bus messages — at most `rounds` iterations, without waiting. Call
// on the loop's thread after its loop ended, so that what was torn down
// reaches the display and the bus.
void Drain(int rounds);

class MainLoop {
 public:
  // A loop over GLib's default main context. The constructing thread is the
  // loop's thread: it must be the one that calls Run.
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Whether the caller is the loop's thread.
  bool OnLoopThread() const;
  // Runs `work` at once when called on the loop's thread, else Post.
  void Invoke(std::function<void()> work) const;

  // Iterates the default main context until Quit. Returns at once when Quit
  // came before, however close to the start. Loop's thread only.
  void Run();
  // Makes Run return (or return at once when it has not started). Any thread;
  // later calls do nothing.
  void Quit();
  // Whether Quit was called.
  bool Quitting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmorant::platform::glib
