/*
 * Serves the host's web API from memory: the constructor prepares the files a client reads and
 * registers the routes, and Start begins serving. Nearly all handling passes through one wrapper
 * that logs the request, checks the login and answers under the mutex that also protects the state
 * tests change. The login can be replaced through a file that the generated shell script writes.
 * FileServices does the same job for the service manager, keeping its state in files so that
 * separate processes see it.
 */
#include "internal/sunshine/fake_host.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/secrets/secrets.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

namespace stdfs = std::filesystem;
using nlohmann::json;

FakeHost::FakeHost(const Layout& l, std::string user, std::string pass, bool writeCACert)
    : layout_(l),
      user_(std::move(user)),
      pass_(std::move(pass)),
      cert_(testing::MakeTestCert("sunshine")) {
  srv_ = std::make_unique<testing::LoopbackHttps>(cert_);
  stdfs::create_directories(l.configDir + "/credentials");
  if (writeCACert) std::ofstream(l.configDir + "/credentials/cacert.pem") << cert_.certPem;
  std::string conf;
  // Existing settings are read before the file is truncated below, so a test can prepare its own
  // lines first.
  if (Result<std::string> old = hostfs::ReadFile(l.configDir + "/" + kConfFile)) conf = *old;
  // Clients add one to the configured port to reach the API: a server on 40001 is announced as
  // "port = 40000".
  conf += "port = " + std::to_string(srv_->Port() - 1) + "\n";
  std::ofstream(l.configDir + "/" + kConfFile, std::ios::trunc) << conf;

  auto& s = srv_->srv();
  // Wraps a handler body. The mutex is released while authorised reads the login file, then taken
  // again for the answer. Bodies run with it held, so they must not call Change, Requests or
  // OnPair, which would lock it a second time.
  auto guard = [this](auto body) {
    return [this, body](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, req.body});
      }
      // The request is already logged at this point, so refused logins show up in Requests too.
      if (!authorised(req.get_header_value("Authorization"))) {
        res.status = 401;
        return;
      }
      std::lock_guard lock(mu_);
      // Comes after the login check, so a wrong login still gets 401 while an error body is set.
      if (!state_.errorBody.empty()) {
        res.status = 500;
        res.set_content(state_.errorBody, "text/plain");
        return;
      }
      body(req, res);
    };
  };
  auto send = [](httplib::Response& res, const json& j) {
    res.set_content(j.dump(), "application/json");
  };
  s.Get("/api/apps", guard([send](const httplib::Request&, httplib::Response& res) {
          send(res, json{{"apps", json::array()}});
        }));
  s.Get("/api/clients/list", guard([this, send](const httplib::Request&, httplib::Response& res) {
          send(res, json{{"named_certs", state_.clients}});
        }));
  s.Post("/api/clients/unpair",
         guard([this, send](const httplib::Request& req, httplib::Response& res) {
           // Parsing without exceptions gives a non-object for bad input, and then the loop below
           // keeps all clients.
           json b = json::parse(req.body, nullptr, false);
           json kept = json::array();
           for (const auto& c : state_.clients)
             if (!b.is_object() || c.value("uuid", "") != b.value("uuid", "")) kept.push_back(c);
           state_.clients = kept;
           send(res, json{{"status", true}});
         }));
  s.Get("/api/pin", guard([this, send](const httplib::Request&, httplib::Response& res) {
          if (!state_.pinListing) {
            res.status = 404;
            return;
          }
          send(res, json{{"pairings", state_.pairings}});
        }));
  // Not wrapped as a whole, because the hook has to run without the mutex: a test may block in it
  // and still call Change or Requests. The request is logged only after the hook returns.
  s.Post("/api/pin", [this, guard, send](const httplib::Request& req, httplib::Response& res) {
    std::function<void()> hold;
    {
      std::lock_guard lock(mu_);
      // Copied under the lock, so a concurrent OnPair cannot replace the function while it runs.
      hold = onPair_;
    }
    if (hold) hold();
    guard([this, send](const httplib::Request& q, httplib::Response& r) {
      // A refusal leaves the pending requests and clients untouched and is reported only by
      // "status" in the body.
      if (state_.pairAccepts) paired(json::parse(q.body, nullptr, false));
      send(r, json{{"status", state_.pairAccepts}});
    })(req, res);
  });
  s.Get("/api/config", guard([this, send](const httplib::Request&, httplib::Response& res) {
          // The extra keys go into a copy, so they never become part of the stored configuration
          // by being read.
          json c = state_.config;
          c["status"] = true;
          c["platform"] = "linux";
          c["version"] = "0.0-fake";
          send(res, c);
        }));
  s.Post("/api/config", guard([this, send](const httplib::Request& req, httplib::Response& res) {
           // A posted object replaces the whole configuration: keys left out of it are gone. Other
           // bodies change nothing, yet are answered the same.
           json b = json::parse(req.body, nullptr, false);
           if (b.is_object()) state_.config = b;
           send(res, json{{"status", true}});
         }));
  s.Get("/api/virtual-input/status",
        guard([this, send](const httplib::Request&, httplib::Response& res) {
          send(res, json{{"vigembus", {{"installed", false}}},
                         {"virtualhid", {{"installed", state_.virtualHID}}}});
        }));
  // Nothing restarts; tests see the call in the request log.
  s.Post("/api/restart", guard([send](const httplib::Request&, httplib::Response& res) {
           send(res, json{{"status", true}});
         }));
}

// Members are destroyed in reverse order, so without the reset the mutex, state, log and hook
// would go before the server.
FakeHost::~FakeHost() { srv_.reset(); }  // stops the handlers before the state they use goes

void FakeHost::Start() { srv_->Start(); }

int FakeHost::Port() const { return srv_->Port(); }

std::vector<FakeHost::Seen> FakeHost::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void FakeHost::OnPair(std::function<void()> f) {
  std::lock_guard lock(mu_);
  onPair_ = std::move(f);
}

void FakeHost::paired(const json& body) {
  const std::string id = body.is_object() ? body.value("pairing_id", "") : "";
  json& asking = state_.pairings;
  // At most one request ends, and the loop must stop after erase because the iterator is no longer
  // valid. An id that matches nothing ends none, but the device is still added below.
  for (auto it = asking.begin(); it != asking.end(); ++it)
    if (id.empty() || (it->is_object() && it->value("id", "") == id)) {
      asking.erase(it);
      break;
    }
  const std::string name = body.is_object() ? body.value("name", "") : "";
  // The counter only grows, so a uuid is not reused after a device is unpaired.
  state_.clients.push_back({{"name", name}, {"uuid", fmt::format("client-{}", ++pairedCount_)}});
}

void FakeHost::Change(const std::function<void(State&)>& f) {
  std::lock_guard lock(mu_);
  f(state_);
}

// The file is read again for each check, so a login set through the script applies to a running
// host.
bool FakeHost::authorised(const std::string& header) const {
  std::string user = user_, pass = pass_;
  if (Result<std::string> login = hostfs::ReadFile(layout_.configDir + "/fake-login")) {
    auto lines = strutil::Split(*login, "\n");
    // The script writes "U\nP\n", which gives at least two parts; with fewer, the constructor's
    // login stays in force.
    if (lines.size() >= 2) user = lines[0], pass = lines[1];
  }
  return header == "Basic " + secrets::EncodeBase64(user + ":" + pass);
}

std::string FakeHost::InstallExecutable(const std::string& dir) const {
  stdfs::create_directories(dir);
  const std::string exe = dir + "/sunshine";
  // Only "--creds" as the first argument does anything; other calls exit with success, so the
  // script does not start a server.
  std::ofstream(exe, std::ios::trunc) << "#!/bin/sh\n"
                                         "if [ \"$1\" = --creds ]; then\n"
                                         "  printf '%s\\n%s\\n' \"$2\" \"$3\" > '"
                                      << layout_.configDir
                                      << "/fake-login'\n"
                                         "  echo 'Info: credentials have been created'\n"
                                         "  exit 0\n"
                                         "fi\n"
                                         "exit 0\n";
  ::chmod(exe.c_str(), 0755);
  return exe;
}

void FileServices::note(const std::string& call) const {
  std::ofstream(dir_ + "/unit-calls", std::ios::app) << call << "\n";
}

Result<std::string> FileServices::ActiveState(const std::string& unit) {
  // One state file stands for whatever unit is asked about, and a missing file gives an empty
  // state rather than an error.
  Result<std::string> s = hostfs::ReadFile(dir_ + "/unit-state");
  return s ? strutil::TrimSpace(*s) : std::string();
  (void)unit;
}

Result<void> FileServices::Start(const std::string& unit) {
  // Noted before the broken check, so a failed start is recorded too, while the state file keeps
  // its old content.
  note("start " + unit);
  if (stdfs::exists(dir_ + "/unit-broken"))
    return Fail(Error("org.freedesktop.systemd1.NoSuchUnit: no unit"));
  std::ofstream(dir_ + "/unit-state", std::ios::trunc) << "active\n";
  return {};
}

// Unlike Start, this ignores "unit-broken" and reports success.
Result<void> FileServices::Stop(const std::string& unit) {
  note("stop " + unit);
  std::ofstream(dir_ + "/unit-state", std::ios::trunc) << "inactive\n";
  return {};
}

}  // namespace velmorant::sunshine
