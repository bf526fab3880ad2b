// Moving the backup root to another folder, and counting what a folder holds.
//
// The move never leaves the user without a complete copy: the old root is
// read only until every file is in place in the new folder, its bytes read
// back and checked, the database rows point to the new folder (one
// transaction) and the setting is saved. A failure before that removes what
// the move created; a process killed at any point leaves the old root, the
// database and the setting as they were, at worst with "<name>.vtmove-tmp"
// files in the new folder, which nothing else reads. The folder a move copies
// into is recorded in the data folder while it runs, so that the next start
// removes those files (RemoveMoveLeftovers).
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/backup/engine.h"
#include "internal/backup/tree.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/chunk_buffer.h"
#include "internal/util/jsonin.h"
#include "internal/util/parallel.h"
#include "internal/util/sha256.h"
#include "internal/util/strings.h"

namespace velmorant::backup {
namespace {

constexpr std::string_view kMoveTempSuffix = ".vtmove-tmp";

// The record of a move in progress: {"dest": <new root>} in the data folder,
// written before the first copy and removed when the move ends. "" when the
// data folder is not known (nothing is recorded then).
std::string moveMarkerPath(const config::Config& cfg) {
  if (cfg.UserDataDir.empty()) return "";
  return winpath::Join(cfg.UserDataDir, "root-move.json");
}

// Removes the move's record when the move ends, however it ends.
class moveRecord {
 public:
  static Result<moveRecord> Write(const std::string& path, const std::string& dest) {
    if (path.empty()) return moveRecord("");
    nlohmann::ordered_json j;
    j["dest"] = dest;
    if (Status s = fs::WriteFileAtomic(path, j.dump()); !s) return Fail(s.error());
    return moveRecord(path);
  }
  moveRecord(moveRecord&& o) noexcept : path_(std::exchange(o.path_, "")) {}
  moveRecord(const moveRecord&) = delete;
  moveRecord& operator=(const moveRecord&) = delete;
  moveRecord& operator=(moveRecord&&) = delete;
  ~moveRecord() {
    if (!path_.empty()) (void)fs::Remove(path_);
  }

 private:
  explicit moveRecord(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// One regular file of the old root.
struct item {
  std::string rel;  // relative to the old root, '\' between names
  int64_t size = 0;
  std::string srcHash;
  bool skip = false;  // an identical file is already in the new folder
};

Result<std::string> absolute(const platform::Machine& machine, std::string_view path) {
  if (winpath::IsAbs(path)) return winpath::Clean(path);
  const std::string cwd = hostfs::CurrentDir();
  if (cwd.empty()) return Fail(Error("getwd: the working folder cannot be read"));
  return winpath::Join(machine.WindowsPath(cwd), path);
}

Result<std::string> hashOf(const Context& ctx, const std::string& path) {
  auto d = detail::hashFile(ctx, path);
  if (!d) return Fail(d.error());
  return d->sha256;
}

// The folders that the move has made (or found) in the new root, so that
// each is made once however many files go into it, and the last few of them
// held open, so that the copies in them are created through the folder's
// descriptor rather than by a path looked up again for each (the files of a
// folder come one after another in item order). A folder that could not be
// made is tried again by the next file. Any thread.
class madeFolders {
 public:
  // Makes `folder` with its parents unless this move has already done so.
  // Returns the folder held open, or nullptr when it could not be opened
  // (its files are then created by path).
  Result<std::shared_ptr<const fs::Dir>> make(const std::string& folder) {
    {
      std::lock_guard lock(mu_);
      if (auto it = open_.find(folder); it != open_.end()) return it->second;
      if (made_.contains(folder)) return nullptr;
    }
    if (Status s = fs::MkdirAll(folder); !s) return Fail(s.error());
    auto dir = fs::Dir::Open(folder);
    std::shared_ptr<const fs::Dir> held;
    if (dir) held = std::make_shared<const fs::Dir>(std::move(*dir));
    std::lock_guard lock(mu_);
    made_.insert(folder);
    if (held && open_.emplace(folder, held).second) {
      order_.push_back(folder);
      if (order_.size() > kHeldOpen) {
        open_.erase(order_.front());
        order_.pop_front();
      }
    }
    return held;
  }

 private:
  static constexpr size_t kHeldOpen = 16;
  std::mutex mu_;
  std::set<std::string> made_;
  std::map<std::string, std::shared_ptr<const fs::Dir>> open_;
  std::deque<std::string> order_;  // the keys of open_, oldest first
};

// Copies `src` to "<dst>.vtmove-tmp" (its folder made through `folders`),
// hashing the bytes as they pass, starts the disk writes, reads the copy
// back against that hash and gives it the source's modification time.
// Returns the hash. `created` gets the temporary path (left listed on
// failure for the rollback). The copy is not yet durable and keeps its
// temporary name: the move makes all copies durable in one pass
// (fs::SyncFiles) and only then renames them into place. An ended `ctx`
// (checked before each block) fails with ctx.Err().
Result<std::string> copyChecked(const Context& ctx, const std::string& src, const std::string& dst,
                                madeFolders& folders, std::vector<std::string>& created) {
  auto folder = folders.make(winpath::Dir(dst));
  if (!folder) return Fail(folder.error());
  fs::FileInfo info;
  auto in = detail::openRegular(src, &info);
  if (!in) return Fail(in.error());
  const std::string tmp = dst + std::string(kMoveTempSuffix);
  constexpr int kFlags = fs::kReadWrite | fs::kCreate | fs::kTruncate;
  auto out =
      *folder ? (*folder)->OpenFile(winpath::Base(tmp), kFlags) : fs::File::Open(tmp, kFlags);
  if (!out) return Fail(out.error());
  created.push_back(tmp);
  util::Sha256 h;
  std::span<char> buf = util::ChunkBuffer();
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    auto n = in->Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    std::string_view chunk(buf.data(), *n);
    h.Update(chunk);
    if (Status s = out->Write(chunk); !s) return Fail(s.error());
  }
  const std::string hash = h.HexDigest();
  // The disk writes run from here on, while this copy is read back and the
  // next ones are made.
  out->StartFlush();
  util::Sha256 back;
  for (int64_t at = 0;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    auto n = out->ReadAt(buf, at);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    back.Update(std::string_view(buf.data(), *n));
    at += int64_t(*n);
  }
  if (back.HexDigest() != hash) return Fail(Errorf("контрольная сумма копии не совпала"));
  (void)out->SetModTime(info.mtimeSec, info.mtimeNsec);  // a time that cannot be set is no fault
  if (Status s = out->Close(); !s) return Fail(s.error());
  return hash;
}

// Copies the items not marked `skip` on up to `threads` threads (0 = cores),
// each into a created list of its own, while the moving thread takes the
// results in sorted order. Progress, the counts and every decision stay with
// the moving thread. The copies run in one parallel loop on a thread of
// their own, which ends with `ctx` or `finish`.
class parallelCopy {
 public:
  parallelCopy(const std::vector<item>& items, const std::string& from, const std::string& to,
               const Context& ctx, int threads, platform::FolderCache& cache)
      : items_(items),
        from_(from),
        to_(to),
        cache_(cache),
        loop_(ctx.WithCancel()),
        slots_(items.size()) {
    runner_ = std::jthread([this, threads] {
      (void)util::ParallelFor(loop_.ctx, items_.size(), size_t(std::max(threads, 0)),
                              [this](size_t i) { copyOne(i); });  // an item left out stays undone
      std::lock_guard lock(mu_);
      over_ = true;
      cv_.notify_all();
    });
  }
  ~parallelCopy() { finish(); }
  parallelCopy(const parallelCopy&) = delete;
  parallelCopy& operator=(const parallelCopy&) = delete;

  // The hash of item k's copy or its error, once it is done; "not copied"
  // when the loop ended without it.
  Result<std::string> wait(size_t k) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slots_[k].done || over_; });
    if (!slots_[k].done) return Fail(Errorf("not copied"));
    return slots_[k].hash;
  }

  // Starts no further copy, waits for the running ones and returns every
  // path created so far, in item order.
  std::vector<std::string> finish() {
    loop_.cancel();
    if (runner_.joinable()) runner_.join();
    std::vector<std::string> created;
    for (slot& s : slots_) {
      created.insert(created.end(), s.created.begin(), s.created.end());
      s.created.clear();
    }
    return created;
  }

 private:
  struct slot {
    bool done = false;
    Result<std::string> hash;
    std::vector<std::string> created;
  };

  void copyOne(size_t i) {
    platform::ResolveScope scope(cache_);
    Result<std::string> h = std::string();  // nothing to copy (already in the new folder)
    std::vector<std::string> created;
    if (!items_[i].skip) {
      h = copyChecked(loop_.ctx, winpath::Join(from_, items_[i].rel),
                      winpath::Join(to_, items_[i].rel), made_, created);
    }
    std::lock_guard lock(mu_);
    slots_[i].hash = std::move(h);
    slots_[i].created = std::move(created);
    slots_[i].done = true;
    cv_.notify_all();
  }

  const std::vector<item>& items_;
  const std::string& from_;
  const std::string& to_;
  platform::FolderCache& cache_;
  madeFolders made_;
  Context::Cancellable loop_;
  std::vector<slot> slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool over_ = false;    // the loop has returned
  std::jthread runner_;  // last: joined before the rest goes
};

// Makes the checked copies durable in one pass, renames each into place and
// syncs every folder that gained an entry, so that nothing the database is
// about to point at can be lost to a power cut. `created` holds one
// temporary path per copied item, in item order; each becomes its final path
// once renamed. The renames run on every core, one folder at a time on each
// through one descriptor of it (in item order there), resolving through
// `cache`; after a failed one no further rename starts. `folders` are the
// folders the move created above the new root's content (the new root and
// its new parents). Fails with "копирование <rel>: ..." naming the first file (in
// item order) that failed.
Status settleAll(const std::vector<item>& items, const std::string& newRoot,
                 const std::vector<std::string>& folders, std::vector<std::string>& created,
                 platform::FolderCache& cache) {
  std::vector<size_t> copied;
  for (size_t k = 0; k < items.size(); k++)
    if (!items[k].skip) copied.push_back(k);
  size_t bad = 0;
  if (Status s = fs::SyncFiles(created, &bad); !s) {
    return Fail(Wrapf(s.error(), "копирование {}", items[copied[bad]].rel));
  }
  // The renames of one folder go through one descriptor of it, in item
  // order: no path is looked up again for each file.
  std::map<std::string, std::vector<size_t>> byFolder;
  for (size_t j = 0; j < copied.size(); j++) byFolder[winpath::Dir(created[j])].push_back(j);
  std::vector<const std::pair<const std::string, std::vector<size_t>>*> groups;
  for (const auto& g : byFolder) groups.push_back(&g);
  std::vector<std::optional<Error>> failed(copied.size());
  Context::Cancellable renames = Context::Background().WithCancel();
  (void)util::ParallelFor(renames.ctx, groups.size(), 0, [&](size_t g) {
    platform::ResolveScope scope(cache);
    const auto& [folder, members] = *groups[g];
    auto dir = fs::Dir::Open(folder);
    for (size_t j : members) {
      if (renames.ctx.Done()) return;
      const std::string dst = winpath::Join(newRoot, items[copied[j]].rel);
      Status s = dir ? dir->Rename(winpath::Base(created[j]), winpath::Base(dst))
                     : Status(Fail(dir.error()));
      if (!s) {
        failed[j] = s.error();
        renames.cancel();
        return;
      }
      created[j] = dst;
    }
  });
  for (size_t j = 0; j < copied.size(); j++) {
    if (failed[j]) return Fail(Wrapf(*failed[j], "копирование {}", items[copied[j]].rel));
  }
  std::set<std::string> dirty(folders.begin(), folders.end());
  for (size_t j = 0; j < copied.size(); j++) {
    const std::string& dst = created[j];
    for (std::string d = winpath::Dir(dst);
         dirty.insert(d).second && !winpath::EqualFold(d, newRoot);)
      d = winpath::Dir(d);
  }
  for (const std::string& d : dirty) {
    if (Status s = fs::SyncFolder(d); !s) return Fail(Wrapf(s.error(), "копирование"));
  }
  return Ok();
}

// Deletes the empty folders under `folder`, deepest first, and `folder`
// itself when `self`. Folders that are not empty or cannot be deleted stay.
void removeEmptyDirs(const std::string& folder, bool self) {
  std::vector<std::string> dirs;
  auto collect = [&](const detail::TreeEntry& e) -> Status {
    if (e.info.isDir && !e.info.isSymlink) dirs.push_back(e.path);
    return Ok();
  };
  // A clean-up runs to its end: no context.
  (void)detail::walkTree(Context::Background(), folder, false, collect);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) (void)fs::Remove(*it);
  if (self) (void)fs::Remove(folder);
}

// Deletes what the move created, last first, and the empty folders below
// the new folder (never the folder itself).
void rollback(const std::vector<std::string>& created, const std::string& newRoot) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) (void)fs::Remove(*it);
  removeEmptyDirs(newRoot, false);
}

// How the new root lies to the old one on the disk, seen through drive
// letters, links and bind mounts: the text of two paths can differ while
// they name one folder (C:\Backups and Z:\home\me\.wine\drive_c\Backups),
// and a move onto the same folder would count every file as already there
// and then delete it. A path that cannot be looked at is judged by its text
// alone (the checks before this one).
enum class overlap { none, same, nested };

overlap onDisk(const std::string& oldRoot, const std::string& newRoot) {
  auto o = fs::PhysicalAncestry(oldRoot);
  auto n = fs::PhysicalAncestry(newRoot);
  if (!o || !n || o->chain.empty() || n->chain.empty()) return overlap::none;
  auto holds = [](const fs::Ancestry& a, const fs::FileInfo& dir) {
    return std::any_of(a.chain.begin(), a.chain.end(),
                       [&](const fs::FileInfo& d) { return fs::SameFile(d, dir); });
  };
  if (o->exists && n->exists && fs::SameFile(o->chain.front(), n->chain.front())) {
    return overlap::same;
  }
  if (o->exists && holds(*n, o->chain.front())) return overlap::nested;
  if (n->exists && holds(*o, n->chain.front())) return overlap::nested;
  return overlap::none;
}

// Whether the old file may go: it still holds what was copied, and its copy
// in the new root is there as another file (not the same file reached
// through a link or a second name, which deleting the old one would delete).
bool mayDeleteOld(const Context& ctx, const std::string& oldPath, const std::string& newPath,
                  const std::string& srcHash) {
  auto was = fs::Stat(oldPath);
  auto copy = fs::Stat(newPath);
  if (!was || !copy || !copy->isRegular || fs::SameFile(*was, *copy)) return false;
  auto h = hashOf(ctx, oldPath);
  return h && *h == srcHash;
}

// What the new root holds, from one walk over it, so that the search for
// namesakes of the old root's files asks the disk only about the names that
// are there rather than about every file. Names are matched ignoring case,
// as the file functions match them; a link is not entered, and every name
// below one may be there. When the walk could not read every folder, every
// name may be there.
class presentEntries {
 public:
  static presentEntries Of(const Context& ctx, const std::string& root) {
    presentEntries p;
    Status s = detail::walkTree(ctx, root, true, [&](const detail::TreeEntry& e) -> Status {
      std::string key = strutil::FoldCase(winpath::FromSlash(e.rel));
      if (e.info.isSymlink) p.links_.insert(key);
      p.names_.insert(std::move(key));
      return Ok();
    });
    p.complete_ = bool(s);
    return p;
  }

  // Whether `rel` ('\' between names) may name an entry of the root.
  bool mayHold(const std::string& rel) const {
    if (!complete_) return true;
    const std::string key = strutil::FoldCase(rel);
    if (names_.contains(key)) return true;
    for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1))
      if (links_.contains(key.substr(0, cut))) return true;
    return false;
  }

 private:
  bool complete_ = false;
  std::unordered_set<std::string> names_, links_;
};

// The regular files of the old root, sorted by rel; temporary files of an
// earlier move are left out. A missing root gives none.
Status inventory(const Context& ctx, const std::string& root, std::vector<item>& items,
                 int64_t& total) {
  if (auto st = fs::Stat(root); !st && Is(st.error(), fs::ErrNotExist)) return Ok();
  Status s = detail::walkTree(ctx, root, true, [&](const detail::TreeEntry& e) -> Status {
    if (!e.info.isRegular || e.info.isSymlink) return Ok();
    if (e.info.name.ends_with(kMoveTempSuffix)) return Ok();
    items.push_back(item{.rel = winpath::FromSlash(e.rel), .size = e.info.size});
    total += e.info.size;
    return Ok();
  });
  std::sort(items.begin(), items.end(), [](const item& a, const item& b) { return a.rel < b.rel; });
  return s;
}

}  // namespace

Status CheckRootPlace(const std::string& root, const sqlite::Store& db) {
  if (config::InGamePrefix(root)) return Fail(config::ErrRootInGamePrefix);
  auto locs = db.ListAllSaveLocations();
  if (!locs) return Fail(locs.error());
  for (const domain::SaveLocation& loc : *locs) {
    if (loc.Path.starts_with(kMtpPrefix)) continue;
    const bool lexical = winpath::IsWithin(root, loc.Path, {.clean = true}) ||
                         winpath::IsWithin(loc.Path, root, {.clean = true});
    if (lexical || onDisk(root, loc.Path) != overlap::none) {
      return Fail(
          Errorf("папка бэкапов не может быть внутри папки сейвов или содержать её: {}", loc.Path));
    }
  }
  return Ok();
}

RootUsage UsageOf(const std::string& path) {
  RootUsage u{.Path = path};
  auto count = [&](const detail::TreeEntry& e) -> Status {
    if (e.info.isRegular && !e.info.isSymlink) {
      u.Files++;
      u.Bytes += e.info.size;
    }
    return Ok();
  };
  // No context: sizes asked for by the window, read from the listings alone.
  (void)detail::walkTree(Context::Background(), path, false, count);
  return u;
}

Result<RelocateResult> Engine::RelocateRoot(const Context& ctx, const std::string& newFolder,
                                            bool deleteOld, const RelocateProgressFunc& progress) {
  std::lock_guard lock(mu);
  // One pass over many paths: folder listings are kept for the whole move,
  // and the folders it makes in the new root are never searched.
  platform::FolderCache folders;
  platform::ResolveScope scope(folders);
  const std::string trimmed = strutil::TrimSpace(newFolder);
  if (trimmed.empty()) return Fail(Errorf("не указана новая папка"));
  const std::shared_ptr<const platform::Machine> machine = machine_();
  auto newAbs = absolute(*machine, trimmed);
  if (!newAbs) return Fail(newAbs.error());
  const std::string newRoot = *newAbs;
  std::string oldRoot = cfg_.Snapshot().BackupRoot;
  if (!oldRoot.empty()) {
    if (auto a = absolute(*machine, oldRoot)) oldRoot = *a;
  }
  RelocateResult res{.OldRoot = oldRoot, .NewRoot = newRoot};
  const bool hasOld = !oldRoot.empty();

  if (hasOld && winpath::EqualFold(oldRoot, newRoot)) {
    return Fail(Errorf("новая папка совпадает с текущей"));
  }
  if (hasOld && (winpath::IsWithin(newRoot, oldRoot, {.clean = true}) ||
                 winpath::IsWithin(oldRoot, newRoot, {.clean = true}))) {
    return Fail(Errorf("новая папка не может быть внутри текущей (или наоборот)"));
  }
  if (hasOld) {
    switch (onDisk(oldRoot, newRoot)) {
      case overlap::same:
        return Fail(Errorf("новая папка совпадает с текущей"));
      case overlap::nested:
        return Fail(Errorf("новая папка не может быть внутри текущей (или наоборот)"));
      case overlap::none:
        break;
    }
  }
  if (Status st = CheckRootPlace(newRoot, db_); !st) return Fail(st.error());
  // The new root and the parents that the next step creates: their entries
  // must be durable before the setting names the new root.
  std::vector<std::string> newFolders = {newRoot};
  for (std::string d = newRoot; !fs::Exists(d);) {
    const std::string parent = winpath::Dir(d);
    if (parent == d) break;
    newFolders.push_back(parent);
    d = parent;
  }
  if (Status s = fs::MkdirAll(newRoot); !s) {
    return Fail(Wrapf(s.error(), "не удалось создать папку"));
  }

  std::vector<item> items;
  int64_t totalBytes = 0;
  if (hasOld) {
    if (Status s = inventory(ctx, oldRoot, items, totalBytes); !s) {
      if (ctx.Done()) return Fail(ctx.Err());
      return Fail(Wrapf(s.error(), "не удалось прочитать текущую папку"));
    }
  }

  std::vector<std::string> conflicts;
  const presentEntries present = presentEntries::Of(ctx, newRoot);
  for (item& it : items) {
    if (ctx.Done()) return Fail(ctx.Err());
    if (!present.mayHold(it.rel)) continue;
    const std::string dst = winpath::Join(newRoot, it.rel);
    auto there = fs::Stat(dst);
    if (!there) continue;
    if (there->isDir || there->size != it.size) {
      conflicts.push_back(it.rel);
      continue;
    }
    auto src = hashOf(ctx, winpath::Join(oldRoot, it.rel));
    if (!src && ctx.Done()) return Fail(ctx.Err());
    if (!src) return Fail(Wrapf(src.error(), "чтение {}", it.rel));
    auto dstHash = hashOf(ctx, dst);
    if (ctx.Done()) return Fail(ctx.Err());
    if (!dstHash || *dstHash != *src) {
      conflicts.push_back(it.rel);
      continue;
    }
    it.skip = true;
    it.srcHash = *src;
  }
  if (!conflicts.empty()) {
    std::string names;
    for (size_t i = 0; i < conflicts.size() && i < 3; i++) {
      if (i > 0) names += ", ";
      names += conflicts[i];
    }
    return Fail(Errorf("в новой папке уже есть другие файлы с теми же именами ({}), например: {}",
                       conflicts.size(), names));
  }

  auto record = moveRecord::Write(moveMarkerPath(cfg_.Snapshot()), newRoot);
  if (!record) return Fail(Wrapf(record.error(), "запись отметки переноса"));
  std::vector<std::string> created;
  {
    parallelCopy copies(items, oldRoot, newRoot, ctx, threads_, folders);
    auto undo = [&](const Error& err) {
      rollback(copies.finish(), newRoot);
      return Fail(err);
    };
    int64_t doneBytes = 0;
    for (size_t k = 0; k < items.size(); k++) {
      item& it = items[k];
      if (ctx.Done()) return undo(ctx.Err());
      if (it.skip) {
        res.AlreadyThere++;
      } else {
        auto h = copies.wait(k);
        if (!h && ctx.Done()) return undo(ctx.Err());
        if (!h) return undo(Wrapf(h.error(), "копирование {}", it.rel));
        it.srcHash = *h;
        res.Copied++;
        res.Bytes += it.size;
      }
      doneBytes += it.size;
      if (progress) {
        progress(RelocateProgress{.Done = int64_t(k + 1),
                                  .Total = int64_t(items.size()),
                                  .DoneBytes = doneBytes,
                                  .TotalBytes = totalBytes});
      }
    }
    created = copies.finish();
  }
  if (Status s = settleAll(items, newRoot, newFolders, created, folders); !s) {
    rollback(created, newRoot);
    return Fail(s.error());
  }

  if (hasOld) {
    auto n = db_.RebaseSnapshotPaths(oldRoot, newRoot);
    if (!n) {
      rollback(created, newRoot);
      return Fail(Wrapf(n.error(), "обновление базы"));
    }
    res.Rebased = *n;
  }

  std::string previous;
  cfg_.Update([&](config::Config& c) {
    previous = c.BackupRoot;
    c.BackupRoot = newRoot;
  });
  if (Status s = saveConfig_ ? saveConfig_() : Ok(); !s) {
    cfg_.Update([&](config::Config& c) { c.BackupRoot = previous; });
    if (hasOld) {
      if (auto back = db_.RebaseSnapshotPaths(newRoot, oldRoot); !back) {
        logging::Err("relocate: db revert failed, keeping copied files", {{"err", back.error()}});
        return Fail(Wrapf(s.error(), "сохранение настроек"));
      }
    }
    rollback(created, newRoot);
    return Fail(Wrapf(s.error(), "сохранение настроек"));
  }

  if (deleteOld && hasOld) {
    // The move is complete: an ended context only leaves the rest of the
    // old files where they are (counted in leftInOld).
    for (const item& it : items) {
      const std::string path = winpath::Join(oldRoot, it.rel);
      if (mayDeleteOld(ctx, path, winpath::Join(newRoot, it.rel), it.srcHash) && fs::Remove(path)) {
        res.RemovedOld++;
      } else {
        res.LeftInOld++;
      }
    }
    // A root that is a link to a folder keeps the link; its target is
    // emptied like any root.
    auto rootInfo = fs::Lstat(oldRoot);
    removeEmptyDirs(oldRoot, rootInfo && !rootInfo->isSymlink);
  }

  logging::Info("backup root relocated", {{"from", oldRoot},
                                          {"to", newRoot},
                                          {"copied", res.Copied},
                                          {"same", res.AlreadyThere},
                                          {"rebased", res.Rebased},
                                          {"removedOld", res.RemovedOld},
                                          {"leftInOld", res.LeftInOld}});
  return res;
}

void Engine::RemoveMoveLeftovers() {
  std::lock_guard lock(mu);  // no move of this process is copying meanwhile
  const std::string marker = moveMarkerPath(cfg_.Snapshot());
  if (marker.empty() || !fs::Lstat(marker)) return;
  std::string dest;
  if (auto text = fs::ReadFile(marker, {.maxBytes = 64 << 10, .followLink = false})) {
    auto j = util::ParseJson(*text);
    if (j && j->is_object() && j->contains("dest") && (*j)["dest"].is_string())
      dest = (*j)["dest"].get<std::string>();
  }
  if (!dest.empty()) {
    // A folder that is away keeps the record for a later start.
    if (!fs::IsDirectory(dest)) return;
    int removed = 0;
    auto removeTemp = [&](const detail::TreeEntry& e) -> Status {
      if (e.info.isRegular && !e.info.isSymlink && e.info.name.ends_with(kMoveTempSuffix) &&
          fs::Remove(e.path))
        removed++;
      return Ok();
    };
    // A clean-up runs to its end: no context.
    (void)detail::walkTree(Context::Background(), dest, false, removeTemp);
    logging::Info("removed the temporary files of an interrupted root move",
                  {{"dest", dest}, {"files", removed}});
  } else {
    logging::Warn("root move record unreadable, removed", {{"path", marker}});
  }
  (void)fs::Remove(marker);
}

}  // namespace velmorant::backup
