// The host project's releases: the latest one with its Debian package for
// this machine, version comparison, and the verified download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/sunshine/host.h"
#include "internal/util/context.h"

namespace velmorant::sunshine {

// A progress callback of the host's jobs: one text line per call. An empty
// one drops the lines.
using Emit = std::function<void(const std::string& line)>;

struct Release {
  std::string Tag;
  std::string Version;
  std::string Asset;
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;
  std::string PageURL;
  std::string PublishedAt;
};
void to_json(nlohmann::ordered_json& j, const Release& r);

// Where releases come from: the API base and the package asset's name with
// "{arch}" for the machine's Debian architecture.
struct ReleaseSource {
  std::string api = "https://api.github.com";
  std::string asset = "sunshine-debian-bookworm-{arch}.deb";
  std::string arch;  // "" = this machine's (debianArch)
};

// The source the settings "sunshineReleaseApi" and "sunshineAsset" name,
// each only when it is what it is for: the API as an https address with a
// host, the asset as a package's file name ("*.deb", no folder). An empty or
// refused value keeps the default; `refused` collects the refused settings.
ReleaseSource SourceFromSettings(const std::string& api, const std::string& asset,
                                 std::vector<std::string>* refused = nullptr);

// "arm64" on an aarch64 kernel (uname), "amd64" otherwise.
std::string debianArch();
// The asset name for the source and architecture.
std::string installerAsset(const ReleaseSource& src);

// GET <api>/repos/LizardByte/Sunshine/releases/latest (20 s): the release
// with its package for this machine. Fails with the transport's error,
// "GitHub API: <status line>", the decoder's error, or "в релизе %s нет %s".
Result<Release> LatestRelease(const Context& ctx, const ReleaseSource& src);

// Whether version a is later than b ("v" dropped, parts compared as whole
// numbers, missing or non-numeric parts 0).
bool VersionGreater(const std::string& a, const std::string& b);

// Progress of a download: a line "  … N%" each time another 20 % passed.
struct progressWriter {
  int64_t total = 0;
  int64_t done = 0;
  int lastPct = 0;
  Emit emit;
  void add(size_t n);
};

// Downloads the release's package into "<data>/downloads" and checks its
// SHA-256 against the release's digest; a package already there with that
// digest is reused. Returns the package path. Fails with "у ассета нет
// sha256 — …" (before any transfer), the transport's error, "скачивание: %s",
// or "sha256 не совпал (…) — файл удалён"; a failed download leaves no file.
// A transfer that stalls (under 1 KiB/s for `stallWindow`) ends with the
// transport's error, and no more than the announced size (when the release
// names one) is written.
inline constexpr std::chrono::seconds kStallWindow{30};
// The most bytes the release's package may have: its announced size, else
// a bound of 4 GiB.
inline int64_t PackageBound(const Release& r) {
  constexpr int64_t kMaxPackage = int64_t{4} << 30;
  return r.Size > 0 && r.Size < kMaxPackage ? r.Size : kMaxPackage;
}
Result<std::string> Download(const Context& ctx, const Layout& l, const Release& r,
                             const Emit& emit, std::chrono::seconds stallWindow = kStallWindow);

}  // namespace velmorant::sunshine
