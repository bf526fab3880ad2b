// A scripted notification area for tests: Run blocks until Stop (or fails
// with the error set before), and the test clicks items and reads the
// checkboxes.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "internal/platform/tray/host.h"

namespace velmorant::platform::tray {

class FakeHost final : public Host {
 public:
  // Makes Run fail with `err` instead of showing the icon.
  void FailWith(Error err);

  Status Run(const BuildFunc& build, const ClickFunc& onClick) override;
  void SetChecked(const std::string& id, bool on) override;
  void Stop() override;

  // Waits until Run shows the menu (false when it ended first).
  bool WaitShown();
  // Reports a click on `id` as the notification area does (on the caller's
  // thread); nothing while the menu is not shown.
  void Click(const std::string& id);
  // The menu as shown, with the checkboxes' current state.
  std::vector<MenuItem> Menu() const;
  std::optional<bool> Checked(const std::string& id) const;
  Spec Shown() const;
  int Stops() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> fail_;
  bool shown_ = false, stopped_ = false, ended_ = false;
  int stops_ = 0;
  Spec spec_;
  ClickFunc onClick_;
};

}  // namespace velmorant::platform::tray
