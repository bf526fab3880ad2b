/*
 * Plays the notification area in memory. Run publishes the built Spec and the click function,
 * wakes waiters and sleeps until Stop, while other threads click, tick boxes and read the menu.
 * One mutex guards the state, and one condition variable announces when the menu is shown, stopped
 * or ended.
 */
#include "internal/platform/tray/host_fake.h"

namespace velmorant::platform::tray {

void FakeHost::FailWith(Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

Status FakeHost::Run(const BuildFunc& build, const ClickFunc& onClick) {
  std::unique_lock lock(mu_);
  if (fail_) {
    ended_ = true;
    cv_.notify_all();
    return Fail(*fail_);
  }
  if (!stopped_) {
    // Built without the lock, so `build` may call back into this object. A Stop during it makes
    // the wait below return at once, and WaitShown then reports false.
    lock.unlock();
    Spec spec = build();
    lock.lock();
    spec_ = std::move(spec);
    onClick_ = onClick;
    shown_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stopped_; });
    shown_ = false;
  }
  ended_ = true;
  cv_.notify_all();
  return Ok();
}

void FakeHost::SetChecked(const std::string& id, bool on) {
  std::lock_guard lock(mu_);
  for (auto& item : spec_.menu)
    if (item.id == id && item.kind == MenuItem::Kind::Checkbox) item.checked = on;
}

void FakeHost::Stop() {
  std::lock_guard lock(mu_);
  ++stops_;
  stopped_ = true;
  cv_.notify_all();
}

bool FakeHost::WaitShown() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return shown_ || ended_; });
  return shown_;
}

void FakeHost::Click(const std::string& id) {
  ClickFunc fn;
  {
    std::lock_guard lock(mu_);
    if (!shown_) return;
    fn = onClick_;
  }
  // Called after the lock is released, because a click handler may call SetChecked or Stop, which
  // take the same non-recursive mutex.
  fn(id);
}

std::vector<MenuItem> FakeHost::Menu() const {
  std::lock_guard lock(mu_);
  return spec_.menu;
}

std::optional<bool> FakeHost::Checked(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& item : spec_.menu)
    if (item.id == id) return item.checked;
  return std::nullopt;
}

Spec FakeHost::Shown() const {
  std::lock_guard lock(mu_);
  return spec_;
}

int FakeHost::Stops() const {
  std::lock_guard lock(mu_);
  return stops_;
}

}  // namespace velmorant::platform::tray
