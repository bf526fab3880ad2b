// Bound operations that reach the desktop around the window: the folder
// picker, toasts shown by the page, the browser and the file manager.
#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

const BoundOps kDesktopOps({
    {"PickFolder",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& title) -> Result<json> {
         auto r = app.PickFolder(title);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
    {"CheckTypedFolder",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& typed) -> Result<json> {
         auto r = app.CheckTypedFolder(typed);
         if (!r) return Fail(r.error());
         return Answer(*r);
       });
     }},
    {"Toast",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string, std::string>(
           [&](const std::string& level, const std::string& message) -> Result<json> {
             app.Toast(level, message);
             return NoResult();
           });
     }},
    {"OpenURL",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>(
           [&](const std::string& address) { return NoResult(app.OpenURL(address)); });
     }},
    {"ShowItemInFolder",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>(
           [&](const std::string& path) { return NoResult(app.ShowItemInFolder(path)); });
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

Result<std::string> App::CheckTypedFolder(const std::string& typed) {
  const std::string text = strutil::TrimSpace(typed);
  if (text.empty()) return Fail(Error("укажите папку"));
  std::string path;
  if (text.front() == '/') {
    path = platform::Current()->WindowsPath(text);
  } else if (winpath::IsAbs(text)) {
    path = winpath::Clean(text);
  } else {
    return Fail(Errorf("укажите полный путь к папке: {}", text));
  }
  if (!fs::IsDirectory(path)) return Fail(Errorf("папка не найдена: {}", path));
  return path;
}

void App::Toast(const std::string& level, const std::string& message) {
  emit("toast", {{"level", level}, {"message", message}});
}

Status App::OpenURL(const std::string& address) { return browse(*this, address); }

Status App::ShowItemInFolder(const std::string& path) { return openInExplorer(*this, path); }

}  // namespace velmorant::app
