// The test fixture shared by the application object's tests: a temporary
// machine with a data folder, an application object over default settings
// with a fake launcher, a fake framework context and the bound table.
//
//   class AppBackupTest : public AppFixture {};
//   TEST_F(AppBackupTest, X) { Start(); auto r = Call("BackupAll"); ... }
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app.h"
#include "internal/platform/desktop/fake.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::app {

// The fake processes with Wine's "start" in the prefix: each start's
// arguments are kept, and it ends at once with the code set (0 unless
// FailPrefixStarts), as "start" ends once the program it opens is up.
class PrefixProcesses : public platform::FakeProcesses {
 public:
  // Starts of `target` ("" : every start) end with `code` from now on.
  void FailPrefixStarts(uint32_t code, std::string target = "") {
    std::lock_guard lock(mu_);
    code_ = code;
    failing_ = std::move(target);
  }
  std::vector<std::vector<std::string>> StartedInPrefix() const {
    std::lock_guard lock(mu_);
    return inPrefix_;
  }
  Result<std::unique_ptr<platform::StartedProcess>> StartInPrefix(
      const std::vector<std::string>& args, const std::string&) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> inPrefix_;
  uint32_t code_ = 0;
  std::string failing_;
};

class AppFixture : public ::testing::Test {
 protected:
  static constexpr const char* kDataDir = R"(C:\data\velmorant)";

  // `edit` changes the default settings and `editOptions` the options before
  // the object is made.
  explicit AppFixture(const std::function<void(config::Config&)>& edit = nullptr,
                      const std::function<void(App::Options&)>& editOptions = nullptr);
  ~AppFixture() override;

  // Replaces the object by a fresh one over `cfg` (the current settings
  // record when null) with `options`, bound anew. The old object must be shut
  // down or never started.
  void Remake(std::shared_ptr<config::Config> cfg = nullptr);

  // Runs the start hook; the services must come up.
  void Start() {
    app->Startup(*ctx);
    app->WaitStartupTasks();
    ASSERT_NE(app->services(), nullptr);
  }
  // Runs the start hook with a folder where the database file should be, so
  // that no service comes up.
  void StartWithoutDatabase() {
    m.Dir(std::string(kDataDir) + R"(\velmorant.db)");
    app->Startup(*ctx);
    app->WaitStartupTasks();
    ASSERT_EQ(app->services(), nullptr);
  }

  // Calls a bound operation through the table, as the page does.
  Result<nlohmann::json> Call(const std::string& op,
                              const nlohmann::json& args = nlohmann::json::array()) {
    return bindings.Call(op, args);
  }
  // The error text of a call that must fail ("" when it succeeded).
  std::string ErrOf(const std::string& op, const nlohmann::json& args = nlohmann::json::array()) {
    auto r = Call(op, args);
    return r ? "" : r.error().message();
  }

  testing::TestMachine m;
  testing::TempDir sunshineTree;
  std::shared_ptr<desktop::FakeLauncher> launcher = std::make_shared<desktop::FakeLauncher>();
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  App::Options options;
  std::unique_ptr<App> app;
  webview::Bindings bindings;
};

}  // namespace velmorant::app
