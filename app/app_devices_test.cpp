// The audio and Bluetooth operations of the application object over a
// scripted sound server and Bluetooth stack.
#include "app/app_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/app_fixture.h"
#include "internal/bluetooth/bluetooth.h"
#include "internal/platform/audio/audio_fake.h"
#include "internal/platform/bluetooth/bluetooth_fake.h"

namespace velmorant::app {
namespace {

namespace pa = platform::audio;
namespace bt = platform::bluetooth;

// The options callback runs inside the base constructor, before the members below are initialised.
// It may therefore only store lambdas that capture this; they touch the members later, when a
// device is first used or a program is started.
class AppDevicesTest : public AppFixture {
 protected:
  AppDevicesTest()
      : AppFixture(nullptr, [this](App::Options& o) {
          o.audioSystem = [this] {
            auto f = std::make_unique<pa::FakeAudioSystem>();
            // One default per direction, and a microphone with an empty name, which the listing
            // has to replace by a text.
            f->endpoints = {{"speakers", "Speakers", pa::Flow::Render, true},
                            {"mic", "", pa::Flow::Capture, true}};
            // Both channels start at half volume and unmuted, so that a step up and a mute each
            // make a visible change.
            f->defaultSink =
                pa::SinkVolume{"speakers", {pa::kVolumeNorm / 2, pa::kVolumeNorm / 2}, false};
            // The raw pointer is taken before ownership moves to the application. It stays null
            // until the first audio operation makes the sound server, and is valid as long as the
            // devices live.
            sound = f.get();
            return std::unique_ptr<pa::AudioSystem>(std::move(f));
          };
          o.bluetoothApi = [this] { return bt::AbsentBlueZ(&finds); };
          o.startProgram = [this](const std::vector<std::string>& argv) -> Result<pid_t> {
            // Recorded before the installed check, so started lists failed attempts as well as the
            // successful one.
            started.push_back(argv[0]);
            if (!installed.count(argv[0])) return Fail(Errorf("start {}: not found", argv[0]));
            return pid_t(4242);
          };
        }) {}

  pa::FakeAudioSystem* sound = nullptr;
  // Atomic because the Bluetooth work that may change it runs in the background.
  std::atomic<int> finds{0};
  std::vector<std::string> started;
  std::set<std::string> installed;
};

TEST_F(AppDevicesTest, AudioOperationsPassTheServersAnswersThrough) {
  auto list = Call("ListAudioDevices");
  ASSERT_TRUE(list) << list.error().message();
  // The dump has its keys in alphabetical order, since plain json sorts them, and shows
  // "(unnamed)" for the microphone's empty name.
  EXPECT_EQ(list->dump(),
            R"j([{"dataFlow":"render","id":"speakers","isDefault":true,"name":"Speakers"},)j"
            R"j({"dataFlow":"capture","id":"mic","isDefault":true,"name":"(unnamed)"}])j");
  // An empty id gets a text of its own, while an unknown id comes back with the error of the sound
  // server.
  EXPECT_EQ(ErrOf("SetDefaultAudioDevice", {""}), "empty device id");
  EXPECT_EQ(ErrOf("SetDefaultAudioDevice", {"hdmi"}), "SetDefaultEndpoint: No such entity");

  // sound can be read here because ListAudioDevices above has made the sound server.
  const int before = sound->calls;
  // Zero and negative counts succeed without a single call to the server.
  ASSERT_TRUE(Call("VolumeStepUp", {0}));
  ASSERT_TRUE(Call("VolumeStepDown", {-3}));
  EXPECT_EQ(sound->calls, before);  // nothing touched
  // A count far beyond the scale is the whole scale, in one change.
  ASSERT_TRUE(Call("VolumeStepUp", {int64_t(1) << 40}));
  ASSERT_TRUE(Call("SetVolumeMute", {true}));
  auto v = Call("GetVolume");
  ASSERT_TRUE(v) << v.error().message();
  // Steps count from 0, so full volume is step 50 of 51. Muting leaves the level at 1.0.
  EXPECT_EQ(v->dump(), R"({"level":1.0,"muted":true,"step":50,"stepCount":51})");
  EXPECT_EQ(ErrOf("VolumeStepUp", {"x"}), "VolumeStepUp: argument 1: expected whole number");
}

// Start is not called, so the face has no context: both operations succeed and neither begins any
// work.
TEST_F(AppDevicesTest, BackgroundBluetoothWorkWaitsForTheFrameworkContext) {
  ASSERT_TRUE(Call("ScanBluetoothDevices"));
  ASSERT_TRUE(Call("PairBluetoothDevice", {"001A7DDA7113"}));
  // Stopping first makes the zero below meaningful: a search begun by mistake would have finished
  // and been counted.
  app->facilities().devices->get().bt->Stop();  // waits for anything that might have started
  EXPECT_EQ(finds.load(), 0);
}

TEST_F(AppDevicesTest, WithoutTheStackScansReportAndCallsReject) {
  Start();
  ASSERT_TRUE(Call("ScanBluetoothDevices"));
  app->facilities().devices->get().bt->Stop();  // the scan has ended
  std::vector<std::string> events;
  // The start-up may send events of its own to the same context, so only those of Bluetooth are
  // compared.
  for (auto& e : ctx->Events())
    if (e.name.starts_with("bluetooth:")) events.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "bluetooth:scan-start null",
                        R"(bluetooth:scan-error "BlueZ not available: no system bus")"}));
  // Direct calls reject with the same text that the scan reported as an event.
  EXPECT_EQ(ErrOf("ListBluetoothDevices"), "BlueZ not available: no system bus");
  EXPECT_EQ(ErrOf("ConnectBluetoothDevice", {"001A7DDA7113"}),
            "BlueZ not available: no system bus");
  EXPECT_EQ(ErrOf("DisconnectBluetoothDevice", {"001A7DDA7113"}),
            "BlueZ not available: no system bus");
}

// Bluetooth's background work ends with the program whether or not the
// database opened: afterwards no search starts.
TEST_F(AppDevicesTest, ShutdownStopsBluetoothAmongTheServices) {
  Start();
  ASSERT_TRUE(Call("ScanBluetoothDevices"));
  app->Shutdown();
  // A stopped service refuses a scan by returning false. The devices themselves stay reachable
  // after Shutdown.
  EXPECT_FALSE(app->facilities().devices->get().bt->StartScan(nullptr));
}

TEST_F(AppDevicesTest, ShutdownStopsBluetoothWithoutTheDatabase) {
  // services() is null in this case, so Bluetooth has to be stopped through the facilities, which
  // exist without the database.
  StartWithoutDatabase();
  ASSERT_TRUE(Call("ScanBluetoothDevices"));
  app->Shutdown();
  EXPECT_FALSE(app->facilities().devices->get().bt->StartScan(nullptr));
}

TEST_F(AppDevicesTest, SettingsProgramsAreTriedInOrder) {
  struct Case {
    const char* op;
    std::set<std::string> installed;
    std::vector<std::string> tried;
    const char* err;  // "" for success
  };
  // The first case has two programs installed and expects one attempt, which shows that the search
  // ends at the first success. The cases with none installed expect the full list in order.
  const Case cases[] = {
      {"OpenWindowsSoundSettings",
       {"gnome-control-center", "pavucontrol"},
       {"gnome-control-center"},
       ""},
      {"OpenWindowsSoundSettings",
       {"systemsettings"},
       {"gnome-control-center", "pavucontrol", "systemsettings"},
       ""},
      {"OpenWindowsSoundSettings",
       {},
       {"gnome-control-center", "pavucontrol", "systemsettings"},
       "no sound settings program found"},
      {"OpenWindowsBluetoothSettings",
       {"blueman-manager"},
       {"gnome-control-center", "blueman-manager"},
       ""},
      {"OpenWindowsBluetoothSettings",
       {},
       {"gnome-control-center", "blueman-manager", "systemsettings"},
       "no Bluetooth settings program found"},
  };
  for (const auto& c : cases) {
    installed = c.installed;
    // All cases share one application object and one record, so the attempts of the previous case
    // must be cleared.
    started.clear();
    EXPECT_EQ(ErrOf(c.op), c.err) << c.op;
    EXPECT_EQ(started, c.tried) << c.op;
  }
}

}  // namespace
}  // namespace velmorant::app
