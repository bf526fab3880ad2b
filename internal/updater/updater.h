// Package updater: whether a newer version of the program is published, what
// the front end is told about it (UpdateInfo), and its installation: the
// release's zip archive downloaded and checked against the release's
// checksum list, the program taken out of it and put in place of the running
// executable, so that the next start runs the new version.
//
//   updater::Updater up = updater::New({.CurrentVersion = "v0.19.11"});
//   Result<UpdateInfo> info = up.Check(ctx);
//   if (info && info->Available) Status done = up.Apply(ctx, *info);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "internal/platform/http/http.h"
#include "internal/releases/releases.h"
#include "internal/updater/selfreplace.h"
#include "internal/util/clock.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::updater {

// The description of an available update (JSON keys in the comments).
struct UpdateInfo {
  bool Available = false;      // "available"
  std::string CurrentVer;      // "currentVersion"
  std::string LatestVer;       // "latestVersion", the tag as published
  std::string ReleaseURL;      // "releaseUrl"
  std::string ReleaseNotes;    // "releaseNotes", omitted when empty
  std::string AssetURL;        // "assetUrl", omitted when empty
  std::int64_t AssetSize = 0;  // "assetSize", omitted when 0
  std::string SHA256;          // "sha256", omitted when empty
  std::string PublishedAt;     // "publishedAt": the moment of the check, RFC 3339
  std::string Source;          // "source": "github" or "gitea", omitted when empty
  std::shared_ptr<const releases::Release> rel;  // not serialised
};
nlohmann::json ToJSON(const UpdateInfo& info);

// The archive's name suffix for this machine: "-linux-amd64.zip" or
// "-linux-arm64.zip".
std::string PlatformAssetSuffix();

struct Options {
  std::string Repo = "Velmorant";
  std::string AssetSuffix = PlatformAssetSuffix();
  std::string BinaryName = "velmorant";
  // "dev" or empty: a build that never updates itself.
  std::string CurrentVersion;
  std::vector<releases::Source> sources = releases::defaultSources(releases::BuildSettings());
  // The executable to replace; empty takes RunningPath().
  std::string ExePath;
  const Clock* clock = nullptr;  // the system clock when null
  FileOps ops;                   // file calls of the replacement (tests inject faults)
  std::int64_t maxArchive = releases::kMaxDownload;
  // The client of a download whose UpdateInfo carries no release (30 s); one
  // with its release goes through that release's source (300 s).
  http::Options HTTPClient{.timeout = std::chrono::seconds(30),
                           .userAgent = std::string(releases::kUserAgent)};
};

class Updater {
 public:
  explicit Updater(Options opts);

  // Asks the release sources. Not available when the newest tag is not newer;
  // a newer release without its archive or a checksum for it fails the check.
  Result<UpdateInfo> Check(const Context& ctx) const;
  // Downloads, verifies and installs the update of `info`; the running
  // process goes on with the old image. One at a time: a second call while
  // one runs is refused.
  Status Apply(const Context& ctx, const UpdateInfo& info);

  const Options& options() const { return opts_; }

 private:
  Status apply(const Context& ctx, const UpdateInfo& info);
  Options opts_;
  std::atomic<bool> applying_{false};
};

// The Updater of the start-up.
std::unique_ptr<Updater> New(Options opts);

// The archive's file name for a tag: Repo + "-" + tag + AssetSuffix.
std::string assetBaseName(const Options& opts, std::string_view tag);

// The program inside the archive at `archive`: the first entry (in directory
// order) whose base name equals `name` ignoring case, written to `dest`
// (created or truncated, mode 0755, flushed). At most `limit` bytes.
Status extractBinary(const std::string& archive, std::string_view name, const std::string& dest,
                     std::int64_t limit);

// The running executable's path, read once at the first call (call it early):
// after a replacement /proc/self/exe names the moved-aside file, and the
// kernel adds " (deleted)" once that is gone. A trailing ".old" is cut off.
// Every use of the own path after start-up takes this one.
Result<std::string> RunningPath();
// The installed path the kernel's text for the running image stands for: a
// trailing " (deleted)", then a trailing ".old", cut off.
std::string installedPathOf(std::string link);

// Removes the old copies a replacement left beside the executable at
// `exePath` (".<name>.old" and "<name>.old") and the partial files of an
// update that was killed (".<name>.zip.part", ".<name>.new"), logging each.
void cleanupOldExe(const std::string& exePath);
// The same beside RunningPath(); nothing when it cannot be resolved.
void cleanupOldExe();

}  // namespace velmorant::updater
