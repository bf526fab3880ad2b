#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "internal/logging/log.h"
#include "internal/platform/x11/x11.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xlib.h>
#undef Status  // Xlib's int; this file means velmorant::Status

namespace velmorant::platform::x11 {
namespace {

// One connection attempt, finished when `done` is stopped.
struct Attempt {
  std::stop_source done;
  std::mutex mu;
  Display* d = nullptr;  // the connection, until a caller takes it
  bool taken = false;
};

std::mutex gMu;
// Attempts per display name that no caller has taken yet (in flight, or
// finished after every caller gave up on them). Never destroyed: a detached
// attempt may finish during the process's exit.
auto& gAttempts = *new std::map<std::string, std::shared_ptr<Attempt>>;
auto& gOurs = *new std::set<Display*>;
auto& gLost = *new std::set<Display*>;
XIOErrorHandler gPrevIOHandler = nullptr;

// The process-wide I/O error handler: for our connections it only records
// the loss (the exit handler then returns, so Xlib's calls fail instead of
// ending the process); others go to the handler that was there before.
int onIOError(Display* d) {
  XIOErrorHandler prev = nullptr;
  {
    std::lock_guard lock(gMu);
    if (gOurs.count(d)) {
      gLost.insert(d);
      return 0;
    }
    prev = gPrevIOHandler;
  }
  return prev ? prev(d) : 0;
}

void onIOExit(Display* d, void*) {
  std::lock_guard lock(gMu);
  gLost.insert(d);
}

// Takes a new connection in: our I/O error handler goes on top again (a
// toolkit that opened a display since may have replaced it). Called on the
// attempt's thread and never under gMu: Xlib's handler calls take its global
// lock, which an XOpenDisplay that waits on a server holds.
void own(Display* d) {
  XIOErrorHandler prev = XSetIOErrorHandler(onIOError);
  XSetIOErrorExitHandler(d, onIOExit, nullptr);
  std::lock_guard lock(gMu);
  if (prev != onIOError) gPrevIOHandler = prev;
  gOurs.insert(d);
  gLost.erase(d);
}

}  // namespace

Result<_XDisplay*> Open(const std::string& name, const Clock& clock, Clock::Duration deadline) {
  if (name.empty()) return Fail(Error("no X11 display"));
  std::shared_ptr<Attempt> a;
  {
    std::lock_guard lock(gMu);
    auto& slot = gAttempts[name];
    if (!slot) {
      slot = std::make_shared<Attempt>();
      std::thread([a = slot, name] {
        Display* d = XOpenDisplay(name.c_str());
        if (d) own(d);
        {
          std::lock_guard lock(a->mu);
          a->d = d;
        }
        a->done.request_stop();
      }).detach();
    }
    a = slot;
  }
  if (clock.SleepFor(a->done.get_token(), deadline) && !a->done.stop_requested()) {
    logging::Warn(
        "X11 display did not answer",
        {{"display", name},
         {"seconds", std::chrono::duration_cast<std::chrono::seconds>(deadline).count()}});
    return Fail(Errorf("X11 display {} did not answer in {} s", name,
                       std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
  }
  {
    std::lock_guard lock(gMu);
    if (auto it = gAttempts.find(name); it != gAttempts.end() && it->second == a)
      gAttempts.erase(it);
  }
  std::lock_guard lock(a->mu);
  if (!a->d) return Fail(Error("cannot open X11 display " + name));
  if (a->taken) return Open(name, clock, deadline);  // another caller of the same attempt has it
  a->taken = true;
  return a->d;
}

bool Lost(_XDisplay* d) {
  std::lock_guard lock(gMu);
  return gLost.count(d) > 0;
}

void Close(_XDisplay* d) {
  if (!d) return;
  XCloseDisplay(d);
  std::lock_guard lock(gMu);
  gOurs.erase(d);
  gLost.erase(d);
}

}  // namespace velmorant::platform::x11
