// The GPU vendor's tools from the settings page. This system has no NVIDIA
// App (nor GeForce Experience): that operation only says where to get the
// vendor's software; the control panel is the driver's nvidia-settings.

#include <cstdlib>
#include <string>
#include <vector>

#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/util/strings.h"

namespace velmorant::app {

namespace {

// The first path that exists and is not a folder, "" when none.
std::string firstExisting(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (hostfs::IsRegularFile(p)) return p;
  }
  return "";
}

std::vector<std::string> onSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> out;
  for (const std::string& dir : strutil::Split(path ? path : "", ":"))
    if (!dir.empty()) out.push_back(dir + "/" + name);
  return out;
}

const BoundOps kNvidiaOps({
    {"OpenNvidiaApp",
     [](const Facilities& f, const Args&) -> Result<nlohmann::json> {
       std::string page = f.cfg->Snapshot().NvidiaAppPage;
       if (page.empty()) page = "www.nvidia.com/en-us/software/nvidia-app/";
       return Fail(Error("NVIDIA App не установлено (" + page + ")"));
     }},
    {"OpenNvidiaControlPanel",
     [](const Facilities& f, const Args&) -> Result<nlohmann::json> {
       std::string tool = firstExisting(onSearchPath("nvidia-settings"));
       Result<desktop::ProcessID> pid = f.startProgram({tool.empty() ? "nvidia-settings" : tool});
       if (!pid) return Fail(pid.error());
       return NoResult();
     }},
});

}  // namespace

}  // namespace velmorant::app
