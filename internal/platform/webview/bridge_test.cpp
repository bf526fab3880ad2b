// The bridge through the real loopback server: token, Host and Origin rules,
// call results and error texts, the event stream, the site and the hooks.
#include "internal/platform/webview/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/platform/webview/webview.h"
#include "internal/util/jsonout.h"

namespace velmorant::webview {
namespace {

using nlohmann::json;

// Runs the framework on a thread for the life of the test.
class RunningHost {
 public:
  // The options get a pointer to this object's own bindings and hooks that capture `this`, so the
  // object must stay where it was built. Operations can still be bound after construction, up to
  // Start.
  explicit RunningHost(Options o) {
    o.bindings = &bindings;
    // The test's own startup hook is kept and called from the wrapper, after `ctx` is set, so it
    // can already use `ctx`.
    auto userStartup = o.hooks.onStartup;
    o.hooks.onStartup = [this, userStartup](Context& c) {
      ctx = &c;
      if (userStartup) userStartup(c);
    };
    o.onListening = [this](const std::string& a) { listening.set_value(a); };
    opts = std::move(o);
  }
  // Returns once the server has announced its address. Run calls onStartup before onListening, so
  // `ctx` is set by the time the future is ready.
  void Start() {
    thread = std::thread([this] { status = Run(opts); });
    address = listening.get_future().get();
    port = std::stoi(address.substr(std::string("http://127.0.0.1:").size()));
    token = address.substr(address.find("#token=") + 7);
  }
  // A test that joined the thread itself has nothing left to end here, and `ctx` must not be
  // touched then, because Run has already dropped the context.
  ~RunningHost() {
    if (!thread.joinable()) return;
    // A hook that still answers true would make Quit return without ending the run, and the join
    // would wait forever. The host reads the hooks through a reference to `opts`, so clearing the
    // hook here takes effect.
    opts.hooks.onBeforeClose = nullptr;
    ctx->Quit();
    thread.join();
  }

  Bindings bindings;
  Options opts;
  Context* ctx = nullptr;
  std::promise<std::string> listening;
  std::thread thread;
  // Run's result, written on `thread`; read it only after joining that thread.
  Status status;
  std::string address, token;
  int port = 0;
};

// One POST to the call endpoint. A null `answer` with status 200 means that some error is expected
// and its text is not compared.
struct CallCase {
  std::string name;
  std::string host;       // "" = the right one
  std::string origin;     // "" = none
  std::string tokenKind;  // "good", "none", "wrong"
  json body;
  int status;
  json answer;  // expected JSON body when status is 200
};

TEST(Bridge, CallRulesThroughTheLoopbackServer) {
  RunningHost h(Options{});
  h.bindings.Bind("Echo", [](const json& args) -> Result<json> { return args; });
  h.bindings.Bind("Fail",
                  [](const json&) -> Result<json> { return Fail(Error("база не открыта")); });
  h.bindings.Bind("Nothing", [](const json&) -> Result<json> { return json(); });
  // Tells an absent argument from one of the wrong kind: ["a"] has no second element and gives "",
  // while [1,2] makes get<std::string>() throw on the number 2, which becomes the call's error.
  h.bindings.Bind("Second", [](const json& args) -> Result<json> {
    return Arg(args, 1).is_null() ? json("") : json(Arg(args, 1).get<std::string>());
  });
  h.Start();
  const std::string p = std::to_string(h.port);

  const std::vector<CallCase> cases = {
      {"args in order",
       "",
       "",
       "good",
       {{"method", "Echo"}, {"args", {1, "два", nullptr}}},
       200,
       {{"result", {1, "два", nullptr}}}},
      {"absent argument is null",
       "",
       "",
       "good",
       {{"method", "Second"}, {"args", {"a"}}},
       200,
       {{"result", ""}}},
      {"no result is null", "", "", "good", {{"method", "Nothing"}}, 200, {{"result", nullptr}}},
      {"error text",
       "",
       "",
       "good",
       {{"method", "Fail"}, {"args", json::array()}},
       200,
       {{"error", "база не открыта"}}},
      {"unknown method",
       "",
       "",
       "good",
       {{"method", "Nope"}},
       200,
       {{"error", "unknown method Nope"}}},
      {"wrong kind of argument",
       "",
       "",
       "good",
       {{"method", "Second"}, {"args", {1, 2}}},
       200,
       nullptr},
      {"localhost host",
       "localhost:" + p,
       "http://localhost:" + p,
       "good",
       {{"method", "Nothing"}},
       200,
       {{"result", nullptr}}},
      {"no token", "", "", "none", {{"method", "Nothing"}}, 403, nullptr},
      {"wrong token", "", "", "wrong", {{"method", "Nothing"}}, 403, nullptr},
      {"wrong host", "evil.example:" + p, "", "good", {{"method", "Nothing"}}, 403, nullptr},
      {"other port", "127.0.0.1:1", "", "good", {{"method", "Nothing"}}, 403, nullptr},
      {"foreign origin", "", "http://evil.example", "good", {{"method", "Nothing"}}, 403, nullptr},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client cli("127.0.0.1", h.port);
    httplib::Headers hdr;
    if (!c.host.empty()) hdr.emplace("Host", c.host);
    if (!c.origin.empty()) hdr.emplace("Origin", c.origin);
    if (c.tokenKind == "good") hdr.emplace("X-Velmorant-Token", h.token);
    if (c.tokenKind == "wrong") hdr.emplace("X-Velmorant-Token", std::string(64, '0'));
    auto res = cli.Post("/__bridge/call", hdr, c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // For a refused request only the status is compared, and its body need not be JSON.
    if (c.status != 200) continue;
    json got = json::parse(res->body);
    if (c.answer.is_null()) {
      EXPECT_TRUE(got.contains("error")) << res->body;
    } else {
      EXPECT_EQ(got, c.answer) << res->body;
    }
  }

  // The Cyrillic text arrives as the very UTF-8 bytes it was made of.
  httplib::Client cli("127.0.0.1", h.port);
  auto res = cli.Post("/__bridge/call", {{"X-Velmorant-Token", h.token}}, R"({"method":"Fail"})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("\xd0\xb1\xd0\xb0\xd0\xb7\xd0\xb0 \xd0\xbd\xd0\xb5 "), std::string::npos)
      << res->body;
}

// Operations that write their answer as text: the page gets the text as it
// stands inside {"result":...}; callers in the process get it parsed.
struct TextCallCase {
  std::string name;
  json call;
  std::string body;  // the exact answer on the wire
  Result<json> inProcess;
};

TEST(Bridge, TextAnswersThroughTheLoopbackServer) {
  RunningHost h(Options{});
  // Keys out of byte order and jsonout's escapes: both must arrive unchanged.
  const std::string list = R"([{"b":1,"a":"\u003c\u0026 Ёлка"},{}])";
  h.bindings.BindText("List", [&](const json&) -> Result<JSONText> { return JSONText{list}; });
  h.bindings.BindText(
      "Fail", [](const json&) -> Result<JSONText> { return Fail(Error("база не открыта")); });
  // The argument goes between the quotes without escaping, so it must hold nothing that JSON would
  // escape. A number makes get<std::string>() throw before any text is written.
  h.bindings.BindText("Named", [](const json& args) -> Result<JSONText> {
    return JSONText{"\"" + Arg(args, 0).get<std::string>() + "\""};
  });
  h.bindings.BindText("Broken", [](const json&) -> Result<JSONText> { return JSONText{"[1,"}; });
  // A later binding of either kind replaces the earlier one.
  h.bindings.Bind("Replaced", [](const json&) -> Result<json> { return "tree"; });
  // Binding assigns a whole new entry, so the earlier handler is cleared along with its kind.
  // Otherwise Call, which looks at the tree handler first, would still answer "tree".
  h.bindings.BindText("Replaced", [](const json&) -> Result<JSONText> { return JSONText{"1"}; });
  h.bindings.BindText("Tree", [](const json&) -> Result<JSONText> { return JSONText{"1"}; });
  h.bindings.Bind("Tree", [](const json&) -> Result<json> {
    // The ordered object holds "z" before "a", but converting it to json sorts the keys, so the
    // wire shows "a" first. The text operation above keeps "b" before "a".
    return nlohmann::ordered_json{{"z", "<"}, {"a", nullptr}};
  });
  h.Start();

  // The part after "Named: " is nlohmann's own wording for a failed string read, so a library
  // release that rewords it breaks this case and not the bridge.
  const std::string badArg =
      "Named: [json.exception.type_error.302] type must be string, but is number";
  const std::vector<TextCallCase> cases = {
      {"text as it stands", {{"method", "List"}}, R"({"result":)" + list + "}", json::parse(list)},
      {"error",
       {{"method", "Fail"}},
       R"({"error":"база не открыта"})",
       Fail(Error("база не открыта"))},
      {"arguments", {{"method", "Named"}, {"args", {"x"}}}, R"({"result":"x"})", json("x")},
      {"wrong kind of argument",
       {{"method", "Named"}, {"args", {1}}},
       jsonout::Dump(json{{"error", badArg}}),
       Fail(Error(badArg))},
      {"text replaces a tree", {{"method", "Replaced"}}, R"({"result":1})", json(1)},
      {"tree replaces a text",
       {{"method", "Tree"}},
       R"({"result":{"a":null,"z":"\u003c"}})",
       json{{"z", "<"}, {"a", nullptr}}},
      {"text that is not JSON reaches the page as written",
       {{"method", "Broken"}},
       R"({"result":[1,})",
       Fail(Error("Broken: invalid JSON"))},
  };
  for (const TextCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client cli("127.0.0.1", h.port);
    auto res = cli.Post("/__bridge/call", {{"X-Velmorant-Token", h.token}}, c.call.dump(),
                        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // The raw bytes are compared, since parsing would hide a changed key order or a changed
    // escape.
    EXPECT_EQ(res->body, c.body);

    const std::string method = c.call["method"];
    const json args = c.call.value("args", json::array());
    Result<json> got = h.bindings.Call(method, args);
    // Both sides must agree on success before either is dereferenced below; on a mismatch the
    // message shows what the call really gave.
    ASSERT_EQ(got.has_value(), c.inProcess.has_value())
        << (got ? got->dump() : got.error().message());
    if (got) {
      EXPECT_EQ(*got, *c.inProcess);
    } else {
      EXPECT_EQ(got.error().message(), c.inProcess.error().message());
    }
    // The text form of the call is what the page got inside "result".
    Result<JSONText> text = h.bindings.CallText(method, args);
    // The branch follows `text` and not `got`, because "Broken" succeeds here with "[1," although
    // Call has just failed to parse it.
    if (text) {
      EXPECT_EQ(R"({"result":)" + text->text + "}", c.body);
    } else {
      EXPECT_EQ(jsonout::Dump(json{{"error", text.error().message()}}), c.body);
    }
  }
}

TEST(Bridge, EventReachesTheStreamAfterACall) {
  std::promise<void> connected;
  Options o;
  // The host runs this hook when a page connects to the event stream. A promise can be set only
  // once, so the test opens a single accepted stream.
  o.hooks.onDomReady = [&](Context&) { connected.set_value(); };
  RunningHost h(std::move(o));
  h.bindings.Bind("Toast", [&](const json& args) -> Result<json> {
    // `ctx` is still null when this is bound; it is read when the call arrives, which is after
    // Start.
    h.ctx->EmitEvent("toast", {{"level", Arg(args, 0)}, {"message", Arg(args, 1)}});
    return json();
  });
  h.Start();

  httplib::Client bad("127.0.0.1", h.port);
  // The event stream takes the token from the query, not from a header, and a wrong one is refused
  // in the same way.
  auto forbidden = bad.Get("/__bridge/events?token=" + std::string(64, 'f'));
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->status, 403);

  std::string stream;
  // The request blocks for as long as the stream is open, so it needs a thread of its own.
  std::thread reader([&] {
    httplib::Client cli("127.0.0.1", h.port);
    (void)cli.Get("/__bridge/events?token=" + h.token, [&](const char* data, size_t n) {
      // A chunk can end anywhere, so the pieces are gathered first. Returning false ends the
      // request, which happens once a blank line follows the first "data: "; blank lines before it
      // do not count.
      stream.append(data, n);
      size_t at = stream.find("data: ");
      return at == std::string::npos || stream.find("\n\n", at) == std::string::npos;
    });
  });
  // The stream must be connected before the call is posted. An event sent earlier could be missed,
  // and the reader would then wait without end.
  connected.get_future().get();
  httplib::Client cli("127.0.0.1", h.port);
  auto res = cli.Post("/__bridge/call", {{"X-Velmorant-Token", h.token}},
                      R"({"method":"Toast","args":["info","Готово"]})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"result":null})");
  // The reader writes `stream`, so it may be read here only after the join.
  reader.join();
  EXPECT_NE(
      stream.find(
          "data: {\"name\":\"toast\",\"payload\":{\"level\":\"info\",\"message\":\"Готово\"}}\n\n"),
      std::string::npos)
      << stream;
}

TEST(Bridge, SiteServesAssetsThenTheFallback) {
  Options o;
  o.assets = {{"/index.html", "<html>page</html>"}, {"/assets/app.js", "let x;"}};
  o.fallback = [](const HttpRequest& req) {
    HttpResponse r;
    r.contentType = "text/plain";
    // The body repeats the method and path as the fallback saw them, which shows that "%20" has
    // been decoded to a space by then.
    r.body = "fallback " + req.method + " " + req.path;
    return r;
  };
  RunningHost h(std::move(o));
  h.Start();
  httplib::Client cli("127.0.0.1", h.port);
  // "/" gives the index page, and a POST goes to the fallback even where an asset has that path.
  // None of these requests carries a token.
  struct {
    std::string method, path, body, type;
  } cases[] = {
      {"GET", "/", "<html>page</html>", "text/html; charset=utf-8"},
      {"GET", "/assets/app.js", "let x;", "text/javascript; charset=utf-8"},
      {"GET", "/covers/a%20b.png", "fallback GET /covers/a b.png", "text/plain"},
      {"POST", "/index.html", "fallback POST /index.html", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = c.method == "GET" ? cli.Get(c.path) : cli.Post(c.path, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
  }
  // The Host rule covers the site as well as the calls.
  auto wrongHost = cli.Get("/", {{"Host", "attacker.example"}});
  ASSERT_TRUE(wrongHost);
  EXPECT_EQ(wrongHost->status, 403);
}

TEST(Bridge, QuitAsksBeforeCloseAndRunsShutdownOnce) {
  // Atomic because the hooks and the test share them across threads: Quit runs onBeforeClose on
  // its caller's thread, while onShutdown runs on the thread inside Run.
  std::atomic<bool> refuse{true};
  std::atomic<int> asked{0}, shutdowns{0};
  Options o;
  o.hooks.onBeforeClose = [&](Context&) {
    ++asked;
    return refuse.load();
  };
  o.hooks.onShutdown = [&](Context&) { ++shutdowns; };
  RunningHost h(std::move(o));
  h.Start();

  h.ctx->Quit();  // refused: the server still answers
  httplib::Client cli("127.0.0.1", h.port);
  auto res = cli.Get("/");
  ASSERT_TRUE(res);
  // With neither assets nor a fallback set, a 404 is the answer that proves the server is still
  // running.
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "404 page not found");

  refuse = false;
  h.ctx->Quit();
  // Joining here makes `status` and the counters final, and it leaves the destructor nothing to
  // end.
  h.thread.join();
  EXPECT_TRUE(h.status.has_value());
  // One question for the refused Quit and one for the accepted Quit; ending the run does not ask
  // again.
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(shutdowns.load(), 1);
}

}  // namespace
}  // namespace velmorant::webview

namespace velmorant::webview {
namespace {

// A handler that throws fails the call with the operation's name and the
// exception's text instead of ending the program; Arg reads past the end (or
// from anything but an array) as null.
TEST(Bridge, AThrowingHandlerFailsTheCallWithItsText) {
  // The table is called directly, without a server, so the error text is seen just as Call returns
  // it.
  Bindings b;
  b.Bind("Read", [](const json& args) -> Result<json> {
    // For ["a"] the second Arg is null and stays in the result as null. For [5] the string read
    // throws, and for an object the handler gets an empty array, so reading argument 0 throws on
    // null.
    return json::array({Arg(args, 0).get<std::string>(), Arg(args, 1)});
  });
  struct Case {
    json args;
    json want;  // null when the call must fail
  } cases[] = {
      {json::array({"a", 7}), json::array({"a", 7})},
      {json::array({"a"}), json::array({"a", nullptr})},
      {json::array({5}), nullptr},
      {json::object(), nullptr},
  };
  for (const auto& c : cases) {
    auto r = b.Call("Read", c.args);
    if (c.want.is_null()) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_TRUE(r.error().message().starts_with("Read: ")) << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.args << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.args;
    }
  }
}

}  // namespace
}  // namespace velmorant::webview
