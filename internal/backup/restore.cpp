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

// A restore's progress, as its caller asked for it (may be empty).
struct reporter {
  const ProgressFunc& progress;
  const std::string& snapshotID;
  void operator()(const char* phase, int64_t done, int64_t total) const {
    if (progress) progress(RestoreProgress{snapshotID, phase, done, total});
  }
};

// What a restore reads before it opens the archive: the snapshot, the
// location its saves go to and its game.
struct restoreSource {
  domain::Snapshot snap;
  domain::SaveLocation loc;
  domain::Game game;
};

// Fails with the store's error, or RestoreLocation's for a location in a
// Proton prefix that moved: such a location is no place to write, the saves
// go to its twin in the game's current prefix.
Result<restoreSource> lookUp(const platform::Machine& machine, const sqlite::Store& db,
                             const std::string& snapshotID) {
  auto snap = db.GetSnapshot(snapshotID);
  if (!snap) return Fail(snap.error());
  auto stored = db.GetSaveLocation(snap->LocationID);
  if (!stored) return Fail(stored.error());
  auto loc = launchers::RestoreLocation(machine, db, std::move(*stored));
  if (!loc) return Fail(loc.error());
  auto game = db.GetGame(snap->GameID);
  if (!game) return Fail(game.error());
  return restoreSource{.snap = std::move(*snap), .loc = std::move(*loc), .game = std::move(*game)};
}

// A snapshot's archive opened for its restore: its entries, the files its
// manifest lists when it vouches for the archive, and their total size.
struct openedArchive {
  std::unique_ptr<Archive> archive;
  std::vector<ArchiveEntry> entries;
  std::optional<zip::Listing> vouched;
  int64_t total = 0;
  const zip::Listing* listed() const { return vouched ? &*vouched : nullptr; }
};

// Opens the archive and checks its sizes against the free space at `dest`.
// An archive whose manifest vouches for it is bound by the sizes listed
// there, however tightly its saves pack, and each entry by its listed
// SHA-256 as it is written; any other by the expansion ratio.
Result<openedArchive> openArchive(const domain::Snapshot& snap, const std::string& dest) {
  auto archive = Archive::Open(snap.ArchivePath);
  if (!archive) return Fail(Wrap(archive.error(), "архив снэпшота не открывается"));
  auto entries = (*archive)->Files();
  if (!entries) return Fail(Wrap(entries.error(), "архив снэпшота не открывается"));
  openedArchive out{.archive = std::move(*archive),
                    .entries = std::move(*entries),
                    .vouched = VouchedFiles(snap.ArchivePath, snap.ContentHash)};
  if (auto st = out.archive->CheckSizes(out.entries, dest, out.listed()); !st)
    return Fail(st.error());
  for (const auto& e : out.entries) out.total += e.size;
  return out;
}

// The snapshot of the restore into `dest` that never finished, as its marker
// names it (WARN "restore interrupted"); "" when there is no marker.
std::string interruptedRestore(const std::string& marker, const std::string& dest) {
  if (!fs::Lstat(marker)) return "";
  std::string id = markerSnapshot(marker);
  logging::Warn("restore interrupted", {{"dest", dest}, {"snapshot", id}});
  return id;
}

// Where a restore writes: the location, or the folder that holds a
// single-file location, opened for confined writes; and the folders above it
// that did not exist before.
struct destination {
  bool single = false;
  std::string root;
  std::vector<std::string> madeAbove;
  detail::ConfinedWriter writer;
};

// Opens the destination of `dest` (creating it), after removing what an
// interrupted restore left there. Fails with "запись <root>: ...".
Result<destination> openDestination(const std::string& dest, bool existed,
                                    const std::vector<ArchiveEntry>& entries, bool interrupted) {
  const bool single = existed ? !fs::IsDirectory(dest)
                              : entries.size() == 1 && entries[0].name == winpath::Base(dest);
  if (interrupted) removeLeftovers(dest, single);
  std::string root = single ? winpath::Dir(dest) : dest;
  std::vector<std::string> madeAbove = missingFolders(root);
  auto writer = detail::ConfinedWriter::Open(root, true);
  if (!writer) return Fail(Wrapf(writer.error(), "запись {}", root));
  if (!single && holdsCaseTwins(entries)) writer->KeepCase();
  return destination{.single = single,
                     .root = std::move(root),
                     .madeAbove = std::move(madeAbove),
                     .writer = std::move(*writer)};
}

// The entries to write into `dest`, in archive order, and where each goes.
// Entries inside another game's location are skipped and counted in `res`
// (WARN "restore skipped files of another game"); existing files stay unless
// `overwrite`. An ended context, or an entry that climbs out of the location
// ("zip-slip detected: <entry>"), ends the plan with `failure`.
std::vector<planned> planEntries(const Context& ctx, const std::vector<ArchiveEntry>& entries,
                                 const std::string& dest, bool single,
                                 const detail::OtherGamesInside& others, bool overwrite,
                                 RestoreResult& res, std::optional<Error>& failure) {
  detail::SkippedFiles skipped;
  std::vector<planned> plan;
  for (const ArchiveEntry& e : entries) {
    if (ctx.Done()) {
      failure = ctx.Err();
      break;
    }
    std::string target = single ? dest : confinedTarget(dest, e.name);
    if (target.empty()) {
      failure = Error("zip-slip detected: " + e.name);
      break;
    }
    if (!single && others.Holds(target)) {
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
                  {{"dest", dest}, {"count", skipped.count}, {"first", skipped.first}});
  }
  return plan;
}

// The writing of a plan. Nothing is renamed over a save before its bytes are
// on the disk and read back: the entries are written under their temporary
// names on every core (they are independent; each worker reads the archive
// through a descriptor of its own), made durable in one pass, checked, and
// only then renamed into place; the folders whose entries changed are synced
// last. Every error ends the writing and is kept in `failure` (the first
// one); the entries before the one that failed (in plan order) stay written,
// the others leave nothing behind.
class planWriter {
 public:
  planWriter(const Context& ctx, const destination& dest, platform::FolderCache& folders,
             int threads, const std::vector<planned>& plan, std::optional<Error> failure)
      : failure(std::move(failure)),
        placed(plan.size()),
        ctx_(ctx),
        dest_(dest),
        folders_(folders),
        threads_(threads),
        plan_(plan),
        written_(plan.size(), false) {}

  // Writes every entry of the plan under its temporary name, counting the
  // files and bytes in `res` (phase "extract").
  void Extract(const std::string& archivePath, const zip::Listing* listed, int64_t total,
               const reporter& report, RestoreResult& res) {
    report("extract", 0, total);
    detail::InOrder<Result<int64_t>> extract(plan_.size(), threads_, [&] {
      auto scope = std::make_shared<platform::ResolveScope>(folders_);
      auto reader = std::make_shared<Result<std::unique_ptr<Archive>>>(Archive::Open(archivePath));
      return [&, scope, reader](size_t k) -> Result<int64_t> {
        if (!*reader) return Fail(reader->error());
        return extractOne(ctx_, dest_.writer, ***reader, plan_[k], listed);
      };
    });
    for (size_t k = 0; k < plan_.size(); k++) {
      if (ctx_.Done()) {
        failure = ctx_.Err();
        placed = k;
        break;
      }
      Result<int64_t>& got = extract.Wait(k);
      if (!got) {
        // A copy cut short by the end of the context reports that end alone.
        failure = ctx_.Done() && Is(got.error(), ctx_.Err())
                      ? ctx_.Err()
                      : Wrapf(got.error(), "запись {}", plan_[k].target);
        placed = k;
        break;
      }
      written_[k] = true;
      res.Bytes += *got;
      res.Files++;
      report("extract", res.Bytes, total);
    }
    extract.Stop();
    for (size_t k = placed; k < plan_.size(); k++)
      if (Result<int64_t>* r = extract.Ran(k); r && *r) written_[k] = true;
  }

  // The one flush of everything written, then each file's own check,
  // counted in `res` (phase "verify", reported when every entry was
  // written).
  void Verify(const reporter& report, RestoreResult& res) {
    const bool extractedAll = !failure;
    if (extractedAll) report("verify", 0, res.Files);
    if (placed > 0) {
      if (Status st = dest_.writer.root().SyncFileSystem(); !st) {
        if (!failure) failure = Wrapf(st.error(), "запись {}", dest_.root);
        placed = 0;
      }
    }
    if (placed == 0) return;
    detail::InOrder<Status> verify(placed, threads_, [&] {
      auto scope = std::make_shared<platform::ResolveScope>(folders_);
      return [&, scope](size_t k) -> Status { return checkWritten(dest_.writer, plan_[k]); };
    });
    for (size_t k = 0; k < placed; k++) {
      Status st = ctx_.Done() ? Status(Fail(ctx_.Err())) : verify.Wait(k);
      if (!st) {
        if (!failure) failure = st.error();
        placed = k;
        break;
      }
      res.Verified++;
      if (extractedAll) report("verify", res.Verified, res.Files);
    }
  }

  // The checked files take their places and the other temporary files go;
  // then the folders that hold them, those created on the way and those
  // created above the root are synced.
  void Settle() {
    const std::string base = winpath::Clean(dest_.root);
    std::set<std::string> changed;
    for (size_t k = 0; k < placed; k++) {
      auto place = dest_.writer.Place(plan_[k].target, false);
      Status st = place ? detail::ConfinedWriter::Settle(place->first, place->second)
                        : Status(Fail(place.error()));
      if (!st) {
        if (!failure) failure = Wrapf(st.error(), "запись {}", plan_[k].target);
        placed = k;
        break;
      }
      for (std::string d = winpath::Dir(plan_[k].target);
           winpath::IsWithin(d, base, {.self = false}) && changed.insert(d).second;)
        d = winpath::Dir(d);
      changed.insert(base);
    }
    for (size_t k = placed; k < plan_.size(); k++) {
      if (!written_[k]) continue;
      if (auto place = dest_.writer.Place(plan_[k].target, false))
        detail::ConfinedWriter::DropTemp(place->first, place->second);
    }
    if (changed.empty()) return;
    for (const std::string& d : changed) {
      auto dir = dest_.writer.Folder(d);
      Status st = dir ? dir->Sync() : Status(Fail(dir.error()));
      if (!st && !failure) failure = Wrapf(st.error(), "запись {}", d);
    }
    for (const std::string& d : dest_.madeAbove) {
      Status st = fs::SyncFolder(d);
      if (!st && !failure) failure = Wrapf(st.error(), "запись {}", d);
    }
  }

  // The error that ended the writing, with what was and was not restored
  // when only part of the plan went into place.
  std::optional<Error> Failure() const {
    if (failure && placed > 0 && placed < plan_.size())
      return Append(*failure, partly(plan_, placed, dest_.root));
    return failure;
  }

  std::optional<Error> failure;
  // The length of the prefix of the plan that goes into place.
  size_t placed;

 private:
  const Context& ctx_;
  const destination& dest_;
  platform::FolderCache& folders_;
  int threads_;
  const std::vector<planned>& plan_;
  std::vector<bool> written_;  // the entries whose temporary file exists
};

}  // namespace

Result<RestoreResult> Engine::RestoreWithProgress(const Context& ctx, const std::string& snapshotID,
                                                  bool overwrite, const ProgressFunc& progress,
                                                  RestoreResult* partial) {
  RestoreResult res;
  auto fail = [&](const Error& err) -> Result<RestoreResult> {
    if (partial) *partial = res;
    return Fail(err);
  };
  const reporter report{progress, snapshotID};

  auto src = lookUp(*machine_(), db_, snapshotID);
  if (!src) return fail(src.error());
  const domain::SaveLocation& loc = src->loc;
  res.Dest = loc.Path;
  auto archive = openArchive(src->snap, loc.Path);
  if (!archive) return fail(archive.error());
  auto others = detail::OtherGamesInside::Of(db_, src->game.ID, loc.Path);
  if (!others) return fail(others.error());
  const std::string marker = markerPath(cfg_.Snapshot(), src->snap);
  res.InterruptedSnapshotID = interruptedRestore(marker, loc.Path);

  report("backup", 0, 0);
  const bool existed = fs::Exists(loc.Path);
  if (existed) {
    auto safety = snapshotLocationKeep(ctx, src->game, loc, std::string(domain::TriggerPreRestore),
                                       snapshotID);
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
  auto dest =
      openDestination(loc.Path, existed, archive->entries, !res.InterruptedSnapshotID.empty());
  if (!dest) return fail(dest.error());
  if (auto st = writeMarker(marker, snapshotID, loc.Path, clock_.NowUnix()); !st) {
    return fail(Wrap(st.error(), "отметка восстановления не записана — ничего не тронуто"));
  }

  std::optional<Error> failure;
  const std::vector<planned> plan =
      planEntries(ctx, archive->entries, loc.Path, dest->single, *others, overwrite, res, failure);
  planWriter writing(ctx, *dest, folders, threads_, plan, std::move(failure));
  writing.Extract(src->snap.ArchivePath, archive->listed(), archive->total, report, res);
  writing.Verify(report, res);
  writing.Settle();
  if (auto err = writing.Failure()) return fail(*err);

  // Every file is in place and checked: the restore is no longer in progress.
  (void)fs::Remove(marker);
  detail::refreshLocation(db_, loc);
  logging::Info("restore done", {{"game", src->game.Name},
                                 {"snapshot", snapshotID},
                                 {"dest", loc.Path},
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
