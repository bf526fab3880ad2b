// Release files on disk: a download streamed into a partial file while it is
// hashed, and the install of such a file once its digest matches the
// release's checksum list. A partial file never outlives a failure.
#include <memory>
#include <optional>
#include <utility>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/http/http.h"
#include "internal/releases/releases.h"
#include "internal/releases/request.h"
#include "internal/util/sha256.h"
#include "internal/util/strings.h"

namespace velmorant::releases {
namespace {

// Removes the partial file unless the fetch was kept.
struct PartGuard {
  std::string path;
  bool keep = false;
  ~PartGuard() {
    if (!keep) (void)hostfs::Remove(path);
  }
};

}  // namespace

Result<Fetched> FetchTo(const Context& ctx, const Source& src, const std::string& url,
                        const std::string& part, std::int64_t maxBytes) {
  http::Client client({.timeout = std::chrono::seconds(300),
                       .lowSpeedWindow = std::chrono::seconds(30),
                       .userAgent = std::string(kUserAgent)});
  http::Request req = http::Request::Get(url);
  authorize(src, req);
  return FetchTo(ctx, client, std::move(req), part, maxBytes);
}

Result<Fetched> FetchTo(const Context& ctx, const http::Client& client, http::Request req,
                        const std::string& part, std::int64_t maxBytes,
                        const FetchProgress& progress) {
  PartGuard guard{part};
  // Made anew: a link or FIFO planted at the name is removed, never followed.
  Result<hostfs::Writer> file = hostfs::Writer::CreateExclusive(part, 0644);
  if (!file) return Fail(file.error());

  Fetched out;
  util::Sha256 digest;
  std::optional<Error> writeFailed;
  // One byte over the limit shows that the body was longer.
  req.maxBody = static_cast<std::size_t>(maxBytes) + 1;
  req.sink = [&](std::string_view chunk) {
    if (Status w = file->Write(chunk); !w) {
      writeFailed = w.error();
      return false;
    }
    digest.Update(chunk);
    out.bytes += static_cast<std::int64_t>(chunk.size());
    if (progress) progress(chunk.size());
    return true;
  };
  Result<http::Response> res = client.Do(ctx, req);
  if (writeFailed) return Fail(*writeFailed);
  if (!res) return Fail(res.error());
  out.status = res->status;
  out.statusLine = res->StatusLine();
  if (res->status != 200) {
    out.bytes = 0;
    return out;  // no file: the guard removes it
  }
  if (res->truncated || out.bytes > maxBytes)
    return Fail(Errorf("download larger than {} bytes", maxBytes));
  if (Status synced = file->Sync(); !synced) return Fail(synced.error());
  out.sha256 = digest.HexDigest();
  guard.keep = true;
  return out;
}

Result<Fetched> DownloadVerified(const Context& ctx, const Release& rel, std::string_view name,
                                 const std::string& dest, std::string_view label,
                                 std::int64_t maxBytes) {
  std::string url = rel.URL(name);
  if (url.empty())
    return Fail(Errorf("release {} ({}) has no {} asset", rel.Tag, rel.source.Name, name));
  const std::string part = dest + ".part";
  Result<Fetched> got = FetchTo(ctx, rel.source, url, part, maxBytes);
  if (!got) return Fail(Wrapf(got.error(), "download {}", label));
  if (got->status != 200) return Fail(Errorf("download {}: http {}", label, got->status));
  PartGuard guard{part};
  Result<std::string> want = rel.ChecksumFor(ctx, name);
  if (!want) return Fail(Wrap(want.error(), "fetch checksums"));
  if (want->empty()) {
    return Fail(Errorf("release {} has no checksum for {} — refusing to install", rel.Tag, name));
  }
  if (!strutil::EqualFold(*want, got->sha256)) {
    return Fail(Errorf("checksum mismatch: got {} want {} (downloaded {} bytes)", got->sha256,
                       *want, got->bytes));
  }
  Status installed = hostfs::Chmod(part, 0755);
  if (installed) installed = hostfs::Rename(part, dest);
  if (!installed) {
    return Fail(Wrapf(Wrapf(*installed.error().cause(), "rename"), "install {}", label));
  }
  guard.keep = true;
  return got;
}

}  // namespace velmorant::releases
