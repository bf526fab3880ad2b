// Snapshots of save locations: scan, compare, archive, manifest, row,
// retention; and the per-game and all-games loops over them.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/backup/content_hash.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/tree.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/clock.h"
#include "internal/util/jsonout.h"
#include "internal/util/parallel.h"
#include "internal/util/strings.h"

namespace velmorant::backup {
namespace {

// The search for a free archive name ends after this many counters.
constexpr int kMaxCounter = 10000;

// Writes the archive into its temporary file and starts the disk writes of
// every few MiB as they come, so that they run while the rest is compressed
// and the fsync of the commit finds little left to write.
class FileSink : public zip::Sink {
 public:
  explicit FileSink(fs::TempFile& f) : f_(f) {}
  Status Write(std::string_view bytes) override {
    if (auto st = f_.Write(bytes); !st) return st;
    unflushed_ += bytes.size();
    if (unflushed_ >= kFlushEvery) {
      f_.file().StartFlush();
      unflushed_ = 0;
    }
    return Ok();
  }

 private:
  static constexpr size_t kFlushEvery = 8u << 20;
  fs::TempFile& f_;
  size_t unflushed_ = 0;
};

// The archive being written: its final path, its counter and the open
// temporary file, locked while it is written.
struct ReservedArchive {
  std::string base;
  int counter = 1;
  std::string archivePath;
  fs::TempFile temp;
};

// Chooses the first free base name and creates its temporary archive. A name
// is free when its ".zip" does not exist and its ".zip.tmp" could be created
// exclusively; the ".zip" is looked at again once the ".tmp" is held, so two
// writers (two processes) never share a name nor replace each other's archive.
// The ".tmp" stays locked until it is committed or discarded, which tells a
// live writer from the leftover of a killed one.
Result<ReservedArchive> reserveArchive(const std::string& dir, const std::string& stamp,
                                       const std::string& hash) {
  for (int counter = 1; counter <= kMaxCounter; counter++) {
    std::string base = BaseName(stamp, hash, counter);
    std::string archivePath = winpath::Join(dir, base + std::string(kArchiveExt));
    auto taken = [&] {
      auto st = fs::Lstat(archivePath);
      return st || !Is(st.error(), fs::ErrNotExist);
    };
    if (taken()) continue;
    auto temp = fs::TempFile::CreateAt(archivePath + std::string(kArchiveTempSuffix), 0644);
    if (!temp) {
      if (Is(temp.error(), fs::ErrExist)) continue;
      return Fail(temp.error());
    }
    (void)temp->file().TryLock();  // a fresh file: nobody else can hold it yet
    if (taken()) continue;         // the temporary file is discarded on the way out
    return ReservedArchive{.base = std::move(base),
                           .counter = counter,
                           .archivePath = std::move(archivePath),
                           .temp = std::move(*temp)};
  }
  return Fail(Errorf("no free archive name in {}", dir));
}

// Writes the archive into the reserved temporary file and commits it (fsync,
// rename, fsync of the folder). Returns the archive's size. The temporary
// file is removed on every failure, an ended context's included.
Result<int64_t> writeZip(const Context& ctx, ReservedArchive& r, const std::string& source,
                         const std::vector<ScannedFile>& files, int threads) {
  auto srcInfo = fs::Stat(source);
  bool single = srcInfo && !srcInfo->isDir;
  std::vector<zip::Entry> entries;
  entries.reserve(files.size());
  for (const ScannedFile& f : files) {
    std::string path = single ? source : f.path;
    entries.push_back(zip::Entry{.name = f.file.Rel,
                                 .mtime = f.file.Mtime,
                                 .size = static_cast<uint64_t>(std::max<int64_t>(f.file.Size, 0)),
                                 .open = [path] { return detail::openReader(path); }});
  }
  FileSink sink(r.temp);
  if (auto n = zip::Write(ctx, sink, entries, {.threads = threads}); !n) {
    (void)r.temp.Discard();  // the write already failed; that error is the one to report
    return Fail(n.error());
  }
  if (auto st = r.temp.Commit(r.archivePath); !st) return Fail(st.error());
  auto info = fs::Stat(r.archivePath);
  return info ? info->size : 0;
}

// Leaves out every file whose name a restore could not tell from an earlier
// one's: names equal once invalid UTF-8 became U+FFFD, or equal but for letter
// case (the Windows form of a path is matched case-insensitively, so the
// second would overwrite the first). The first in byte order is kept; each
// one left out is logged. `files` is sorted by rel.
void dropCollidingNames(std::vector<ScannedFile>& files, const std::string& locPath) {
  std::map<std::string, std::string> seen;  // folded rel -> the kept rel
  std::vector<ScannedFile> kept;
  kept.reserve(files.size());
  for (ScannedFile& f : files) {
    auto [it, fresh] = seen.emplace(strutil::ToLower(f.file.Rel), f.file.Rel);
    if (!fresh) {
      logging::Warn("snapshot: file left out, its name collides with another",
                    {{"loc", locPath}, {"file", f.path}, {"with", it->second}});
      continue;
    }
    kept.push_back(std::move(f));
  }
  files = std::move(kept);
}

domain::SnapshotManifest makeManifest(const domain::Game& game, const domain::SaveLocation& loc,
                                      const domain::Trigger& trigger, int64_t createdAt,
                                      const ScanResult& scan) {
  domain::SnapshotManifest m;
  m.GameName = game.Name;
  m.GameID = game.ID;
  m.SteamAppID = game.SteamAppID;
  m.LocationPath = loc.Path;
  m.LocationKind = loc.Kind;
  m.CreatedAt = createdAt;
  m.Trigger = trigger;
  m.Files.emplace();
  for (const auto& f : scan.files) m.Files->push_back(f.file);
  m.TotalBytes = scan.totalBytes;
  m.Encrypted = false;
  m.AppVersion = std::string(kManifestFormatVersion);
  m.Platform = std::string(domain::PlatformWindows);
  return m;
}

}  // namespace

void detail::refreshLocation(sqlite::Store& db, domain::SaveLocation loc) {
  fs::DirTotals t = fs::DirSizeAndCount(loc.Path);
  if (t.files < 1) return;
  loc.SizeBytes = t.bytes;
  loc.FileCount = t.files;
  loc.Mtime = t.newestUnix;
  (void)db.UpsertSaveLocation(loc);  // figures are advisory; the next refresh tries again
}

Engine::Engine(config::Config& cfg, sqlite::Store& db, SaveConfigFunc saveConfig,
               EngineOptions opts)
    : cfg_(cfg),
      db_(db),
      saveConfig_(std::move(saveConfig)),
      clock_(opts.clock ? *opts.clock : SystemClock()),
      threads_(opts.threads) {}

Result<ScanResult> Engine::scanFiles(const Context& ctx, const std::string& path) const {
  auto top = fs::Stat(path);
  if (!top) return Fail(top.error());
  ScanResult out;
  if (!top->isDir) {
    auto d = detail::hashFile(ctx, path);
    if (!d) return Fail(d.error());
    out.files.push_back(ScannedFile{.file = {.Rel = jsonout::ValidUTF8(winpath::Base(path)),
                                             .Size = d->bytes,
                                             .SHA256 = d->sha256,
                                             .Mtime = d->mtime},
                                    .path = path});
  } else {
    std::vector<ScannedFile> found;
    Status walked = detail::walkTree(ctx, path, false, [&](const detail::TreeEntry& e) -> Status {
      if (e.info.isDir && !e.info.isSymlink) return Ok();
      // Special files (FIFO, socket, device) are never opened; a link is
      // read through, and openRegular refuses one that ends at such a file.
      if (!e.info.isRegular && !e.info.isSymlink) return Ok();
      if (IsRestoreTempName(e.info.name)) return Ok();
      found.push_back(ScannedFile{
          .file = {.Rel = jsonout::ValidUTF8(e.rel), .Size = e.info.size, .Mtime = e.info.mtimeSec},
          .path = e.path});
      return Ok();
    });
    // Listing errors are passed over, so only an ended context ends the walk.
    if (!walked) return Fail(walked.error());
    std::vector<uint8_t> ok(found.size());  // one byte each: written from several threads
    Status hashed = util::ParallelFor(ctx, found.size(), threads_, [&](size_t i) {
      auto d = detail::hashFile(ctx, found[i].path);
      if (!d) return;
      // Size and time of what is read (and archived): a link's target.
      found[i].file.SHA256 = d->sha256;
      found[i].file.Size = d->bytes;
      found[i].file.Mtime = d->mtime;
      ok[i] = 1;
    });
    // A file whose hash the end of the context cut short is no unreadable
    // file to leave out: the scan as a whole has not happened.
    if (!hashed) return Fail(hashed.error());
    if (ctx.Done()) return Fail(ctx.Err());
    for (size_t i = 0; i < found.size(); i++) {
      if (ok[i]) out.files.push_back(std::move(found[i]));
    }
  }
  std::stable_sort(
      out.files.begin(), out.files.end(),
      [](const ScannedFile& a, const ScannedFile& b) { return a.file.Rel < b.file.Rel; });
  dropCollidingNames(out.files, path);
  std::vector<domain::SnapshotFile> list;
  list.reserve(out.files.size());
  for (const auto& f : out.files) {
    out.totalBytes += f.file.Size;
    list.push_back(f.file);
  }
  out.contentHash = ContentHash(list);
  return out;
}

Result<std::optional<domain::Snapshot>> Engine::snapshotLocation(const Context& ctx,
                                                                 const domain::Game& game,
                                                                 const domain::SaveLocation& loc,
                                                                 const domain::Trigger& trigger) {
  return snapshotLocationKeep(ctx, game, loc, trigger, "");
}

Result<std::optional<domain::Snapshot>> Engine::snapshotLocationKeep(
    const Context& ctx, const domain::Game& game, const domain::SaveLocation& loc,
    const domain::Trigger& trigger, const std::string& spared) {
  std::lock_guard lock(mu);
  auto scan = scanFiles(ctx, loc.Path);
  if (!scan) return Fail(scan.error());
  if (scan->files.empty()) return std::optional<domain::Snapshot>();

  auto latest = db_.LatestSnapshotHash(game.ID, loc.ID);
  if (latest && *latest == scan->contentHash) {
    logging::Info("snapshot skipped (no changes)", {{"game", game.Name}, {"loc", loc.Path}});
    return std::optional<domain::Snapshot>();
  }

  int64_t now = clock_.NowUnix();
  std::string dir = GameFolder(cfg_.Snapshot().BackupRoot, game.Name);
  if (auto st = fs::MkdirAll(dir, 0755); !st) return Fail(st.error());
  std::string stamp = UTCStamp(now);
  auto reserved = reserveArchive(dir, stamp, shortHash(loc.Path));
  if (!reserved) return Fail(reserved.error());

  domain::SnapshotManifest manifest = makeManifest(game, loc, trigger, now, *scan);
  auto compressed = writeZip(ctx, *reserved, loc.Path, scan->files, threads_);
  if (!compressed) return Fail(compressed.error());

  nlohmann::ordered_json mj = manifest;
  std::string manifestPath = winpath::Join(dir, reserved->base + std::string(kManifestExt));
  if (auto st = fs::WriteFileAtomic(manifestPath, jsonout::Dump(mj, {.indent = 2}), 0644); !st) {
    logging::Warn("write manifest", {{"err", st.error()}});
  }

  domain::Snapshot snap;
  snap.ID = snapshotID(game.ID, loc.ID, IDStamp(stamp, reserved->counter), scan->contentHash);
  snap.GameID = game.ID;
  snap.LocationID = loc.ID;
  snap.ArchivePath = reserved->archivePath;
  snap.CreatedAt = now;
  snap.Trigger = trigger;
  snap.TotalBytes = scan->totalBytes;
  snap.CompressedBytes = *compressed;
  snap.FileCount = static_cast<int64_t>(scan->files.size());
  snap.Encrypted = false;
  snap.ContentHash = scan->contentHash;
  if (auto st = db_.InsertSnapshot(snap); !st) return Fail(st.error());

  detail::refreshLocation(db_, loc);
  applyRetention(loc.ID, spared);
  return std::optional<domain::Snapshot>(std::move(snap));
}

void Engine::applyRetention(const std::string& locationID, const std::string& spared) {
  int64_t keep = cfg_.Snapshot().RetentionKeepN;
  if (keep <= 0) return;
  auto n = db_.CountSnapshots(locationID);
  if (!n || *n <= keep) return;
  auto oldest = db_.OldestSnapshots(locationID, *n - keep);
  if (!oldest) return;
  for (const domain::Snapshot& s : *oldest) {
    if (s.ID == spared) continue;
    (void)DeleteSnapshot(s.ID);  // retention is best effort; the next snapshot tries again
  }
}

Status Engine::DeleteSnapshot(const std::string& id) {
  auto snap = db_.GetSnapshot(id);
  if (!snap) return Fail(snap.error());
  (void)fs::Remove(snap->ArchivePath);  // already gone is fine
  (void)fs::Remove(ManifestPathFor(snap->ArchivePath));
  return db_.DeleteSnapshot(id);
}

Result<std::vector<domain::Snapshot>> Engine::BackupGame(const Context& ctx,
                                                         const std::string& gameID,
                                                         const domain::Trigger& trigger) {
  auto game = db_.GetGame(gameID);
  if (!game) return Fail(game.error());
  auto locs = db_.ListSaveLocations(gameID);
  if (!locs) return Fail(locs.error());
  std::vector<domain::Snapshot> made;
  for (const domain::SaveLocation& loc : *locs) {
    if (ctx.Done()) break;
    if (!fs::IsDirectory(loc.Path) && !fs::Exists(loc.Path)) continue;
    auto snap = snapshotLocation(ctx, *game, loc, trigger);
    if (!snap && ctx.Done() && Is(snap.error(), ctx.Err())) break;  // cut short, not failed
    if (!snap) {
      logging::Warn("snapshot", {{"game", game->Name}, {"loc", loc.Path}, {"err", snap.error()}});
      continue;
    }
    if (*snap) made.push_back(std::move(**snap));
  }
  return made;
}

Result<std::vector<domain::Snapshot>> Engine::BackupGameStrict(
    const Context& ctx, const std::string& gameID, const domain::Trigger& trigger,
    std::vector<domain::Snapshot>* partial) {
  std::vector<domain::Snapshot> scratch;
  std::vector<domain::Snapshot>& made = partial ? *partial : scratch;
  made.clear();
  auto game = db_.GetGame(gameID);
  if (!game) return Fail(game.error());
  auto locs = db_.ListSaveLocations(gameID);
  if (!locs) return Fail(locs.error());
  for (const domain::SaveLocation& loc : *locs) {
    if (ctx.Done()) return Fail(ctx.Err());
    if (loc.Path.starts_with(kMtpPrefix)) continue;
    if (!fs::IsDirectory(loc.Path) && !fs::Exists(loc.Path)) continue;
    auto snap = snapshotLocation(ctx, *game, loc, trigger);
    if (!snap && ctx.Done()) return Fail(ctx.Err());
    if (!snap) return Fail(Wrapf(snap.error(), "бэкап {}", loc.Path));
    if (*snap) made.push_back(std::move(**snap));
  }
  return made;
}

Result<int64_t> Engine::BackupAll(const Context& ctx, const domain::Trigger& trigger) {
  auto games = db_.ListGames();
  if (!games) return Fail(games.error());
  int64_t total = 0;
  for (const domain::Game& g : *games) {
    if (ctx.Done()) break;
    auto made = BackupGame(ctx, g.ID, trigger);
    if (!made) {
      logging::Warn("backup all", {{"game", g.Name}, {"err", made.error()}});
      continue;
    }
    total += static_cast<int64_t>(made->size());
  }
  return total;
}

}  // namespace velmorant::backup
