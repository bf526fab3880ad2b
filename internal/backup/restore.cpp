// Restore of a snapshot archive into its save location.
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/restore_guard.h"
#include "internal/backup/tree.h"
#include "internal/backup/zip_read.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/jsonin.h"

namespace velmorant::backup {
namespace {

using detail::Archive;
using detail::ArchiveEntry;

// CRC-32 (IEEE, as in zip) of an open file's content.
Result<uint32_t> fileCRC32(fs::File& f) {
  std::span<char> buf = detail::chunkBuffer();
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    auto n = f.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), *n);
  }
  return static_cast<uint32_t>(crc);
}

// The marker of a restore in progress into a location: its backup root is
// the configured one, else the one the archive lies in.
std::string markerPath(const config::Config& cfg, const domain::Snapshot& snap) {
  std::string root = cfg.BackupRoot;
  if (root.empty()) root = winpath::Dir(winpath::Dir(snap.ArchivePath));
  return RestoreMarkerPath(root, snap.LocationID);
}

// The snapshot id a leftover marker names ("?" when it cannot be read).
std::string markerSnapshot(const std::string& path) {
  auto text = fs::ReadFile(path, {.maxBytes = 64 << 10, .followLink = false});
  if (!text) return "?";
  auto j = util::ParseJson(*text);
  if (!j || !j->is_object() || !j->contains("snapshotId") || !(*j)["snapshotId"].is_string())
    return "?";
  return (*j)["snapshotId"].get<std::string>();
}

Status writeMarker(const std::string& path, const std::string& snapshotID, const std::string& dest,
                   int64_t now) {
  if (auto st = fs::MkdirAll(winpath::Dir(path), 0755); !st) return st;
  nlohmann::ordered_json j;
  j["snapshotId"] = snapshotID;
  j["dest"] = dest;
  j["startedAt"] = now;
  return fs::WriteFileAtomic(path, j.dump(), 0644);
}

// Removes the temporary files an interrupted restore left in the location
// (links and files alike, never what a link points to).
void removeLeftovers(const std::string& locationPath, bool single) {
  if (single) {
    std::string tmp = RestoreTempName(locationPath);
    if (fs::Lstat(tmp)) (void)fs::Remove(tmp);
    return;
  }
  auto removeTemp = [](const detail::TreeEntry& e) -> Status {
    if (!e.info.isDir && IsRestoreTempName(e.info.name)) (void)fs::Remove(e.path);
    return Ok();
  };
  // A clean-up runs to its end: no context.
  (void)detail::walkTree(Context::Background(), locationPath, false, removeTemp);
}

// The entry's place inside the location, or "" when it climbs out of it.
std::string confinedTarget(const std::string& locPath, const std::string& name) {
  std::string base = winpath::Clean(locPath);
  std::string target = winpath::Clean(winpath::Join(base, winpath::FromSlash(name)));
  return winpath::IsBelow(target, base) ? target : "";
}

}  // namespace

nlohmann::ordered_json ToJSON(const RestoreProgress& p) {
  nlohmann::ordered_json j;
  j["snapshotId"] = p.SnapshotID;
  j["phase"] = p.Phase;
  j["done"] = p.Done;
  j["total"] = p.Total;
  return j;
}

nlohmann::ordered_json ToJSON(const RestoreResult& r) {
  nlohmann::ordered_json j;
  j["dest"] = r.Dest;
  j["files"] = r.Files;
  j["bytes"] = r.Bytes;
  j["verified"] = r.Verified;
  j["preRestoreSnapshotId"] = r.PreRestoreSnapshotID;
  j["preRestoreUnchanged"] = r.PreRestoreUnchanged;
  j["skippedOtherGame"] = r.SkippedOtherGame;
  j["firstSkippedOtherGame"] = r.FirstSkippedOtherGame;
  j["interruptedSnapshotId"] = r.InterruptedSnapshotID;
  return j;
}

Result<RestoreResult> Engine::RestoreWithProgress(const Context& ctx, const std::string& snapshotID,
                                                  bool overwrite, const ProgressFunc& progress,
                                                  RestoreResult* partial) {
  RestoreResult res;
  auto fail = [&](const Error& err) -> Result<RestoreResult> {
    if (partial) *partial = res;
    return Fail(err);
  };
  auto report = [&](const char* phase, int64_t done, int64_t total) {
    if (progress) progress(RestoreProgress{snapshotID, phase, done, total});
  };

  auto snap = db_.GetSnapshot(snapshotID);
  if (!snap) return fail(snap.error());
  auto loc = db_.GetSaveLocation(snap->LocationID);
  if (!loc) return fail(loc.error());
  auto game = db_.GetGame(snap->GameID);
  if (!game) return fail(game.error());
  res.Dest = loc->Path;

  auto archive = Archive::Open(snap->ArchivePath);
  if (!archive) return fail(Wrap(archive.error(), "архив снэпшота не открывается"));
  auto entries = (*archive)->Files();
  if (!entries) return fail(Wrap(entries.error(), "архив снэпшота не открывается"));
  if (auto st = (*archive)->CheckSizes(*entries, loc->Path); !st) return fail(st.error());
  int64_t total = 0;
  for (const auto& e : *entries) total += e.size;
  auto others = detail::OtherGamesInside::Of(db_, game->ID, loc->Path);
  if (!others) return fail(others.error());

  const std::string marker = markerPath(cfg_.Snapshot(), *snap);
  if (fs::Lstat(marker)) {
    res.InterruptedSnapshotID = markerSnapshot(marker);
    logging::Warn("restore interrupted",
                  {{"dest", loc->Path}, {"snapshot", res.InterruptedSnapshotID}});
  }

  report("backup", 0, 0);
  bool existed = fs::Exists(loc->Path);
  if (existed) {
    auto safety =
        snapshotLocationKeep(ctx, *game, *loc, std::string(domain::TriggerPreRestore), snapshotID);
    if (!safety) {
      return fail(Wrap(safety.error(),
                       "не удалось сохранить текущий сейв перед восстановлением — ничего не "
                       "тронуто"));
    }
    if (*safety) {
      res.PreRestoreSnapshotID = (*safety)->ID;
    } else {
      res.PreRestoreUnchanged = true;
    }
  }

  std::lock_guard lock(mu);
  bool single = existed ? !fs::IsDirectory(loc->Path)
                        : entries->size() == 1 && (*entries)[0].name == winpath::Base(loc->Path);
  if (!res.InterruptedSnapshotID.empty()) removeLeftovers(loc->Path, single);

  const std::string root = single ? winpath::Dir(loc->Path) : loc->Path;
  auto writer = detail::ConfinedWriter::Open(root, true);
  if (!writer) return fail(Wrapf(writer.error(), "запись {}", root));
  if (auto st = writeMarker(marker, snapshotID, loc->Path, clock_.NowUnix()); !st) {
    return fail(Wrap(st.error(), "отметка восстановления не записана — ничего не тронуто"));
  }

  report("extract", 0, total);
  detail::SkippedFiles skipped;
  std::vector<std::pair<const ArchiveEntry*, std::string>> written;
  for (const ArchiveEntry& e : *entries) {
    if (ctx.Done()) return fail(ctx.Err());
    std::string target = single ? loc->Path : confinedTarget(loc->Path, e.name);
    if (target.empty()) return fail(Error("zip-slip detected: " + e.name));
    if (!single && others->Holds(target)) {
      skipped.Add(target);
      res.SkippedOtherGame = skipped.count;
      res.FirstSkippedOtherGame = skipped.first;
      continue;
    }
    if (!overwrite && fs::Exists(target)) continue;
    auto place = writer->Place(target, true);
    if (!place) return fail(Wrapf(place.error(), "запись {}", target));
    int64_t got = 0;
    Status st = detail::ConfinedWriter::Write(
        place->first, place->second,
        [&](fs::File& out) -> Status {
          auto n = (*archive)->CopyTo(ctx, e, out);
          if (!n) return Fail(n.error());
          got = *n;
          return Ok();
        },
        e.mtime);
    if (!st && ctx.Done() && Is(st.error(), ctx.Err())) return fail(ctx.Err());
    if (!st) return fail(Wrapf(st.error(), "запись {}", target));
    written.emplace_back(&e, target);
    res.Bytes += got;
    res.Files = static_cast<int64_t>(written.size());
    report("extract", res.Bytes, total);
  }
  if (skipped.count > 0) {
    logging::Warn("restore skipped files of another game",
                  {{"dest", loc->Path}, {"count", skipped.count}, {"first", skipped.first}});
  }

  res.Files = static_cast<int64_t>(written.size());
  report("verify", 0, res.Files);
  for (const auto& [e, target] : written) {
    if (ctx.Done()) return fail(ctx.Err());
    Result<uint32_t> crc = Fail(Error("not placed"));
    if (auto place = writer->Place(target, false)) {
      if (auto f = place->first.OpenFile(place->second, fs::kRead)) crc = fileCRC32(*f);
    }
    if (!crc || *crc != e->crc) {
      return fail(Errorf("проверка не прошла: {} не совпадает с архивом", target));
    }
    res.Verified++;
    report("verify", res.Verified, res.Files);
  }

  // Every file is in place and checked: the restore is no longer in progress.
  (void)fs::Remove(marker);
  detail::refreshLocation(db_, *loc);
  logging::Info("restore done", {{"game", game->Name},
                                 {"snapshot", snapshotID},
                                 {"dest", loc->Path},
                                 {"files", res.Files},
                                 {"verified", res.Verified}});
  return res;
}

Status Engine::Restore(const Context& ctx, const std::string& snapshotID, bool overwrite) {
  auto r = RestoreWithProgress(ctx, snapshotID, overwrite, nullptr);
  if (!r) return Fail(r.error());
  return Ok();
}

Result<RestoreResult> Engine::RestoreSnapshot(const Context& ctx, const std::string& snapshotID,
                                              bool overwrite, const RunStateFunc& runState,
                                              const ProgressFunc& progress) {
  auto snap = db_.GetSnapshot(snapshotID);
  if (snap && runState) {
    std::optional<ActiveGame> active = runState();
    if (active && active->ID == snap->GameID) {
      return Fail(
          Errorf("{} сейчас запущена — закройте игру, иначе она перезапишет восстановленный сейв",
                 active->Name));
    }
  }
  return RestoreWithProgress(ctx, snapshotID, overwrite, progress);
}

}  // namespace velmorant::backup
