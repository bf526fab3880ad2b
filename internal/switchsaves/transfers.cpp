// Transfers between a console entry and a PC folder, and the restore of a
// backup archive onto the console.
#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/backup/vouch.h"
#include "internal/domain/domain.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/switchsaves/switchsaves.h"
#include "internal/switchsaves/walk.h"
#include "internal/util/hex.h"
#include "internal/util/strings.h"
#include "internal/zip/zip_read.h"

namespace velmorant::switchsaves {

// Moves saves both ways between a console entry and PC folders, and writes a backup archive back
// onto the console. Files arriving on the PC, from the device or from a zip, share one path:
// confinedParts splits and checks the relative name, then writeBelow streams the content into
// place. Files going to the console pass through a plan: PlanUpload compares both sides without
// changing either, and applyPlan carries the result out in the same session. RestoreToConsole and
// TransferToConsole back the entry up first, stop if that fails, and otherwise end in Upload.
void to_json(nlohmann::ordered_json& j, const DownloadResult& v) {
  j = nlohmann::ordered_json{{"files", v.Files}, {"totalBytes", v.TotalBytes}};
}

void to_json(nlohmann::ordered_json& j, const PlannedWrite& v) {
  // replaceID and localPath stay out of the JSON, so a reader can show the plan but does not get
  // enough to carry it out.
  j = nlohmann::ordered_json{{"rel", v.Rel}, {"size", v.Size}, {"replaces", v.Replaces}};
}

void to_json(nlohmann::ordered_json& j, const UploadPlan& v) {
  j = nlohmann::ordered_json{{"title", v.Title}, {"profile", v.Profile}};
  // Each element goes through the PlannedWrite overload above; an empty list comes out as [] and
  // not as null.
  j["writes"] = v.Writes;
  j["newFiles"] = v.NewFiles;
  j["replaced"] = v.Replaced;
  j["totalBytes"] = v.TotalBytes;
  // A default-constructed json value is null, which keeps "nothing untouched" distinct from an
  // array.
  j["untouched"] = v.Untouched ? nlohmann::ordered_json(*v.Untouched) : nlohmann::ordered_json();
}

namespace {

// The names of a relative path ("/" or "\" between them), or nullopt when
// it would lead out of its folder: empty, rooted, with a drive, or with a
// "." or ".." element.
std::optional<std::vector<std::string>> confinedParts(std::string_view rel) {
  std::vector<std::string> parts;
  std::string cur;
  // Ends the current name. An empty one is refused, so "a//b" fails at the second separator and
  // "a/" at the final flush, while "slot_00/progress.sav" gives two names.
  auto flush = [&]() -> bool {
    if (cur.empty() || cur == "." || cur == "..") return false;
    parts.push_back(cur);
    cur.clear();
    return true;
  };
  if (rel.empty() || winpath::IsSeparator(rel.front())) return std::nullopt;
  for (char c : rel) {
    if (winpath::IsSeparator(c)) {
      if (!flush()) return std::nullopt;
    } else {
      cur += c;
    }
  }
  if (!flush()) return std::nullopt;
  // A drive can only stand in the first name: "C:/x" yields "C:" and "C:x" stays a single name,
  // and the colon gives both away.
  if (parts.front().find(':') != std::string::npos) return std::nullopt;
  return parts;
}

// Writes one file below `base` through "<name>.vt-tmp" in its own folder:
// folders are entered and created by descriptor and the file is renamed into
// place, so nothing is written through a link, inside or outside the folder.
// `fill` writes the content into the temporary file.
Status writeBelow(const fs::Dir& base, const std::vector<std::string>& parts,
                  const std::function<Status(fs::File&)>& fill) {
  // The loop replaces `dir` at each level, so it works on a clone; `base` must stay at the target
  // folder for the next file.
  auto dir = base.Clone();
  if (!dir) return Fail(dir.error());
  // The last part is the file, the ones before it are folders. With a single part the loop does
  // not run and the file lands in the base folder. `parts` must not be empty, which confinedParts
  // ensures.
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    auto sub = dir->Sub(parts[i], true, 0755);
    if (!sub) return Fail(sub.error());
    dir = std::move(sub);
  }
  const std::string& name = parts.back();
  const std::string tmpName = name + std::string(kDownloadTempSuffix);
  (void)dir->Remove(tmpName);  // a leftover of an interrupted copy; missing is fine
  auto tmp = fs::TempFile::CreateIn(*dir, tmpName, 0644);
  if (!tmp) return Fail(tmp.error());
  if (Status st = fill(tmp->file()); !st) {
    (void)tmp->Discard();  // the fill's error is the one to report
    return st;
  }
  // The final name is taken only after `fill` has succeeded, so a copy that breaks off halfway
  // does not replace a file already there.
  return tmp->CommitIn(name);
}

// The folder is opened once and the same handle serves every file of the transfer, so the path is
// not resolved again for each one.
Result<fs::Dir> openTarget(std::string_view pcFolder) {
  if (Status st = fs::MkdirAll(pcFolder, 0755); !st) return Fail(st.error());
  return fs::Dir::Open(pcFolder);
}

// The size is the one seen during the walk; it travels through the plan, and applyPlan compares it
// with the file again before sending.
struct LocalFile {
  std::string rel;  // "/" between names
  std::string path;
  int64_t size = 0;
};

// Lists the files below a folder. Folders themselves are not recorded, so an empty one has no
// effect on an upload. The first listing error discards the whole list, so no plan is built from
// half a folder.
Result<std::vector<LocalFile>> walkLocal(std::string_view folder) {
  std::vector<LocalFile> out;
  std::optional<Error> err;
  const std::string root(folder);
  // The callback can only return an action, so the error is kept in `err` and looked at after the
  // walk.
  fs::Walk(root, [&](const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) {
      err = info.error();
      return fs::WalkAction::Stop;
    }
    if (info->isDir) return fs::WalkAction::Continue;
    auto rel = winpath::Rel(root, path);
    if (!rel) return fs::WalkAction::Continue;
    // With "/" the paths compare with the console's and can be split by applyPlan:
    // "slot_00\progress.sav" becomes "slot_00/progress.sav".
    out.push_back({strutil::ReplaceAll(*rel, "\\", "/"), path, info->size});
    return fs::WalkAction::Continue;
  });
  if (err) return Fail(*err);
  return out;
}

}  // namespace

Result<DownloadResult> DownloadTo(Session& s, std::string_view title, std::string_view entry,
                                  std::string_view pcFolder) {
  auto e = FindEntry(s, title, entry);
  if (!e) return Fail(e.error());
  // The entry is walked in full before the PC folder is created, so a missing entry or a failed
  // walk leaves the PC as it was.
  auto files = walkWhole(s, e->ID);
  if (!files) return Fail(files.error());
  auto base = openTarget(pcFolder);
  if (!base) return Fail(base.error());
  DownloadResult res;
  // One 64 KiB buffer (1 << 16 = 65536 bytes) is reused for all files, so memory use does not grow
  // with the size of a save.
  std::vector<char> buf(1 << 16);
  for (const switchmtp::WalkEntry& f : *files) {
    auto parts = confinedParts(f.Rel);
    if (!parts) return Fail(Errorf("путь вне целевой папки: {}", f.Rel));
    auto in = s.Open(f.ID);
    if (!in) return Fail(Wrapf(in.error(), "чтение {}", f.Rel));
    int64_t bytes = 0;
    // A read of zero bytes ends the file. `bytes` counts what was really copied, not the size the
    // walk listed, and enters the totals only once the file is in place.
    Status st = writeBelow(*base, *parts, [&](fs::File& out) -> Status {
      for (;;) {
        auto n = (*in)->Read(buf);
        if (!n) return Fail(Wrapf(n.error(), "чтение {}", f.Rel));
        if (*n == 0) return Ok();
        if (Status w = out.Write(std::string_view(buf.data(), *n)); !w) return w;
        bytes += static_cast<int64_t>(*n);
      }
    });
    if (!st) return Fail(st.error());
    res.Files++;
    res.TotalBytes += bytes;
  }
  return res;
}

Result<DownloadResult> ExtractToDir(std::string_view archivePath, std::string_view pcFolder) {
  const std::string path(archivePath);
  auto archive = zip::ArchiveFile::Open(path);
  if (!archive) return Fail(Wrap(archive.error(), "архив"));
  auto entries = (*archive)->Files();
  if (!entries) return Fail(Wrap(entries.error(), "архив"));
  // The declared sizes are judged before the first write, as a restore
  // judges them: by the manifest of a backup this program made once the
  // archive has been read and found as it lists, else by the expansion
  // ratio. The listed SHA-256 is checked again as each entry is written.
  const std::optional<zip::Listing> vouched =
      backup::VouchedByManifestAlone(Context::Background(), path);
  // Points into `vouched`, which therefore has to live until the last entry is copied; null means
  // the checks run without a listing.
  const zip::Listing* listed = vouched ? &*vouched : nullptr;
  // Runs ahead of openTarget, so a rejected archive does not even create the target folder.
  if (Status st = (*archive)->CheckSizes(*entries, std::string(pcFolder), listed); !st) {
    return Fail(Wrap(st.error(), "архив"));
  }
  auto base = openTarget(pcFolder);
  if (!base) return Fail(base.error());
  DownloadResult res;
  for (const zip::ArchiveEntry& e : *entries) {
    auto parts = confinedParts(e.name);
    if (!parts) return Fail(Errorf("архив пытается писать вне папки: {}", e.name));
    int64_t bytes = 0;
    Status st = writeBelow(*base, *parts, [&](fs::File& out) -> Status {
      auto got = (*archive)->CopyTo(Context::Background(), e, out, listed);
      if (!got) return Fail(got.error());
      bytes = *got;
      return Ok();
    });
    if (!st) return Fail(st.error());
    res.Files++;
    res.TotalBytes += bytes;
  }
  return res;
}

Result<UploadPlan> PlanUpload(Session& s, std::string_view pcFolder, std::string_view title,
                              std::string_view entry) {
  auto e = FindEntry(s, title, entry);
  if (!e) return Fail(e.error());
  auto remote = walkWhole(s, e->ID);
  if (!remote) return Fail(remote.error());
  // Holds pointers into `*remote`, so that vector must not change while the map is in use. emplace
  // keeps the first of two console paths that differ only in case, and that is the one a PC file
  // replaces.
  std::map<std::string, const switchmtp::WalkEntry*> byPath;
  for (const auto& r : *remote) byPath.emplace(strutil::ToLower(r.Rel), &r);
  auto local = walkLocal(pcFolder);
  if (!local) return Fail(local.error());
  if (local->empty()) return Fail(Errorf("в папке {} нет файлов", pcFolder));

  UploadPlan plan{.Title = std::string(title), .Profile = std::string(entry), .entryID = e->ID};
  std::set<std::string> written;
  for (const LocalFile& l : *local) {
    // Lower case serves the matching only; Rel keeps the PC's spelling, which becomes the file's
    // new name on the console. With a.sav and b.sav on the console and A.sav and c.sav on the PC,
    // Replaced is 1, NewFiles is 1 and Untouched holds b.sav.
    const std::string key = strutil::ToLower(l.rel);
    PlannedWrite w{.Rel = l.rel, .Size = l.size, .localPath = l.path};
    if (auto it = byPath.find(key); it != byPath.end()) {
      w.Replaces = true;
      w.replaceID = it->second->ID;
      plan.Replaced++;
    } else {
      plan.NewFiles++;
    }
    written.insert(key);
    plan.TotalBytes += l.size;
    plan.Writes.push_back(std::move(w));
  }
  std::vector<std::string> untouched;
  for (const auto& r : *remote) {
    if (!written.contains(strutil::ToLower(r.Rel))) untouched.push_back(r.Rel);
  }
  // Sorting makes the plan, its progress and its JSON independent of the order in which the walk
  // met the files.
  std::sort(plan.Writes.begin(), plan.Writes.end(),
            [](const PlannedWrite& a, const PlannedWrite& b) { return a.Rel < b.Rel; });
  std::sort(untouched.begin(), untouched.end());
  if (!untouched.empty()) plan.Untouched = std::move(untouched);
  return plan;
}

namespace {

// The console folder for a relative folder path of a plan, made on the way.
Result<std::string> ensureDir(Session& s, std::map<std::string, std::string>& cache,
                              const std::string& entryID, const std::string& rel) {
  // Ends the recursion: the empty path is the entry folder itself.
  if (rel.empty() || rel == "." || rel == "/") return entryID;
  if (auto it = cache.find(rel); it != cache.end()) return it->second;
  // Resolves the parent first, then the last name inside it: for "a/b" it finds or makes "a", then
  // "b" within "a".
  const size_t slash = rel.rfind('/');
  const std::string parentRel = slash == std::string::npos ? "" : rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  auto parent = ensureDir(s, cache, entryID, parentRel);
  if (!parent) return Fail(parent.error());
  // Two results are kept apart here: a device error ends the transfer, and only a lookup that
  // worked and found nothing leads to a new folder.
  auto found = s.Child(*parent, name);
  if (!found) return Fail(found.error());
  std::string id;
  if (found->has_value()) {
    id = (*found)->ID;
  } else {
    auto made = s.CreateFolder(*parent, name);
    if (!made) return Fail(Wrapf(made.error(), "создание папки {}", rel));
    id = *made;
  }
  // Saves asking the device again for the next file in this folder. The cache holds IDs below one
  // entry, so it must not be shared between plans.
  cache[rel] = id;
  return id;
}

}  // namespace

// Works through the writes in order and stops at the first failure; writes already finished stay
// on the console.
Status applyPlan(Session& s, const UploadPlan& plan, const ProgressFunc& progress) {
  if (plan.entryID.empty()) return Fail(Error("некорректный план переноса"));
  std::map<std::string, std::string> folders;
  const int64_t n = static_cast<int64_t>(plan.Writes.size());
  for (int64_t i = 0; i < n; i++) {
    const PlannedWrite& w = plan.Writes[static_cast<size_t>(i)];
    if (progress) progress(i, n, w.Rel);
    const size_t slash = w.Rel.rfind('/');
    // A path without "/" passes "", so the file goes straight into the entry folder.
    auto dir = ensureDir(s, folders, plan.entryID,
                         slash == std::string::npos ? "" : w.Rel.substr(0, slash));
    if (!dir) return Fail(dir.error());
    // The PC file is opened and measured before the console file it replaces
    // goes: one that changed since the plan would land cut or short.
    auto in = fs::File::OpenRegular(w.localPath);
    if (!in) return Fail(in.error());
    auto info = in->Stat();
    if (!info) return Fail(info.error());
    // Built once because two checks report it: the size comparison below and the look for an extra
    // byte while sending.
    const Error changed = Errorf("файл {} изменился после планирования переноса", w.Rel);
    if (info->size != w.Size) return Fail(changed);
    if (w.Replaces) {
      // The old file is addressed by the ID that PlanUpload recorded, not by its name, so a plan
      // should be applied soon after it is made and in the same session.
      if (Status st = s.Delete({w.replaceID}); !st) {
        return Fail(Wrapf(st.error(), "удаление старого {}", w.Rel));
      }
    }
    int64_t sent = 0;
    // Reads exactly the planned bytes and then looks for one more: a file
    // that grew during the upload fails it before the commit.
    auto src = [&](std::span<char> buf) -> Result<size_t> {
      auto got = in->Read(buf);
      if (!got) return Fail(got.error());
      sent += static_cast<int64_t>(*got);
      // With a planned size of 100, a read that brings `sent` to 100 is followed by a one-byte
      // read; an unchanged file gives 0 there and the block is passed on. The test for *got > 0
      // keeps the end-of-file read from probing again.
      if (*got > 0 && sent >= w.Size) {
        char extra;
        auto more = in->Read(std::span<char>(&extra, 1));
        if (!more) return Fail(more.error());
        if (*more > 0) return Fail(changed);
      }
      return *got;
    };
    const std::string name = slash == std::string::npos ? w.Rel : w.Rel.substr(slash + 1);
    if (Status st = s.CreateFile(*dir, name, w.Size, src); !st) return st;
  }
  // An empty plan also reaches this call and reports (0, 0, "").
  if (progress) progress(n, n, "");
  return Ok();
}

// Returns the plan as it was computed before the writes, so the caller can report the counts; if a
// write fails, only the error comes back.
Result<UploadPlan> Upload(Session& s, std::string_view pcFolder, std::string_view title,
                          std::string_view entry, const ProgressFunc& progress) {
  auto plan = PlanUpload(s, pcFolder, title, entry);
  if (!plan) return Fail(plan.error());
  if (Status st = applyPlan(s, *plan, progress); !st) return Fail(st.error());
  return plan;
}

namespace {

// A new folder "vt-switch-restore-<random>" in the machine's temporary
// folder; removed with everything in it when the holder goes.
class TempFolder {
 public:
  // Hands the folder out behind a unique_ptr, so passing the holder on does not run the destructor
  // early and remove the folder.
  static Result<std::unique_ptr<TempFolder>> Create(const platform::Machine& machine) {
    std::string base = machine.Getenv("TEMP");
    // Without this check the folder name would be joined to an empty base and land relative to the
    // current directory.
    if (base.empty()) return Fail(Error("no temporary folder (TEMP is not set)"));
    if (Status st = fs::MkdirAll(base, 0755); !st) return Fail(st.error());
    for (int attempt = 0;; attempt++) {
      unsigned char rnd[8];
      if (RAND_bytes(rnd, sizeof rnd) != 1) return Fail(Error("random: no entropy"));
      const std::string name =
          std::string(kRestoreTempPrefix) + util::HexEncode(std::span<const unsigned char>(rnd));
      const std::string path = winpath::Join(base, name);
      // Mkdir fails on a name that exists, so success means the folder is new and nothing in it
      // can mix with the restored files. Only that failure is retried with a fresh random name:
      // attempts 0 to 10 go round again and attempt 11 gives up, which makes twelve tries.
      Status st = fs::Mkdir(path, 0700);
      if (st) return std::unique_ptr<TempFolder>(new TempFolder(path));
      if (!Is(st.error(), fs::ErrExist) || attempt > 10) return Fail(st.error());
    }
  }
  ~TempFolder() { (void)fs::RemoveAll(path_); }  // nothing to tell anyone at this point
  const std::string& path() const { return path_; }

 private:
  explicit TempFolder(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

}  // namespace

Result<UploadPlan> RestoreToConsole(Session& s, const platform::Machine& machine,
                                    std::string_view backupRoot, std::string_view archivePath,
                                    std::string_view title, std::string_view entry,
                                    const Device& device, std::string_view appVersion,
                                    const ProgressFunc& progress, const Clock& clock) {
  // Only the failure matters here: a missing entry is reported as such and not as a failed backup.
  // Upload looks the entry up again for itself.
  if (auto e = FindEntry(s, title, entry); !e) return Fail(e.error());
  if (progress) progress(0, 1, fmt::format("бэкап {} / {}", title, entry));
  // A skipped backup counts as success, because the entry was empty or its content equals the
  // newest archive.
  auto safety = BackupEntry(s, backupRoot, title, entry, "preRestore", device, appVersion, clock);
  if (!safety) {
    return Fail(Wrap(safety.error(),
                     "резервная копия сейва на консоли не удалась, восстановление отменено"));
  }
  // Must stay in scope until Upload returns, since its destructor removes the files being sent.
  auto tmp = TempFolder::Create(machine);
  if (!tmp) return Fail(tmp.error());
  // The whole archive is unpacked before the console is written to, so a damaged one fails while
  // the entry is still untouched.
  auto got = ExtractToDir(archivePath, (*tmp)->path());
  if (!got) return Fail(got.error());
  return Upload(s, (*tmp)->path(), title, entry, progress);
}

// `backupGame` must hold a callable, as an empty std::function throws when called. The enum only
// picks the wording of the error.
Status BackupBeforePCWrite(PCWrite what, const std::function<Status()>& backupGame) {
  if (Status st = backupGame(); !st) {
    return Fail(Wrap(st.error(), what == PCWrite::FromConsole
                                     ? "не удалось сделать резервную копию перед переносом"
                                     : "не удалось сделать резервную копию перед восстановлением"));
  }
  return Ok();
}

Result<UploadPlan> TransferToConsole(Session& s, std::string_view backupRoot,
                                     std::string_view pcFolder, std::string_view title,
                                     std::string_view entry, const Device& device,
                                     std::string_view appVersion, const ProgressFunc& preBackup,
                                     const ProgressFunc& upload, const Clock& clock) {
  if (preBackup) preBackup(0, 1, fmt::format("{} / {}", title, entry));
  // The entry is not looked up beforehand as in RestoreToConsole, so a missing one comes back
  // wrapped in the failed-backup message.
  auto safety = BackupEntry(s, backupRoot, title, entry, domain::TriggerPreRestore, device,
                            appVersion, clock);
  if (!safety) {
    return Fail(
        Wrap(safety.error(), "резервная копия сейва на консоли не удалась, перенос отменён"));
  }
  // Logged for a skipped backup too; `skipped` explains why the archive path may be empty.
  logging::Info("switch pre-transfer backup", {{"title", std::string(title)},
                                               {"profile", std::string(entry)},
                                               {"archive", safety->ArchivePath},
                                               {"skipped", safety->Skipped}});
  // The PC folder is first read here, so one without files is reported only after the backup has
  // been made.
  return Upload(s, pcFolder, title, entry, upload);
}

}  // namespace velmorant::switchsaves
