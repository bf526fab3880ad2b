// Release files on disk: a download streamed into a partial file while it is
// hashed, and the install of such a file once its digest matches the
// release's checksum list. A partial file never outlives a failure.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "internal/platform/http/http.h"
#include "internal/releases/releases.h"
#include "internal/releases/request.h"
#include "internal/util/strings.h"

namespace velmorant::releases {
namespace {

Error sysError(std::string_view what) { return Errorf("{}: {}", what, std::strerror(errno)); }

class Digest {
 public:
  Digest() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr);
  }
  void Update(std::string_view b) { EVP_DigestUpdate(md_.get(), b.data(), b.size()); }
  std::string Hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_.get(), out, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; i++) {
      s.push_back(kHex[out[i] >> 4]);
      s.push_back(kHex[out[i] & 15]);
    }
    return s;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md_;
};

// Removes the partial file unless the fetch was kept.
struct PartGuard {
  std::string path;
  bool keep = false;
  ~PartGuard() {
    if (!keep) ::unlink(path.c_str());
  }
};

bool writeAll(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<Fetched> FetchTo(const Context& ctx, const Source& src, const std::string& url,
                        const std::string& part, std::int64_t maxBytes) {
  http::Client client({.timeout = std::chrono::seconds(300), .userAgent = std::string(kUserAgent)});
  http::Request req = http::Request::Get(url);
  authorize(src, req);
  return FetchTo(ctx, client, std::move(req), part, maxBytes);
}

Result<Fetched> FetchTo(const Context& ctx, const http::Client& client, http::Request req,
                        const std::string& part, std::int64_t maxBytes,
                        const FetchProgress& progress) {
  PartGuard guard{part};
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(sysError("create " + part));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  Fetched out;
  Digest digest;
  bool writeFailed = false;
  int writeErrno = 0;
  // One byte over the limit shows that the body was longer.
  req.maxBody = static_cast<std::size_t>(maxBytes) + 1;
  req.sink = [&](std::string_view chunk) {
    if (!writeAll(fd, chunk)) {
      writeErrno = errno;
      writeFailed = true;
      return false;
    }
    digest.Update(chunk);
    out.bytes += static_cast<std::int64_t>(chunk.size());
    if (progress) progress(chunk.size());
    return true;
  };
  Result<http::Response> res = client.Do(ctx, req);
  if (writeFailed) return Fail(Errorf("write {}: {}", part, std::strerror(writeErrno)));
  if (!res) return Fail(res.error());
  out.status = res->status;
  out.statusLine = res->StatusLine();
  if (res->status != 200) {
    out.bytes = 0;
    return out;  // no file: the guard removes it
  }
  if (res->truncated || out.bytes > maxBytes)
    return Fail(Errorf("download larger than {} bytes", maxBytes));
  if (::fsync(fd) != 0) return Fail(sysError("sync " + part));
  out.sha256 = digest.Hex();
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
  if (::chmod(part.c_str(), 0755) != 0 || ::rename(part.c_str(), dest.c_str()) != 0) {
    return Fail(Wrapf(sysError("rename"), "install {}", label));
  }
  guard.keep = true;
  return got;
}

}  // namespace velmorant::releases
