// Bound operations that reach the desktop around the window: the folder
// picker, toasts shown by the page, the browser and the file manager.
#include "app/app.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/webview.h"

namespace velmorant::app {
namespace {

using nlohmann::json;
using webview::ArgString;

const BoundOps kOps({
    {"PickFolder",
     [](App& app, const json& args) -> Result<json> {
       auto r = app.PickFolder(ArgString(args, 0));
       if (!r) return Fail(r.error());
       return json(*r);
     }},
    {"Toast",
     [](App& app, const json& args) -> Result<json> {
       app.Toast(ArgString(args, 0), ArgString(args, 1));
       return json();
     }},
    {"OpenURL",
     [](App& app, const json& args) -> Result<json> {
       return NoResult(app.OpenURL(ArgString(args, 0)));
     }},
    {"ShowItemInFolder",
     [](App& app, const json& args) -> Result<json> {
       return NoResult(app.ShowItemInFolder(ArgString(args, 0)));
     }},
});

}  // namespace

Result<std::string> App::PickFolder(const std::string& title) {
  auto c = ctx();
  if (!c) return Fail(Error("no context"));
  Result<std::string> chosen = c->OpenDirectoryDialog(title);
  if (!chosen) return Fail(chosen.error());
  if (chosen->empty()) return std::string();
  // The dialog answers with a host folder; records keep the Windows form.
  return platform::Current()->WindowsPath(*chosen);
}

void App::Toast(const std::string& level, const std::string& message) {
  emit("toast", {{"level", level}, {"message", message}});
}

Status App::OpenURL(const std::string& address) { return browse(*this, address); }

Status App::ShowItemInFolder(const std::string& path) { return openInExplorer(*this, path); }

}  // namespace velmorant::app
