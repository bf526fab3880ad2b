// A command-line backup handed over by a second process, run in this one.
#include "app/app_clibackup.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/face.h"
#include "app/services.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {

// Only the first failed game is named: if A succeeded and B and C failed, the toast speaks of B.
std::string cliBackupFailedText(const clibackup::RequestResult& r) {
  if (!r.Error.empty()) return "Бэкап не выполнен: " + r.Error;
  for (const auto& g : r.Games)
    if (!g.Error.empty()) return fmt::format("Бэкап {} не выполнен: {}", g.Name, g.Error);
  return "Бэкап не выполнен";
}

void cliBackup(const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
               const std::string& target, const std::string& requestID, const Context* ctx) {
  // Filled in beforehand so that an answer without a run still carries the id and target of its
  // request; a run replaces the whole value.
  clibackup::RequestResult r{.RequestID = requestID, .Target = target};
  if (s && s->db && s->backups) {
    clibackup::CatalogOf store(*s->db);
    clibackup::BackupOf engine(*s->backups);
    r = clibackup::Run(ctx ? *ctx : Context::Background(), store, engine, target, requestID);
  } else {
    r.Error = "Velmorant is still starting, try again in a moment";
  }
  logging::Info("cli backup", {{"target", target},
                               {"games", static_cast<int64_t>(r.Games.size())},
                               {"created", r.Created()},
                               {"failed", r.Failed()},
                               {"err", r.Error}});
  // Written before the window is looked at, so the requesting process gets its answer even when
  // there is none. A failed write is only logged, and the page is still told.
  if (Status st = clibackup::WriteResult(f.cfg->Snapshot().UserDataDir, r); !st)
    logging::Warn("cli backup: write result", {{"err", st.error()}});

  if (!face.ctx()) return;
  // Sent after a failure too, since some games may have new snapshots while others failed.
  face.emit("backup:done", {{"created", r.Created()}});
  // Failure outranks success, so a partly failed request shows only the error toast.
  if (r.Failed())
    face.Toast("error", cliBackupFailedText(r));
  else if (r.Games.size() == 1)
    face.Toast("success", fmt::format("Бэкап сохранений: {}", r.Games.front().Name));
  else
    face.Toast("success", fmt::format("Бэкап сохранений: игр — {}, новых снапшотов — {}",
                                      r.Games.size(), r.Created()));
}

}  // namespace velmorant::app
