// Bound operations of the storage page: the overview of drives and installed
// games, a new measuring pass, and the removal of an installed game (one at a
// time, cancellable; the use case itself is cleanup::Remove) with its
// progress events "cleanup:progress" and "storage:changed".
#include "app/app_cleanup_windows.h"

#include <nlohmann/json.hpp>

#include "app/app_stores.h"
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "app/version.h"
#include "internal/backup/engine.h"
#include "internal/cleanup/cleanup.h"
#include "internal/config/config.h"
#include "internal/gamerun/monitor.h"
#include "internal/logging/log.h"
#include "internal/scan/dirsize/dirsize.h"
#include "internal/storage/sqlite/store.h"
#include "internal/stores/clients.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

// All three folders come from one snapshot of the configuration, so a change made meanwhile cannot
// mix old and new paths.
cleanup::Paths cleanupPaths(const Facilities& f) {
  config::Config c = f.cfg->Snapshot();
  return {c.BackupRoot, c.ArchiveRoot, c.UserDataDir};
}

// Empty both when there is no run monitor and when no game is active; callers cannot tell the two
// apart.
std::string runningGame(const Services& s) {
  if (!s.run) return "";
  gamerun::State st = s.run->State();
  return st.Active() ? st.GameID : "";
}

// Reads the two texts, then the two flags, through pointers into `q`. The first field that cannot
// be read ends the decoding with its error, and no partly filled request gets out.
Result<cleanup::RemoveRequest> decodeRequest(const Record& r) {
  cleanup::RemoveRequest q;
  for (auto [key, v] : {std::pair{"installationId", &q.installationId}, {"method", &q.method}}) {
    auto text = r.Text(key);
    if (!text) return Fail(text.error());
    *v = std::move(*text);
  }
  for (auto [key, v] :
       {std::pair{"backupSaves", &q.backupSaves}, {"confirmQuiet", &q.confirmQuiet}}) {
    auto flag = r.Flag(key);
    if (!flag) return Fail(flag.error());
    *v = *flag;
  }
  return q;
}

}  // namespace

// Binds the removal use case to the application's services and events. The callbacks keep
// references to `face` and `s`, and `db` is a plain pointer into `s`, so the result must not
// outlive either. Paths and the running game are functions, not values: each call sees the state
// of that moment.
cleanup::Removal RemovalOf(const Face& face, const Services& s) {
  return cleanup::Removal{
      .db = s.db.get(),
      .machine = s.machine(),
      .procs = s.processes,
      .uris = s.uriHandlers,
      .paths = [&s] { return cleanupPaths(s); },
      .runningGame = [&s] { return runningGame(s); },
      .backupSaves = [&face, &s](const Context& ctx, const std::string& gameID) -> Result<int64_t> {
        auto made = s.backups->BackupGameStrict(ctx, gameID, std::string(domain::TriggerPreRemove));
        if (!made) return Fail(made.error());
        const auto created = static_cast<int64_t>(made->size());
        // The lists of snapshots follow these as they follow any backup.
        if (created > 0) face.emit("backup:done", {{"created", created}});
        return created;
      },
      .openStoreClient = [&s](const std::string& kind) -> Result<bool> {
        // Three outcomes: true when the installed client of this kind was opened, an error when
        // opening it failed, false when no such client is installed.
        for (const stores::ClientStatus& c : stores::DetectClients(*s.machine())) {
          if (c.store != kind || !c.installed) continue;
          if (Status st = OpenStoreClient(s, c.store); !st) return Fail(st.error());
          return true;
        }
        return false;
      },
      .progress =
          [&face](const cleanup::Progress& p) {
            face.emit("cleanup:progress", json(cleanup::ToJSON(p)));
          },
      .changed =
          [&face](const std::string& gameID) {
            face.emit("storage:changed", json{{"gameId", gameID}});
          },
      .appVersion = std::string(kAppVersion),
  };
}

namespace {

// The request is decoded before the slot is claimed, so a malformed one fails without touching a
// removal in progress. Once claimed, the slot is given back on every way out by `Release`,
// including the return for a database that is not open.
Result<json> removeGameInstall(const Face& face, const Facilities& f,
                               const std::shared_ptr<const Services>& s, const Args& args) {
  auto req = args.With<Record>(decodeRequest);
  if (!req) return Fail(req.error());
  JobSlot& removal = *f.removal;
  if (!removal.tryClaim()) {
    return Fail(Error("уже идёт удаление другой игры — дождитесь окончания"));
  }
  struct Release {
    JobSlot& removal;
    ~Release() { removal.release(); }
  } release{removal};
  if (!s) return Fail(ErrDBNotOpen);
  // The job runs in the application's task group, so shut-down cancels it
  // and waits for it; CancelStorageJob cancels only this job.
  return s->tasks->Run([&](const Context& appCtx) -> Result<json> {
    // The job's context is derived from the task's: shut-down reaches the job through `appCtx`,
    // while the cancel hook stops this job and leaves the other tasks alone.
    auto job = appCtx.WithCancel();
    removal.setCancel([src = job.source] { src->request_stop(); });
    struct Clear {
      JobSlot& removal;
      Context::Cancellable& job;
      // The hook is taken out of the slot before the job's context ends. This runs inside the
      // task, thus before `Release` frees the slot, so it cannot wipe the hook of the next
      // removal.
      ~Clear() {
        removal.setCancel(nullptr);
        job.cancel();
      }
    } clear{removal, job};
    auto done = cleanup::Remove(job.ctx, RemovalOf(face, *s), *req);
    if (!done) return Fail(done.error());
    return Answer(cleanup::ToJSON(*done));
  });
}

// Only passes the request on; how the removal ended is the answer of the RemoveGameInstall call
// that started it.
Result<json> cancelStorageJob(const Facilities& f, const Args&) {
  f.removal->cancel();
  return NoResult();
}

Result<json> getStorageOverview(const Services& s, const Args&) {
  auto ov = cleanup::Service(s.db.get(), *s.machine()).Build(cleanupPaths(s), runningGame(s));
  if (!ov) return Fail(ov.error());
  return Answer(cleanup::ToJSON(*ov));
}

// Starts the measuring and answers without its figures, which reach the page as events. Without a
// window context or services there is nobody to tell or nothing to measure, and the call still
// succeeds.
Result<json> refreshInstallSizes(const Face& face, const std::shared_ptr<const Services>& s,
                                 const Args&) {
  if (!face.ctx() || !s) return NoResult();
  // The task holds the bare store pointer, which stays valid because shut-down waits for the
  // group's tasks before it closes the database.
  sqlite::Store* db = s->db.get();
  (void)s->tasks->Start([&face, db](const Context& ctx) {
    // Forced, unlike the pass after start-up, so installations that already have a recent figure
    // are measured again.
    dirsize::Service(db, [&face](std::string_view name, const json& payload) {
      face.emit(name, payload);
    }).Run(ctx, /*force=*/true);
  });  // false once shut-down began: then nothing is measured
  return NoResult();
}

const BoundOps kCleanupOps({
    {"GetStorageOverview", getStorageOverview},
    {"RefreshInstallSizes", refreshInstallSizes},
    {"RemoveGameInstall", removeGameInstall},
    {"CancelStorageJob", cancelStorageJob},
});

}  // namespace

// Hands the archive root and the folders of all known installations to the recovery of interrupted
// removals. If the list cannot be read, recovery is skipped with a warning instead of running with
// an empty list, and start-up goes on.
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
