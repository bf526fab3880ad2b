/*
 * Finds out whether a newer release exists and installs it over the program file. Check asks the
 * release sources, compares tags and fills an UpdateInfo with the archive's address and checksum;
 * Apply takes that UpdateInfo, downloads the archive beside the program, compares its hash and
 * hands ReplaceExecutable a callback that unpacks the new image. The UpdateInfo carries the
 * release it came from, so the download goes through the same source. cleanupOldExe later removes
 * what a finished or killed update left, using the same file names as the update.
 */
#include "internal/updater/updater.h"

#include <zip.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/logging/log.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/process/process.h"
#include "internal/util/json_fields.h"
#include "internal/util/strings.h"

namespace velmorant::jsonfields {

// Ties the JSON keys to the members for encoding. The four fields without kOmit are written even
// when empty; `rel` is not listed and so stays out of the JSON.
template <>
struct Fields<updater::UpdateInfo> {
  static constexpr const char* kName = "UpdateInfo";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("available", r.Available);
    f("currentVersion", r.CurrentVer);
    f("latestVersion", r.LatestVer);
    f("releaseUrl", r.ReleaseURL);
    f("releaseNotes", r.ReleaseNotes, kOmit);
    f("assetUrl", r.AssetURL, kOmit);
    f("assetSize", r.AssetSize, kOmit);
    f("sha256", r.SHA256, kOmit);
    f("publishedAt", r.PublishedAt, kOmit);
    f("source", r.Source, kOmit);
  }
};

}  // namespace velmorant::jsonfields

namespace velmorant::updater {
namespace {

// The moment `t` in RFC 3339 with whole seconds and the local offset ("Z"
// when it is zero).
std::string rfc3339Local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken before the offset is made positive, so division and remainder work on a
  // plain amount: -12600 seconds gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, printed as
  // "-03:30".
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string baseName(std::string_view entry) {
  // Cuts at either kind of slash, since archive entries may use both: "bin/velmorant" gives
  // "velmorant", and a directory entry such as "bin/" gives an empty string.
  size_t cut = entry.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? entry : entry.substr(cut + 1));
}

}  // namespace

// A plain object, so its keys come out sorted by name, as callers have them.
nlohmann::json ToJSON(const UpdateInfo& i) { return nlohmann::json(jsonfields::Encode(i)); }

std::string PlatformAssetSuffix() {
#if defined(__aarch64__)
  return "-linux-arm64.zip";
#else
  return "-linux-amd64.zip";
#endif
}

std::string assetBaseName(const Options& opts, std::string_view tag) {
  return fmt::format("{}-{}{}", opts.Repo, tag, opts.AssetSuffix);
}

Updater::Updater(Options opts) : opts_(std::move(opts)) {
  if (!opts_.clock) opts_.clock = &SystemClock();
  // An unset rename stands for a wholly unset FileOps: the full set is then replaced, so a caller
  // who supplies other calls must supply rename too.
  if (!opts_.ops.rename) opts_.ops = FileOps::System();
}

std::unique_ptr<Updater> New(Options opts) { return std::make_unique<Updater>(std::move(opts)); }

Result<UpdateInfo> Updater::Check(const Context& ctx) const {
  UpdateInfo info;
  info.CurrentVer = opts_.CurrentVersion;
  if (opts_.CurrentVersion.empty() || opts_.CurrentVersion == "dev" || opts_.sources.empty())
    return info;

  releases::LatestResult latest = releases::Latest(ctx, opts_.sources);
  // Failures are logged even when another source did answer; they fail the check just when no
  // release came back.
  for (const Error& e : latest.errors) logging::Info("release source unavailable", {{"err", e}});
  if (!latest.release) {
    return Fail(
        Errorf("ни один источник релизов не ответил: {}", releases::ErrorList(latest.errors)));
  }
  // Shared rather than copied, so copies of the UpdateInfo keep the same release alive until Apply
  // downloads from its source.
  auto rel = std::make_shared<const releases::Release>(std::move(*latest.release));
  info.LatestVer = rel->Tag;
  info.ReleaseURL = rel->PageURL;
  info.PublishedAt = rfc3339Local(opts_.clock->Now());
  info.Source = rel->source.Name;
  info.rel = rel;
  // The fields above are filled before this return, so a result without an update still names the
  // latest release and its page.
  if (rel->Tag.empty() || !releases::VersionGreater(rel->Tag, opts_.CurrentVersion)) return info;

  const std::string asset = assetBaseName(opts_, rel->Tag);
  info.AssetURL = rel->URL(asset);
  if (info.AssetURL.empty())
    return Fail(Errorf("в релизе {} ({}) нет {}", rel->Tag, rel->source.Name, asset));
  Result<std::string> sum = rel->ChecksumFor(ctx, asset);
  // Two ways to have no checksum: an error, whose cause goes into the message, or an empty string,
  // reported below without one.
  if (!sum) {
    return Fail(Errorf("нет проверенной SHA-256 для {} в {} ({}): {}", asset, rel->Tag,
                       rel->source.Name, sum.error().message()));
  }
  if (sum->empty())
    return Fail(
        Errorf("нет проверенной SHA-256 для {} в {} ({})", asset, rel->Tag, rel->source.Name));
  info.SHA256 = *sum;
  info.ReleaseNotes = "Подробности: " + info.ReleaseURL;
  // Set last, so Available implies that both AssetURL and SHA256 are filled.
  info.Available = true;
  return info;
}

Status Updater::Apply(const Context& ctx, const UpdateInfo& info) {
  // exchange sets the flag and reads its former value in one step, so of two simultaneous calls
  // just one sees false and goes on.
  if (applying_.exchange(true)) return Fail(Error("обновление уже устанавливается"));
  Status st = apply(ctx, info);
  applying_ = false;
  return st;
}

Status Updater::apply(const Context& ctx, const UpdateInfo& info) {
  if (info.AssetURL.empty()) return Fail(Error("no asset url"));
  if (info.SHA256.empty()) return Fail(Error("нет контрольной суммы — обновление не ставлю"));
  std::string target = opts_.ExePath;
  if (target.empty()) {
    Result<std::string> self = RunningPath();
    if (!self) return Fail(self.error());
    target = *self;
  }
  // The new image goes beside the program: the folder must be writable by
  // this user (never asked for elevation), which is known before downloading.
  const std::string dir = hostfs::Dir(target);
  if (Status writable = hostfs::CheckWritable(dir); !writable) {
    return Fail(
        Errorf("папка программы {} недоступна для записи: {}", dir, writable.error().message()));
  }

  // For a program named "velmorant" this is ".velmorant.zip.part". cleanupOldExe spells the same
  // name again, so the two must change together.
  const std::string part = dir + "/." + baseName(target) + ".zip.part";
  Result<releases::Fetched> got =
      info.rel ? releases::FetchTo(ctx, info.rel->source, info.AssetURL, part, opts_.maxArchive)
               : releases::FetchTo(ctx, http::Client(opts_.HTTPClient),
                                   http::Request::Get(info.AssetURL), part, opts_.maxArchive);
  if (!got) return Fail(got.error());
  // Removes the archive on each return below, success included. It is a local of this function, so
  // the file is still there while the callback reads it.
  struct RemovePart {
    const std::string& path;
    ~RemovePart() { (void)hostfs::Remove(path); }
  } removePart{part};
  // Tested before the hash, so an error page is reported by its HTTP status and not as a checksum
  // mismatch.
  if (got->status != 200) return Fail(Errorf("download: {}", got->statusLine));
  if (!strutil::EqualFold(got->sha256, info.SHA256)) {
    return Fail(Errorf("checksum mismatch: want {} got {}", info.SHA256, got->sha256));
  }
  // ReplaceExecutable chooses the path of the new image and the callback unpacks into it. By this
  // point the hash has matched, so no byte of an unverified archive is unpacked.
  return ReplaceExecutable(
      target,
      [&](const std::string& newImage) {
        return extractBinary(part, opts_.BinaryName, newImage, opts_.maxArchive);
      },
      opts_.ops);
}

Status extractBinary(const std::string& archive, std::string_view name, const std::string& dest,
                     std::int64_t limit) {
  int zerr = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &zerr);
  if (!za) {
    // A failed zip_open leaves no archive to ask, so the text is made from the code. It belongs to
    // `e` and is formatted into `err` before zip_error_fini releases it.
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Error err = Errorf("open zip: {}", zip_error_strerror(&e));
    zip_error_fini(&e);
    return Fail(err);
  }
  // zip_discard closes the archive without writing to it. Being declared before closeEntry, it is
  // destroyed after it, so the entry is closed while its archive is still open.
  struct Discard {
    zip_t* za;
    ~Discard() { zip_discard(za); }
  } discard{za};

  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; i++) {
    const char* entry = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!entry || !strutil::EqualFold(baseName(entry), name)) continue;
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!zf) return Fail(Errorf("open {}: {}", entry, zip_strerror(za)));
    struct Close {
      zip_file_t* f;
      ~Close() { zip_fclose(f); }
    } closeEntry{zf};
    // Made anew: a link or FIFO planted at the name is removed, never followed.
    Result<hostfs::Writer> out = hostfs::Writer::CreateExclusive(dest, 0755);
    if (!out) return Fail(out.error());
    // The umask can take bits off a mode given at creation, as 077 turns 0755 into 0700; setting
    // it again afterwards gives the full mode.
    if (Status mode = out->Chmod(0755); !mode) return Fail(mode.error());
    std::int64_t total = 0;
    char buf[1 << 16];
    while (true) {
      zip_int64_t got = zip_fread(zf, buf, sizeof buf);
      if (got < 0) return Fail(Errorf("read {}: {}", entry, zip_file_strerror(zf)));
      if (got == 0) break;
      total += got;
      // Counts the unpacked bytes as they come, not a size stated in the archive, and tests before
      // writing: exactly `limit` bytes pass, and one more fails without its block reaching the
      // file.
      if (total > limit) return Fail(Errorf("{} is larger than {} bytes", entry, limit));
      if (Status w = out->Write(std::string_view(buf, static_cast<size_t>(got))); !w) return w;
    }
    // The image is flushed before success is reported, because the caller then renames it into the
    // program's place.
    return out->Sync();
  }
  return Fail(Errorf("binary {} not found in zip", strutil::Quote(name)));
}

Result<std::string> RunningPath() {
  std::string self = platform::OwnExecutable();
  if (self.empty()) return Fail(Error("resolve own executable: /proc/self/exe cannot be read"));
  return self;
}

std::string installedPathOf(std::string link) { return platform::InstalledPathOf(std::move(link)); }

void cleanupOldExe(const std::string& exePath) {
  const std::string name = baseName(exePath);
  const std::string dir = hostfs::Dir(exePath);
  auto removeLeft = [](const std::string& path, std::string_view removedMsg,
                       std::string_view failedMsg) {
    // Returning silently on a missing file keeps an ordinary start out of the log.
    if (!hostfs::Exists(path)) return;
    if (Status removed = hostfs::Remove(path); removed) {
      logging::Info(removedMsg, {{"path", path}});
    } else {
      logging::Warn(failedMsg, {{"path", path}, {"err", removed.error().cause()->message()}});
    }
  };
  for (const std::string& old : {dir + "/." + name + ".old", dir + "/" + name + ".old"})
    removeLeft(old, "removed stale update rollback file", "could not remove rollback file");
  // What an update that was killed midway left: the partial download and
  // the partly written new image.
  for (const std::string& part : {dir + "/." + name + ".zip.part", NewImagePath(exePath)})
    removeLeft(part, "removed partial update file", "could not remove partial update file");
}

void cleanupOldExe() {
  Result<std::string> self = RunningPath();
  if (self) cleanupOldExe(*self);
}

}  // namespace velmorant::updater
