/*
 * Reads, writes, copies and hashes whole files through POSIX calls, and checks or cuts pieces of
 * JSON and HTTP text. Copying and hashing both go through readSmallFile, so they hold the entire
 * file in memory and accept only regular files. The JSON span lookup has the parser validate the
 * text first, then walks the same bytes with small skip helpers that advance one shared index.
 */
#include "internal/sunshine/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/util/jsonin.h"

namespace velmorant::sunshine {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isMissing(const Error& err) { return Is(err, ErrNoFile); }

Result<std::string> readSmallFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist; both cases
    // wrap ErrNoFile, which isMissing looks for.
    if (errno == ENOENT || errno == ENOTDIR) return Fail(Wrapf(ErrNoFile, "open {}", path));
    return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  }
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the one read even if the path is
  // replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Errorf("open {}: not a regular file", path));
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(Errorf("read {}: {}", path, std::strerror(e)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Tested after each chunk: a file of exactly maxBytes passes, and a larger one stops at most
    // one chunk past the limit.
    if (out.size() > maxBytes) {
      ::close(fd);
      return Fail(Errorf("read {}: larger than {} bytes", path, maxBytes));
    }
  }
  ::close(fd);
  return out;
}

Result<void> writeFile(const std::string& path, const std::string& data, unsigned mode) {
  // The mode, reduced by the umask, applies only when the file is created; an existing one keeps
  // its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Errorf("create {}: {}", path, std::strerror(errno)));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Fail(Errorf("write {}: {}", path, std::strerror(e)));
    }
    // write may take fewer bytes than asked, so the next round resumes after those accepted.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    return Fail(Errorf("write {}: {}", path, std::strerror(errno)));
  return {};
}

Result<void> copyFile(const std::string& from, const std::string& to, unsigned mode) {
  // The source is fully read before the destination is opened, so a failed read leaves the
  // destination untouched. The limit is 4 GiB; size_t keeps the shift from overflowing int.
  Result<std::string> data = readSmallFile(from, size_t(4) << 30);
  if (!data) return Fail(data.error());
  return writeFile(to, *data, mode);
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  // Two digits per byte keep leading zeros: 0x0a gives "0a", so the 32 digest bytes become 64
  // characters.
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

Result<std::string> fileSHA256(const std::string& path) {
  Result<std::string> data = readSmallFile(path, size_t(4) << 30);
  if (!data) return Fail(data.error());
  return sha256Hex(*data);
}

std::string httpStatusLine(int status) {
  static const std::pair<int, const char*> kTexts[] = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {409, "Conflict"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
  };
  for (const auto& [code, text] : kTexts)
    if (code == status) return fmt::format("{} {}", code, text);
  return std::to_string(status);
}

Result<nlohmann::json> parseAppsJson(const std::string& text) {
  Result<nlohmann::json> j = util::ParseJson(text);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(Error("not a JSON object"));
  if (j->contains("apps")) {
    const auto& apps = (*j)["apps"];
    if (!apps.is_array() && !apps.is_null()) return Fail(Error("\"apps\" is not a list"));
    if (apps.is_array())
      for (const auto& a : apps)
        if (!a.is_object()) return Fail(Error("an application is not an object"));
  }
  return j;
}

namespace {

void skipSpace(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

bool skipString(const std::string& s, size_t& i) {
  ++i;  // the opening quote
  while (i < s.size()) {
    if (s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i++] == '"') return true;
  }
  return false;
}

// Past one JSON value starting at `i` (already checked valid by the parser).
bool skipValue(const std::string& s, size_t& i) {
  if (i >= s.size()) return false;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds, since the parser has already made sure they match.
    // For [{}] it goes 1, 2, 1, 0.
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        if (!skipString(s, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) return true;
    }
    return false;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n' &&
         s[i] != '\r' && s[i] != '\t')
    ++i;
  return true;
}

}  // namespace

Result<std::string> rawMember(const std::string& text, const std::string& key) {
  Result<nlohmann::json> check = util::ParseJson(text);
  if (!check || !check->is_object()) return Fail(Error("not a JSON object"));
  size_t i = 0;
  skipSpace(text, i);
  if (i < text.size() && text[i] == '\xEF') i += 3;  // a byte-order mark
  skipSpace(text, i);
  ++i;  // '{'
  std::string found;
  while (true) {
    skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    size_t ks = i;
    if (!skipString(text, i)) break;
    Result<nlohmann::json> name = util::ParseJson(text.substr(ks, i - ks));
    skipSpace(text, i);
    ++i;  // ':'
    skipSpace(text, i);
    size_t vs = i;
    if (!skipValue(text, i)) break;
    // The walk goes on after a match, so the last duplicate wins: {"a":1,"a":2} gives "2" for a.
    if (name && name->is_string() && name->get<std::string>() == key)
      found = text.substr(vs, i - vs);
    skipSpace(text, i);
    if (i < text.size() && text[i] == ',') ++i;
  }
  return found;
}

}  // namespace velmorant::sunshine
