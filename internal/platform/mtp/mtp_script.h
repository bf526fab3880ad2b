// A scripted console described by a JSON document, for test builds of the
// program: the device's name, its serial and its objects in the device's
// order. An object with "content" is a file holding that text; one without is
// a folder. Storages and folders on the way to an object are made as needed,
// so the first element of every path is a storage.
//
//   {"serial": "XKW10020031337", "name": "Nintendo Switch",
//    "objects": [{"path": "SD Card/Nintendo"},
//                {"path": "Saves/Installed games/Zelda/Player 1/save.dat",
//                 "content": "bytes"}]}
//
//   Result<std::shared_ptr<mtp::FakeDevice>> dev = mtp::LoadScriptedDevice("/tmp/console.json");
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/mtp/mtp_fake.h"
#include "internal/util/error.h"

namespace velmorant::mtp {

// The device that `text` describes. Fails with "console script: ..." naming
// the first field that is missing or of the wrong kind.
Result<std::shared_ptr<FakeDevice>> ScriptedDevice(std::string_view text);
// ScriptedDevice of the file at host path `hostPath`.
Result<std::shared_ptr<FakeDevice>> LoadScriptedDevice(const std::string& hostPath);

}  // namespace velmorant::mtp
