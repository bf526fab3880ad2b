// Package releases: the program's published releases. Which release is the
// newest across the configured release sources, where a named file of it is
// downloaded, which SHA-256 its checksum list gives for that file, and a
// download of such a file that is installed only when its digest matches.
// It keeps no state between calls; every function is safe from any thread.
//
//   std::vector<Source> sources = defaultSources(BuildSettings());
//   LatestResult latest = Latest(ctx, sources);
//   if (!latest.release) return Fail(Errorf("query release: {}", ErrorList(latest.errors)));
//   Result<Fetched> got = DownloadVerified(ctx, *latest.release, "velmorant-watchdog-linux-amd64",
//                                          "/home/me/.local/share/velmorant/bin/velmorant-watchdog",
//                                          "watchdog");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::http {
struct Response;
struct Request;
class Client;
}  // namespace velmorant::http

namespace velmorant::releases {

// The header value of every request except the self-hosted API query.
inline constexpr std::string_view kUserAgent = "Velmorant-updater";
// The most bytes of a checksum list that are searched.
inline constexpr std::size_t kChecksumListLimit = 65536;
// The largest file FetchTo and DownloadVerified take by default (256 MiB).
inline constexpr std::int64_t kMaxDownload = std::int64_t{256} << 20;

// The values fixed when the program is built (CMake settings of the same
// names), with the public code host's address. Tests pass their own.
struct Settings {
  std::string publicBase;            // web address of the public code host
  std::string publicRepository;      // "owner/repo" there; blank: no such source
  std::string selfHostedBase;        // https base of the self-hosted server; blank: none
  std::string selfHostedRepository;  // "owner/repo" there
  std::string selfHostedToken;       // access token; empty in this build
};
Settings BuildSettings();

// One release source.
struct Source {
  std::string Name;  // "github" (public code host) or "gitea" (self-hosted)
  std::string Base;  // base web address without a trailing "/"
  std::string Owner;
  std::string Repo;
  bool gitea = false;  // speaks the Gitea-style REST API
  std::string token;   // self-hosted access token; sent only to Base + "/..."

  // An authorised download of `url`: User-Agent kUserAgent, the token only
  // when `url` begins with Base + "/" on a gitea source, redirects followed
  // (the token never goes to another host or port), 300 s. The body is read
  // whole, up to `maxBody` bytes; the answer is returned whatever its status.
  Result<http::Response> Get(const Context& ctx, const std::string& url,
                             std::size_t maxBody = kChecksumListLimit) const;
};

// The newest release of one source.
struct Release {
  Source source;
  std::string Tag;                            // exactly as published; only [0-9A-Za-z._+-]
  std::string PageURL;                        // the release's web page
  std::map<std::string, std::string> Assets;  // file name -> address (self-hosted only)

  // Download address of the file `name`: from Assets; empty for a self-hosted
  // release without it; for the public host the release-download address,
  // whether or not the file exists.
  std::string URL(std::string_view name) const;
  // Lower-case hex SHA-256 of `name` in the release's "checksums.txt" (its
  // first 64 KiB). Empty with no error: there is no checksum list, or it does
  // not name the file. A non-200 answer fails with "checksums.txt: <status>".
  Result<std::string> ChecksumFor(const Context& ctx, std::string_view name) const;
};

// The configured sources, the public code host first; possibly none.
std::vector<Source> defaultSources(const Settings& s);

struct LatestResult {
  std::optional<Release> release;  // the newest; on equal versions the later source's
  std::vector<Error> errors;       // "<name>: <failure>" per failed source
};
// Asks every source in order, one after the other; errors are returned even
// when a release was found. No sources at all: the error "no release sources".
LatestResult Latest(const Context& ctx, std::span<const Source> sources);

// The errors as "[a b c]": the entries in square brackets, separated by spaces.
std::string ErrorList(std::span<const Error> errors);

// The version rule: one leading lower-case "v" dropped, cut at the first "-"
// or "+", at most three "."-parts each read by its leading digits (else 0).
std::tuple<std::int64_t, std::int64_t, std::int64_t> ParseVersion(std::string_view v);
// True when `a` is strictly newer than `b`.
bool VersionGreater(std::string_view a, std::string_view b);

// The hash the checksum-list text gives for `name` (ignoring letter case), in
// lower case; empty when the list does not name it. Reads the one-line form
// ("<hash>  <name> <hash>  <name>") and the line form ("<hash> [*]<name>").
std::string parseChecksums(std::string_view text, std::string_view name);

// A file fetched to disk.
struct Fetched {
  int status = 0;          // the answer's status; the file exists only for 200
  std::string statusLine;  // "404 Not Found"
  std::int64_t bytes = 0;  // bytes written
  std::string sha256;      // lower-case hex digest of those bytes
};

// Downloads `url` through `src`'s Get rules into the file `part` (created or
// truncated, mode 0644, flushed to disk), hashing it on the way. An answer
// other than 200 is returned with its status and no file. The file is removed
// on every failure: a transfer or write error, a cancelled context, or a body
// longer than `maxBytes` ("download larger than %d bytes").
Result<Fetched> FetchTo(const Context& ctx, const Source& src, const std::string& url,
                        const std::string& part, std::int64_t maxBytes = kMaxDownload);

// Told the size of every piece of the body as it is written.
using FetchProgress = std::function<void(std::size_t)>;
// The same download of `req` through any client (its time-out, redirects and
// User-Agent), with nothing added to the request: a body longer than
// `maxBytes` fails as above, and `progress`, when set, hears every piece.
Result<Fetched> FetchTo(const Context& ctx, const http::Client& client, http::Request req,
                        const std::string& part, std::int64_t maxBytes,
                        const FetchProgress& progress = {});

// The release file `name` installed at `dest` only when its digest matches
// the release's checksum list: fetched to `dest` + ".part", checked, then
// renamed over `dest` (mode 0755). The partial file never outlives a failure.
// `label` names the file in the errors:
//   "release %s (%s) has no %s asset"          (tag, source, name)
//   "download <label>: http %d" / "download <label>: <transfer error>"
//   "fetch checksums: %w"
//   "release %s has no checksum for %s — refusing to install"  (tag, name)
//   "checksum mismatch: got %s want %s (downloaded %d bytes)"
//   "install <label>: %w"
Result<Fetched> DownloadVerified(const Context& ctx, const Release& rel, std::string_view name,
                                 const std::string& dest, std::string_view label,
                                 std::int64_t maxBytes = kMaxDownload);

}  // namespace velmorant::releases
