// Snapshots of save locations: scan, compare, archive, manifest, row,
// retention; and the per-game and all-games loops over them.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>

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
#include "internal/util/sha256.h"
#include "internal/zip/zip_read.h"

namespace velmorant::backup {
namespace {

// The search for a free archive name ends after this many counters.
constexpr int kMaxCounter = 10000;

// Writes the archive into its temporary file. The disk writes of every few
// MiB start as they come, and every 32 MiB a helper thread syncs the file, so
// that the journal commits of a large archive's new blocks happen while the
// rest is compressed and the sync of the commit finds little left to do (on
// the benchmark's 140 MB archive it took about 100 ms without them, 10 ms
// with). Finish stops the helper and gives its first sync error: a failed
// write-back is reported to one sync only, which may have been the helper's.
class FileSink : public zip::Sink {
 public:
  explicit FileSink(fs::TempFile& f) : f_(f) {}
  ~FileSink() { stopSyncs(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status Write(std::string_view bytes) override {
    if (auto st = f_.Write(bytes); !st) return st;
    unflushed_ += bytes.size();
    unsynced_ += bytes.size();
    if (unflushed_ >= kFlushEvery) {
      f_.file().StartFlush();
      unflushed_ = 0;
    }
    if (unsynced_ >= kSyncEvery) {
      unsynced_ = 0;
      requestSync();
    }
    return Ok();
  }

  // Stops the helper; fails with the error of a sync it ran. Call before the
  // temporary file is committed or discarded.
  Status Finish() {
    stopSyncs();
    if (syncErr_) return Fail(*syncErr_);
    return Ok();
  }

 private:
  static constexpr size_t kFlushEvery = 8u << 20;
  static constexpr size_t kSyncEvery = 32u << 20;

  void requestSync() {
    std::lock_guard lk(mu_);
    syncWanted_ = true;
    if (!helper_.joinable()) {
      helper_ = std::jthread([this](std::stop_token stop) { syncs(stop); });
    }
    cv_.notify_one();
  }

  void syncs(std::stop_token stop) {
    std::unique_lock lk(mu_);
    while (cv_.wait(lk, stop, [&] { return syncWanted_; })) {
      syncWanted_ = false;
      lk.unlock();
      Status st = f_.file().Sync();
      lk.lock();
      if (!st && !syncErr_) syncErr_ = st.error();
    }
  }

  void stopSyncs() {
    if (!helper_.joinable()) return;
    helper_.request_stop();
    helper_.join();
  }

  fs::TempFile& f_;
  size_t unflushed_ = 0;
  size_t unsynced_ = 0;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool syncWanted_ = false;       // under mu_
  std::optional<Error> syncErr_;  // under mu_ while the helper runs
  std::jthread helper_;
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
                         const std::vector<ScannedFile>& files, int threads,
                         const std::function<Status()>& check) {
  auto srcInfo = fs::Stat(source);
  bool single = srcInfo && !srcInfo->isDir;
  std::vector<zip::Entry> entries;
  entries.reserve(files.size());
  for (const ScannedFile& f : files) {
    std::string path = single ? source : f.path;
    entries.push_back(zip::Entry{.name = f.file.Rel,
                                 .mtime = f.file.Mtime,
                                 .size = static_cast<uint64_t>(std::max<int64_t>(f.file.Size, 0)),
                                 .open = [path] { return detail::openReader(path); },
                                 .positional = true});
  }
  FileSink sink(r.temp);
  auto n = zip::Write(ctx, sink, entries, {.threads = threads});
  Status synced = sink.Finish();
  if (!n || !synced) {
    (void)r.temp.Discard();  // the write already failed; that error is the one to report
    return Fail(!n ? n.error() : synced.error());
  }
  if (auto st = check(); !st) return Fail(st.error());  // discarded on the way out
  if (auto st = r.temp.Commit(r.archivePath); !st) return Fail(st.error());
  auto info = fs::Stat(r.archivePath);
  return info ? info->size : 0;
}

void sortByRel(std::vector<ScannedFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const ScannedFile& a, const ScannedFile& b) {
    return a.file.Rel < b.file.Rel;
  });
}

// The totals and the content hash of files sorted by rel.
ScanResult scanOf(std::vector<ScannedFile> files) {
  ScanResult out;
  out.files = std::move(files);
  std::vector<domain::SnapshotFile> list;
  list.reserve(out.files.size());
  for (const auto& f : out.files) {
    out.totalBytes += f.file.Size;
    list.push_back(f.file);
  }
  out.contentHash = ContentHash(list);
  return out;
}

// What the walk saw of the files, unread, in walk order: what tells the
// engine's next look whether anything may have changed.
std::vector<FileStamp> stampsOf(const std::vector<ScannedFile>& files) {
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const ScannedFile& f : files) {
    out.push_back({.rel = f.file.Rel, .size = f.file.Size, .mtime = f.file.Mtime});
  }
  return out;
}

// One file as the one-pass archive reads it: opened once, its bytes seen in
// order by the hash, the time of the file as opened.
struct Reading {
  std::unique_ptr<util::Sha256> sha;
  int64_t bytes = 0;
  int64_t mtime = 0;
  bool opened = false;
};

// Reads a file for the archive and reports a failed read, after which the
// archive is made again the two-pass way.
class ReadingFile : public zip::Reader {
 public:
  ReadingFile(fs::File f, int64_t mtime, std::atomic<bool>& failed)
      : f_(std::move(f)), mtime_(mtime), failed_(failed) {}
  Result<size_t> Read(std::span<char> buf) override { return noted(f_.Read(buf)); }
  Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) override {
    return noted(f_.ReadAt(buf, static_cast<int64_t>(offset)));
  }
  std::optional<int64_t> ModTime() const override { return mtime_; }

 private:
  Result<size_t> noted(Result<size_t> r) {
    if (!r) failed_ = true;
    return r;
  }
  fs::File f_;
  int64_t mtime_;
  std::atomic<bool>& failed_;
};

// What a snapshot says of the files it could not read: their count and the
// first few names; "" when it holds every file.
std::string leftOutNote(const std::vector<std::string>& leftOut) {
  if (leftOut.empty()) return "";
  constexpr size_t kNamed = 3;
  std::string names;
  for (size_t i = 0; i < leftOut.size() && i < kNamed; ++i) names += (i ? ", " : "") + leftOut[i];
  if (leftOut.size() > kNamed) names += ", …";
  return fmt::format("не прочитано и не вошло в снимок файлов: {} ({})", leftOut.size(), names);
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
  for (const auto& f : scan.files) {
    m.Files->push_back(f.file);
    m.Files->back().RelBytes = domain::RelBytesOf(f.file.Rel);
  }
  m.TotalBytes = scan.totalBytes;
  m.Encrypted = false;
  m.AppVersion = std::string(kManifestFormatVersion);
  m.Platform = std::string(domain::PlatformWindows);
  m.Note = leftOutNote(scan.leftOut);
  return m;
}

// The files of a location as its tree lists them, not read yet: rel, size
// and time as lstat gives them (through a link as stat does), and the path
// each is read from. `single` tells a location that is one file. What the
// walk had to pass over (a folder that cannot be listed, "<rel>/"; a name
// that cannot be stored in Windows form) goes to `unlisted`.
Result<std::vector<ScannedFile>> listFiles(const Context& ctx, const std::string& path,
                                           bool& single, std::vector<std::string>& unlisted) {
  auto top = fs::Stat(path);
  if (!top) return Fail(top.error());
  std::vector<ScannedFile> found;
  single = !top->isDir;
  if (single) {
    found.push_back(
        ScannedFile{.file = {.Rel = winpath::Base(path), .Size = top->size, .Mtime = top->mtimeSec},
                    .path = path});
    return found;
  }
  Status walked = detail::walkTree(
      ctx, path, false,
      [&](const detail::TreeEntry& e) -> Status {
        if (e.info.isDir && !e.info.isSymlink) return Ok();
        // Special files (FIFO, socket, device) are never opened; a link is
        // read through, and openRegular refuses one that ends at such a file.
        if (!e.info.isRegular && !e.info.isSymlink) return Ok();
        if (IsRestoreTempName(e.info.name)) return Ok();
        fs::FileInfo info = e.info;
        if (info.isSymlink) {
          if (auto target = fs::Stat(e.path)) info = *target;
        }
        found.push_back(ScannedFile{
            .file = {.Rel = e.rel, .Size = info.size, .Mtime = info.mtimeSec}, .path = e.path});
        return Ok();
      },
      [&](const std::string& rel) { unlisted.push_back(rel); });
  // Listing errors are passed over (and named), so only an ended context
  // ends the walk.
  if (!walked) return Fail(walked.error());
  return found;
}

// Hashes the listed files on `threads` threads and gives the scan: files by
// rel. A file that cannot be read is left out, unless it is the location
// itself (`single`), whose error is returned.
Result<ScanResult> hashScan(const Context& ctx, std::vector<ScannedFile> found, bool single,
                            int threads) {
  std::vector<uint8_t> ok(found.size());  // one byte each: written from several threads
  std::optional<Error> singleErr;
  Status hashed = util::ParallelFor(ctx, found.size(), threads, [&](size_t i) {
    auto d = detail::hashFile(ctx, found[i].path);
    if (!d) {
      if (single) singleErr = d.error();
      return;
    }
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
  if (singleErr) return Fail(*singleErr);
  std::vector<ScannedFile> files;
  std::vector<std::string> leftOut;
  files.reserve(found.size());
  for (size_t i = 0; i < found.size(); i++) {
    if (ok[i]) {
      files.push_back(std::move(found[i]));
    } else {
      leftOut.push_back(found[i].file.Rel);
    }
  }
  sortByRel(files);
  std::sort(leftOut.begin(), leftOut.end());
  ScanResult scan = scanOf(std::move(files));
  scan.leftOut = std::move(leftOut);
  return scan;
}

// Archives the listed files into `temp`, reading each file once: the hash,
// size and time in the scan are those of the bytes archived, so the manifest
// and the archive agree even about a file that changed while it was read.
// A file that cannot be opened is left out, unless it is the location itself
// (`single`). Gives nullopt when the archive has to be made the two-pass
// way: a read failed.
Result<std::optional<ScanResult>> archiveOnce(const Context& ctx, fs::TempFile& temp,
                                              std::vector<ScannedFile> files, bool single,
                                              int threads) {
  sortByRel(files);
  std::vector<Reading> reading(files.size());
  std::atomic<bool> failedRead{false};
  std::vector<zip::Entry> entries;
  entries.reserve(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    const ScannedFile& f = files[i];
    Reading& r = reading[i];
    entries.push_back(
        zip::Entry{.name = f.file.Rel,
                   .mtime = f.file.Mtime,
                   .size = static_cast<uint64_t>(std::max<int64_t>(f.file.Size, 0)),
                   .open = [&r, &f, &failedRead, single]() -> Result<std::unique_ptr<zip::Reader>> {
                     auto file = detail::openRegular(f.path);
                     if (!file) {
                       if (single) failedRead = true;
                       return Fail(file.error());
                     }
                     auto info = file->Stat();
                     if (!info) {
                       if (single) failedRead = true;
                       return Fail(info.error());
                     }
                     r.sha = std::make_unique<util::Sha256>();
                     r.mtime = info->mtimeSec;
                     r.opened = true;
                     return std::unique_ptr<zip::Reader>(std::make_unique<ReadingFile>(
                         std::move(*file), info->mtimeSec, failedRead));
                   },
                   .positional = true,
                   .observe =
                       [&r](std::string_view bytes) {
                         r.sha->Update(bytes);
                         r.bytes += static_cast<int64_t>(bytes.size());
                       }});
  }
  FileSink sink(temp);
  auto n = zip::Write(ctx, sink, entries, {.threads = threads, .leaveOutUnopened = !single});
  Status synced = sink.Finish();
  if (!n) {
    if (!ctx.Done() && failedRead) return std::optional<ScanResult>();
    return Fail(n.error());
  }
  if (!synced) return Fail(synced.error());
  std::vector<ScannedFile> read;
  std::vector<std::string> leftOut;
  read.reserve(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    Reading& r = reading[i];
    if (!r.opened) {
      leftOut.push_back(files[i].file.Rel);
      continue;
    }
    ScannedFile f = files[i];
    f.file.Size = r.bytes;
    f.file.SHA256 = r.sha->HexDigest();
    f.file.Mtime = r.mtime;
    read.push_back(std::move(f));
  }
  ScanResult scan = scanOf(std::move(read));
  scan.leftOut = std::move(leftOut);  // in rel order, as the files were sorted
  return std::optional<ScanResult>(std::move(scan));
}

// Reads the written archive back as a restore reads it, before it is
// committed: libzip opens it and lists the scan's files, name for name
// (bytes as they are on the host), with their sizes, in the scan's order.
// A snapshot that the program could not restore fails here, with the file
// named, instead of being reported as made.
Status checkRestorable(const ReservedArchive& r, const ScanResult& scan) {
  auto unreadable = [&](const Error& err) {
    return Fail(Wrapf(err, "архив {} не читается при восстановлении", r.archivePath));
  };
  auto archive = zip::ArchiveFile::Open(r.temp.Path());
  if (!archive) return unreadable(archive.error());
  auto entries = (*archive)->Files();
  if (!entries) return unreadable(entries.error());
  for (size_t i = 0; i < scan.files.size() || i < entries->size(); i++) {
    const std::string& want = i < scan.files.size() ? scan.files[i].file.Rel : "";
    if (i >= entries->size() || i >= scan.files.size() || (*entries)[i].name != want ||
        (*entries)[i].size != scan.files[i].file.Size) {
      const std::string& name = want.empty() ? (*entries)[i].name : want;
      return unreadable(Errorf("файл {} не возвращается из архива таким, как записан", name));
    }
  }
  return Ok();
}

// Writes the manifest beside a committed archive, stores the snapshot's row,
// refreshes the location's figures (from `totals` when it holds them) and
// thins its snapshots out.
Result<std::optional<domain::Snapshot>> recordSnapshot(
    Engine& eng, sqlite::Store& db, const domain::Game& game, const domain::SaveLocation& loc,
    const domain::Trigger& trigger, const std::string& spared, int64_t now, const std::string& dir,
    const std::string& stamp, const ReservedArchive& archive, const ScanResult& scan,
    int64_t compressed, std::future<fs::DirTotals> totals = {}) {
  domain::SnapshotManifest manifest = makeManifest(game, loc, trigger, now, scan);
  nlohmann::ordered_json mj = manifest;
  std::string manifestPath = winpath::Join(dir, archive.base + std::string(kManifestExt));
  if (auto st = fs::WriteFileAtomic(manifestPath, jsonout::Dump(mj, {.indent = 2}), 0644); !st) {
    logging::Warn("write manifest", {{"err", st.error()}});
  }

  domain::Snapshot snap;
  snap.ID = snapshotID(game.ID, loc.ID, IDStamp(stamp, archive.counter), scan.contentHash);
  snap.GameID = game.ID;
  snap.LocationID = loc.ID;
  snap.ArchivePath = archive.archivePath;
  snap.CreatedAt = now;
  snap.Trigger = trigger;
  snap.TotalBytes = scan.totalBytes;
  snap.CompressedBytes = compressed;
  snap.FileCount = static_cast<int64_t>(scan.files.size());
  snap.Encrypted = false;
  snap.ContentHash = scan.contentHash;
  snap.Note = manifest.Note;
  if (!scan.leftOut.empty())
    logging::Warn(
        "snapshot left out unreadable files",
        {{"game", game.Name}, {"loc", loc.Path}, {"files", int64_t(scan.leftOut.size())}});
  if (auto st = db.InsertSnapshot(snap); !st) return Fail(st.error());

  detail::refreshLocation(db, loc, totals.valid() ? std::optional(totals.get()) : std::nullopt);
  eng.applyRetention(loc.ID, spared);
  return std::optional<domain::Snapshot>(std::move(snap));
}

}  // namespace

Status RootReachable(const std::string& root) {
  if (!root.empty() && fs::IsDirectory(root)) return Ok();
  return Fail(Errorf("папка бэкапов недоступна: {}", root));
}

void detail::refreshLocation(sqlite::Store& db, domain::SaveLocation loc,
                             std::optional<fs::DirTotals> totals) {
  fs::DirTotals t = totals ? *totals : fs::DirSizeAndCount(loc.Path);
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
      threads_(opts.threads),
      machine_(std::move(opts.machine)) {}

// Adds what the listing passed over to what the reading left out.
static ScanResult withUnlisted(ScanResult scan, const std::vector<std::string>& unlisted) {
  if (unlisted.empty()) return scan;
  scan.leftOut.insert(scan.leftOut.end(), unlisted.begin(), unlisted.end());
  std::sort(scan.leftOut.begin(), scan.leftOut.end());
  return scan;
}

Result<ScanResult> Engine::scanFiles(const Context& ctx, const std::string& path) const {
  bool single = false;
  std::vector<std::string> unlisted;
  auto listed = listFiles(ctx, path, single, unlisted);
  if (!listed) return Fail(listed.error());
  auto scan = hashScan(ctx, std::move(*listed), single, threads_);
  if (!scan) return Fail(scan.error());
  return withUnlisted(std::move(*scan), unlisted);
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
  bool single = false;
  std::vector<std::string> unlisted;
  auto listed = listFiles(ctx, loc.Path, single, unlisted);
  if (!listed) return Fail(listed.error());
  if (listed->empty()) return std::optional<domain::Snapshot>();
  auto latest = db_.LatestSnapshotHash(game.ID, loc.ID);
  auto unchanged = [&](const ScanResult& scan) {
    if (!latest || *latest != scan.contentHash) return false;
    logging::Info("snapshot skipped (no changes)", {{"game", game.Name}, {"loc", loc.Path}});
    return true;
  };

  int64_t now = 0;
  std::string dir, stamp;
  auto reserve = [&]() -> Result<ReservedArchive> {
    now = clock_.NowUnix();
    const std::string root = cfg_.Snapshot().BackupRoot;
    // Only the game folder is made: a root that is away is never made again
    // on whatever lies under its path now.
    if (Status st = RootReachable(root); !st) return Fail(st.error());
    dir = GameFolder(root, game.Name);
    if (auto st = fs::MkdirAll(dir, 0755); !st) return Fail(st.error());
    stamp = UTCStamp(now);
    return reserveArchive(dir, stamp, shortHash(loc.Path));
  };

  // Unless the location has most likely changed (it has no snapshot yet, or
  // its files' names, sizes or times differ from what the engine saw at its
  // last look), the files are hashed first, so that an unchanged location
  // costs only their reading. Then each file is read once more, hashed while
  // it is archived, so that the manifest lists what the archive holds; the
  // archive is dropped if the content turns out unchanged after all.
  std::vector<FileStamp> stamps = stampsOf(*listed);
  auto last = lastSeen_.find(loc.ID);
  bool likelyChanged =
      !latest || latest->empty() || last == lastSeen_.end() || last->second != stamps;
  lastSeen_[loc.ID] = std::move(stamps);
  if (!likelyChanged) {
    auto scan = hashScan(ctx, *listed, single, threads_);
    if (!scan) return Fail(scan.error());
    if (scan->files.empty() || unchanged(*scan)) return std::optional<domain::Snapshot>();
  }
  {
    auto reserved = reserve();
    if (!reserved) return Fail(reserved.error());
    auto once = archiveOnce(ctx, reserved->temp, *listed, single, threads_);
    if (!once) return Fail(once.error());
    if (*once) {
      // The temporary archive is discarded on the way out unless committed.
      if ((*once)->files.empty() || unchanged(**once)) return std::optional<domain::Snapshot>();
      if (auto st = checkRestorable(*reserved, **once); !st) return Fail(st.error());
      // The location's figures are taken while the archive goes to the disk.
      auto totals =
          std::async(std::launch::async, [path = loc.Path] { return fs::DirSizeAndCount(path); });
      if (auto st = reserved->temp.Commit(reserved->archivePath); !st) return Fail(st.error());
      auto info = fs::Stat(reserved->archivePath);
      return recordSnapshot(*this, db_, game, loc, trigger, spared, now, dir, stamp, *reserved,
                            withUnlisted(std::move(**once), unlisted), info ? info->size : 0,
                            std::move(totals));
    }
  }

  // A file could not be read: hashed first, the unreadable files are left
  // out of the list that is then archived.
  auto scan = hashScan(ctx, std::move(*listed), single, threads_);
  if (!scan) return Fail(scan.error());
  if (scan->files.empty() || unchanged(*scan)) return std::optional<domain::Snapshot>();
  auto reserved = reserve();
  if (!reserved) return Fail(reserved.error());
  auto compressed = writeZip(ctx, *reserved, loc.Path, scan->files, threads_,
                             [&] { return checkRestorable(*reserved, *scan); });
  if (!compressed) return Fail(compressed.error());
  return recordSnapshot(*this, db_, game, loc, trigger, spared, now, dir, stamp, *reserved,
                        withUnlisted(std::move(*scan), unlisted), *compressed);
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
  // A row that shares its archive with another (two games that were one)
  // goes alone: the archive is the other row's backup too. A failed read
  // keeps the archive.
  // Rows are compared by the file on the host, not by how they spell it.
  auto rows = db_.ListAllSnapshots();
  bool shared = !rows;
  const std::string mine = detail::archiveIdentity(snap->ArchivePath);
  for (const domain::Snapshot& s : rows ? *rows : std::vector<domain::Snapshot>{}) {
    if (s.ID != id && detail::archiveIdentity(s.ArchivePath) == mine) shared = true;
  }
  if (!shared) {
    (void)fs::Remove(snap->ArchivePath);  // already gone is fine
    (void)fs::Remove(ManifestPathFor(snap->ArchivePath));
  }
  return db_.DeleteSnapshot(id);
}

Result<BackupOutcome> Engine::BackupGame(const Context& ctx, const std::string& gameID,
                                         const domain::Trigger& trigger) {
  auto game = db_.GetGame(gameID);
  if (!game) return Fail(game.error());
  auto locs = db_.ListSaveLocations(gameID);
  if (!locs) return Fail(locs.error());
  BackupOutcome out;
  for (const domain::SaveLocation& loc : *locs) {
    if (ctx.Done()) break;
    if (!fs::IsDirectory(loc.Path) && !fs::Exists(loc.Path)) continue;
    auto snap = snapshotLocation(ctx, *game, loc, trigger);
    if (!snap && ctx.Done() && Is(snap.error(), ctx.Err())) break;  // cut short, not failed
    if (!snap) {
      logging::Warn("snapshot", {{"game", game->Name}, {"loc", loc.Path}, {"err", snap.error()}});
      out.Failed.push_back(
          {.LocationID = loc.ID,
           .Path = loc.Path,
           .Error = Wrapf(snap.error(), "не удалось сохранить {}", loc.Path).message()});
      continue;
    }
    if (*snap) out.Made.push_back(std::move(**snap));
  }
  return out;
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

Result<BackupAllOutcome> Engine::BackupAll(const Context& ctx, const domain::Trigger& trigger) {
  auto games = db_.ListGames();
  if (!games) return Fail(games.error());
  BackupAllOutcome out;
  for (const domain::Game& g : *games) {
    if (ctx.Done()) break;
    auto made = BackupGame(ctx, g.ID, trigger);
    if (!made) {
      logging::Warn("backup all", {{"game", g.Name}, {"err", made.error()}});
      continue;
    }
    out.Created += static_cast<int64_t>(made->Made.size());
    for (LocationFailure& f : made->Failed) out.Failed.push_back(std::move(f));
  }
  return out;
}

}  // namespace velmorant::backup
