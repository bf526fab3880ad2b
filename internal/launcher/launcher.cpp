/*
 * Turns a stored installation into a running game and reports how it was started. Launch loads the
 * game's installations, lets SteamPlaces annotate them, picks one, gathers two facts about it (is
 * the executable there, has the address's scheme a handler) and passes those to RoadOf. Choosing
 * is kept apart from acting: PickInstallation and RoadOf only read their arguments, and Launch
 * then acts through the host. Annotation must come first, because both choices read the Client
 * field.
 */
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

// Matching is exact; a source not listed, such as "standalone", gets 50 and so ranks behind each
// listed store.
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

// An ID that matches no entry is no error: the search falls through to the ranking as if none had
// been given.
const domain::Installation* PickInstallation(const std::vector<domain::Installation>& insts,
                                             std::string_view installationID) {
  if (!installationID.empty())
    for (const auto& in : insts)
      if (in.ID == installationID) return &in;
  // Lower wins; among a game's Steam installations the native client's
  // comes first, as its client is there and runs the game in its own prefix.
  auto rank = [](const domain::Installation& in) {
    // Pairs compare the priority first, and false sorts before true: native Steam (1, false) beats
    // another Steam copy (1, true), which beats GOG at 3.
    return std::pair(storePriority(in.Source), in.Client != domain::GameClient::NativeSteam);
  };
  const domain::Installation* pick = nullptr;
  // The strict comparison keeps the earlier entry on a tie, so list order decides between equals.
  for (const auto& in : insts)
    if (!pick || rank(in) < rank(*pick)) pick = &in;
  return pick;
}

Road RoadOf(const domain::Installation& in, bool exeExists, bool uriRegistered) {
  const bool steamURI = in.Source == domain::SourceSteam && !in.LaunchURI.empty();
  // A game of the native client starts through it, whatever the prefix
  // knows: a Windows Steam there or the prefix's Wine would run it without
  // its Proton prefix. A game of the Windows Steam starts through that one,
  // whatever handler the desktop has (the native client's does not have it).
  if (steamURI && in.Client == domain::GameClient::NativeSteam) return Road::NativeClient;
  if (steamURI && uriRegistered && in.Client == domain::GameClient::PrefixSteam)
    return Road::PrefixClient;
  // Reached by a Steam game annotated with neither of the two clients.
  if (steamURI && uriRegistered) return Road::Handler;
  // A GOG game with both an executable and a registered address stops here; with the file gone,
  // the next check opens the address.
  if (exeExists) return Road::Program;
  if (!in.LaunchURI.empty() && uriRegistered) return Road::Handler;
  return Road::None;
}

Result<LaunchResult> Service::Launch(const std::string& gameID,
                                     const std::string& installationID) const {
  auto insts = db_.ListInstallations(gameID);
  if (!insts) return Fail(insts.error());
  // Also guards the dereference below, since PickInstallation returns null for an empty list.
  if (insts->empty()) return Fail(Error("у игры нет ни одной установки"));
  launchers::SteamPlaces::Read(*host_.machine()).Annotate(*insts);
  const domain::Installation& in = *PickInstallation(*insts, installationID);

  bool hasExe = !in.ExePath.empty() && !strutil::HasSuffix(in.ExePath, domain::NoExeSentinel);
  bool exeExists = hasExe && fs::Stat(in.ExePath).has_value();
  bool uriRegistered = !in.LaunchURI.empty() && protocolRegistered(*host_.uris, in.LaunchURI);

  LaunchResult res;
  res.Installation = in;
  const Road road = RoadOf(in, exeExists, uriRegistered);
  if (road == Road::NativeClient || road == Road::PrefixClient || road == Road::Handler) {
    res.Method = "uri";
    Status s = road == Road::NativeClient   ? host_.uris->OpenOnDesktop(in.LaunchURI)
               : road == Road::PrefixClient ? host_.uris->OpenInPrefix(in.LaunchURI)
                                            : host_.uris->Open(in.LaunchURI);
    // A failed handler ends the launch; the executable is not tried instead.
    if (!s) return Fail(s.error());
    return res;
  }
  if (road == Road::Program) {
    std::string dir = winpath::Dir(in.ExePath);
    auto started = host_.procs->Start(in.ExePath, dir);
    if (!started) {
      // Only this code leads to a second, elevated attempt; other start errors are returned with
      // the file's name.
      if (started.error().code() == platform::kErrorElevationRequired) {
        res.Method = "runas";
        Status el = host_.procs->StartElevated(in.ExePath, dir);
        if (!el) {
          if (el.error().code() == platform::kErrorCancelled) {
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
  // No road was found, so a real path here means the file is missing. That is reported even when
  // an unregistered address exists too.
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
