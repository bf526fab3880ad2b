// Self-signed certificates made by a test, and an HTTPS loopback server that
// presents one of them.
//
//   testing::TestCert cert = testing::MakeTestCert("host-a");
//   testing::LoopbackHttps fake(cert);
//   fake.srv().Get("/api/apps", ...);
//   fake.Start();
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace velmorant::testing {

struct TestCert {
  std::string certPem;  // one "CERTIFICATE" block
  std::string keyPem;   // its private key
  std::string der;      // the certificate's DER bytes
};

// A fresh EC key and a self-signed certificate for CN `name`, valid for a
// day. Aborts the test binary when OpenSSL fails.
TestCert MakeTestCert(const std::string& name);

// An HTTPS server on 127.0.0.1 (free port) presenting `cert`; handlers go on
// `srv()` before Start(); the destructor stops and joins it.
class LoopbackHttps {
 public:
  explicit LoopbackHttps(const TestCert& cert);
  ~LoopbackHttps();
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  httplib::SSLServer& srv() { return *srv_; }
  void Start();
  int Port() const { return port_; }

 private:
  std::unique_ptr<httplib::SSLServer> srv_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmorant::testing
