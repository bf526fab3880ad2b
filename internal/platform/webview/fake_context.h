// A framework context for tests: records events and window calls and answers
// the folder dialog with a scripted value. Thread-safe.
//
//   webview::FakeContext ctx;
//   app.Toast("info", "hi");  // after Startup(ctx)
//   EXPECT_EQ(ctx.Events()[0].name, "toast");
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/platform/webview/webview.h"

namespace velmorant::webview {

class FakeContext : public Context {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void WindowShow() override;
  void WindowHide() override;
  void WindowMinimise() override;
  void WindowUnminimise() override;
  void WindowSetAlwaysOnTop(bool on) override;
  bool WindowIsVisible() const override;
  bool WindowIsMinimised() const override;
  void Quit() override;
  Result<std::string> OpenDirectoryDialog(std::string_view title) override;

  // What the next dialogs answer (default: "" as a cancel).
  void SetDialogAnswer(Result<std::string> answer);

  std::vector<Event> Events() const;
  // Window calls in order: "show", "hide", "minimise", "unminimise",
  // "top:on", "top:off", "quit", "dialog:<title>".
  std::vector<std::string> Calls() const;

 private:
  void Record(std::string call);
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  bool visible_ = true, minimised_ = false;
  Result<std::string> answer_ = std::string();
};

}  // namespace velmorant::webview
