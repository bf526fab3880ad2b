/*
 * Finds the latest package of the host and hands out its path only once its SHA-256 matches the
 * release's. A ReleaseSource, by default or from SourceFromSettings, goes to LatestRelease, which
 * looks for the file name built by installerAsset and fills a Release. Download works from that
 * Release alone: an empty digest stops it, and the size sets both the byte limit and the percent
 * lines. VersionGreater stands apart and only compares two version strings.
 */
#include "internal/sunshine/release.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/http/http.h"
#include "internal/releases/releases.h"
#include "internal/sunshine/formats.h"
#include "internal/util/jsonin.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

void to_json(nlohmann::ordered_json& j, const Release& r) {
  j = {{"tag", r.Tag},         {"version", r.Version},
       {"asset", r.Asset},     {"url", r.URL},
       {"size", r.Size},       {"sha256", r.SHA256},
       {"pageUrl", r.PageURL}, {"publishedAt", r.PublishedAt}};
}

std::string debianArch() {
  if (platform::KernelMachine() == "aarch64") return "arm64";
  return "amd64";
}

std::string installerAsset(const ReleaseSource& src) {
  // A name without "{arch}" passes through unchanged, so a setting can also name one fixed
  // package.
  return strutil::ReplaceAll(src.asset, "{arch}", src.arch.empty() ? debianArch() : src.arch);
}

ReleaseSource SourceFromSettings(const std::string& api, const std::string& asset,
                                 std::vector<std::string>* refused) {
  ReleaseSource src;
  auto refuse = [&](const char* name) {
    if (refused) refused->push_back(name);
  };
  if (!api.empty()) {
    // The package it names goes to the package manager as root: never over
    // plain http, never a host-less address.
    const std::string rest = api.starts_with("https://") ? api.substr(8) : "";
    if (!rest.empty() && rest.front() != '/' && rest.front() != ':') {
      src.api = api;
    } else {
      refuse("sunshineReleaseApi");
    }
  }
  if (!asset.empty()) {
    if (asset.ends_with(".deb") && asset.find('/') == std::string::npos &&
        !asset.starts_with('.') && !asset.starts_with('-')) {
      src.asset = asset;
    } else {
      refuse("sunshineAsset");
    }
  }
  return src;
}

namespace {

// The largest package taken (4 GiB): a package, not a page.

std::string dropV(const std::string& s) { return s.starts_with('v') ? s.substr(1) : s; }

}  // namespace

Result<Release> LatestRelease(const Context& ctx, const ReleaseSource& src) {
  http::Client hc({.timeout = std::chrono::seconds(20)});
  http::Request req = http::Request::Get(src.api + "/repos/LizardByte/Sunshine/releases/latest");
  req.headers.emplace_back("Accept", "application/vnd.github+json");
  Result<http::Response> res = hc.Do(ctx, req);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(Errorf("GitHub API: {}", httpStatusLine(res->status)));
  Result<nlohmann::json> j = util::ParseJson(res->body);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(Error("GitHub API: not a release object"));
  const std::string tag = util::StringField(*j, "tag_name");
  const std::string want = installerAsset(src);
  auto assets = j->find("assets");
  if (assets != j->end() && assets->is_array()) {
    for (const auto& a : *assets) {
      // The name must match in full; an entry that is not an object is passed over instead of
      // failing the whole release.
      if (!a.is_object() || util::StringField(a, "name") != want) continue;
      Release r;
      r.Tag = tag;
      r.Version = dropV(tag);
      r.Asset = want;
      r.URL = util::StringField(a, "browser_download_url");
      // A missing size becomes 0, which PackageBound turns into its 4 GiB limit and progressWriter
      // into no percent lines.
      r.Size = a.contains("size") && a["size"].is_number_integer() ? a["size"].get<int64_t>() : 0;
      std::string digest = util::StringField(a, "digest");
      if (digest.starts_with("sha256:")) digest = digest.substr(7);
      // Download compares digests as plain strings, so the case must be settled here. A release
      // without a digest leaves this empty, and Download then refuses it.
      r.SHA256 = strutil::ToLowerASCII(digest);
      r.PageURL = util::StringField(*j, "html_url");
      r.PublishedAt = util::StringField(*j, "published_at");
      return r;
    }
  }
  return Fail(Errorf("в релизе {} нет {}", tag, want));
}

bool VersionGreater(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<int64_t> out;
    for (const std::string& p : strutil::Split(dropV(v), ".")) {
      // At most 17 digits reach std::stoll, which fit an int64_t, so it cannot throw; a longer
      // part counts as 0.
      bool digits =
          !p.empty() && p.size() < 18 && p.find_first_not_of("0123456789") == std::string::npos;
      out.push_back(digits ? std::stoll(p) : 0);
    }
    return out;
  };
  std::vector<int64_t> x = parts(a), y = parts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    // The shorter version is filled up with zeros: "0.23" equals "0.23.0" and is below "0.23.1".
    // Equal versions run through the loop and give false.
    int64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

void progressWriter::add(size_t n) {
  done += static_cast<int64_t>(n);
  // Without a known total there is no percentage, and the division below would be by zero.
  if (total <= 0) return;
  int pct = static_cast<int>(done * 100 / total);
  if (pct >= lastPct + 20) {
    // Rounding down keeps the steps at multiples of 20: a jump to 45% prints 45 and stores 40, so
    // the next line comes at 60% and not at 65%.
    lastPct = pct - pct % 20;
    if (emit) emit(fmt::format("  … {}%", pct));
  }
}

Result<std::string> Download(const Context& ctx, const Layout& l, const Release& r,
                             const Emit& emit, std::chrono::seconds stallWindow) {
  auto say = [&](const std::string& line) {
    if (emit) emit(line);
  };
  if (r.SHA256.empty())
    return Fail(Error("у ассета нет sha256 — отказываюсь ставить непроверенный инсталлятор"));
  const std::string dir = DataPath(l, "downloads");
  // DataPath ignores a failure to create its folder; here the error is returned before anything is
  // fetched.
  if (Result<void> made = hostfs::MkdirAll(dir); !made) return Fail(made.error());
  // The name becomes part of a path, so a slash or a leading dot, as in "../x.deb", must not get
  // through.
  if (r.Asset.empty() || r.Asset.find('/') != std::string::npos || r.Asset.starts_with('.'))
    return Fail(Errorf("в релизе {} нет {}", r.Tag, r.Asset));
  const std::string pkg = dir + "/" + r.Asset;
  // The digest decides, not the name: a file of the same name with other content is downloaded
  // again.
  if (Result<std::string> have = hostfs::FileSHA256(pkg); have && *have == r.SHA256) {
    say("Инсталлятор уже скачан и проверен");
    return pkg;
  }
  say(fmt::format("Скачиваю {} {} ({:.1f} МБ)…", r.Asset, r.Tag, double(r.Size) / 1048576.0));

  // The transfer goes to a ".part" file, so the final name appears only after the digest has
  // matched and a broken transfer is not taken for a package.
  const std::string part = pkg + ".part";
  progressWriter progress{r.Size, 0, 0, emit};
  // No overall time-out for a package: the context or a stall ends the
  // transfer, and the announced size is the most it may have.
  http::Client hc(
      {.timeout = std::chrono::hours(24 * 365), .lowSpeedWindow = stallWindow, .maxRedirects = 10});
  const std::int64_t cap = PackageBound(r);
  Result<releases::Fetched> got = releases::FetchTo(ctx, hc, http::Request::Get(r.URL), part, cap,
                                                    [&](std::size_t n) { progress.add(n); });
  if (!got) return Fail(got.error());
  if (got->status != 200) return Fail(Errorf("скачивание: {}", httpStatusLine(got->status)));
  // Checked before the rename; the other way round, an unverified file would stand under the final
  // name.
  if (got->sha256 != r.SHA256) {
    (void)hostfs::Remove(part);
    return Fail(Errorf("sha256 не совпал (ожидался {}…, получен {}…) — файл удалён",
                       r.SHA256.substr(0, 12), got->sha256.substr(0, 12)));
  }
  say("sha256 совпал ✅");
  (void)hostfs::Remove(pkg);
  if (Result<void> moved = hostfs::Rename(part, pkg); !moved)
    return Fail(Errorf("rename {}: {}", pkg, moved.error().cause()->message()));
  return pkg;
}

}  // namespace velmorant::sunshine
