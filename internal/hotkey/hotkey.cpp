// The toggle hotkey's thread: registration with fallback, then the press loop.
#include "internal/hotkey/hotkey.h"

#include <future>

#include "internal/logging/log.h"
#include "internal/platform/hotkey/hotkeys.h"

namespace velmorant::hotkey {

Service::Service(std::function<void()> action)
    : Service(std::move(action), platform::SystemHotkeys()) {}

Service::Service(std::function<void()> action, std::unique_ptr<platform::HotkeyBackend> keys)
    : onTrigger(std::move(action)), keys(std::move(keys)) {}

Service::~Service() { Stop(); }

std::string Service::Start() {
  if (started) return combo;
  started = true;
  // The promise moves into the thread's closure, which outlives run, so the callback may hold it
  // by reference.
  std::promise<std::string> settled;
  std::future<std::string> name = settled.get_future();
  // The registrations belong to this one thread for its whole life.
  thread = std::thread([this, p = std::move(settled)]() mutable {
    run([&p](std::string n) { p.set_value(std::move(n)); });
  });
  // Blocks until run reports, so run must call settled exactly once on every path: without a call
  // this would wait on, and a second set_value would throw.
  combo = name.get();
  return combo;
}

void Service::run(std::function<void(std::string)> settled) {
  std::string name;
  for (const Combo& c : kCombos) {
    if (Status st = keys->Register(kHotkeyID, kModifiers, c.vk); !st) {
      logging::Warn("hotkey: RegisterHotKey failed", {{"combo", c.name}, {"err", st.error()}});
      continue;
    }
    name = c.name;
    break;
  }
  if (!name.empty()) logging::Info("hotkey: registered", {{"combo", name}});
  // Reported before the press loop, which would otherwise keep Start waiting until quit.
  settled(name);
  if (name.empty()) return;
  // A positive result is a press; zero or less ends the loop.
  while (keys->Next() > 0)
    if (onTrigger) onTrigger();
  keys->Unregister(kHotkeyID);
}

void Service::Stop() {
  // A thread whose run has returned stays joinable until joined, so it still passes here.
  if (!thread.joinable()) return;
  keys->PostQuit();
  thread.join();
}

}  // namespace velmorant::hotkey
