// Release sources: the public code host (its latest-release page redirects
// to the tag's page) and a self-hosted Gitea-style server (REST API).
#include "internal/releases/releases.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/platform/http/http.h"
#include "internal/releases/request.h"
#include "internal/util/jsonin.h"
#include "internal/util/strings.h"

#ifndef VELMORANT_PUBLIC_BASE
// This default and those below apply only when the build defines no macro of the same name. A
// blank repository, or a blank self-hosted base, makes defaultSources leave that source out.
#define VELMORANT_PUBLIC_BASE "https://github.com"
#endif
#ifndef VELMORANT_PUBLIC_REPOSITORY
#define VELMORANT_PUBLIC_REPOSITORY ""
#endif
#ifndef VELMORANT_SELF_HOSTED_BASE
#define VELMORANT_SELF_HOSTED_BASE ""
#endif
#ifndef VELMORANT_SELF_HOSTED_REPOSITORY
#define VELMORANT_SELF_HOSTED_REPOSITORY ""
#endif
#ifndef VELMORANT_SELF_HOSTED_TOKEN
#define VELMORANT_SELF_HOSTED_TOKEN ""
#endif

namespace velmorant::releases {
namespace {

using namespace std::chrono_literals;

struct OwnerRepo {
  std::string owner, repo;
};

// "owner/repo" with spaces and outer "/" trimmed; both parts non-empty, no
// further "/".
std::optional<OwnerRepo> splitRepo(std::string_view s) {
  std::string t = strutil::TrimSpace(s);
  // v only points into t, so the two parts are copied into strings before t is destroyed on
  // return.
  std::string_view v = t;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = v.substr(0, slash), repo = v.substr(slash + 1);
  // The split is at the first "/", so "a/b/c" gives "a" and "b/c", and the slash left in the
  // second part refuses it. "/b" loses its leading slash, has no separator left and is refused
  // earlier.
  if (owner.empty() || repo.empty() || repo.find('/') != std::string_view::npos)
    return std::nullopt;
  return OwnerRepo{std::string(owner), std::string(repo)};
}

// A tag becomes part of addresses and file names: only these characters.
bool validTag(std::string_view tag) {
  for (char c : tag) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Finds the tag without reading a page: the Location header of the latest-release answer names the
// tag's page. With maxRedirects at 0 the client hands back the redirect itself, and following it
// would lose that header.
Result<Release> githubLatest(const Context& ctx, const Source& src) {
  static const http::Client noRedirects({.timeout = 30s,
                                         .maxBody = 64 << 10,
                                         .maxRedirects = 0,
                                         .userAgent = std::string(kUserAgent)});
  Result<http::Response> res = noRedirects.Do(
      ctx,
      http::Request::Get(fmt::format("{}/{}/{}/releases/latest", src.Base, src.Owner, src.Repo)));
  if (!res) return Fail(res.error());
  std::string location = res->Header("Location");
  // The last "/tag/" counts, and 5 is its length: ".../releases/tag/v0.20.0" leaves "v0.20.0". An
  // answer of whatever status without this marker fails with its status line, so a 404 or 500 ends
  // here too.
  size_t at = location.rfind("/tag/");
  if (at == std::string::npos) return Fail(Errorf("releases/latest: {}", res->StatusLine()));
  std::string_view tag = std::string_view(location).substr(at + 5);
  while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
  if (!validTag(tag))
    return Fail(
        Errorf("release tag {} has characters outside [0-9A-Za-z._+-]", strutil::Quote(tag)));
  Release rel;
  // The release keeps its own copy of the source, so URL and ChecksumFor work after the caller's
  // list of sources is gone.
  rel.source = src;
  rel.Tag = std::string(tag);
  rel.PageURL = fmt::format("{}/{}/{}/releases/tag/{}", src.Base, src.Owner, src.Repo, rel.Tag);
  return rel;
}

// Asks the REST API and takes the tag, page and asset addresses from its JSON answer. An answer
// that cannot be used becomes an error, which Latest prefixes with the source's name.
Result<Release> giteaLatest(const Context& ctx, const Source& src) {
  static const http::Client apiClient({.timeout = 30s, .userAgent = ""});
  http::Request req = http::Request::Get(
      fmt::format("{}/api/v1/repos/{}/{}/releases/latest", src.Base, src.Owner, src.Repo));
  req.headers.emplace_back("Accept", "application/json");
  // The token has to be added before Do, since this client is used directly and does not pass
  // through Source::Get.
  authorize(src, req);
  Result<http::Response> res = apiClient.Do(ctx, req);
  if (!res) return Fail(res.error());
  // 404 is handled before the general status check because it has its own message, naming a
  // private repository without a token or a lack of releases as the cause.
  if (res->status == 404) {
    return Fail(
        Error("релиз не найден (репозиторий приватный и в сборке нет токена, или релизов нет)"));
  }
  if (res->status != 200) return Fail(Errorf("api: {}", res->StatusLine()));
  // The answer comes from the network: read through the depth-bounded reader.
  Result<nlohmann::json> parsed = util::ParseJson(res->body);
  // Valid JSON with another root, such as an array, is refused as well, because the fields below
  // are looked up in an object.
  if (!parsed || !parsed->is_object()) return Fail(Error("decode release: invalid JSON"));
  const nlohmann::json& doc = *parsed;
  Release rel;
  rel.source = src;
  rel.Tag = util::StringField(doc, "tag_name");
  rel.PageURL = util::StringField(doc, "html_url");
  if (!validTag(rel.Tag)) {
    return Fail(
        Errorf("release tag {} has characters outside [0-9A-Za-z._+-]", strutil::Quote(rel.Tag)));
  }
  auto assets = doc.find("assets");
  // A missing or malformed list leaves Assets empty but keeps the release. URL then returns "" for
  // each name, and ChecksumFor reports no checksum without an error.
  if (assets != doc.end() && assets->is_array()) {
    for (const auto& a : *assets) {
      if (!a.is_object()) continue;
      // When two assets share a name, the later address replaces the earlier one.
      rel.Assets[util::StringField(a, "name")] = util::StringField(a, "browser_download_url");
    }
  }
  return rel;
}

// The leading decimal digits of `s` as a number (0 when there are none).
std::int64_t leadingNumber(std::string_view s) {
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // The sum is done unsigned because signed overflow is undefined behaviour; a number too long
    // for 64 bits wraps instead. "20x" goes 2, then 20, and stops at "x".
    n = static_cast<std::int64_t>(static_cast<std::uint64_t>(n) * 10 +
                                  static_cast<std::uint64_t>(c - '0'));
  }
  return n;
}

}  // namespace

void authorize(const Source& src, http::Request& req) {
  if (!src.gitea || src.token.empty()) return;
  if (!req.url.starts_with(src.Base + "/")) return;
  req.headers.emplace_back("Authorization", "token " + src.token);
}

Settings BuildSettings() {
  return Settings{
      .publicBase = VELMORANT_PUBLIC_BASE,
      .publicRepository = VELMORANT_PUBLIC_REPOSITORY,
      .selfHostedBase = VELMORANT_SELF_HOSTED_BASE,
      .selfHostedRepository = VELMORANT_SELF_HOSTED_REPOSITORY,
      .selfHostedToken = VELMORANT_SELF_HOSTED_TOKEN,
  };
}

// The order matters to Latest, where the later source wins when versions are equal, so the
// self-hosted server is preferred over the public host.
std::vector<Source> defaultSources(const Settings& s) {
  std::vector<Source> out;
  if (auto pub = splitRepo(s.publicRepository)) {
    std::string base = strutil::TrimSpace(s.publicBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    out.push_back(Source{.Name = "github", .Base = base, .Owner = pub->owner, .Repo = pub->repo});
  }
  auto own = splitRepo(s.selfHostedRepository);
  std::string base = strutil::TrimSpace(s.selfHostedBase);
  if (own && !base.empty()) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    out.push_back(Source{.Name = "gitea",
                         .Base = base,
                         .Owner = own->owner,
                         .Repo = own->repo,
                         .gitea = true,
                         .token = s.selfHostedToken});
  }
  return out;
}

Result<http::Response> Source::Get(const Context& ctx, const std::string& url,
                                   std::size_t maxBody) const {
  // The client is built for each call because the body limit belongs to the client and differs
  // between callers.
  http::Client client({.timeout = 300s, .maxBody = maxBody, .userAgent = std::string(kUserAgent)});
  http::Request req = http::Request::Get(url);
  authorize(*this, req);
  return client.Do(ctx, req);
}

LatestResult Latest(const Context& ctx, std::span<const Source> sources) {
  LatestResult out;
  for (const Source& src : sources) {
    Result<Release> rel = src.gitea ? giteaLatest(ctx, src) : githubLatest(ctx, src);
    if (!rel) {
      out.errors.push_back(Wrap(rel.error(), src.Name));
      continue;
    }
    // The kept release stays only when it is strictly newer. "v0.20.0" and "0.20.0" both read as
    // (0, 20, 0), so the second replaces the first.
    if (out.release && VersionGreater(out.release->Tag, rel->Tag)) continue;
    out.release = std::move(*rel);
  }
  // Reached only with an empty list, since a source yields either a release or an error. A result
  // without a release therefore has at least one error to show.
  if (!out.release && out.errors.empty()) out.errors.push_back(Error("no release sources"));
  return out;
}

std::string ErrorList(std::span<const Error> errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); i++) {
    if (i > 0) out += " ";
    out += errors[i].message();
  }
  return out + "]";
}

std::string Release::URL(std::string_view name) const {
  if (auto it = Assets.find(std::string(name)); it != Assets.end()) return it->second;
  // Without a listed address nothing may be guessed for a self-hosted release, and callers take ""
  // to mean that the file is absent. Public releases have no Assets, so they fall through to the
  // built address.
  if (source.gitea) return "";
  return fmt::format("{}/{}/{}/releases/download/{}/{}", source.Base, source.Owner, source.Repo,
                     Tag, name);
}

Result<std::string> Release::ChecksumFor(const Context& ctx, std::string_view name) const {
  std::string url = URL("checksums.txt");
  // No request is sent when the self-hosted release lists no checksum file.
  if (url.empty()) return std::string();
  Result<http::Response> res = source.Get(ctx, url, kChecksumListLimit);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(Errorf("checksums.txt: {}", res->StatusLine()));
  return parseChecksums(res->body, name);
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> ParseVersion(std::string_view v) {
  std::string t = strutil::TrimSpace(v);
  std::string_view s = t;
  if (s.starts_with('v')) s.remove_prefix(1);
  // Cutting the suffix first keeps its dots out of the parts: "v1.2.3-rc.1" becomes "1.2.3".
  // Without a suffix, find_first_of gives npos and substr keeps the whole text.
  s = s.substr(0, s.find_first_of("-+"));
  std::int64_t part[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !s.empty(); i++) {
    size_t dot = i < 2 ? s.find('.') : std::string_view::npos;
    part[i] = leadingNumber(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return {part[0], part[1], part[2]};
}

bool VersionGreater(std::string_view a, std::string_view b) {
  // Tuples compare from the first part on, so (0, 21, 0) is above (0, 20, 5). Suffixes play no
  // role: "v1.0.0-rc.1" and "v1.0.0" are equal, and neither is greater.
  return ParseVersion(a) > ParseVersion(b);
}

}  // namespace velmorant::releases
