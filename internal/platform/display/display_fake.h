// A scripted monitor layout for tests: a list of outputs that MakeSole and
// Restore really change, with failures to inject and a journal of calls.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/display/display_settings.h"

namespace velmorant::platform::display {

class FakeDisplaySettings : public DisplaySettings {
 public:
  explicit FakeDisplaySettings(std::vector<Output> outputs = {});

  Result<std::vector<Output>> List() override;
  Status MakeSole(const std::string& id) override;
  Status Restore(const std::vector<Output>& saved) override;
  bool MayAppear() const override;

  // The layout as it stands, and a new one (a monitor plugged or moved).
  std::vector<Output> outputs() const;
  void setOutputs(std::vector<Output> outputs);
  // The next List fails with this (until cleared with nullopt).
  void failList(std::optional<Error> e);
  // What MayAppear answers (true until set).
  void setMayAppear(bool may);
  // MakeSole, and Restore of the output `id`, fail with `e` and change nothing.
  void failMakeSole(std::optional<Error> e);
  void failRestoreOf(const std::string& id, std::optional<Error> e);
  // "list", "make-sole <id>", "restore <id>,<id>..." in call order; also
  // called, when set, with each entry as it happens (a shared journal).
  std::vector<std::string> calls() const;
  void onCall(std::function<void(const std::string&)> f);

 private:
  void record(const std::string& call);
  mutable std::mutex mu_;
  std::vector<Output> outputs_;
  std::optional<Error> listErr_, soleErr_;
  std::string restoreFailId_;
  std::optional<Error> restoreErr_;
  std::vector<std::string> calls_;
  bool mayAppear_ = true;
  std::function<void(const std::string&)> onCall_;
};

}  // namespace velmorant::platform::display
