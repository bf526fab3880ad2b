// The removal of an installed game as the storage page asks for it: the
// checks that refuse it, the save backup before it, and the four ways
// ("delete", "archive", "launcher", "uninstaller").

#include "internal/cleanup/cleanup.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/platform/urihandler/urihandler.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::cleanup {
namespace {

// Deletes the game's installation rows at or below the removed folder whose
// folder is gone.
void forgetInstallsUnder(const sqlite::Store& db, const domain::Installation& removed) {
  auto list = db.ListInstallations(removed.GameID);
  if (!list) return;
  const std::string root = winpath::Key(removed.RootPath);
  for (const auto& i : *list) {
    if (!winpath::IsWithin(winpath::Key(i.RootPath), root)) continue;
    if (fs::Lstat(i.RootPath)) continue;
    if (Status st = db.DeleteInstallation(i.ID); !st) {
      logging::Warn("storage: forget installation", {{"id", i.ID}, {"err", st.error()}});
    }
  }
}

// The prefix's own list of installed programs, Wine's "uninstaller".
constexpr std::string_view kWineUninstaller = R"(C:\windows\system32\uninstaller.exe)";

}  // namespace

Status StartInPrefixChecked(platform::ProcessSystem& procs, const std::string& target) {
  auto started = procs.StartInPrefix({"start", target}, "");
  if (!started) return Fail(started.error());
  const platform::ExitStatus end = (*started)->Wait();
  if (end.code == 0) return Ok();
  // Wine's own status of a failed start is a Windows code (c0000135: a
  // library is missing); "start" alone ends with a small number.
  return Fail(end.code > 0xff ? Errorf("Wine не смог запустить {} (код {:08x})", target, end.code)
                              : Errorf("Wine не смог запустить {} (код {})", target, end.code));
}

Result<std::string> OpenLauncherUninstall(const Removal& deps, const domain::Installation& inst) {
  // Each way that could not open anything, said as the user is told; the
  // next way is tried after it.
  std::vector<std::string> failed;
  if (inst.Source == domain::SourceSteam) {
    const auto uri = SteamUninstallURI(inst.SourceAppID);
    // A "steam" scheme can outlive the client it opened (a prefix whose
    // Steam folder is gone): the uninstall address would then open nothing.
    if (!launchers::SteamClientPresent(*deps.machine)) {
      failed.emplace_back(
          "Steam не найден ни в префиксе Wine, ни в системе — окно удаления Steam открыть нечем");
    } else if (!uri) {
      logging::Warn("storage: steam app id not numeric",
                    {{"id", inst.ID}, {"app", inst.SourceAppID}});
      failed.emplace_back("у игры нет номера Steam — окно удаления Steam открыть нельзя");
    } else if (inst.Client != domain::GameClient::NativeSteam &&
               ProtocolRegistered(*deps.machine, "steam")) {
      // The Windows Steam of the prefix (the installation's own client, or
      // one of unknown client): its start is seen to succeed.
      Status st = StartInPrefixChecked(*deps.procs, *uri);
      if (st) return std::string("Steam откроет окно удаления — подтвердите там.");
      failed.push_back("Steam в префиксе Wine не запустился (" + st.error().message() + ")");
    } else if (deps.uris->Registered("steam")) {
      // The native client through the desktop's handler, which reports a
      // handler that could not be started.
      Status st = deps.uris->OpenOnDesktop(*uri);
      if (st) return std::string("Steam откроет окно удаления — подтвердите там.");
      failed.push_back("Steam не запустился (" + st.error().message() + ")");
    } else {
      failed.emplace_back("адрес steam:// не открывается ни в префиксе Wine, ни в системе");
    }
  } else {
    auto opened = deps.openStoreClient(inst.Source);
    if (opened && *opened) {
      return std::string(
          "Открыт лаунчер — удалите игру в его библиотеке. После этого она пропадёт из списка.");
    }
    if (!opened) {
      failed.push_back("лаунчер не запустился (" + opened.error().message() + ")");
    }
  }
  const std::string why = failed.empty() ? "" : strutil::Join(failed, "; ") + ". ";
  Status st = fs::Exists(kWineUninstaller)
                  ? StartInPrefixChecked(*deps.procs, std::string(kWineUninstaller))
                  : Fail(Error("в префиксе Wine нет списка программ (uninstaller.exe)"));
  if (st) {
    return why +
           "Открыт список программ Wine («Установка и удаление программ») — найдите там игру и "
           "удалите.";
  }
  failed.push_back(st.error().message());
  return Fail(Error("Удаление не началось: " + strutil::Join(failed, "; ") +
                    ". Установите или почините клиент и повторите — или удалите папку игры "
                    "вручную."));
}

Result<RemoveResult> Remove(const Context& ctx, const Removal& deps, const RemoveRequest& req) {
  const sqlite::Store& db = *deps.db;
  auto inst = db.GetInstallation(req.installationId);
  if (!inst) return Fail(Error("установка не найдена — обновите список"));
  // Which client has it decides where its uninstall address goes.
  if (inst->Source == domain::SourceSteam)
    launchers::SteamPlaces::Read(*deps.machine).Annotate(*inst);
  auto game = db.GetGame(inst->GameID);
  if (!game) return Fail(game.error());
  if (deps.runningGame() == game->ID) {
    return Fail(Errorf("{} сейчас запущена — сначала закройте игру", game->Name));
  }
  const bool standalone = Standalone(*deps.machine, inst->Source);
  const Service svc(deps.db, *deps.machine);
  const Paths paths = deps.paths();
  std::optional<cleanup::Uninstaller> uninstaller;
  std::string folder;  // "delete", "archive": the checked folder, links resolved
  if (req.method == "delete") {
    if (!standalone && inst->Source != domain::SourceGOG) {
      return Fail(Errorf("игры {} удаляются только через лаунчер", inst->Source));
    }
    auto c = svc.CheckRemovable(*inst, paths);
    if (!c) return Fail(c.error());
    folder = *c;
  } else if (req.method == "archive") {
    if (!standalone) return Fail(Error("архивировать можно только standalone-игры"));
    if (paths.archiveRoot.empty()) return Fail(Error("папка архива не задана в настройках"));
    auto c = svc.CheckRemovable(*inst, paths);
    if (!c) return Fail(c.error());
    folder = *c;
  } else if (req.method == "launcher") {
    if (standalone) return Fail(Error("у этой игры нет лаунчера"));
  } else if (req.method == "uninstaller") {
    uninstaller = svc.Uninstaller(inst->RootPath);
    if (!uninstaller) return Fail(Error("деинсталлятор для этой папки не найден"));
    if (uninstaller->Quiet && !req.confirmQuiet) {
      return Fail(Error("деинсталлятор удалит игру без вопросов — подтвердите удаление ещё раз"));
    }
  } else {
    return Fail(Errorf("неизвестный способ удаления {}", strutil::Quote(req.method)));
  }

  RemoveResult res{.method = req.method};
  if (req.backupSaves) {
    if (deps.progress) deps.progress(Progress{.InstallationID = inst->ID, .Phase = "backup"});
    auto made = deps.backupSaves(ctx, game->ID);
    if (!made) return Fail(Wrap(made.error(), "бэкап сейвов не удался, игра не тронута"));
    res.snapshotsTaken = *made;
  }

  if (req.method == "delete" || req.method == "archive") {
    if (req.backupSaves) {
      // Checked again: a long save backup gave the disk and the library
      // time to change. The folder acted on is the one the check resolved.
      auto again = svc.CheckRemovable(*inst, deps.paths());
      if (!again) return Fail(again.error());
      folder = *again;
    }
    if (req.method == "delete") {
      if (Status st = DeleteFolder(ctx, *deps.procs, inst->ID, folder, deps.progress); !st) {
        forgetInstallsUnder(db, *inst);
        return Fail(st.error());
      }
      res.freedBytes = inst->InstallDirSizeBytes;
      forgetInstallsUnder(db, *inst);
      logging::Info("storage: game folder deleted",
                    {{"game", game->Name}, {"root", inst->RootPath}});
    } else {
      ArchiveManifest m{.GameName = game->Name,
                        .GameID = game->ID,
                        .Source = inst->Source,
                        .RootPath = folder,
                        .ExePath = inst->ExePath,
                        .AppVersion = deps.appVersion};
      std::optional<ArchiveResult> partial;
      auto a = ArchiveAndDelete(ctx, *deps.procs, inst->ID, deps.paths().archiveRoot, deps.progress,
                                m, &partial);
      const ArchiveResult* made = a ? &*a : (partial ? &*partial : nullptr);
      if (made != nullptr) {
        res.archivePath = made->ArchivePath;
        res.archiveBytes = made->ZipBytes;
        res.freedBytes = made->TotalBytes;
        forgetInstallsUnder(db, *inst);
      }
      if (!a) {
        // Only said when it is true: the folder is back under its name.
        if (ctx.Done() && made == nullptr && fs::Lstat(folder)) {
          return Fail(Error("архивирование отменено, игра не тронута"));
        }
        return Fail(a.error());
      }
      logging::Info("storage: game archived", {{"game", game->Name}, {"zip", a->ArchivePath}});
    }
    deps.changed(game->ID);
    return res;
  }

  res.pending = true;
  if (req.method == "launcher") {
    auto msg = OpenLauncherUninstall(deps, *inst);
    if (!msg) return Fail(msg.error());
    res.message = *msg;
    return res;
  }
  if (Status st = RunUninstaller(*deps.machine, *deps.procs, uninstaller->DisplayName,
                                 uninstaller->Command, uninstaller->Folder);
      !st) {
    return Fail(st.error());
  }
  res.message = "Запущен деинсталлятор «" + uninstaller->DisplayName +
                "». Когда он закончит, игра пропадёт из списка.";
  return res;
}

}  // namespace velmorant::cleanup
