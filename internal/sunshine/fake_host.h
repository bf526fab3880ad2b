// A stand-in streaming host for tests and the test build: the web API over
// HTTPS on 127.0.0.1 with its own certificate (also written as the host's
// "credentials/cacert.pem"), HTTP Basic authentication, the endpoints the
// client uses, a log of the requests it received, and a "sunshine"
// executable whose "--creds U P" sets the login the API accepts.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/platform/service/service.h"
#include "internal/sunshine/host.h"
#include "internal/testing/test_cert.h"

namespace velmorant::sunshine {

class FakeHost {
 public:
  struct Seen {
    std::string method, path, body;
  };

  // Binds a free port and writes "port = <port-1>" into the layout's
  // "sunshine.conf" (other lines kept) and, with `writeCACert`, the
  // certificate into "credentials/cacert.pem". The login it accepts is the
  // one of the layout's "fake-login" file (written by the executable's
  // "--creds"), else `user`/`pass`.
  FakeHost(const Layout& l, std::string user, std::string pass, bool writeCACert = true);
  ~FakeHost();
  void Start();

  // Writes the host's executable "<dir>/sunshine" (a shell script).
  std::string InstallExecutable(const std::string& dir) const;

  int Port() const;
  const testing::TestCert& cert() const { return cert_; }
  std::vector<Seen> Requests() const;

  // What the endpoints answer; change them before or between calls.
  struct State {
    nlohmann::json config = nlohmann::json::object();
    bool pinListing = true;  // false: GET /api/pin answers 404
    bool pairAccepts = true;
    bool virtualHID = false;
    nlohmann::json clients = nlohmann::json::array();
    nlohmann::json pairings = nlohmann::json::array();
    // Not empty: every authorised request answers 500 with this body.
    std::string errorBody;
  };
  // An accepted POST /api/pin ends the pending request it names (the first
  // one without "pairing_id") and adds the device as a client named as sent,
  // with the uuid "client-<n>" (n counting from 1).
  void Change(const std::function<void(State&)>& f);
  // Called by POST /api/pin before it answers, outside the host's lock
  // (a test holds the pairing there).
  void OnPair(std::function<void()> f);

 private:
  bool authorised(const std::string& header) const;
  void paired(const nlohmann::json& body);  // under mu_
  Layout layout_;
  std::string user_, pass_;
  testing::TestCert cert_;
  std::unique_ptr<testing::LoopbackHttps> srv_;
  mutable std::mutex mu_;
  State state_;
  std::vector<Seen> seen_;
  std::function<void()> onPair_;
  int pairedCount_ = 0;
};

// The user's services kept in files of `dir`, so that a helper process and
// the test share them: "<dir>/unit-state" holds the unit's state ("" when
// missing); Start writes "active" (unless "<dir>/unit-broken" exists), Stop
// "inactive"; every call is appended to "<dir>/unit-calls".
class FileServices : public service::Services {
 public:
  explicit FileServices(std::string dir) : dir_(std::move(dir)) {}
  Result<std::string> ActiveState(const std::string& unit) override;
  Result<void> Start(const std::string& unit) override;
  Result<void> Stop(const std::string& unit) override;

 private:
  void note(const std::string& call) const;
  std::string dir_;
};

}  // namespace velmorant::sunshine
