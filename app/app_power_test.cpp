// The power menu's operations over logind as dbusmock plays it on a private
// system bus: the pads paused for exactly the sleep, the monitor layout put
// back before a restart, the session that a lock names.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/controller/controller.h"
#include "internal/logging/log.h"
#include "internal/platform/dbus/dbus.h"
#include "internal/platform/display/display_fake.h"
#include "internal/platform/pads/pads_fake.h"
#include "internal/platform/power/power_api.h"
#include "internal/platform/power/power_fake.h"
#include "internal/testing/private_bus.h"

namespace velmorant::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::display::Output;

// Runs the lock, sleep and restart operations of a started application against a mocked logind and
// checks their order and results. The fixture gives the application the real logind facility,
// wrapped so that calls land in a journal that also takes the layout restores. Tests script the
// mock's methods, call an operation and compare the journal, the pads' pause and the calls the
// mock recorded. Waits run on a fake clock, so a sleep needs its own thread while the test
// advances the time.
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kManagerPath = "/org/freedesktop/login1";

// One journal of what happened, in order, across the pads, the layout and
// logind.
struct Journal {
  // SleepWorkstation can add entries from a thread other than the test's.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string l) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(l));
  }
  // Empties the journal too, so a second round in one test compares only its own entries.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

// logind's facility, noting the pads' pause as each call starts and ends.
class Journaled final : public platform::power::PowerApi {
 public:
  Journaled(std::unique_ptr<PowerApi> real, Journal& j, std::function<bool()> paused)
      : real_(std::move(real)), j_(j), paused_(std::move(paused)) {}
  Status Lock() override { return note("lock", real_->Lock()); }
  Status Suspend() override {
    // Noted before the real call, so the entry shows whether the pads were paused ahead of the
    // request and not just by its end.
    j_.add(std::string("suspend, paused ") + (paused_() ? "yes" : "no"));
    return note("suspend", real_->Suspend());
  }
  Status Reboot() override {
    j_.add("reboot");
    return real_->Reboot();
  }

 private:
  // The real call is an argument here, so it has returned before the pause is read: a good suspend
  // gives "suspend, paused yes", then "suspend done, paused yes".
  Status note(const std::string& what, Status st) {
    j_.add(what + (st ? " done" : " failed") + ", paused " + (paused_() ? "yes" : "no"));
    return st;
  }
  std::unique_ptr<PowerApi> real_;
  Journal& j_;
  std::function<bool()> paused_;
};

// Made before the fixture, whose constructor hands it to the options.
struct PowerDeps {
  std::shared_ptr<platform::display::FakeDisplaySettings> ds =
      std::make_shared<platform::display::FakeDisplaySettings>(std::vector<Output>{
          {"HDMI-1", "TV", 0, 0, 1920, 1080, true}, {"DP-1", "DP-1", 1920, 0, 2560, 1440, false}});
};

class AppPowerTest : protected PowerDeps, public AppFixture {
 protected:
  // The options are filled in while the base is being constructed, before this class's own members
  // exist. The factories therefore only capture `this` and must not be called that early; `ds` can
  // be read at once because it lives in the earlier base.
  AppPowerTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          o.newController = [this](domain::EmitFunc emit) {
            // The fixture keeps a share of the service so that the tests and the journal can ask
            // whether it is paused.
            svc = std::make_shared<controller::Service>(
                std::move(emit), controller::Platform{{x}, hid, tree, nullptr, &padClock});
            return svc;
          };
          o.powerApi = [this] {
            return std::make_unique<Journaled>(platform::power::Logind(clock), journal,
                                               [this] { return svc && svc->Paused(); });
          };
          o.displaySettings = ds;
        }) {}
  // Shuts down while the clocks, pads and journal still exist; the base destructor runs after they
  // are gone.
  ~AppPowerTest() override { app->Shutdown(); }

  void SetUp() override {
    bus_ = testing::StartTestBus("DBUS_SYSTEM_BUS_ADDRESS");
    if (!bus_ || !testing::StartTestMock(*bus_, "logind", "org.freedesktop.login1", true)) return;
    auto c = dbus::Connection::Open(dbus::Bus::System);
    ASSERT_TRUE(c) << c.error().message();
    mock_ = *c;
    // Other layout calls, such as those MakeSoleMonitor may cause, stay out of the journal, so the
    // restart test can compare the whole list.
    ds->onCall([this](const std::string& call) {
      if (call.starts_with("restore")) journal.add(call);
    });
    Start();
  }

  dbus::Variant mockCall(const char* method, GVariant* args, const char* path = kManagerPath) {
    auto r = mock_->Invoke({.dest = "org.freedesktop.login1",
                            .path = path,
                            .iface = "org.freedesktop.DBus.Mock",
                            .method = method,
                            .args = args});
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    // A failed call yields an empty variant, which calls() turns into an empty list.
    return r ? *r : dbus::Variant();
  }
  // Replaces a method of the manager by Python `code`.
  void script(const char* method, const char* in, const char* code) {
    mockCall("AddMethod", g_variant_new("(sssss)", kManager, method, in, "", code));
  }
  void emitPrepareForSleep(bool start) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&b, "v", g_variant_new_boolean(start));
    // g_variant_new consumes the builder, so it needs no clearing.
    mockCall("EmitSignal", g_variant_new("(sssav)", kManager, "PrepareForSleep", "b", &b));
  }
  // SleepWorkstation on its own thread, once logind has announced the sleep
  // and the 10 s limit has passed (so only the wake-up, the bus or the
  // bound ends its wait).
  std::future<std::string> sleepThatBegan() {
    script("Suspend", "b",
           "self.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [True])");
    // The future's destructor waits for the thread, so a test has to bring the sleep to its end or
    // it hangs there.
    auto sleep = std::async(std::launch::async, [&] { return ErrOf("SleepWorkstation"); });
    // The clock may move only once the operation waits on it; the second wait below shows that it
    // went on waiting after the limit.
    clock.WaitForSleepers(1);
    clock.Advance(10s);
    clock.WaitForSleepers(1);
    return sleep;
  }
  // The first argument of each call of `method` as text.
  std::vector<std::string> calls(const char* method, const char* path = kManagerPath) {
    auto v = mockCall("GetMethodCalls", g_variant_new("(s)", method), path);
    std::vector<std::string> out;
    if (!v) return out;
    GVariantIter* it = nullptr;
    guint64 stamp = 0;
    GVariantIter* args = nullptr;
    g_variant_get(v.get(), "(a(tav))", &it);
    while (g_variant_iter_next(it, "(tav)", &stamp, &args)) {
      // Stays null for a call without arguments, which still adds an empty text, so the list's
      // size is the number of calls.
      GVariant* first = nullptr;
      std::string text;
      if (g_variant_iter_next(args, "v", &first)) {
        // Prints in GVariant text form: a boolean as true, a string with its quotes, as in 'c7'.
        gchar* printed = g_variant_print(first, FALSE);
        text = printed;
        g_free(printed);
        g_variant_unref(first);
      }
      out.push_back(text);
      g_variant_iter_free(args);
    }
    g_variant_iter_free(it);
    return out;
  }

  // Two clocks, so that waits of the pad service are neither counted nor moved along with those of
  // the sleep.
  FakeClock clock, padClock;
  std::shared_ptr<pads::FakeXInput> x = std::make_shared<pads::FakeXInput>();
  std::shared_ptr<pads::FakeHid> hid = std::make_shared<pads::FakeHid>();
  std::shared_ptr<pads::FakeTree> tree = std::make_shared<pads::FakeTree>();
  std::shared_ptr<controller::Service> svc;
  Journal journal;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::shared_ptr<dbus::Connection> mock_;
};

TEST_F(AppPowerTest, SleepPausesThePadsUntilTheWakeUpIsAnnounced) {
  script("Suspend", "b",
         "self.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [True])");
  auto sleep = std::async(std::launch::async, [&] { return ErrOf("SleepWorkstation"); });
  clock.WaitForSleepers(1);  // asleep: waiting for the wake-up
  clock.Advance(10s);        // the sleep began, so the limit does not end the wait
  clock.WaitForSleepers(1);
  // Still running after the ten seconds: only the signal sent below ends it.
  EXPECT_EQ(sleep.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(svc->Paused());
  emitPrepareForSleep(false);
  EXPECT_EQ(sleep.get(), "");
  EXPECT_FALSE(svc->Paused());
  EXPECT_EQ(journal.take(),
            (std::vector<std::string>{"suspend, paused yes", "suspend done, paused yes"}));
  EXPECT_EQ(calls("Suspend"), std::vector<std::string>{"true"});  // interactive, sleep
}

TEST_F(AppPowerTest, ARequestThatNeverSleepsEndsTheWaitAfterTenSeconds) {
  // Suspend is not scripted to announce a sleep here, so the limit ends the wait, and without an
  // error.
  auto sleep = std::async(std::launch::async, [&] { return ErrOf("SleepWorkstation"); });
  clock.WaitForSleepers(1);
  clock.Advance(10s);
  EXPECT_EQ(sleep.get(), "");
  EXPECT_FALSE(svc->Paused());
}

TEST_F(AppPowerTest, ABusThatGoesAwayDuringTheSleepEndsTheWaitAndResumesThePads) {
  auto sleep = sleepThatBegan();
  EXPECT_TRUE(svc->Paused());
  mock_.reset();
  bus_.reset();  // the daemon ends: PrepareForSleep(false) can no longer come
  // The loss of the bus arrives in real time, so no fixed number of steps would do; the clock
  // moves one second whenever something sleeps on it.
  while (sleep.wait_for(0s) != std::future_status::ready)
    if (clock.Sleepers() > 0) clock.Advance(1s);
  EXPECT_EQ(sleep.get(), "");
  EXPECT_FALSE(svc->Paused());
}

TEST_F(AppPowerTest, AWakeUpThatIsNeverAnnouncedEndsTheWaitAfterADay) {
  auto sleep = sleepThatBegan();
  clock.Advance(24h);  // a one-second check is due and finds the day over
  EXPECT_EQ(sleep.get(), "");
  EXPECT_FALSE(svc->Paused());
}

TEST_F(AppPowerTest, ARefusedSuspendResumesThePadsAndSaysWhy) {
  script("Suspend", "b",
         "raise dbus.exceptions.DBusException('Interactive authentication required.', "
         "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')");
  // The text is the method, the D-Bus error name and its message, joined by colons.
  EXPECT_EQ(ErrOf("SleepWorkstation"),
            "Suspend: org.freedesktop.DBus.Error.InteractiveAuthorizationRequired: Interactive "
            "authentication required.");
  EXPECT_FALSE(svc->Paused());
  // The pads are still paused when the failure comes back and resume after it.
  EXPECT_EQ(journal.take(),
            (std::vector<std::string>{"suspend, paused yes", "suspend failed, paused yes"}));
}

TEST_F(AppPowerTest, RebootPutsTheMonitorLayoutBackFirstAndRestartsEvenWhenThatFails) {
  ASSERT_TRUE(Call("MakeSoleMonitor", {"DP-1"}));
  ASSERT_TRUE(Call("RebootWorkstation"));
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"restore HDMI-1,DP-1", "reboot"}));
  EXPECT_EQ(ds->outputs().size(), 2u);

  logging::Capture log;
  // The first restart put the layout back, so it has to be changed again for the second to have
  // something to restore.
  ASSERT_TRUE(Call("MakeSoleMonitor", {"DP-1"}));
  ds->failRestoreOf("HDMI-1", Error("restore HDMI-1: RRSetCrtcConfig returned 3"));
  ASSERT_TRUE(Call("RebootWorkstation"));
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"restore HDMI-1,DP-1", "reboot"}));
  EXPECT_TRUE(log.Has("restore monitors before reboot (non-fatal)"));
  // One call per round: the failed restore did not hold back the second.
  EXPECT_EQ(calls("Reboot"), (std::vector<std::string>{"true", "true"}));
}

TEST_F(AppPowerTest, LockNamesTheSessionOfTheEnvironmentElseOfTheProcess) {
  // Set after the application has started, yet the lock follows it: the variable is read when the
  // operation runs.
  setenv("XDG_SESSION_ID", "c7", 1);
  EXPECT_EQ(ErrOf("LockWorkstation"), "");
  EXPECT_EQ(calls("LockSession"), std::vector<std::string>{"'c7'"});

  unsetenv("XDG_SESSION_ID");
  // Creates the session object whose path the scripted GetSessionByPID returns.
  mockCall("AddSession", g_variant_new("(ssusb)", "c9", "seat0", guint32(1000), "player", TRUE));
  mockCall("AddMethod", g_variant_new("(sssss)", kManager, "GetSessionByPID", "u", "o",
                                      "ret = '/org/freedesktop/login1/session/c9'"));
  EXPECT_EQ(ErrOf("LockWorkstation"), "");
  // Without the variable the lock goes to the session object's own Lock, not to the manager's
  // LockSession.
  EXPECT_EQ(calls("Lock", "/org/freedesktop/login1/session/c9").size(), 1u);

  // Without logind the text says so.
  mockCall("AddMethod", g_variant_new("(sssss)", kManager, "GetSessionByPID", "u", "o",
                                      "raise dbus.exceptions.DBusException('no session', "
                                      "name='org.freedesktop.login1.NoSessionForPID')"));
  // The text starts with LockSession although the lookup by process is what failed.
  EXPECT_EQ(ErrOf("LockWorkstation"),
            "LockSession: org.freedesktop.login1.NoSessionForPID: no session");
}

}  // namespace
}  // namespace velmorant::app
