#include "internal/platform/x11/x11.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "internal/testing/stuck_socket.h"
#include "internal/testing/x_server.h"

// X11's headers define short macros (None, Bool, Status), so they come last.
#include <X11/Xlib.h>
#undef Status

namespace velmorant::platform::x11 {
namespace {

TEST(X11Test, AServerThatAcceptsAndNeverAnswersFailsAtTheDeadlineWithOneAttempt) {
  auto stuck = testing::StuckSocket::XDisplay();
  ASSERT_TRUE(stuck) << stuck.error().message();
  const std::string name = (*stuck)->Display();
  FakeClock clock;
  std::optional<Result<_XDisplay*>> a, b;
  std::thread ta([&] { a = Open(name, clock); });
  std::thread tb([&] { b = Open(name, clock); });
  clock.WaitForSleepers(2);
  while ((*stuck)->Accepted() < 1) std::this_thread::yield();
  clock.Advance(kConnectDeadline);
  ta.join();
  tb.join();
  const std::string want = "X11 display " + name + " did not answer in 5 s";
  for (auto* r : {&a, &b}) {
    ASSERT_FALSE(**r);
    EXPECT_EQ((*r)->error().message(), want);
  }
  // A later call joins the attempt still waiting instead of starting one more.
  std::optional<Result<_XDisplay*>> c;
  std::thread tc([&] { c = Open(name, clock); });
  clock.WaitForSleepers(1);
  clock.Advance(kConnectDeadline);
  tc.join();
  EXPECT_EQ(c->error().message(), want);
  EXPECT_EQ((*stuck)->Accepted(), 1);
}

TEST(X11Test, NoServerAndNoNameAreErrors) {
  EXPECT_EQ(Open("").error().message(), "no X11 display");
  EXPECT_EQ(Open(":699").error().message(), "cannot open X11 display :699");
}

TEST(X11Test, ALostServerMarksItsConnectionAndTheProcessGoesOn) {
  auto x = testing::XServer::Start();
  if (!x) GTEST_SKIP() << x.error().message();
  auto d = Open((*x)->Display());
  ASSERT_TRUE(d) << d.error().message();
  XSync(*d, False);
  EXPECT_FALSE(Lost(*d));
  x->reset();        // the server ends
  XSync(*d, False);  // Xlib's own handling would end the process here
  EXPECT_TRUE(Lost(*d));
  XSync(*d, False);  // and later requests fail at once
  Close(*d);

  auto again = testing::XServer::Start();
  ASSERT_TRUE(again) << again.error().message();
  auto d2 = Open((*again)->Display());
  ASSERT_TRUE(d2) << d2.error().message();
  EXPECT_FALSE(Lost(*d2));
  Close(*d2);
}

}  // namespace
}  // namespace velmorant::platform::x11
