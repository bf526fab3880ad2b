// Restore of a snapshot archive into its save location.
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::backup {
namespace {

constexpr zip_uint16_t kExtraTime = 0x5455;

struct ArchiveEntry {
  zip_uint64_t index = 0;
  std::string name;
  int64_t size = 0;
  uint32_t crc = 0;
  int64_t mtime = 0;
};

// An archive opened read-only through libzip over a file of the file layer.
class Archive {
 public:
  static Result<std::unique_ptr<Archive>> Open(const std::string& path) {
    auto f = fs::File::Open(path, fs::kRead);
    if (!f) return Fail(f.error());
    int fd = ::dup(f->fd());
    if (fd < 0) return Fail(Errorf("{}: {}", path, std::strerror(errno)));
    int code = 0;
    zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (za == nullptr) {
      ::close(fd);
      zip_error_t ze;
      zip_error_init_with_code(&ze, code);
      Error err = Errorf("{}: {}", path, zip_error_strerror(&ze));
      zip_error_fini(&ze);
      return Fail(err);
    }
    return std::unique_ptr<Archive>(new Archive(za));
  }
  ~Archive() { zip_discard(za_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The file entries (not folders) in archive order.
  Result<std::vector<ArchiveEntry>> Files() {
    std::vector<ArchiveEntry> out;
    zip_int64_t n = zip_get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < n; i++) {
      zip_stat_t sb;
      zip_stat_init(&sb);
      if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &sb) != 0) {
        return Fail(Error(zip_strerror(za_)));
      }
      std::string name = sb.name ? sb.name : "";
      if (name.empty() || name.back() == '/') continue;
      ArchiveEntry e{.index = static_cast<zip_uint64_t>(i),
                     .name = name,
                     .size = static_cast<int64_t>(sb.size),
                     .crc = sb.crc,
                     .mtime = static_cast<int64_t>(sb.mtime)};
      // The extended timestamp is exact and in UTC; the MS-DOS time is local
      // and has two-second steps.
      zip_uint16_t len = 0;
      const zip_uint8_t* ext =
          zip_file_extra_field_get_by_id(za_, e.index, kExtraTime, 0, &len, ZIP_FL_CENTRAL);
      if (ext != nullptr && len >= 5 && (ext[0] & 1) != 0) {
        e.mtime = static_cast<int64_t>(static_cast<uint32_t>(ext[1]) | (uint32_t(ext[2]) << 8) |
                                       (uint32_t(ext[3]) << 16) | (uint32_t(ext[4]) << 24));
      }
      out.push_back(std::move(e));
    }
    return out;
  }

  // Copies the entry's content into `out`; reading an entry whose data does
  // not match its CRC-32 fails at the end.
  Status CopyTo(const ArchiveEntry& e, fs::File& out) {
    zip_file_t* zf = zip_fopen_index(za_, e.index, 0);
    if (zf == nullptr) return Fail(Errorf("open {}: {}", e.name, zip_strerror(za_)));
    std::span<char> buf = detail::chunkBuffer();
    std::optional<Error> err;
    for (;;) {
      zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
      if (n < 0) {
        err = Errorf("read {}: {}", e.name, zip_file_strerror(zf));
        break;
      }
      if (n == 0) break;
      if (auto st = out.Write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) {
        err = st.error();
        break;
      }
    }
    int closeCode = zip_fclose(zf);
    if (err) return Fail(*err);
    if (closeCode != 0) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, closeCode);
      Error cerr = Errorf("read {}: {}", e.name, zip_error_strerror(&ze));
      zip_error_fini(&ze);
      return Fail(cerr);
    }
    return Ok();
  }

 private:
  explicit Archive(zip_t* za) : za_(za) {}
  zip_t* za_;
};

// Writes one entry to `target` through "<target>.vtrestore.tmp"; the
// temporary file is removed on every failure.
Status extractOne(Archive& za, const ArchiveEntry& e, const std::string& target) {
  if (auto st = fs::MkdirAll(winpath::Dir(target), 0755); !st) return st;
  std::string tmp = target + std::string(kRestoreTempSuffix);
  auto f = fs::File::Open(tmp, fs::kWrite | fs::kCreate | fs::kTruncate, 0644);
  if (!f) return Fail(f.error());
  Status copied = za.CopyTo(e, *f);
  Status closed = f->Close();
  if (!copied || !closed) {
    (void)fs::Remove(tmp);
    return copied ? closed : copied;
  }
  if (auto st = fs::Rename(tmp, target); !st) {
    (void)fs::Remove(tmp);
    return st;
  }
  (void)fs::SetModTime(target, e.mtime);  // the content is restored; the time is a nicety
  return Ok();
}

// CRC-32 (IEEE, as in zip) of a file's content.
Result<uint32_t> fileCRC32(const std::string& path) {
  auto f = fs::File::Open(path, fs::kRead);
  if (!f) return Fail(f.error());
  std::span<char> buf = detail::chunkBuffer();
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    auto n = f->Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), *n);
  }
  return static_cast<uint32_t>(crc);
}

// The entry's place inside the location, or "" when it climbs out of it.
std::string confinedTarget(const std::string& locPath, const std::string& name) {
  std::string base = winpath::Clean(locPath);
  std::string target = winpath::Clean(winpath::Join(base, winpath::FromSlash(name)));
  std::string prefix = base.ends_with('\\') ? base : base + "\\";
  return target.starts_with(prefix) ? target : "";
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

  report("backup", 0, 0);
  bool existed = fs::Exists(loc->Path);
  if (existed) {
    auto safety =
        snapshotLocationKeep(*game, *loc, std::string(domain::TriggerPreRestore), snapshotID);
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
  auto entries = (*archive)->Files();
  if (!entries) return fail(Wrap(entries.error(), "архив снэпшота не открывается"));
  int64_t total = 0;
  for (const auto& e : *entries) total += e.size;

  bool single = existed ? !fs::IsDirectory(loc->Path)
                        : entries->size() == 1 && (*entries)[0].name == winpath::Base(loc->Path);

  report("extract", 0, total);
  std::vector<std::pair<const ArchiveEntry*, std::string>> written;
  for (const ArchiveEntry& e : *entries) {
    if (ctx.Done()) return fail(ctx.Err());
    std::string target = single ? loc->Path : confinedTarget(loc->Path, e.name);
    if (target.empty()) return fail(Error("zip-slip detected: " + e.name));
    if (!overwrite && fs::Exists(target)) continue;
    if (auto st = extractOne(**archive, e, target); !st) {
      return fail(Wrapf(st.error(), "запись {}", target));
    }
    written.emplace_back(&e, target);
    res.Bytes += e.size;
    res.Files = static_cast<int64_t>(written.size());
    report("extract", res.Bytes, total);
  }

  res.Files = static_cast<int64_t>(written.size());
  report("verify", 0, res.Files);
  for (const auto& [e, target] : written) {
    auto crc = fileCRC32(target);
    if (!crc || *crc != e->crc) {
      return fail(Errorf("проверка не прошла: {} не совпадает с архивом", target));
    }
    res.Verified++;
    report("verify", res.Verified, res.Files);
  }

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
