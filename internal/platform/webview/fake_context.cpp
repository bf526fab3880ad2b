/*
 * Keeps in memory what a program asks of its window, and opens nothing on screen. Events and
 * window calls go to separate lists, so the order between an event and a call is not kept. The
 * show and minimise calls also set the flags that the queries read back, while Quit is only
 * recorded and ends nothing. One mutex guards all of it, and the readers return copies.
 */
#include "internal/platform/webview/fake_context.h"

namespace velmorant::webview {

// Expects the caller to hold `mu_`; locking it again here would deadlock.
void FakeContext::Record(std::string call) { calls_.push_back(std::move(call)); }

void FakeContext::EmitEvent(std::string_view name, const nlohmann::json& payload) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), payload});
}
void FakeContext::WindowShow() {
  std::lock_guard lock(mu_);
  visible_ = true;
  Record("show");
}
void FakeContext::WindowHide() {
  std::lock_guard lock(mu_);
  visible_ = false;
  Record("hide");
}
void FakeContext::WindowMinimise() {
  std::lock_guard lock(mu_);
  minimised_ = true;
  Record("minimise");
}
void FakeContext::WindowUnminimise() {
  std::lock_guard lock(mu_);
  minimised_ = false;
  Record("unminimise");
}
void FakeContext::WindowSetAlwaysOnTop(bool on) {
  std::lock_guard lock(mu_);
  Record(on ? "top:on" : "top:off");
}
bool FakeContext::WindowIsVisible() const {
  std::lock_guard lock(mu_);
  return visible_;
}
bool FakeContext::WindowIsMinimised() const {
  std::lock_guard lock(mu_);
  return minimised_;
}
void FakeContext::Quit() {
  std::lock_guard lock(mu_);
  Record("quit");
}
Result<std::string> FakeContext::OpenDirectoryDialog(std::string_view title) {
  std::lock_guard lock(mu_);
  Record("dialog:" + std::string(title));
  return answer_;
}
void FakeContext::SetDialogAnswer(Result<std::string> answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}
std::vector<FakeContext::Event> FakeContext::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}
std::vector<std::string> FakeContext::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace velmorant::webview
