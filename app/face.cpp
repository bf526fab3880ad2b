// The window's record and the desktop helpers over it that need no more
// than the window: the folder dialog and the check of a typed folder.
#include "app/face.h"

#include <nlohmann/json.hpp>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/webview/webview.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/tray/tray.h"
#include "internal/util/strings.h"

namespace velmorant::app {

void Face::emit(std::string_view name, const nlohmann::json& payload) const {
  if (auto c = ctx()) c->EmitEvent(name, payload);
}

void Face::Toast(const std::string& level, const std::string& message) const {
  emit("toast", {{"level", level}, {"message", message}});
}

void Face::quitTray() const {
  if (tray_) tray_->Quit();
}

Result<std::string> PickFolder(const Face& face, const platform::Machine& machine,
                               const std::string& title) {
  auto c = face.ctx();
  if (!c) return Fail(Error("no context"));
  Result<std::string> chosen = c->OpenDirectoryDialog(title);
  if (!chosen) return Fail(chosen.error());
  if (chosen->empty()) return std::string();
  // The dialog answers with a host folder; records keep the Windows form.
  return machine.WindowsPath(*chosen);
}

Result<std::string> CheckTypedFolder(const platform::Machine& machine, const std::string& typed) {
  const std::string text = strutil::TrimSpace(typed);
  if (text.empty()) return Fail(Error("укажите папку"));
  std::string path;
  if (text.front() == '/') {
    path = machine.WindowsPath(text);
  } else if (winpath::IsAbs(text)) {
    path = winpath::Clean(text);
  } else {
    return Fail(Errorf("укажите полный путь к папке: {}", text));
  }
  if (!fs::IsDirectory(path)) return Fail(Errorf("папка не найдена: {}", path));
  return path;
}

}  // namespace velmorant::app
