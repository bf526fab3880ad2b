// A loopback HTTP server for tests of web-service clients: bound to 127.0.0.1
// on a free port, handlers registered on `srv()` before `Start()`, stopped and
// joined by the destructor. `Gate` holds a handler until the test lets it go.
//
//   testing::LoopbackHttp fake;
//   fake.srv().Get("/v1/list", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("[]", "application/json");
//   });
//   fake.Start();
//   client.Do(ctx, http::Request::Get(fake.Base() + "/v1/list"));
#pragma once

#include <httplib.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace velmorant::testing {

class LoopbackHttp {
 public:
  LoopbackHttp() : LoopbackHttp("127.0.0.1") {}
  // Bound to `host` instead: an address of a test's own network namespace.
  explicit LoopbackHttp(std::string host) : host_(std::move(host)) {
    port_ = srv_.bind_to_any_port(host_);
  }
  ~LoopbackHttp() {
    srv_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  httplib::Server& srv() { return srv_; }
  // Serves requests on a thread of its own from now on.
  void Start() {
    // The socket already listens, so requests made right away queue up; the
    // wait is for the accept loop, which a stop() before it began would miss.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::yield();
  }
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Base() const { return "http://" + host_ + ":" + std::to_string(port_); }

 private:
  std::string host_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

// One-shot hold: a handler calls Enter(), which signals the test and waits
// until Release() (or the gate's destruction, which releases). Declare the gate
// after the server, so it is released before the server stops.
class Gate {
 public:
  ~Gate() { Release(); }
  void Enter() {
    // The handler keeps the state alive: the test may destroy the gate as soon
    // as it has seen the entry, while this call is still returning.
    std::shared_ptr<State> s = state_;
    if (!s->entered.exchange(true)) s->enteredP.set_value();
    s->released.wait();
  }
  void WaitEntered() { state_->enteredF.wait(); }
  void Release() {
    if (!state_->releasedOnce.exchange(true)) state_->releaseP.set_value();
  }

 private:
  struct State {
    std::promise<void> enteredP;
    std::shared_future<void> enteredF = enteredP.get_future().share();
    std::promise<void> releaseP;
    std::shared_future<void> released = releaseP.get_future().share();
    std::atomic<bool> entered{false}, releasedOnce{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmorant::testing
