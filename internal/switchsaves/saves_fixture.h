// The fixture of the package's tests: a temporary machine with a backup
// root, a scripted console with a realistic save layout, sessions on it and a
// fake clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/platform/mtp/mtp_fake.h"
#include "internal/switchmtp/switchmtp.h"
#include "internal/switchsaves/switchsaves.h"
#include "internal/testing/test_machine.h"
#include "internal/util/clock.h"

namespace velmorant::switchsaves {

inline constexpr const char* kRoot = "C:\\Backups";
inline constexpr const char* kZelda = "The Legend of Zelda: Tears of the Kingdom";
inline constexpr const char* kZeldaP1 =
    "Saves/Installed games/The Legend of Zelda: Tears of the Kingdom/Player 1";

class SavesFixture : public ::testing::Test {
 protected:
  SavesFixture() {
    backend->Attach(dev);
    m.Dir(kRoot);
  }

  // The layout DBI shows: a storage beside the saves, both groups, bcat and
  // cache folders, a file beside the profiles, a title without entries.
  void Realistic() {
    dev->Put("SD Card/Nintendo/readme.txt", "sd");
    dev->Put(std::string(kZeldaP1) + "/slot_00/progress.sav", "progress-bytes");
    dev->Put(std::string(kZeldaP1) + "/caption.jpg", "jpg");
    dev->Put("Saves/Installed games/The Legend of Zelda: Tears of the Kingdom/BCAT/news.dat",
             "news");
    dev->Put("Saves/Installed games/The Legend of Zelda: Tears of the Kingdom/sd_cache_0001/c.bin",
             "cache!");
    dev->Put("Saves/Installed games/The Legend of Zelda: Tears of the Kingdom/readme.txt", "r");
    dev->Put("Saves/Installed games/animal Crossing/Player 1/main.dat", "island");
    dev->Put("Saves/Uninstalled games/Metroid Dread/Samus/save.bin", "dread");
    dev->MakeFolder("Saves/Uninstalled games/Empty Title");
  }

  Status With(bool writable, const std::function<Status(switchmtp::Session&)>& fn) {
    return devs.WithSession(Context::Background(), dev->info().PnPID, writable, fn);
  }
  switchmtp::Device device() const {
    return switchmtp::Device{.PnPID = dev->info().PnPID,
                             .FriendlyName = dev->info().FriendlyName,
                             .Serial = switchmtp::SerialOf(dev->info().PnPID)};
  }
  // BackupEntry in a read-only session.
  Result<BackupResult> Back(const std::string& title, const std::string& entry,
                            const std::string& trigger = "manual") {
    Result<BackupResult> out = Fail(Error("not run"));
    Status st = With(false, [&](switchmtp::Session& s) -> Status {
      out = BackupEntry(s, kRoot, title, entry, trigger, device(), "v0.19.11", clock);
      return Ok();
    });
    if (!st) return Fail(st.error());
    return out;
  }

  testing::TestMachine m;
  std::shared_ptr<mtp::FakeDevice> dev =
      std::make_shared<mtp::FakeDevice>(mtp::FakeDevice::Switch("XKW10012345678"));
  std::shared_ptr<mtp::FakeBackend> backend = std::make_shared<mtp::FakeBackend>();
  switchmtp::Devices devs{backend};
  FakeClock clock{1'706'745'600};  // 2024-02-01 00:00:00 UTC
};

}  // namespace velmorant::switchsaves
