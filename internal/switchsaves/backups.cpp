// Backups of console entries on the PC: the ".switch" tree, the archive and
// its manifest, the listing and retention.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "internal/backup/content_hash.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/vouch.h"
#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/switchsaves/switchsaves.h"
#include "internal/switchsaves/walk.h"
#include "internal/util/clock.h"
#include "internal/util/ids.h"
#include "internal/util/jsonout.h"
#include "internal/util/sha256.h"
#include "internal/util/strings.h"
#include "internal/zip/zip_writer.h"

namespace velmorant::switchsaves {

void to_json(nlohmann::ordered_json& j, const BackupResult& v) {
  j = nlohmann::ordered_json{
      {"title", v.Title},         {"profile", v.Profile},       {"archivePath", v.ArchivePath},
      {"fileCount", v.FileCount}, {"totalBytes", v.TotalBytes}, {"skipped", v.Skipped}};
  // The key is left out when there is no error, so a reader must not expect it.
  if (!v.Error.empty()) j["error"] = v.Error;
}

void to_json(nlohmann::ordered_json& j, const Backup& v) {
  j = nlohmann::ordered_json{{"title", v.Title},           {"profile", v.Profile},
                             {"serial", v.Serial},         {"platform", v.Platform},
                             {"createdAt", v.CreatedAt},   {"fileCount", v.FileCount},
                             {"totalBytes", v.TotalBytes}, {"archivePath", v.ArchivePath},
                             {"sizeOnDisk", v.SizeOnDisk}, {"trigger", v.Trigger}};
}

// A blank root, spaces included, is an error here, so no path is ever built from an empty one.
Result<std::string> switchRoot(std::string_view backupRoot) {
  if (strutil::TrimSpace(backupRoot).empty()) return Fail(ErrNoBackupRoot);
  return winpath::Join(backupRoot, kSwitchFolder);
}

// Both names go through Slug, so different titles or entries can land in one folder. Code that
// reads such a folder must compare the names in the manifests, as manifestsOf does.
std::string backupDir(std::string_view backupRoot, std::string_view title, std::string_view entry) {
  return winpath::Join(backupRoot, kSwitchFolder, util::Slug(title), util::Slug(entry));
}

Status checkArchivePath(std::string_view backupRoot, std::string_view archivePath) {
  auto root = switchRoot(backupRoot);
  if (!root) return Fail(root.error());
  // The checks run on the cleaned form, while the message quotes the path as it was given. The
  // ".switch" folder itself is refused as well as anything outside it, and the archive extension
  // is compared without regard to case.
  const std::string clean = winpath::Clean(archivePath);
  if (!winpath::IsAbs(clean) || !winpath::IsWithin(clean, *root, {.clean = true}) ||
      winpath::EqualFold(clean, *root) ||
      !strutil::EqualFold(winpath::Ext(clean), backup::kArchiveExt)) {
    return Fail(Errorf("архив вне папки .switch: {}", archivePath));
  }
  return Ok();
}

namespace {

// The path is kept beside the manifest because the archive's path is derived from it by zipOf.
struct ManifestOnDisk {
  domain::SnapshotManifest m;
  std::string path;
};

// The manifests of a folder, newest first; unreadable ones passed over.
std::vector<ManifestOnDisk> readManifests(std::string_view folder) {
  std::vector<ManifestOnDisk> out;
  auto list = fs::ReadDir(folder);
  // A missing folder gives an empty list, so a first backup simply has nothing older to compare
  // with.
  if (!list) return out;
  for (const fs::FileInfo& fi : *list) {
    if (fi.isDir || !strutil::EqualFold(winpath::Ext(fi.name), backup::kManifestExt)) continue;
    const std::string path = winpath::Join(folder, fi.name);
    auto m = backup::ReadManifest(path);
    if (!m) continue;
    out.push_back({std::move(*m), path});
  }
  // Manifests of the same second keep the order in which the folder listed them.
  std::stable_sort(out.begin(), out.end(), [](const ManifestOnDisk& a, const ManifestOnDisk& b) {
    return a.m.CreatedAt > b.m.CreatedAt;
  });
  return out;
}

// Only the manifests of this title and entry: names that slug alike share
// the folder.
std::vector<ManifestOnDisk> manifestsOf(std::string_view folder, std::string_view title,
                                        std::string_view entry) {
  std::vector<ManifestOnDisk> all = readManifests(folder);
  // Erasing keeps the order, so the front is still the newest. Manifests of other entries in a
  // shared folder are neither compared with nor counted for retention.
  std::erase_if(all, [&](const ManifestOnDisk& d) {
    return !strutil::EqualFold(d.m.SwitchTitle, title) ||
           !strutil::EqualFold(d.m.SwitchProfile, entry);
  });
  return all;
}

// The path must end in the manifest extension, in either case, as readManifests ensures: the
// ending is cut off by length, not searched for.
std::string zipOf(const std::string& manifestPath) {
  return manifestPath.substr(0, manifestPath.size() - backup::kManifestExt.size()) +
         std::string(backup::kArchiveExt);
}

// An entry's content read from the console once: into the zip and into its
// digest at the same time.
struct FileState {
  std::unique_ptr<util::Sha256> sha = std::make_unique<util::Sha256>();
  int64_t bytes = 0;
  std::string digest;
};

// Sits between the console and the zip writer, so each block is hashed and counted on its way into
// the archive and no second read is needed. `st` must outlive the reader, since the results are
// read from it after the zip is written.
class HashingReader : public zip::Reader {
 public:
  HashingReader(std::unique_ptr<mtp::Reader> in, FileState& st, std::string rel)
      : in_(std::move(in)), st_(st), rel_(std::move(rel)) {}
  Result<size_t> Read(std::span<char> buf) override {
    auto n = in_->Read(buf);
    if (!n) return Fail(Wrapf(n.error(), "чтение {}", rel_));
    // The digest is fixed at the end of the data, so it stays empty until a read returns 0. A
    // further read at the end leaves it alone.
    if (*n == 0) {
      if (st_.digest.empty()) st_.digest = st_.sha->HexDigest();
      return size_t{0};
    }
    st_.sha->Update(std::string_view(buf.data(), *n));
    st_.bytes += static_cast<int64_t>(*n);
    return *n;
  }

 private:
  std::unique_ptr<mtp::Reader> in_;
  FileState& st_;
  std::string rel_;
};

// Creates "<stamp>.zip.tmp" exclusively, or "<stamp>-2.zip.tmp", ... when a
// backup of the same entry in the same second holds that name.
Result<fs::TempFile> createTemp(const std::string& dir, const std::string& stamp) {
  for (int n = 1;; n++) {
    const std::string name = stamp + (n == 1 ? "" : "-" + std::to_string(n)) +
                             std::string(backup::kArchiveExt) +
                             std::string(backup::kArchiveTempSuffix);
    auto t = fs::TempFile::CreateAt(winpath::Join(dir, name), 0644);
    // Only a name already taken leads to another try; other errors are returned at once. After
    // "-100" the last error is returned, so the loop ends.
    if (t || !Is(t.error(), fs::ErrExist) || n >= 100) return t;
  }
}

}  // namespace

Result<BackupResult> BackupEntry(Session& s, std::string_view backupRoot, std::string_view title,
                                 std::string_view entry, std::string_view trigger,
                                 const Device& device, std::string_view appVersion,
                                 const Clock& clock) {
  BackupResult res{.Title = std::string(title), .Profile = std::string(entry)};
  // Checked before the console is asked for anything, so a missing backup root costs no device
  // reads.
  if (auto root = switchRoot(backupRoot); !root) return Fail(root.error());
  auto where = locate(s, title, entry);
  if (!where) return Fail(where.error());
  auto files = walkWhole(s, where->entry.ID);
  if (!files) return Fail(Wrap(files.error(), "обход сейва"));
  // An entry without files ends here, before any folder is made on the PC.
  if (files->empty()) {
    res.Skipped = true;
    return res;
  }
  // A fixed order by path makes the archive and the manifest independent of the order in which the
  // device lists its files.
  std::sort(files->begin(), files->end(),
            [](const auto& a, const auto& b) { return a.Rel < b.Rel; });

  const std::string dir = backupDir(backupRoot, title, entry);
  // A root that is away is never made again under its path.
  if (Status st = backup::RootReachable(std::string(backupRoot)); !st) return Fail(st.error());
  if (Status st = fs::MkdirAll(dir, 0755); !st) return Fail(st.error());
  const int64_t now = clock.NowUnix();
  const std::string stamp = UTCStamp(now);

  // The final name holds part of the content hash, which is known only after everything was read,
  // so the archive is first written under a temporary name in the same folder.
  auto temp = createTemp(dir, stamp);
  if (!temp) return Fail(temp.error());
  // Sized once and not resized later: the entries below keep pointers to its elements.
  std::vector<FileState> states(files->size());
  std::vector<zip::Entry> entries;
  for (size_t i = 0; i < files->size(); i++) {
    const switchmtp::WalkEntry& f = (*files)[i];
    entries.push_back(zip::Entry{
        .name = f.Rel,
        .mtime = now,
        .size = static_cast<uint64_t>(std::max<int64_t>(f.Size, 0)),
        .open = [&s, &f, st = &states[i]]() -> Result<std::unique_ptr<zip::Reader>> {
          auto r = s.Open(f.ID);
          if (!r) return Fail(Wrapf(r.error(), "чтение {}", f.Rel));
          return std::unique_ptr<zip::Reader>(new HashingReader(std::move(*r), *st, f.Rel));
        }});
  }
  // One compressing thread: the session reads one object at a time.
  zip::FdSink sink(temp->file().fd());
  // A console backup is not cancellable: it has no context to hand on.
  if (auto w = zip::Write(Context::Background(), sink, entries, {.threads = 1}); !w) {
    (void)temp->Discard();  // the write's error is the one to report
    return Fail(w.error());
  }

  std::vector<domain::SnapshotFile> list;
  for (size_t i = 0; i < files->size(); i++) {
    // The size is the count of bytes really read, not the one the device listed. The modification
    // time stays 0, so it cannot make equal content look changed.
    list.push_back(domain::SnapshotFile{
        .Rel = (*files)[i].Rel, .Size = states[i].bytes, .SHA256 = states[i].digest, .Mtime = 0});
    res.TotalBytes += states[i].bytes;
  }
  res.FileCount = static_cast<int64_t>(list.size());
  const std::string hash = backup::ContentHash(list);
  // Looked up by the names found on the console, which are also the ones written into the manifest
  // below.
  const std::vector<ManifestOnDisk> older = manifestsOf(dir, where->title.Name, where->entry.Name);
  // Only the newest backup is compared. Content that goes A, B, A is therefore saved three times,
  // while A, A is saved once.
  if (!older.empty() && older.front().m.Files &&
      backup::ContentHash(*older.front().m.Files) == hash) {
    (void)temp->Discard();  // unchanged: nothing of this backup is kept
    // Unlike the skip for an empty entry, this one still reports the file count and total bytes;
    // the archive path stays empty in both.
    res.Skipped = true;
    return res;
  }

  // For example "<stamp>__1a2b3c4d", the last part being the first 8 characters of the hash. The
  // archive and its manifest share this base, which is what zipOf relies on.
  const std::string base = stamp + "__" + hash.substr(0, 8);
  const std::string archive = winpath::Join(dir, base + std::string(backup::kArchiveExt));
  if (Status st = temp->Commit(archive); !st) return Fail(st.error());

  domain::SnapshotManifest m{
      .GameName = where->title.Name,
      .LocationPath = std::string(backup::kMtpPrefix) + device.Serial + "/Saves/" +
                      where->title.Name + "/" + where->entry.Name,
      .LocationKind = std::string(domain::SaveKindCustom),
      .CreatedAt = now,
      .Trigger = std::string(trigger),
      .Files = std::move(list),
      .TotalBytes = res.TotalBytes,
      .AppVersion = std::string(appVersion),
      .Platform = std::string(domain::PlatformSwitch),
      .SwitchTitle = where->title.Name,
      .SwitchProfile = where->entry.Name,
      .SwitchSerial = device.Serial,
  };
  nlohmann::ordered_json j = m;
  const std::string manifest = winpath::Join(dir, base + std::string(backup::kManifestExt));
  // Written after the archive is in place, so a stop between the two steps cannot leave a manifest
  // that names an archive not yet there.
  if (Status st = fs::WriteFileAtomic(manifest, jsonout::Dump(j, {.indent = 2}), 0644); !st) {
    return Fail(Wrap(st.error(), "манифест"));
  }
  res.ArchivePath = archive;
  return res;
}

Result<std::optional<std::vector<Backup>>> ListBackups(std::string_view backupRoot) {
  auto root = switchRoot(backupRoot);
  if (!root) return Fail(root.error());
  auto titles = fs::ReadDir(*root);
  if (!titles) {
    // A ".switch" folder that does not exist means no backups yet and gives nullopt, the same as a
    // tree in which none is found. Other errors on the root are returned.
    if (Is(titles.error(), fs::ErrNotExist)) return std::optional<std::vector<Backup>>();
    return Fail(titles.error());
  }
  std::vector<Backup> out;
  for (const fs::FileInfo& t : *titles) {
    if (!t.isDir) continue;
    const std::string titleDir = winpath::Join(*root, t.name);
    auto entries = fs::ReadDir(titleDir);
    // An unreadable title folder is passed over, so it does not hide the backups of the others.
    if (!entries) continue;
    for (const fs::FileInfo& e : *entries) {
      if (!e.isDir) continue;
      for (const ManifestOnDisk& d : readManifests(winpath::Join(titleDir, e.name))) {
        const std::string zip = zipOf(d.path);
        auto st = fs::Stat(zip);
        // A manifest without its archive is not listed.
        if (!st) continue;
        // Title and entry come from the manifest, as the folder names are only slugs. TotalBytes
        // is the size of the saved files, SizeOnDisk that of the zip.
        out.push_back(Backup{.Title = d.m.SwitchTitle,
                             .Profile = d.m.SwitchProfile,
                             .Serial = d.m.SwitchSerial,
                             .Platform = domain::PlatformOrDefault(d.m),
                             .CreatedAt = d.m.CreatedAt,
                             .FileCount = d.m.Files ? static_cast<int64_t>(d.m.Files->size()) : 0,
                             .TotalBytes = d.m.TotalBytes,
                             .ArchivePath = zip,
                             .SizeOnDisk = st->size,
                             .Trigger = d.m.Trigger});
      }
    }
  }
  if (out.empty()) return std::optional<std::vector<Backup>>();
  // Each folder's manifests are already newest first, but the list joins many folders and has to
  // be sorted as a whole.
  std::stable_sort(out.begin(), out.end(),
                   [](const Backup& a, const Backup& b) { return a.CreatedAt > b.CreatedAt; });
  return std::optional<std::vector<Backup>>(std::move(out));
}

void ApplyRetention(std::string_view backupRoot, std::string_view title, std::string_view entry,
                    int64_t keep) {
  // A `keep` below 1 removes nothing, rather than everything.
  if (keep < 1 || !switchRoot(backupRoot)) return;
  const std::vector<ManifestOnDisk> all =
      manifestsOf(backupDir(backupRoot, title, entry), title, entry);
  // The list is newest first, so the first `keep` backups stay: with 5 backups and `keep` 3,
  // indexes 3 and 4, the two oldest, are removed.
  for (size_t i = static_cast<size_t>(keep); i < all.size(); i++) {
    (void)fs::Remove(all[i].path);  // failures are ignored: the next run tries again
    (void)fs::Remove(zipOf(all[i].path));
  }
}

}  // namespace velmorant::switchsaves
