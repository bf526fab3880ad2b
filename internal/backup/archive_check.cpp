// The check of an archive found in the backup root against the file list of
// its manifest, before the archive is imported as a snapshot.
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "internal/backup/content_hash.h"
#include "internal/backup/tree.h"
#include "internal/domain/domain.h"

namespace velmorant::backup::detail {
namespace {

// libzip's archive handle, discarded on scope exit.
struct ZipHandle {
  zip_t* za = nullptr;
  ~ZipHandle() {
    if (za) zip_discard(za);
  }
};

Error zipOpenError(const std::string& path, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  Error err = Errorf("{}: {}", path, zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return err;
}

// Reads one entry into a SHA-256, failing once it yields more than `limit`
// bytes (so a lying header or a bomb costs at most the listed size) or when
// its data does not match its CRC-32.
Result<FileDigest> hashEntry(zip_t* za, zip_uint64_t index, const std::string& name,
                             int64_t limit) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (zf == nullptr) return Fail(Errorf("open {}: {}", name, zip_strerror(za)));
  std::span<char> buf = chunkBuffer();
  Sha256 h;
  FileDigest d;
  std::optional<Error> err;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      err = Errorf("read {}: {}", name, zip_file_strerror(zf));
      break;
    }
    if (n == 0) break;
    d.bytes += n;
    if (d.bytes > limit) {
      err = Errorf("{} holds more than the {} bytes listed", name, limit);
      break;
    }
    h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  int closeCode = zip_fclose(zf);
  if (err) return Fail(*err);
  if (closeCode != 0) return Fail(zipOpenError(name, closeCode));
  d.sha256 = h.HexDigest();
  return d;
}

}  // namespace

Status checkArchiveAgainst(const std::string& archivePath,
                           const std::vector<domain::SnapshotFile>& files, int64_t totalBytes) {
  std::map<std::string, const domain::SnapshotFile*> listed;
  int64_t sum = 0;
  for (const domain::SnapshotFile& f : files) {
    if (f.Size < 0 || !listed.emplace(f.Rel, &f).second) {
      return Fail(
          Errorf("{}: the list names {} twice or with a negative size", archivePath, f.Rel));
    }
    sum += f.Size;
  }
  if (sum != totalBytes) {
    return Fail(Errorf("{}: the listed sizes add up to {}, not {}", archivePath, sum, totalBytes));
  }

  auto f = openRegular(archivePath);
  if (!f) return Fail(f.error());
  int fd = ::dup(f->fd());
  if (fd < 0) return Fail(Errorf("{}: {}", archivePath, std::strerror(errno)));
  int code = 0;
  ZipHandle zh{zip_fdopen(fd, ZIP_RDONLY, &code)};
  if (zh.za == nullptr) {
    ::close(fd);
    return Fail(zipOpenError(archivePath, code));
  }
  zip_int64_t n = zip_get_num_entries(zh.za, 0);
  for (zip_int64_t i = 0; i < n; i++) {
    const char* raw = zip_get_name(zh.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    auto it = listed.find(name);
    if (it == listed.end()) {
      return Fail(Errorf("{}: entry {} is not in the list", archivePath, name));
    }
    auto d = hashEntry(zh.za, static_cast<zip_uint64_t>(i), name, it->second->Size);
    if (!d) return Fail(Wrapf(d.error(), "{}", archivePath));
    if (d->bytes != it->second->Size || d->sha256 != it->second->SHA256) {
      return Fail(Errorf("{}: entry {} differs from the list", archivePath, name));
    }
    listed.erase(it);  // a second entry of the same name is then "not in the list"
  }
  if (!listed.empty()) {
    return Fail(
        Errorf("{}: {} listed files are missing from the archive", archivePath, listed.size()));
  }
  return Ok();
}

}  // namespace velmorant::backup::detail
