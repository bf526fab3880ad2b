#include "internal/launcher/launcher.h"

#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/platform/urihandler/urihandler.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/jsonout.h"
#include "internal/util/strings.h"

namespace velmorant::launcher {

int storePriority(const std::string& source) {
  if (source == "steam") return 1;
  if (source == "epic") return 2;
  if (source == "gog") return 3;
  if (source == "ea") return 4;
  if (source == "ubisoft") return 5;
  if (source == "battlenet") return 6;
  return 50;
}

bool protocolRegistered(urihandler::Handlers& uris, const std::string& uri) {
  std::string scheme = urihandler::SchemeOf(uri);
  return !scheme.empty() && uris.Registered(scheme);
}

bool nativeClientInstall(std::string_view root) {
  for (const std::string& lib : launchers::NativeSteamLibraries())
    if (winpath::IsWithin(root, winpath::Join(lib, "steamapps", "common"), {.clean = true}))
      return true;
  return false;
}

Result<LaunchResult> Service::Launch(const std::string& gameID,
                                     const std::string& installationID) const {
  auto insts = db_.ListInstallations(gameID);
  if (!insts) return Fail(insts.error());
  if (insts->empty()) return Fail(Error("у игры нет ни одной установки"));

  const domain::Installation* pick = nullptr;
  if (!installationID.empty()) {
    for (const auto& in : *insts)
      if (in.ID == installationID) pick = &in;
  }
  if (!pick) {
    for (const auto& in : *insts)
      if (!pick || storePriority(in.Source) < storePriority(pick->Source)) pick = &in;
  }
  const domain::Installation& in = *pick;

  bool hasExe = !in.ExePath.empty() && !strutil::HasSuffix(in.ExePath, domain::NoExeSentinel);
  bool exeExists = hasExe && fs::Stat(in.ExePath).has_value();
  bool uriRegistered = !in.LaunchURI.empty() && protocolRegistered(*host_.uris, in.LaunchURI);

  LaunchResult res;
  res.Installation = in;

  // A game of the native Linux client starts through that client, whatever
  // the prefix knows: a Windows Steam there or the prefix's Wine would run
  // it without its Proton prefix.
  if (in.Source == "steam" && !in.LaunchURI.empty() && nativeClientInstall(in.RootPath)) {
    res.Method = "uri";
    Status s = host_.uris->OpenOnDesktop(in.LaunchURI);
    if (!s) return Fail(s.error());
    return res;
  }
  if (in.Source == "steam" && uriRegistered) {
    res.Method = "uri";
    Status s = host_.uris->Open(in.LaunchURI);
    if (!s) return Fail(s.error());
    return res;
  }
  if (exeExists) {
    std::string dir = winpath::Dir(in.ExePath);
    int code = 0;
    auto started = host_.procs->Start(in.ExePath, dir, &code);
    if (!started) {
      if (code == platform::kErrorElevationRequired) {
        res.Method = "runas";
        int ecode = 0;
        Status el = host_.procs->StartElevated(in.ExePath, dir, &ecode);
        if (!el) {
          if (ecode == platform::kErrorCancelled) {
            return Fail(Error("игре нужны права администратора, а запрос прав был отклонён"));
          }
          return Fail(Wrap(el.error(), "запуск от администратора не удался"));
        }
        return res;
      }
      return Fail(Wrapf(started.error(), "не удалось запустить {}", winpath::Base(in.ExePath)));
    }
    res.Method = "exe";
    res.Cmd = std::shared_ptr<platform::StartedProcess>(std::move(*started));
    return res;
  }
  if (uriRegistered) {
    res.Method = "uri";
    Status s = host_.uris->Open(in.LaunchURI);
    if (!s) return Fail(s.error());
    return res;
  }
  if (hasExe) {
    return Fail(
        Errorf("файл игры не найден: {} — игру удалили или переместили, пересканируйте библиотеку",
               in.ExePath));
  }
  if (in.LaunchURI.empty()) return Fail(Error("нечем запустить: у установки нет exe-файла"));
  std::string quoted;
  jsonout::AppendString(quoted, urihandler::SchemeOf(in.LaunchURI), false);
  return Fail(
      Errorf("нечем запустить: exe нет, а протокол {} не зарегистрирован (лаунчер не установлен?)",
             quoted));
}

}  // namespace velmorant::launcher
