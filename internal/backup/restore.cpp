// Restore of a snapshot archive into its save location.
#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/restore_guard.h"
#include "internal/backup/tree.h"
#include "internal/backup/vouch.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/saves_home.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/chunk_buffer.h"
#include "internal/util/jsonin.h"
#include "internal/util/strings.h"
#include "internal/zip/zip_read.h"

namespace velmorant::backup {
namespace {

using zip::ArchiveEntry;
using Archive = zip::ArchiveFile;

// CRC-32 (IEEE, as in zip) of an open file's content.
Result<uint32_t> fileCRC32(fs::File& f) {
  std::span<char> buf = util::ChunkBuffer();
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
    std::string tmp =
        winpath::Join(winpath::Dir(locationPath), RestoreTempName(winpath::Base(locationPath)));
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
  return winpath::IsWithin(target, base, {.self = false}) ? target : "";
}

// One archive entry to restore and the path it goes to.
struct planned {
  const ArchiveEntry* entry = nullptr;
  std::string target;
};

// The modification time a restored file gets: the archive's exact one, else
// the manifest's when it vouches for the archive (a time before 1970 or after
// 2106, which the archive holds only as a clamped MS-DOS time), else that
// MS-DOS time.
int64_t restoredTime(const ArchiveEntry& e, const zip::Listing* listed) {
  if (e.exactTime || !listed) return e.mtime;
  auto it = listed->find(e.name);
  return it != listed->end() ? it->second.mtime : e.mtime;
}

// Writes one entry under the temporary name of its target, creating the
// folders on the way, its bytes held to `listed` when the manifest vouches
// for the archive. Returns the bytes written.
Result<int64_t> extractOne(const Context& ctx, const detail::ConfinedWriter& writer,
                           Archive& archive, const planned& p, const zip::Listing* listed) {
  auto place = writer.Place(p.target, true);
  if (!place) return Fail(place.error());
  int64_t got = 0;
  Status st = detail::ConfinedWriter::WriteTemp(
      place->first, place->second,
      [&](fs::File& out) -> Status {
        auto n = archive.CopyTo(ctx, *p.entry, out, listed);
        if (!n) return Fail(n.error());
        got = *n;
        return Ok();
      },
      restoredTime(*p.entry, listed), false);
  if (!st) return Fail(st.error());
  return got;
}

// Checks a restored file still under its temporary name, after the sync of
// its file system: its own write-back went well (else "запись <target>:
// ..."), and its bytes read back match the archive's CRC-32 (else "проверка
// не прошла: <target> не совпадает с архивом").
Status checkWritten(const detail::ConfinedWriter& writer, const planned& p) {
  auto place = writer.Place(p.target, false);
  if (!place) return Fail(Wrapf(place.error(), "запись {}", p.target));
  auto f = place->first.OpenFile(RestoreTempName(place->second), fs::kRead);
  if (!f) return Fail(Wrapf(f.error(), "запись {}", p.target));
  if (auto st = f->CheckWriteBack(); !st) return Fail(Wrapf(st.error(), "запись {}", p.target));
  auto crc = fileCRC32(*f);
  if (!crc || *crc != p.entry->crc) {
    return Fail(Errorf("проверка не прошла: {} не совпадает с архивом", p.target));
  }
  return Ok();
}

// Whether the archive holds two folders whose names differ only in letter
// case ("Dir/x.sav" and "dir/x.sav"): each is then restored under its own.
bool holdsCaseTwins(const std::vector<ArchiveEntry>& entries) {
  std::map<std::string, std::string> seen;  // folded folder -> folder as written
  for (const ArchiveEntry& e : entries) {
    for (size_t slash = e.name.find('/'); slash != std::string::npos;
         slash = e.name.find('/', slash + 1)) {
      std::string folder = e.name.substr(0, slash);
      auto [it, fresh] = seen.try_emplace(strutil::ToLower(folder), folder);
      if (!fresh && it->second != folder) return true;
    }
  }
  return false;
}

// The folders above `folder`, itself included, that do not exist yet: the
// restore creates them, and their parents' entries must be synced too.
std::vector<std::string> missingFolders(const std::string& folder) {
  std::vector<std::string> out;
  for (std::string d = folder; !fs::Exists(d);) {
    const std::string parent = winpath::Dir(d);
    if (parent == d) break;
    out.push_back(parent);
    d = parent;
  }
  return out;
}

// What a restore that failed after placing the first `placed` files of
// `plan` says of them: " — восстановлено <placed> из <all> файлов; не
// восстановлены: <names>", the names below `root` ('\' between names), the
// first ten of them and how many more.
std::string partly(const std::vector<planned>& plan, size_t placed, const std::string& root) {
  constexpr size_t kNamed = 10;
  std::string base = winpath::Clean(root);
  if (!base.ends_with('\\')) base += '\\';
  std::string names;
  for (size_t k = placed; k < plan.size() && k < placed + kNamed; k++) {
    const std::string& t = plan[k].target;
    if (!names.empty()) names += ", ";
    names += winpath::IsWithin(t, base, {.self = false}) ? t.substr(base.size()) : winpath::Base(t);
  }
  const size_t rest = plan.size() - placed;
  if (rest > kNamed) names += fmt::format(" и ещё {}", rest - kNamed);
  return fmt::format(" — восстановлено {} из {} файлов; не восстановлены: {}", placed, plan.size(),
                     names);
}

}  // namespace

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
  auto stored = db_.GetSaveLocation(snap->LocationID);
  if (!stored) return fail(stored.error());
  // A location in a Proton prefix that moved is no place to write: the saves
  // go to its twin in the game's current prefix, or the restore fails.
  auto loc = launchers::RestoreLocation(db_, std::move(*stored));
  if (!loc) return fail(loc.error());
  auto game = db_.GetGame(snap->GameID);
  if (!game) return fail(game.error());
  res.Dest = loc->Path;

  auto archive = Archive::Open(snap->ArchivePath);
  if (!archive) return fail(Wrap(archive.error(), "архив снэпшота не открывается"));
  auto entries = (*archive)->Files();
  if (!entries) return fail(Wrap(entries.error(), "архив снэпшота не открывается"));
  // An archive whose manifest vouches for it is bound by the sizes listed
  // there, however tightly its saves pack, and each entry by its listed
  // SHA-256 as it is written; any other by the expansion ratio.
  const std::optional<zip::Listing> vouched = VouchedFiles(snap->ArchivePath, snap->ContentHash);
  const zip::Listing* listed = vouched ? &*vouched : nullptr;
  if (auto st = (*archive)->CheckSizes(*entries, loc->Path, listed); !st) return fail(st.error());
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
  // The restore looks up many paths below one folder: listings are kept for
  // the whole restore, on every thread it runs on.
  platform::FolderCache folders;
  platform::ResolveScope scope(folders);
  bool single = existed ? !fs::IsDirectory(loc->Path)
                        : entries->size() == 1 && (*entries)[0].name == winpath::Base(loc->Path);
  if (!res.InterruptedSnapshotID.empty()) removeLeftovers(loc->Path, single);

  const std::string root = single ? winpath::Dir(loc->Path) : loc->Path;
  const std::vector<std::string> madeAbove = missingFolders(root);
  auto writer = detail::ConfinedWriter::Open(root, true);
  if (!writer) return fail(Wrapf(writer.error(), "запись {}", root));
  if (!single && holdsCaseTwins(*entries)) writer->KeepCase();
  if (auto st = writeMarker(marker, snapshotID, loc->Path, clock_.NowUnix()); !st) {
    return fail(Wrap(st.error(), "отметка восстановления не записана — ничего не тронуто"));
  }

  // Every error ends the restore; the entries before the one that failed
  // (in archive order) stay written, the others leave nothing behind.
  std::optional<Error> failure;
  detail::SkippedFiles skipped;
  std::vector<planned> plan;
  for (const ArchiveEntry& e : *entries) {
    if (ctx.Done()) {
      failure = ctx.Err();
      break;
    }
    std::string target = single ? loc->Path : confinedTarget(loc->Path, e.name);
    if (target.empty()) {
      failure = Error("zip-slip detected: " + e.name);
      break;
    }
    if (!single && others->Holds(target)) {
      skipped.Add(target);
      res.SkippedOtherGame = skipped.count;
      res.FirstSkippedOtherGame = skipped.first;
      continue;
    }
    if (!overwrite && fs::Exists(target)) continue;
    plan.push_back(planned{.entry = &e, .target = std::move(target)});
  }
  if (skipped.count > 0) {
    logging::Warn("restore skipped files of another game",
                  {{"dest", loc->Path}, {"count", skipped.count}, {"first", skipped.first}});
  }

  // Nothing is renamed over a save before its bytes are on the disk and read
  // back: the entries are written under their temporary names on every core
  // (they are independent; each worker reads the archive through a
  // descriptor of its own), made durable in one pass, checked, and only then
  // renamed into place; the folders whose entries changed are synced last.
  // `placed` is the length of the prefix of `plan` that goes into place.
  size_t placed = plan.size();
  std::vector<bool> written(plan.size(), false);
  report("extract", 0, total);
  {
    detail::InOrder<Result<int64_t>> extract(plan.size(), threads_, [&] {
      auto scope = std::make_shared<platform::ResolveScope>(folders);
      auto reader =
          std::make_shared<Result<std::unique_ptr<Archive>>>(Archive::Open(snap->ArchivePath));
      return [&, scope, reader](size_t k) -> Result<int64_t> {
        if (!*reader) return Fail(reader->error());
        return extractOne(ctx, *writer, ***reader, plan[k], listed);
      };
    });
    for (size_t k = 0; k < plan.size(); k++) {
      if (ctx.Done()) {
        failure = ctx.Err();
        placed = k;
        break;
      }
      Result<int64_t>& got = extract.Wait(k);
      if (!got) {
        // A copy cut short by the end of the context reports that end alone.
        failure = ctx.Done() && Is(got.error(), ctx.Err())
                      ? ctx.Err()
                      : Wrapf(got.error(), "запись {}", plan[k].target);
        placed = k;
        break;
      }
      written[k] = true;
      res.Bytes += *got;
      res.Files++;
      report("extract", res.Bytes, total);
    }
    extract.Stop();
    for (size_t k = placed; k < plan.size(); k++)
      if (Result<int64_t>* r = extract.Ran(k); r && *r) written[k] = true;
  }

  // The one flush of everything written, then each file's own check.
  const bool extractedAll = !failure;
  if (extractedAll) report("verify", 0, res.Files);
  if (placed > 0) {
    if (Status st = writer->root().SyncFileSystem(); !st) {
      if (!failure) failure = Wrapf(st.error(), "запись {}", root);
      placed = 0;
    }
  }
  if (placed > 0) {
    detail::InOrder<Status> verify(placed, threads_, [&] {
      auto scope = std::make_shared<platform::ResolveScope>(folders);
      return [&, scope](size_t k) -> Status { return checkWritten(*writer, plan[k]); };
    });
    for (size_t k = 0; k < placed; k++) {
      Status st = ctx.Done() ? Status(Fail(ctx.Err())) : verify.Wait(k);
      if (!st) {
        if (!failure) failure = st.error();
        placed = k;
        break;
      }
      res.Verified++;
      if (extractedAll) report("verify", res.Verified, res.Files);
    }
  }

  // The checked files take their places; then the folders that hold them,
  // those created on the way and those created above the root are synced.
  const std::string base = winpath::Clean(root);
  std::set<std::string> changed;
  for (size_t k = 0; k < placed; k++) {
    auto place = writer->Place(plan[k].target, false);
    Status st = place ? detail::ConfinedWriter::Settle(place->first, place->second)
                      : Status(Fail(place.error()));
    if (!st) {
      if (!failure) failure = Wrapf(st.error(), "запись {}", plan[k].target);
      placed = k;
      break;
    }
    for (std::string d = winpath::Dir(plan[k].target);
         winpath::IsWithin(d, base, {.self = false}) && changed.insert(d).second;)
      d = winpath::Dir(d);
    changed.insert(base);
  }
  for (size_t k = placed; k < plan.size(); k++) {
    if (!written[k]) continue;
    if (auto place = writer->Place(plan[k].target, false))
      detail::ConfinedWriter::DropTemp(place->first, place->second);
  }
  if (!changed.empty()) {
    for (const std::string& d : changed) {
      auto dir = writer->Folder(d);
      Status st = dir ? dir->Sync() : Status(Fail(dir.error()));
      if (!st && !failure) failure = Wrapf(st.error(), "запись {}", d);
    }
    for (const std::string& d : madeAbove) {
      Status st = fs::SyncFolder(d);
      if (!st && !failure) failure = Wrapf(st.error(), "запись {}", d);
    }
  }
  if (failure) {
    if (placed > 0 && placed < plan.size()) failure = Append(*failure, partly(plan, placed, root));
    return fail(*failure);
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

void Engine::RemoveRestoreLeftovers() {
  std::lock_guard lock(mu);  // no restore of this process is writing meanwhile
  const std::string root = cfg_.Snapshot().BackupRoot;
  if (root.empty()) return;
  const std::string folder = RestoreMarkerFolder(root);
  auto markers = fs::ReadDir(folder);
  if (!markers) return;
  for (const fs::FileInfo& m : *markers) {
    if (!m.isRegular || !m.name.ends_with(kManifestExt)) continue;
    auto loc = db_.GetSaveLocation(m.name.substr(0, m.name.size() - kManifestExt.size()));
    if (!loc || !fs::Exists(loc->Path)) continue;
    // The marker stays: the next restore of the location still reports the
    // one that never finished.
    removeLeftovers(loc->Path, !fs::IsDirectory(loc->Path));
    logging::Info("removed the temporary files of an interrupted restore", {{"dest", loc->Path}});
  }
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
