// The loopback server under clients that never show the token: connections
// that drip their headers, idle ones, event streams that never read, and
// bodies sent without the right to send them. The page's calls must still be
// answered at once, and every such connection must end by itself.
#include "internal/platform/webview/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/webview/bridge.h"

namespace velmorant::webview::detail {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Send(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What the server sends until it closes the connection or `limit` passes.
// `closed` tells which of the two ended the read.
std::string readUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed) {
  std::string got;
  const auto end = Clock::now() + limit;
  *closed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

class ServerTest : public ::testing::Test {
 protected:
  void StartWith(Server::Limits limits, std::vector<Asset> assets = {}) {
    bindings_.Bind("Ping", [](const nlohmann::json&) -> Result<nlohmann::json> { return "pong"; });
    // An operation that takes one value, refusing a call without it.
    bindings_.Bind("Need", [](const nlohmann::json& args) -> Result<nlohmann::json> {
      if (Arg(args, 0).is_null()) return Fail(Wrap(ErrInvalidCall, "Need: argument 1: missing"));
      return nullptr;
    });
    Server::Site site;
    site.bindings = &bindings_;
    site.limits = limits;
    site.assets = std::move(assets);
    auto s = Server::Start(std::move(site));
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    port_ = server_->port();
    const std::string a = server_->Address();
    token_ = a.substr(a.find("#token=") + 7);
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  // A call from the page on a fresh connection, answered within 5 s.
  void Ping() {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(5, 0);
    auto res = cli.Post("/__bridge/call", {{"X-Velmorant-Token", token_}}, R"({"method":"Ping"})",
                        "application/json");
    EXPECT_TRUE(res);
    if (res) {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, R"({"result":"pong"})");
    }
  }

  Bindings bindings_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::string token_, host_;
};

// Connections that hold a worker of the server: event streams of the page that
// never read what they are sent, tokenless clients that drip a header byte at a
// time, and tokenless clients that connect and say nothing.
struct HeldConnections {
  std::vector<int> streams, drips, idle;
  ~HeldConnections() {
    for (auto* list : {&streams, &drips, &idle})
      for (int fd : *list) ::close(fd);
  }
};

// Sends one more header byte on every drip the server has not cut yet; how
// many it has cut so far.
static int dripOnce(const std::vector<int>& drips, std::vector<bool>& open) {
  int cut = 0;
  for (size_t i = 0; i < drips.size(); ++i) {
    if (open[i]) {
      pollfd p{drips[i], POLLIN, 0};
      if ((::poll(&p, 1, 0) > 0) || !Send(drips[i], "x")) open[i] = false;
    }
    cut += !open[i];
  }
  return cut;
}

class HeldServerTest : public ServerTest {
 protected:
  void Hold(std::chrono::milliseconds timeouts) {
    Server::Limits limits;
    limits.headerTimeout = timeouts;
    limits.idleTimeout = timeouts;
    limits.writeTimeout = timeouts;
    limits.maxConnections = 64;
    StartWith(limits);
    for (int i = 0; i < 40; ++i) {
      int fd = dial(port_);
      ASSERT_GE(fd, 0);
      int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      ASSERT_TRUE(Send(
          fd, "GET /__bridge/events?token=" + token_ + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"));
      held.streams.push_back(fd);
    }
    for (int i = 0; i < 40; ++i) {
      int fd = dial(port_);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(Send(fd, "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: "));
      held.drips.push_back(fd);
    }
    for (int i = 0; i < 100; ++i) {
      int fd = dial(port_);
      ASSERT_GE(fd, 0);
      held.idle.push_back(fd);
    }
    const std::string payload(4096, 'e');
    for (int i = 0; i < 100; ++i) server_->Emit("test:fill", payload);
  }
  HeldConnections held;
};

// The held connections would keep their workers far longer than a call may
// wait (the call gives up after 5 s): calls answered now got a worker without
// any of them timing out, because tokenless connections make room at the cap.
TEST_F(HeldServerTest, CallsAreAnsweredWhileTokenlessConnectionsHoldOn) {
  Hold(60s);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    Ping();
  }
}

// With short limits the server itself ends the tokenless connections, and
// calls are still answered afterwards.
TEST_F(HeldServerTest, TokenlessConnectionsAreCutByTheServer) {
  Hold(400ms);
  std::vector<bool> open(held.drips.size(), true);
  int cut = 0;
  const auto end = Clock::now() + 10s;  // the server must cut them well before
  while (cut < 40 && Clock::now() < end) {
    cut = dripOnce(held.drips, open);
    Ping();
    std::this_thread::sleep_for(50ms);  // the drip itself
  }
  EXPECT_EQ(cut, 40);
  for (int fd : held.idle) {
    bool closed = false;
    (void)readUntilClosed(fd, 10s, &closed);
    EXPECT_TRUE(closed);
  }
  Ping();
}

TEST_F(ServerTest, RequestsAreJudgedByTheirHeadersBeforeTheirBody) {
  Server::Limits limits;
  limits.maxCallBody = 64u << 10;
  StartWith(limits);
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::string deepCall = R"({"method":"Ping","args":)" + deep + "}";
  const std::string notAList = R"({"method":"SetTVWake","args":"true"})";
  const std::string noValue = R"({"method":"Need"})";
  struct Case {
    std::string name;
    std::string head;  // request line and headers, without the blank line
    std::string body;  // sent after the answer's status line was read; "" for none
    std::string status;
    std::string inBody;
  } cases[] = {
      // Announced bodies that are never sent: the answer must not wait for them.
      {"no token, huge body", "POST /__bridge/call HTTP/1.1\r\nContent-Length: 62914560", "",
       "HTTP/1.1 403", "forbidden"},
      {"wrong token",
       "POST /__bridge/call HTTP/1.1\r\nX-Velmorant-Token: " + std::string(64, '0') +
           "\r\nContent-Length: 1000",
       "", "HTTP/1.1 403", "forbidden"},
      {"call body over the cap",
       "POST /__bridge/call HTTP/1.1\r\nX-Velmorant-Token: {token}" +
           std::string("\r\nContent-Length: ") + std::to_string(limits.maxCallBody + 1),
       "", "HTTP/1.1 413", ""},
      {"body to the site", "POST /index.html HTTP/1.1\r\nContent-Length: 100", "", "HTTP/1.1 413",
       ""},
      {"chunked body to the site", "PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked", "",
       "HTTP/1.1 413", ""},
      // A call nested too deep for the reader is refused as a call, not a crash.
      {"deeply nested call",
       "POST /__bridge/call HTTP/1.1\r\nConnection: close\r\nX-Velmorant-Token: "
       "{token}\r\nContent-Length: " +
           std::to_string(deepCall.size()),
       deepCall, "HTTP/1.1 400", "invalid bridge call"},
      // Arguments that are not a list are refused, not taken as none.
      {"arguments not a list",
       "POST /__bridge/call HTTP/1.1\r\nConnection: close\r\nX-Velmorant-Token: "
       "{token}\r\nContent-Length: " +
           std::to_string(notAList.size()),
       notAList, "HTTP/1.1 400", "invalid bridge call"},
      // A call without the value the operation needs is refused the same way.
      {"a value missing",
       "POST /__bridge/call HTTP/1.1\r\nConnection: close\r\nX-Velmorant-Token: "
       "{token}\r\nContent-Length: " +
           std::to_string(noValue.size()),
       noValue, "HTTP/1.1 400", R"({"error":"invalid bridge call"})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (size_t at = c.head.find("{token}"); at != std::string::npos) c.head.replace(at, 7, token_);
    int fd = dial(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, c.head + "\r\nHost: " + host_ + "\r\n\r\n" + c.body));
    bool closed = false;
    const std::string got = readUntilClosed(fd, 2s, &closed);
    ::close(fd);
    EXPECT_TRUE(got.starts_with(c.status)) << got.substr(0, 200);
    EXPECT_NE(got.find(c.inBody), std::string::npos) << got.substr(0, 400);
    // A refused body is never read as the next request: the server hangs up.
    if (c.body.empty()) {
      EXPECT_TRUE(closed);
    }
  }
  Ping();
}

// The page's files and answers go out uncompressed whatever the browser
// accepts: a browser offers brotli, which the library would spend hundreds of
// milliseconds on for the script bundle.
TEST_F(ServerTest, AnswersAreSentUncompressed) {
  std::string script;
  for (int i = 0; script.size() < (200u << 10); ++i)
    script += "export const v" + std::to_string(i) + " = 'text';\n";
  StartWith({}, {{"/assets/app.js", script}, {"/assets/app.css", "body { color: red }"}});
  httplib::Client cli("127.0.0.1", port_);
  cli.set_decompress(false);
  const httplib::Headers accept = {{"Accept-Encoding", "gzip, deflate, br"}};
  for (const char* path : {"/assets/app.js", "/assets/app.css"}) {
    SCOPED_TRACE(path);
    auto res = cli.Get(path, accept);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Encoding")) << res->get_header_value("Content-Encoding");
    EXPECT_EQ(res->body,
              std::string_view(path) == "/assets/app.js" ? script : "body { color: red }");
  }
  httplib::Headers call = accept;
  call.emplace("X-Velmorant-Token", token_);
  auto res = cli.Post("/__bridge/call", call, R"({"method":"Ping"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, R"({"result":"pong"})");
}

}  // namespace
}  // namespace velmorant::webview::detail
