/*
 * Checks certificate pinning against a loopback TLS server that presents a freshly made
 * certificate. The client must reach the handler when its pin equals the served leaf and must stop
 * in the handshake otherwise, and PeerCertificate must return the bytes that such a pin is made
 * of.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "internal/platform/http/http.h"
#include "internal/testing/test_cert.h"

namespace velmorant::http {
namespace {

using testing::LoopbackHttps;
using testing::MakeTestCert;
using testing::TestCert;

TEST(PinnedCertTest, OnlyThePinnedLeafGetsTheRequest) {
  const TestCert served = MakeTestCert("served");
  const TestCert other = MakeTestCert("other");
  LoopbackHttps fake(served);
  // The handler runs on a server thread while the test reads the count, hence the atomic.
  std::atomic<int> seen{0};
  fake.srv().Get("/api/apps", [&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.set_content("{}", "application/json");
  });
  fake.Start();
  const std::string url = "https://127.0.0.1:" + std::to_string(fake.Port()) + "/api/apps";

  Client good({.timeout = std::chrono::seconds(10), .pinnedCertDER = served.der});
  Result<Response> ok = good.Do(Context::Background(), Request::Get(url));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(seen.load(), 1);

  // Same server and URL; the pin alone differs, so the failure can come from nothing else.
  Client bad({.timeout = std::chrono::seconds(10), .pinnedCertDER = other.der});
  Result<Response> refused = bad.Do(Context::Background(), Request::Get(url));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrPinMismatch)) << refused.error().message();
  EXPECT_EQ(seen.load(), 1) << "the handshake ends before any request";
}

TEST(PinnedCertTest, PeerCertificateIsTheServedLeaf) {
  const TestCert served = MakeTestCert("served");
  LoopbackHttps fake(served);
  fake.Start();
  Result<std::string> der = PeerCertificate("127.0.0.1", fake.Port(), std::chrono::seconds(5));
  ASSERT_TRUE(der) << der.error().message();
  // Equal byte for byte, so the result can be used directly as pinnedCertDER.
  EXPECT_EQ(*der, served.der);
}

}  // namespace
}  // namespace velmorant::http
