/*
 * Runs the HTTP client against loopback servers whose handlers echo, redirect, stall or size their
 * answers on demand, and checks the Response or the error that Do returns. A server must be
 * started before Base() is taken for a URL. The tests of cancelling and time-outs share a fixture
 * whose handler blocks in a Gate, which keeps a request unanswered while the context or the clock
 * is changed. An HTTP error status counts as an answer, while refused input, failed transport and
 * ended contexts come back as errors, told apart by sentinel or message.
 */
#include "internal/platform/http/http.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/loopback_http.h"

namespace velmorant::http {
namespace {

using testing::Gate;
using testing::LoopbackHttp;

TEST(HttpClientTest, SendsMethodHeadersAndBody) {
  LoopbackHttp fake;
  // The answer repeats what the server parsed, so one string comparison covers method, path,
  // decoded query and body. For q=a%20b the server sees "a b" and answers "GET /echo?a b ", the
  // last space standing before an empty body.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Seen", req.get_header_value("X-Token"));
    res.set_content(req.method + " " + req.path + "?" + req.get_param_value("q") + " " + req.body,
                    "text/plain");
  };
  fake.srv().Get("/echo", echo);
  fake.srv().Post("/echo", echo);
  fake.srv().Delete("/echo", echo);
  fake.Start();
  Client hc;

  struct {
    Request req;
    std::string want;
  } cases[] = {
      {Request::Get(fake.Base() + "/echo?q=a%20b"), "GET /echo?a b "},
      {Request::Post(fake.Base() + "/echo", "x=1&y=2", "application/x-www-form-urlencoded"),
       "POST /echo? x=1&y=2"},
      {Request::Post(fake.Base() + "/echo", "", "text/plain"), "POST /echo? "},
      {Request{"DELETE", fake.Base() + "/echo", {}, "gone", 0}, "DELETE /echo? gone"},
  };
  for (auto& c : cases) {
    c.req.headers.emplace_back("X-Token", "t0k");
    Result<Response> res = hc.Do(Context::Background(), c.req);
    ASSERT_TRUE(res) << res.error().message();
    // The handler sets 201 and not the usual 200, so a match proves that the server's status came
    // through.
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, c.want);
    // The server wrote "X-Seen"; the lower-case lookup checks that Header matches names whatever
    // their case.
    EXPECT_EQ(res->Header("x-seen"), "t0k");
    EXPECT_FALSE(res->truncated);
  }
}

// A 404 is a successful Result with its status and body intact, so a caller must look at status
// and not take a true Result for success.
TEST(HttpClientTest, NonSuccessStatusIsAnAnswer) {
  LoopbackHttp fake;
  fake.srv().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  fake.Start();
  Result<Response> res = Client().Do(Context::Background(), Request::Get(fake.Base() + "/missing"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "no such thing");
}

TEST(HttpClientTest, BodyIsCutAtTheLimit) {
  LoopbackHttp fake;
  fake.srv().Get("/big", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
  });
  fake.Start();
  Client hc({.maxBody = 1000});
  // A request limit of 0 leaves the client's 1000 in force; any other value here replaces it, even
  // a larger one, so 4096 of 5000 bytes get through. Being cut is no error: the Result stays good
  // and truncated tells that bytes were dropped, which is why 1000 served bytes are whole and 1001
  // are not.
  struct {
    size_t served, requestLimit, wantSize;
    bool wantTruncated;
  } cases[] = {
      {1000, 0, 1000, false},    // exactly the client's limit
      {1001, 0, 1000, true},     // one byte over
      {3 << 20, 0, 1000, true},  // far over
      {5000, 4096, 4096, true},  // the request's own limit wins
      {20, 4096, 20, false},
  };
  for (const auto& c : cases) {
    Request req = Request::Get(fake.Base() + "/big?n=" + std::to_string(c.served));
    req.maxBody = c.requestLimit;
    Result<Response> res = hc.Do(Context::Background(), req);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->body.size(), c.wantSize) << c.served;
    EXPECT_EQ(res->truncated, c.wantTruncated) << c.served;
  }
}

TEST(HttpClientTest, SinkTakesTheBodyUpToTheLimitAndCanStopIt) {
  LoopbackHttp fake;
  fake.srv().Get("/big", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
  });
  fake.Start();
  Client hc({.maxBody = 100000});
  struct {
    size_t served, wantSize;
    bool wantTruncated;
  } cases[] = {
      {0, 0, false}, {100000, 100000, false}, {100001, 100000, true}, {1 << 20, 100000, true}};
  for (const auto& c : cases) {
    Request req = Request::Get(fake.Base() + "/big?n=" + std::to_string(c.served));
    size_t got = 0;
    // The body may come in several chunks, so their sizes are added up; returning true asks for
    // more. The client's limit holds for a sink too: of 100001 bytes the sink sees 100000.
    req.sink = [&](std::string_view chunk) {
      got += chunk.size();
      return true;
    };
    Result<Response> res = hc.Do(Context::Background(), req);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(got, c.wantSize) << c.served;
    // With a sink set the bytes go there alone and are not also kept in the Response.
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(res->truncated, c.wantTruncated) << c.served;
  }

  Request req = Request::Get(fake.Base() + "/big?n=500000");
  // Refusing a chunk turns the whole request into ErrBodyRefused, unlike reaching the limit, which
  // still yields a Response.
  req.sink = [](std::string_view) { return false; };
  Result<Response> refused = hc.Do(Context::Background(), req);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrBodyRefused));
}

TEST(HttpClientTest, StatusLineCarriesTheReason) {
  LoopbackHttp fake;
  fake.srv().Get("/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    // The digits in the path choose the status, so "/404" is answered with 404.
    res.status = std::stoi(req.matches[1]);
  });
  fake.Start();
  // Without this the client would try to follow the 302, which has no Location here, and the loop
  // could not see its status line.
  Client hc({.maxRedirects = 0});
  for (auto [code, want] :
       std::vector<std::pair<int, std::string>>{{200, "200 OK"},
                                                {302, "302 Found"},
                                                {404, "404 Not Found"},
                                                {500, "500 Internal Server Error"}}) {
    Result<Response> res =
        hc.Do(Context::Background(), Request::Get(fake.Base() + "/" + std::to_string(code)));
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->StatusLine(), want);
  }
  // A Response built by hand has no reason text; the line is then the bare number with no space
  // after it.
  EXPECT_EQ(Response{.status = 204}.StatusLine(), "204");
}

TEST(HttpClientTest, RedirectsAreLimited) {
  LoopbackHttp fake;
  // Each hop redirects to the next lower number until 0 lands, so the number in the path is the
  // count of redirects that a client has to follow.
  fake.srv().Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("landed", "text/plain");
    res.set_redirect("/hop/" + std::to_string(n - 1));
  });
  fake.srv().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  fake.Start();
  Client hc({.maxRedirects = 3});

  // The limit is inclusive: 3 to 2, 2 to 1 and 1 to 0 are three redirects, and the third is still
  // followed.
  Result<Response> ok = hc.Do(Context::Background(), Request::Get(fake.Base() + "/hop/3"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->body, "landed");

  // "/hop/4" needs one redirect more than allowed, and "/away" leads out of HTTP. Both must fail
  // as a request and not hand back the last 302.
  for (const char* path : {"/hop/4", "/away"}) {
    Result<Response> res = hc.Do(Context::Background(), Request::Get(fake.Base() + path));
    ASSERT_FALSE(res) << path << " status " << res->status;
    EXPECT_TRUE(res.error().message().starts_with("request failed: ")) << res.error().message();
  }

  // A limit of 0 means that redirects are not followed at all, which differs from running out of
  // them: the 302 itself is the answer, with Location as the server sent it.
  Result<Response> kept =
      Client({.maxRedirects = 0}).Do(Context::Background(), Request::Get(fake.Base() + "/hop/1"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->Header("Location"), "/hop/0");
}

TEST(HttpClientTest, RefusesOtherSchemesAndBrokenHeaders) {
  Client hc;
  // The third URL has a host and port but no scheme, and the last is empty; both must end in the
  // same message as a scheme that is known but not supported.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "127.0.0.1:80/x", ""}) {
    Result<Response> res = hc.Do(Context::Background(), Request::Get(url));
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.error().message(), "unsupported scheme");
  }
  Request req = Request::Get("http://127.0.0.1:1/");
  // Written out as it stands, the CR LF would end this header and begin a second one. The message
  // checked below differs from the "request failed: " of a transport error, so it is the header
  // that was refused and not the connection.
  req.headers.emplace_back("X-A", "1\r\nX-Injected: 2");
  Result<Response> res = hc.Do(Context::Background(), req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "invalid header");
}

TEST(HttpClientTest, ErrorsHoldNeitherAddressNorHeaders) {
  std::string base;
  {
    LoopbackHttp gone;  // served and stopped: nothing listens on its port any more
    gone.Start();
    base = gone.Base();
  }
  Request req = Request::Get(base + "/v1/list?key=SECRETKEY");
  req.headers.emplace_back("Authorization", "Bearer SECRETTOKEN");
  Result<Response> res = Client().Do(Context::Background(), req);
  ASSERT_FALSE(res);
  const std::string& text = res.error().message();
  // The prefix shows that the request got as far as the transport, whose own error text could name
  // the address.
  EXPECT_TRUE(text.starts_with("request failed: ")) << text;
  // "SECRET" is part of both the query key and the bearer token, so one search covers the two.
  for (const char* leak : {"SECRET", "127.0.0.1", "/v1/list"}) {
    EXPECT_EQ(text.find(leak), std::string::npos) << text;
  }
}

// Serves "/held", whose handler reports its arrival through the gate and then blocks there, so no
// status goes out while a test acts. A test may end with the handler still blocked.
class HeldServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.srv().Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      gate.Enter();
      res.set_content("late", "text/plain");
    });
    fake.Start();
  }
  LoopbackHttp fake;
  Gate gate;  // after the server: released before the server stops
};

TEST_F(HeldServerTest, CancelEndsAWaitingRequest) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Do blocks until the request ends, so it runs on a thread of its own while the test cancels
  // from this one.
  auto result = std::async(std::launch::async, [&, c = ctx] {
    return Client().Do(c, Request::Get(fake.Base() + "/held"));
  });
  // Cancelling before the handler is entered could end the request before it was sent, and the
  // test would no longer cover a waiting one.
  gate.WaitEntered();
  cancel->request_stop();
  Result<Response> res = result.get();
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrCanceled)) << res.error().message();
}

TEST_F(HeldServerTest, DeadlineOnTheContextClockEndsARequest) {
  FakeClock clock;
  // The context takes its time from the fake clock, so the deadline of 5 s passes when the test
  // advances by 6 s, without a real wait.
  auto [base, cancel] = Context::FromStopToken({}, &clock).WithCancel();
  auto [ctx, unused] = base.WithTimeout(std::chrono::seconds(5));
  auto result = std::async(std::launch::async, [&, c = ctx] {
    return Client().Do(c, Request::Get(fake.Base() + "/held"));
  });
  gate.WaitEntered();
  clock.Advance(std::chrono::seconds(6));
  Result<Response> res = result.get();
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrDeadlineExceeded)) << res.error().message();
}

// The client's own time-out runs in real time and has its own sentinel, ErrTimeout, distinct from
// the ErrDeadlineExceeded of a context.
TEST_F(HeldServerTest, OverallTimeOut) {
  Result<Response> res = Client({.timeout = std::chrono::milliseconds(200)})
                             .Do(Context::Background(), Request::Get(fake.Base() + "/held"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrTimeout)) << res.error().message();
}

TEST_F(HeldServerTest, FailuresWithoutAnyAnswerAreToldApart) {
  // A status and the start of a body, then nothing until released.
  fake.srv().Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
    // A chunked body announces no length, so the status and four bytes can go out before the
    // provider blocks in the gate.
    res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
      sink.write("part", 4);
      gate.Enter();
      sink.done();
      return true;
    });
  });
  std::string refused;  // a port that nothing listens on any more
  {
    LoopbackHttp gone;
    gone.Start();
    refused = gone.Base();
  }
  const Client hc({.timeout = std::chrono::milliseconds(300)});
  struct Case {
    const char* what;
    std::string url;
    bool noAnswer;
    bool timedOut;
  };
  // The two flags are independent. NoAnswer asks whether a status ever arrived: a refused port and
  // a silent server both count, while a body that stalls after its status is a time-out from a
  // host that did answer.
  const std::vector<Case> cases = {
      {"refused", refused + "/x", true, false},
      {"accepted, no status before the time-out", fake.Base() + "/held", true, true},
      {"a status, then the body stalls", fake.Base() + "/stalled", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Response> res = hc.Do(Context::Background(), Request::Get(c.url));
    ASSERT_FALSE(res);
    EXPECT_EQ(NoAnswer(res.error()), c.noAnswer) << res.error().message();
    EXPECT_EQ(Is(res.error(), ErrTimeout), c.timedOut) << res.error().message();
  }
  // Neither a cancelled request nor a refused address is a host without an answer.
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel->request_stop();
  // The context has ended before Do is called, so the cancellation is reported although this
  // address would also refuse the connection.
  EXPECT_FALSE(NoAnswer(hc.Do(ctx, Request::Get(refused + "/x")).error()));
  // The scheme is refused before any host is asked, which says nothing about whether a host
  // answers.
  EXPECT_FALSE(NoAnswer(hc.Do(Context::Background(), Request::Get("ftp://x/")).error()));
}

TEST(HttpFormEncodeTest, EscapesNamesAndValuesInOrder) {
  // A space becomes %20 and not a plus sign. The characters /, = and & inside a value are escaped,
  // so a bare = or & in the output is a separator. Pairs keep the order they were given in.
  EXPECT_EQ(FormEncode({{"grant_type", "refresh_token"}, {"refresh token", "a/b=c&d"}}),
            "grant_type=refresh_token&refresh%20token=a%2Fb%3Dc%26d");
  EXPECT_EQ(FormEncode({}), "");
}

}  // namespace
}  // namespace velmorant::http
