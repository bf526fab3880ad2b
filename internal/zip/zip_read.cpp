#include "internal/zip/zip_read.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/util/chunk_buffer.h"

namespace velmorant::zip {
namespace {

// libzip's text for an error code, after `what`.
Error codeError(std::string_view what, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  Error err = Errorf("{}: {}", what, zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return err;
}

}  // namespace

Result<std::unique_ptr<Archive>> Archive::Open(const fs::File& f, const std::string& path) {
  int fd = ::dup(f.fd());
  if (fd < 0) return Fail(Errorf("{}: {}", path, std::strerror(errno)));
  int code = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (za == nullptr) {
    ::close(fd);
    return Fail(codeError(path, code));
  }
  return std::unique_ptr<Archive>(new Archive(za));
}

Result<int64_t> Archive::StreamEntry(zip_uint64_t index, const std::string& name, int64_t limit,
                                     const std::function<Status(std::string_view)>& sink) const {
  zip_file_t* zf = zip_fopen_index(za_, index, 0);
  if (zf == nullptr) return Fail(Errorf("open {}: {}", name, zip_strerror(za_)));
  std::span<char> buf = util::ChunkBuffer();
  std::optional<Error> err;
  int64_t read = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      err = Errorf("read {}: {}", name, zip_file_strerror(zf));
      break;
    }
    if (n == 0) break;
    if (n > limit - read) {
      err = ErrEntryTooLong;
      break;
    }
    if (Status st = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !st) {
      err = st.error();
      break;
    }
    read += n;
  }
  int closeCode = zip_fclose(zf);
  if (err) return Fail(*err);
  if (closeCode != 0) return Fail(codeError("read " + name, closeCode));
  return read;
}

}  // namespace velmorant::zip
