// What the providers' tests share: a vault whose writes can be made to fail,
// one loopback fake service, a fake clock, the store client, and a log
// recorder to prove that no secret reaches a log line. Tests only.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/http/http.h"
#include "internal/secrets/secrets.h"
#include "internal/testing/loopback_http.h"
#include "internal/testing/test_machine.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"

namespace velmorant::stores::testsupport {

// Stores values in clear (tests read them back); Protect fails while
// `failWrites` is set, so a vault Set fails while Get still works.
class SwitchableProtector : public secrets::Protector {
 public:
  std::atomic<bool> failWrites{false};
  Result<std::string> Protect(std::string_view clear) const override {
    if (failWrites) return Fail(Error("protect refused"));
    return std::string(clear);
  }
  Result<std::string> Unprotect(std::string_view blob) const override { return std::string(blob); }
};

// Every log entry as one text line: "msg key=value ...".
class LogRecorder : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(logging::Level, std::string_view msg,
              const std::vector<logging::Attr>& attrs) override {
    std::string line(msg);
    for (const logging::Attr& a : attrs) {
      line += " " + a.key + "=";
      if (auto* s = std::get_if<std::string>(&a.value)) line += *s;
      if (auto* i = std::get_if<int64_t>(&a.value)) line += std::to_string(*i);
      if (auto* u = std::get_if<uint64_t>(&a.value)) line += std::to_string(*u);
    }
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() {
    EXPECT_TRUE(fs::MkdirAll("C:\\data"));
    vault = secrets::Vault::Open("C:\\data", protector);
    previousLog = logging::SetDefault(log);
  }
  // Starts the fake once its handlers are registered, and waits until it
  // serves (a server stopped before its loop runs would never stop).
  void StartFake() {
    fake.Start();
    while (!fake.srv().is_running()) std::this_thread::yield();
  }
  ~ProviderTest() override { logging::SetDefault(previousLog); }

  domain::StoreAccount Account(std::string store, std::string externalID) const {
    return domain::StoreAccount{.ID = "acct_test",
                                .Store = std::move(store),
                                .ExternalID = std::move(externalID),
                                .Enabled = true};
  }
  // The stored bundle of a vault entry as JSON (null when missing).
  nlohmann::json Vaulted(std::string_view ns, std::string_view name) {
    Result<std::string> v = vault->Get(ns, name);
    if (!v) return nullptr;
    return nlohmann::json::parse(*v, nullptr, false);
  }
  void Store(std::string_view ns, std::string_view name, const nlohmann::json& bundle) {
    ASSERT_TRUE(vault->Set(ns, name, bundle.dump()));
  }
  // Serves `body` with `status` as JSON.
  static void Reply(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }

  testing::TestMachine machine;
  std::shared_ptr<SwitchableProtector> protector = std::make_shared<SwitchableProtector>();
  std::unique_ptr<secrets::Vault> vault;
  FakeClock clock;
  // Only a guard against a fake that never answers: a loaded machine can take
  // more than a few seconds to pass the oversized answers of the failure cases.
  http::Client hc{http::Options{.timeout = std::chrono::minutes(2)}};
  Context ctx = Context::Background();
  std::shared_ptr<LogRecorder> log = std::make_shared<LogRecorder>();
  std::shared_ptr<logging::Handler> previousLog;
  // Declared last: stopped first, while everything its handlers use lives.
  testing::LoopbackHttp fake;
};

// The value of `key` in a request's form or query, "<none>" when absent.
inline std::string Param(const httplib::Params& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? "<none>" : it->second;
}

// The Steam account the Steam tests sign in as.
inline constexpr std::string_view kSteamID = "76561197960287930";

}  // namespace velmorant::stores::testsupport
