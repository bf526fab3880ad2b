// Package hotkey: the toggle hotkey of shell mode. Without a taskbar to
// switch with, one global key combination switches between the running game
// and the program. The service registers the first free combination of a
// short list on a thread of its own and calls one action on every press.
//
//   auto hk = std::make_unique<hotkey::Service>([&app] { toggleForegroundGame(app); });
//   std::string combo = hk->Start();   // "" when none could be registered
//   ...
//   hk->Stop();                        // returns promptly
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmorant::platform {
class HotkeyBackend;
}

namespace velmorant::hotkey {

// The registration id and modifiers of every combination (Alt + Ctrl, no
// auto-repeat).
inline constexpr int kHotkeyID = 1;
inline constexpr uint32_t kModifiers = 0x4003;

struct Combo {
  uint32_t vk;
  const char* name;
};
// Tried in this order.
inline constexpr Combo kCombos[] = {{0x09, "Ctrl+Alt+Tab"}, {0xC0, "Ctrl+Alt+`"}};

class Service {
 public:
  // The service on this session's hotkeys (X11 on $DISPLAY); `action` runs on
  // the hotkey thread, one press at a time, and may be empty.
  explicit Service(std::function<void()> action);
  // The same on another backend (tests).
  Service(std::function<void()> action, std::unique_ptr<platform::HotkeyBackend> keys);
  ~Service();  // as Stop
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the hotkey thread and returns, once registration is settled, the
  // name of the registered combination, or "" when none could be registered
  // (the thread has then finished). Each refused combination logs WARN
  // "hotkey: RegisterHotKey failed" ("combo", "err"); the registered one
  // INFO "hotkey: registered" ("combo"). A second call starts nothing and
  // returns the same name.
  std::string Start();
  // Ends the thread and waits for it; at once when it never ran or has
  // finished. The combination is released.
  void Stop();

 private:
  void run(std::function<void(std::string)> settled);

  std::function<void()> onTrigger;  // may be empty
  std::unique_ptr<platform::HotkeyBackend> keys;
  std::thread thread;
  bool started = false;
  std::string combo;
};

}  // namespace velmorant::hotkey
