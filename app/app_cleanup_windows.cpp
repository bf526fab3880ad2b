// Bound operations of the storage page: the overview of drives and installed
// games, a new measuring pass, and the removal
// of an installed game ("delete", "archive", "launcher", "uninstaller") with
// its progress events "cleanup:progress" and "storage:changed".
#include "app/app_cleanup_windows.h"

#include <nlohmann/json.hpp>

#include "app/app_stores.h"
#include "internal/backup/engine.h"
#include "internal/cleanup/cleanup.h"
#include "internal/gamerun/monitor.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/clients.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

cleanup::Paths cleanupPaths(const App& app) {
  config::Config c = app.cfg()->Snapshot();
  return {c.BackupRoot, c.ArchiveRoot, c.UserDataDir};
}

std::string runningGame(const Services& s) {
  if (!s.run) return "";
  gamerun::State st = s.run->State();
  return st.Active() ? st.GameID : "";
}

struct RemoveRequest {
  std::string installationId;
  std::string method;
  bool backupSaves = false;
  // The user confirmed an uninstaller that asks nothing itself (a quiet
  // command).
  bool confirmQuiet = false;
};

struct RemoveResult {
  std::string method;
  bool pending = false;
  int64_t freedBytes = 0;
  std::string archivePath;
  int64_t archiveBytes = 0;
  int64_t snapshotsTaken = 0;
  std::string message;
};

ojson toJSON(const RemoveResult& r) {
  ojson j;
  j["method"] = r.method;
  j["pending"] = r.pending;
  j["freedBytes"] = r.freedBytes;
  if (!r.archivePath.empty()) j["archivePath"] = r.archivePath;
  if (r.archiveBytes != 0) j["archiveBytes"] = r.archiveBytes;
  j["snapshotsTaken"] = r.snapshotsTaken;
  if (!r.message.empty()) j["message"] = r.message;
  return j;
}

Result<RemoveRequest> decodeRequest(const Args& args) {
  const json& a = args.json();
  const json& r = a.is_array() && !a.empty() ? a[0] : a;
  if (!r.is_object()) return Fail(Error("RemoveGameInstall: argument 1: expected an object"));
  RemoveRequest q;
  auto text = [&](const char* k, std::string& v) -> Status {
    if (!r.contains(k) || r[k].is_null()) return Ok();
    if (!r[k].is_string()) return Fail(Errorf("RemoveGameInstall: {}: expected text", k));
    v = r[k].get<std::string>();
    return Ok();
  };
  auto flag = [&](const char* k, bool& v) -> Status {
    if (!r.contains(k) || r[k].is_null()) return Ok();
    if (!r[k].is_boolean()) return Fail(Errorf("RemoveGameInstall: {}: expected true or false", k));
    v = r[k].get<bool>();
    return Ok();
  };
  for (Status st : {text("installationId", q.installationId), text("method", q.method),
                    flag("backupSaves", q.backupSaves), flag("confirmQuiet", q.confirmQuiet)}) {
    if (!st) return Fail(st.error());
  }
  return q;
}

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

cleanup::ProgressFunc emitCleanup(App& app) {
  return [&app](const cleanup::Progress& p) {
    app.emit("cleanup:progress", json(cleanup::ToJSON(p)));
  };
}

// The removal itself, once the single-flight flag is held.
Result<json> removeHeld(App& app, const RemoveRequest& req, const Context& jobCtx) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  const sqlite::Store& db = *(*s)->db;
  auto inst = db.GetInstallation(req.installationId);
  if (!inst) return Fail(Error("установка не найдена — обновите список"));
  auto game = db.GetGame(inst->GameID);
  if (!game) return Fail(game.error());
  if ((*s)->run) {
    gamerun::State st = (*s)->run->State();
    if (st.Active() && st.GameID == game->ID) {
      return Fail(Errorf("{} сейчас запущена — сначала закройте игру", game->Name));
    }
  }
  const bool standalone = cleanup::Standalone(inst->Source);
  const cleanup::Service svc((*s)->db.get());
  const cleanup::Paths paths = cleanupPaths(app);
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
    app.emit(
        "cleanup:progress",
        json(cleanup::ToJSON(cleanup::Progress{.InstallationID = inst->ID, .Phase = "backup"})));
    if (!(*s)->bk) return Fail(ErrDBNotOpen);
    auto made = (*s)->bk->BackupGameStrict(jobCtx, game->ID, std::string(domain::TriggerPreRemove));
    if (!made) return Fail(Wrap(made.error(), "бэкап сейвов не удался, игра не тронута"));
    res.snapshotsTaken = static_cast<int64_t>(made->size());
  }

  if (req.method == "delete" || req.method == "archive") {
    if (req.backupSaves) {
      // Checked again: a long save backup gave the disk and the library
      // time to change. The folder acted on is the one the check resolved.
      auto again = svc.CheckRemovable(*inst, cleanupPaths(app));
      if (!again) return Fail(again.error());
      folder = *again;
    }
    if (req.method == "delete") {
      if (Status st = cleanup::DeleteFolder(jobCtx, inst->ID, folder, emitCleanup(app)); !st) {
        forgetInstallsUnder(db, *inst);
        return Fail(st.error());
      }
      res.freedBytes = inst->InstallDirSizeBytes;
      forgetInstallsUnder(db, *inst);
      logging::Info("storage: game folder deleted",
                    {{"game", game->Name}, {"root", inst->RootPath}});
    } else {
      cleanup::ArchiveManifest m{.GameName = game->Name,
                                 .GameID = game->ID,
                                 .Source = inst->Source,
                                 .RootPath = folder,
                                 .ExePath = inst->ExePath,
                                 .AppVersion = std::string(kAppVersion)};
      std::optional<cleanup::ArchiveResult> partial;
      auto a = cleanup::ArchiveAndDelete(jobCtx, inst->ID, cleanupPaths(app).archiveRoot,
                                         emitCleanup(app), m, &partial);
      const cleanup::ArchiveResult* made = a ? &*a : (partial ? &*partial : nullptr);
      if (made != nullptr) {
        res.archivePath = made->ArchivePath;
        res.archiveBytes = made->ZipBytes;
        res.freedBytes = made->TotalBytes;
        forgetInstallsUnder(db, *inst);
      }
      if (!a) {
        // Only said when it is true: the folder is back under its name.
        if (jobCtx.Done() && made == nullptr && fs::Lstat(folder)) {
          return Fail(Error("архивирование отменено, игра не тронута"));
        }
        return Fail(a.error());
      }
      logging::Info("storage: game archived", {{"game", game->Name}, {"zip", a->ArchivePath}});
    }
    app.emit("storage:changed", json{{"gameId", game->ID}});
    return json(toJSON(res));
  }

  res.pending = true;
  if (req.method == "launcher") {
    auto msg = openLauncherUninstall(app, *inst);
    if (!msg) return Fail(msg.error());
    res.message = *msg;
    return json(toJSON(res));
  }
  if (Status st = cleanup::RunUninstaller(uninstaller->DisplayName, uninstaller->Command,
                                          uninstaller->Folder);
      !st) {
    return Fail(st.error());
  }
  res.message = "Запущен деинсталлятор «" + uninstaller->DisplayName +
                "». Когда он закончит, игра пропадёт из списка.";
  return json(toJSON(res));
}

Result<json> removeGameInstall(App& app, const Args& args) {
  auto req = decodeRequest(args);
  if (!req) return Fail(req.error());
  if (!app.removal().tryClaim()) {
    return Fail(Error("уже идёт удаление другой игры — дождитесь окончания"));
  }
  struct Release {
    App& app;
    ~Release() { app.removal().release(); }
  } release{app};
  auto s = app.need();
  if (!s) return Fail(s.error());
  // The job runs in the application's task group, so shut-down cancels it
  // and waits for it; CancelStorageJob cancels only this job.
  return (*s)->tasks->Run([&](const Context& appCtx) -> Result<json> {
    auto job = appCtx.WithCancel();
    app.removal().setCancel([src = job.source] { src->request_stop(); });
    struct Clear {
      App& app;
      Context::Cancellable& job;
      ~Clear() {
        app.removal().setCancel(nullptr);
        job.cancel();
      }
    } clear{app, job};
    return removeHeld(app, *req, job.ctx);
  });
}

Result<json> cancelStorageJob(App& app, const Args&) {
  app.removal().cancel();
  return json();
}

Result<json> getStorageOverview(App& app, const Args&) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  auto ov = cleanup::Service((*s)->db.get()).Build(cleanupPaths(app), runningGame(**s));
  if (!ov) return Fail(ov.error());
  return json(cleanup::ToJSON(*ov));
}

Result<json> refreshInstallSizes(App& app, const Args&) {
  auto s = app.services();
  if (!app.ctx() || !s) return json();
  sqlite::Store* db = s->db.get();
  (void)s->tasks->Start([&app, db](const Context& ctx) {
    dirsize::Service(db, [&app](std::string_view name, const json& payload) {
      app.emit(name, payload);
    }).Run(ctx, /*force=*/true);
  });  // false once shut-down began: then nothing is measured
  return json();
}

const BoundOps kCleanupOps({
    {"GetStorageOverview", getStorageOverview},
    {"RefreshInstallSizes", refreshInstallSizes},
    {"RemoveGameInstall", removeGameInstall},
    {"CancelStorageJob", cancelStorageJob},
});

}  // namespace

Result<std::string> openLauncherUninstall(App& app, const domain::Installation& inst) {
  if (inst.Source == domain::SourceSteam && !inst.SourceAppID.empty() &&
      cleanup::ProtocolRegistered("steam")) {
    if (auto uri = cleanup::SteamUninstallURI(inst.SourceAppID)) {
      if (Status st = cleanup::OpenURI(*uri); !st) return Fail(st.error());
      return std::string("Steam откроет окно удаления — подтвердите там.");
    }
    logging::Warn("storage: steam app id not numeric",
                  {{"id", inst.ID}, {"app", inst.SourceAppID}});
  }
  for (const stores::ClientStatus& c : stores::DetectClients()) {
    if (c.store != inst.Source || !c.installed) continue;
    if (Status st = OpenStoreClient(app, c.store); !st) return Fail(st.error());
    return std::string(
        "Открыт лаунчер — удалите игру в его библиотеке. После этого она пропадёт из списка.");
  }
  if (Status st = cleanup::OpenURI("ms-settings:appsfeatures"); !st) return Fail(st.error());
  return std::string("Открыты «Приложения и возможности» Windows — найдите там игру и удалите.");
}

void RecoverStorageJobs(const Services& s, const config::Config& c) {
  auto insts = s.db->ListAllInstallations();
  if (!insts) {
    logging::Warn("storage: recovery", {{"err", insts.error()}});
    return;
  }
  std::vector<std::string> folders;
  for (const auto& i : *insts) folders.push_back(i.RootPath);
  (void)cleanup::RecoverInterrupted(c.ArchiveRoot, folders);  // every action is logged
}

}  // namespace velmorant::app
