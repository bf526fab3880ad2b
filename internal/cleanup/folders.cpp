// Folder deletion under a removal name and the verified install archive.
//
// A folder leaves its place in one rename ("<folder>.vt-removing-<secs>"),
// which is also the test that no process holds it. An archive job marks the
// folder as complete while it is packed ("<removal name>.archiving" beside
// it), so that a job cut short is told apart from a deletion that had
// begun: RecoverInterrupted puts the first back and leaves the second.
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_map>

#include "internal/cleanup/cleanup.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/clock.h"
#include "internal/util/ids.h"
#include "internal/util/jsonout.h"
#include "internal/util/strings.h"
#include "internal/zip/zip_read.h"
#include "internal/zip/zip_writer.h"

namespace velmorant::cleanup {

const Error ErrFolderBusy = Error::Sentinel(
    "файлы игры заняты — закройте игру/лаунчер и окна файлового менеджера в этой папке");

namespace {

using std::chrono::milliseconds;

constexpr int64_t kGiB = 1073741824;
constexpr std::string_view kRemovingInfix = ".vt-removing-";
constexpr std::string_view kArchivingMark = ".archiving";

std::mutex gHookMu;
std::function<Status(std::string_view)> gHook;

// The test seam: a failing answer stops the job as if the program died.
Status step(std::string_view name) {
  std::lock_guard lock(gHookMu);
  return gHook ? gHook(name) : Ok();
}

std::string trimmed(std::string_view folder) {
  return winpath::TrimTrailingSeparators(winpath::Clean(folder), winpath::Root::Drop);
}

std::string removalName(std::string_view folder, int64_t unixSec) {
  return trimmed(folder) + std::string(kRemovingInfix) + std::to_string(unixSec);
}

// Moves `folder` to `to` unless a process holds it. A missing folder gives
// the not-found error unchanged; anything else ErrFolderBusy with the cause.
Status lockRenameTo(platform::ProcessSystem& procs, std::string_view folder,
                    const std::string& to) {
  auto li = fs::Lstat(folder);
  if (!li) return Fail(li.error());
  if (li->isSymlink) return Fail(BlockedError("папка установки — ссылка (junction/symlink)"));
  if (isMountPoint(std::string(folder), *li)) return Fail(BlockedError(kMountPointReason));
  if (auto holders = procs.Holders(std::string(folder)); !holders.empty()) {
    return Fail(Errorf("{} (процесс {} держит папку)", ErrFolderBusy.message(), holders.front()));
  }
  if (Status st = fs::RenameNoReplace(folder, to); !st) {
    if (Is(st.error(), fs::ErrNotExist)) return st;
    return Fail(Errorf("{} ({})", ErrFolderBusy.message(), st.error().message()));
  }
  return Ok();
}

// Deletes one entry; a second try after making its folder writable for the
// owner (never for others, never through a link).
Status removeOne(const std::string& path) {
  Status st = fs::Remove(path);
  if (st || Is(st.error(), fs::ErrNotExist)) return Ok();
  const std::string parent = winpath::Dir(path);
  if (auto pi = fs::Lstat(parent); pi && pi->isDir) {
    (void)fs::Chmod(parent, (pi->mode & 07777) | 0700);  // the retry reports what still fails
  }
  if (auto li = fs::Lstat(path); li && li->isDir) (void)fs::Chmod(path, (li->mode & 07777) | 0700);
  Status again = fs::Remove(path);
  if (again || Is(again.error(), fs::ErrNotExist)) return Ok();
  return again;
}

// Reports at most every `every` (the first and the last report always).
class Throttle {
 public:
  Throttle(const ProgressFunc& fn, Progress base, milliseconds every)
      : fn_(fn), base_(std::move(base)), every_(every) {}
  void Report(int64_t done, bool last) {
    if (!fn_) return;
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (!last && reported_ && now - at_ <= every_) return;
    reported_ = true;
    at_ = now;
    Progress p = base_;
    p.Done = done;
    fn_(p);
  }

 private:
  const ProgressFunc& fn_;
  Progress base_;
  milliseconds every_;
  std::mutex mu_;
  bool reported_ = false;
  std::chrono::steady_clock::time_point at_{};
};

// The mount a tree's root lies on, to tell the mount points inside it: another
// volume has another device number; a bind mount of the same file system
// (the same device number) has only another mount id.
struct rootMount {
  uint64_t dev = 0;
  std::optional<uint64_t> id;  // none where the kernel does not tell it

  static rootMount Of(const std::string& root, const fs::FileInfo& info) {
    auto id = fs::MountID(root);
    return {info.dev, id ? std::optional<uint64_t>(*id) : std::nullopt};
  }
  // Whether the folder `path` below the root is a mount point.
  bool Other(const std::string& path, const fs::FileInfo& info) const {
    if (info.dev != dev) return true;
    if (!id) return false;
    auto mine = fs::MountID(path);
    return mine && *mine != *id;
  }
};

Status deleteTree(std::string_view instID, const std::string& folder,
                  const ProgressFunc& progress) {
  std::vector<std::string> files, dirs;
  rootMount root;
  int64_t failed = 0;
  std::optional<Error> first;
  fs::Walk(folder, [&](const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) return fs::WalkAction::Continue;
    if (path == folder) root = rootMount::Of(folder, *info);
    if (info->isDir) {
      // A volume or a bind mount inside is neither entered nor removed: what
      // it shows belongs elsewhere. It is counted as left, by its name.
      if (path != folder && root.Other(path, *info)) {
        failed++;
        if (!first) first = Errorf("remove {}: a mount point, left in place", path);
        return fs::WalkAction::SkipDir;
      }
      dirs.push_back(path);
      return fs::WalkAction::Continue;
    }
    files.push_back(path);
    return fs::WalkAction::Continue;
  });
  Throttle t(progress,
             {.InstallationID = std::string(instID),
              .Phase = "delete",
              .Total = static_cast<int64_t>(files.size()),
              .Unit = "files"},
             milliseconds(150));
  for (size_t i = 0; i < files.size(); ++i) {
    if (Status st = removeOne(files[i]); !st) {
      failed++;
      if (!first) first = st.error();
    }
    t.Report(static_cast<int64_t>(i + 1), i + 1 == files.size());
  }
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& d : dirs) {
    if (Status st = removeOne(d); !st) {
      failed++;
      if (!first) first = st.error();
    }
  }
  if (failed == 0) return Ok();
  return Fail(Errorf("не удалось удалить {} объектов (первый: {}); остаток лежит в {}", failed,
                     first->message(), folder));
}

struct srcFile {
  std::string rel;  // "/" separators
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mt = 0;
  bool operator==(const srcFile&) const = default;
};

struct walked {
  std::vector<srcFile> files;
  std::vector<srcFile> folders;  // rel ends in "/"
  int64_t links = 0;
  int64_t total = 0;
};

Result<walked> walkFolder(const std::string& root) {
  walked w;
  std::optional<Error> err;
  rootMount mount;
  fs::Walk(root, [&](const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) {
      err = info.error();
      return fs::WalkAction::Stop;
    }
    if (path == root) {
      mount = rootMount::Of(root, *info);
      if (info->isSymlink) w.links++;
      return fs::WalkAction::Continue;
    }
    auto rel = winpath::Rel(root, path);
    if (!rel) {
      err = rel.error();
      return fs::WalkAction::Stop;
    }
    const std::string r = winpath::ToSlash(*rel);
    if (info->isDir && !mount.Other(path, *info)) {
      w.folders.push_back({r + "/", 0, info->mode, info->mtimeSec});
      return fs::WalkAction::Continue;
    }
    if (!info->isRegular) {
      w.links++;
      return info->isDir ? fs::WalkAction::SkipDir : fs::WalkAction::Continue;
    }
    w.files.push_back({r, info->size, info->mode, info->mtimeSec});
    w.total += info->size;
    return fs::WalkAction::Continue;
  });
  if (err) return Fail(Wrap(*err, "не удалось прочитать папку игры"));
  return w;
}

Error linksError(int64_t n) {
  return Errorf(
      "в папке игры {} ссылок (junction/symlink) — архивирование их не сохранит, удалите игру без "
      "архива или разберитесь со ссылками вручную",
      n);
}

// Counts the bytes of the packing or the verification for its reports and
// stops them once the job is cancelled.
class Meter {
 public:
  Meter(const Context& ctx, const ProgressFunc& fn, std::string_view instID, std::string phase,
        int64_t total)
      : ctx_(ctx),
        t_(fn,
           {.InstallationID = std::string(instID),
            .Phase = std::move(phase),
            .Total = total,
            .Unit = "bytes"},
           milliseconds(200)) {}
  Status Add(size_t n) {
    if (ctx_.Done()) return Fail(ctx_.Err());
    t_.Report(done_ += static_cast<int64_t>(n), false);
    return Ok();
  }
  void Flush() { t_.Report(done_.load(), true); }

 private:
  const Context& ctx_;
  Throttle t_;
  std::atomic<int64_t> done_{0};
};

class MeteredFile : public zip::Reader {
 public:
  MeteredFile(fs::File f, Meter& m) : f_(std::move(f)), m_(m) {}
  Result<size_t> Read(std::span<char> buf) override {
    auto n = f_.Read(buf);
    if (!n) return n;
    if (Status st = m_.Add(*n); !st) return Fail(st.error());
    return n;
  }

 private:
  fs::File f_;
  Meter& m_;
};

Result<int64_t> writeArchive(const Context& ctx, std::string_view instID, const std::string& src,
                             fs::File& out, const walked& w, const ProgressFunc& progress) {
  Meter meter(ctx, progress, instID, "archive", w.total);
  std::vector<zip::Entry> entries;
  for (const srcFile& d : w.folders) {
    entries.push_back({.name = d.rel, .mtime = d.mt, .folder = true, .mode = d.mode});
  }
  for (const srcFile& f : w.files) {
    const std::string path = winpath::Join(src, winpath::FromSlash(f.rel));
    entries.push_back({.name = f.rel,
                       .mtime = f.mt,
                       .size = static_cast<uint64_t>(f.size),
                       .open = [&ctx, &meter, path]() -> Result<std::unique_ptr<zip::Reader>> {
                         if (ctx.Done()) return Fail(ctx.Err());
                         auto file = fs::File::Open(path, fs::kRead | fs::kNonBlock);
                         if (!file) return Fail(file.error());
                         return std::unique_ptr<zip::Reader>(
                             std::make_unique<MeteredFile>(std::move(*file), meter));
                       },
                       .mode = f.mode});
  }
  zip::FdSink sink(out.fd());
  // Game folders hold large asset files, each one entry compressed by one
  // thread: the compressed bytes that entries ahead of the one being written
  // may hold grow with the cores (32 MiB each), so the cores keep compressing
  // while the writer drains one large entry.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  auto n = zip::Write(ctx, sink, entries, {.level = 1, .queueBytes = cores * (32u << 20)});
  if (!n) return Fail(n.error());
  meter.Flush();
  if (Status st = out.Sync(); !st) return Fail(st.error());
  return static_cast<int64_t>(*n);
}

Status verifyArchive(const Context& ctx, std::string_view instID, const std::string& path,
                     const walked& w, const ProgressFunc& progress) {
  auto f = fs::File::Open(path, fs::kRead);
  if (!f) return Fail(Wrap(f.error(), "проверка архива"));
  auto za = zip::Archive::Open(*f, path);
  if (!za) return Fail(Wrap(za.error(), "проверка архива"));
  std::unordered_map<std::string, int64_t> sizes;
  for (const srcFile& s : w.files) sizes.emplace(s.rel, s.size);
  Meter meter(ctx, progress, instID, "verify", w.total);
  const zip_int64_t n = zip_get_num_entries((*za)->get(), 0);
  int64_t count = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index((*za)->get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return Fail(Errorf("проверка архива: {}", zip_strerror((*za)->get())));
    }
    const std::string name = st.name ? st.name : "";
    if (name.ends_with("/")) continue;
    auto it = sizes.find(name);
    if (it == sizes.end()) return Fail(Errorf("проверка архива: лишний файл {}", name));
    if (static_cast<int64_t>(st.size) != it->second) {
      return Fail(Errorf("проверка архива: размер {} не совпадает", name));
    }
    auto read = (*za)->StreamEntry(static_cast<zip_uint64_t>(i), name, it->second,
                                   [&](std::string_view b) { return meter.Add(b.size()); });
    if (!read) return Fail(Wrapf(read.error(), "проверка архива: {}", name));
    if (*read != it->second) return Fail(Errorf("проверка архива: {} прочитан не полностью", name));
    count++;
  }
  meter.Flush();
  if (count != static_cast<int64_t>(w.files.size())) {
    return Fail(Errorf("проверка архива: в архиве {} файлов из {}", count, w.files.size()));
  }
  return Ok();
}

// Puts the folder back; a failure is added to `err` with where it lies.
Error moveBack(const std::string& removal, const std::string& folder, const std::string& marker,
               Error err) {
  if (Status st = fs::RenameNoReplace(removal, folder); !st) {
    logging::Err("storage: move back failed",
                 {{"from", removal}, {"to", folder}, {"err", st.error()}});
    return Errorf("{} (папка игры осталась под именем {})", err.message(), removal);
  }
  (void)fs::Remove(marker);  // a marker left beside a folder in place is ignored at start
  return err;
}

}  // namespace

std::string human(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  const char letters[] = "KMGTPE";
  double v = static_cast<double>(n);
  int k = 0;
  uint64_t q = static_cast<uint64_t>(n) / 1024;
  while (q >= 1024 && k < 5) {
    q /= 1024;
    k++;
  }
  for (int i = 0; i <= k; ++i) v /= 1024.0;
  return fmt::format("{:.1f} {}B", v, letters[k]);
}

Status DeleteFolder(const Context& ctx, platform::ProcessSystem& procs, std::string_view instID,
                    std::string_view folder, const ProgressFunc& progress) {
  const std::string to = removalName(folder, ctx.clock().NowUnix());
  if (Status st = lockRenameTo(procs, folder, to); !st) return st;
  return deleteTree(instID, to, progress);
}

Result<ArchiveResult> ArchiveAndDelete(const Context& ctx, platform::ProcessSystem& procs,
                                       std::string_view instID, std::string_view archiveRoot,
                                       const ProgressFunc& progress, ArchiveManifest manifest,
                                       std::optional<ArchiveResult>* partial) {
  const std::string folder = trimmed(manifest.RootPath);
  auto before = walkFolder(folder);
  if (!before) return Fail(before.error());
  if (before->links > 0) return Fail(linksError(before->links));
  const std::string root(archiveRoot);
  if (Status st = fs::MkdirAll(root, 0755); !st) return Fail(st.error());
  if (auto free = FreeBytesFor(root); free && *free < before->total + kGiB) {
    return Fail(Errorf("в папке архива мало места: свободно {}, нужно до {}", human(*free),
                       human(before->total + kGiB)));
  }

  const std::string removal = removalName(folder, ctx.clock().NowUnix());
  const std::string marker = removal + std::string(kArchivingMark);
  {
    auto m = fs::File::Open(marker, fs::kWrite | fs::kCreate | fs::kExclusive, 0644);
    if (!m) return Fail(m.error());
  }
  if (Status st = lockRenameTo(procs, folder, removal); !st) {
    (void)fs::Remove(marker);  // nothing moved: the marker describes nothing
    return Fail(st.error());
  }
  if (Status st = step("renamed"); !st) return Fail(st.error());
  auto fail = [&](Error e) -> Result<ArchiveResult> {
    return Fail(moveBack(removal, folder, marker, std::move(e)));
  };

  std::string slug = util::Slug(manifest.GameName);
  if (slug.empty()) slug = "game";
  const std::string slugDir = winpath::Join(root, slug);
  if (Status st = fs::MkdirAll(slugDir, 0755); !st) return fail(st.error());

  // The list packed is read after the rename: nothing can join the folder
  // under its removal name unnoticed by the checks below.
  auto w = walkFolder(removal);
  if (!w) return fail(w.error());
  if (w->links > 0) return fail(linksError(w->links));
  if (Status st = step("walked"); !st) return Fail(st.error());

  const int64_t startedAt = ctx.clock().NowUnix();
  std::string base = slug + "__" + UTCStamp(startedAt);
  std::string zipPath, partialPath;
  std::optional<fs::File> out;
  for (int n = 1; !out; ++n) {
    const std::string b = n == 1 ? base : fmt::format("{}-{}", base, n);
    zipPath = winpath::Join(slugDir, b + ".zip");
    partialPath = zipPath + ".partial";
    if (fs::Lstat(zipPath) || fs::Lstat(winpath::Join(slugDir, b + ".json"))) continue;
    auto f = fs::File::Open(partialPath, fs::kReadWrite | fs::kCreate | fs::kExclusive, 0644);
    if (f) {
      out.emplace(std::move(*f));
      base = b;
    } else if (!Is(f.error(), fs::ErrExist) || n > 1000) {
      return fail(f.error());
    }
  }
  auto zipBytes = writeArchive(ctx, instID, removal, *out, *w, progress);
  Status closed = out->Close();
  if (zipBytes && !closed) zipBytes = Fail(closed.error());
  if (!zipBytes) {
    (void)fs::Remove(partialPath);  // the error below is the one that matters
    return fail(zipBytes.error());
  }
  if (Status st = step("written"); !st) return Fail(st.error());
  if (Status st = verifyArchive(ctx, instID, partialPath, *w, progress); !st) {
    (void)fs::Remove(partialPath);  // as above
    return fail(st.error());
  }
  if (Status st = step("verified"); !st) return Fail(st.error());
  if (Status st = fs::RenameNoReplace(partialPath, zipPath); !st) {
    (void)fs::Remove(partialPath);  // as above
    return fail(st.error());
  }
  if (Status st = step("final"); !st) return Fail(st.error());

  manifest.CreatedAt = ctx.clock().NowUnix();
  manifest.FileCount = static_cast<int64_t>(w->files.size());
  manifest.TotalBytes = w->total;
  manifest.ZipBytes = *zipBytes;
  const std::string manifestPath = winpath::Join(slugDir, base + ".json");
  if (Status st =
          fs::WriteFileAtomic(manifestPath, jsonout::Dump(ToJSON(manifest), {.indent = 2}), 0644);
      !st) {
    logging::Warn("storage: archive manifest", {{"path", manifestPath}, {"err", st.error()}});
  }
  if (Status st = step("manifest"); !st) return Fail(st.error());

  ArchiveResult res{.ArchivePath = zipPath,
                    .FileCount = manifest.FileCount,
                    .TotalBytes = w->total,
                    .ZipBytes = *zipBytes};
  auto incomplete = [&](const Error& e) -> Result<ArchiveResult> {
    if (partial) *partial = res;
    return Fail(
        Errorf("архив создан ({}), но папку удалить не до конца: {}", zipPath, e.message()));
  };
  // Only what the verified archive holds may be deleted: a file that
  // appeared or changed since the walk keeps the whole folder.
  auto after = walkFolder(removal);
  if (!after) return incomplete(moveBack(removal, folder, marker, after.error()));
  if (after->files != w->files || after->links > 0) {
    std::set<std::string> known;
    for (const srcFile& f : w->files) known.insert(f.rel + "\n" + std::to_string(f.size));
    std::string first;
    for (const srcFile& f : after->files) {
      if (!known.contains(f.rel + "\n" + std::to_string(f.size))) {
        first = f.rel;
        break;
      }
    }
    return incomplete(moveBack(removal, folder, marker,
                               Errorf("в папке появились файлы, которых нет в архиве{}",
                                      first.empty() ? "" : ": " + first)));
  }
  (void)fs::Remove(marker);  // from here the folder is being deleted, as the job asked
  if (Status st = deleteTree(instID, removal, progress); !st) return incomplete(st.error());
  return res;
}

Recovered RecoverInterrupted(std::string_view archiveRoot,
                             const std::vector<std::string>& folders) {
  Recovered r;
  if (!archiveRoot.empty()) {
    if (auto slugs = fs::ReadDir(archiveRoot)) {
      for (const auto& s : *slugs) {
        if (!s.isDir) continue;
        const std::string dir = winpath::Join(archiveRoot, s.name);
        auto files = fs::ReadDir(dir);
        if (!files) continue;
        for (const auto& f : *files) {
          if (!f.isRegular || !f.name.ends_with(".zip.partial")) continue;
          const std::string p = winpath::Join(dir, f.name);
          if (Status st = fs::Remove(p); st) {
            logging::Info("storage: interrupted archive removed", {{"path", p}});
            r.removed.push_back(p);
          }
        }
      }
    }
  }
  std::set<std::string> seen;
  // Install folders mostly share a few parents (a library folder holds
  // hundreds of games): each parent is listed once for all of its folders,
  // not once per folder, and again only after a step below changed it.
  std::map<std::string, std::vector<fs::FileInfo>> listings;
  for (const std::string& raw : folders) {
    const std::string folder = trimmed(raw);
    if (!winpath::IsAbs(folder) || !seen.insert(winpath::Key(folder)).second) continue;
    const std::string parent = winpath::Dir(folder);
    const std::string prefix = winpath::Base(folder) + std::string(kRemovingInfix);
    const std::string parentKey = winpath::Key(parent);
    auto listed = listings.find(parentKey);
    if (listed == listings.end()) {
      auto read = fs::ReadDir(parent);
      if (!read) continue;
      listed = listings.emplace(parentKey, std::move(*read)).first;
    }
    const std::vector<fs::FileInfo>& entries = listed->second;
    bool changed = false;
    std::set<std::string> marked;
    for (const auto& e : entries) {
      if (e.name.starts_with(prefix) && e.name.ends_with(kArchivingMark)) {
        marked.insert(e.name.substr(0, e.name.size() - kArchivingMark.size()));
      }
    }
    for (const auto& e : entries) {
      if (!e.name.starts_with(prefix) || e.name.ends_with(kArchivingMark)) continue;
      const std::string path = winpath::Join(parent, e.name);
      if (!e.isDir) continue;
      if (marked.contains(e.name) && !fs::Lstat(folder)) {
        if (Status st = fs::RenameNoReplace(path, folder); st) {
          logging::Info("storage: interrupted removal, folder restored",
                        {{"from", path}, {"to", folder}});
          r.restored.push_back(folder);
          changed = true;
          continue;
        }
      }
      logging::Warn("storage: interrupted removal left a folder", {{"path", path}});
      r.leftovers.push_back(path);
    }
    for (const std::string& m : marked) {
      // A marker whose folder was restored or never renamed describes nothing.
      if (!fs::Lstat(winpath::Join(parent, m))) {
        (void)fs::Remove(winpath::Join(parent, m + std::string(kArchivingMark)));
        changed = true;
      }
    }
    if (changed) listings.erase(listed);
  }
  return r;
}

void SetStepHookForTests(std::function<Status(std::string_view step)> hook) {
  std::lock_guard lock(gHookMu);
  gHook = std::move(hook);
}

}  // namespace velmorant::cleanup
