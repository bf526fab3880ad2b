#include "internal/sunshine/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/sunshine/files.h"
#include "internal/util/clock.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

namespace stdfs = std::filesystem;

std::string backupFolderName(int64_t unixSeconds, const std::string& tag) {
  return UTCStamp(unixSeconds) + "-" + tag;
}

namespace {

Result<void> copyTree(const std::string& src, const std::string& partial, int& count,
                      const AfterCopy& after) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(src, stdfs::directory_options::none, ec), end;
  if (ec) return Fail(Errorf("{}: {}", src, ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(Errorf("{}: {}", src, ec.message()));
    const stdfs::directory_entry& e = *it;
    const std::string rel = stdfs::relative(e.path(), src).string();
    const std::string to = partial + "/" + rel;
    stdfs::file_status st = e.symlink_status(ec);
    if (ec) return Fail(Errorf("{}: {}", rel, ec.message()));
    if (stdfs::is_directory(st)) {
      if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(Errorf("{}: {}", rel, std::strerror(errno)));
      continue;
    }
    if (!stdfs::is_regular_file(st)) continue;  // links and special files are not the host's data
    if (strutil::Contains(strutil::ToLowerASCII(e.path().filename().string()), ".log")) continue;
    if (Result<void> c = copyFile(e.path().string(), to, 0600); !c)
      return Fail(Wrap(c.error(), rel));
    if (after) after(rel);
    Result<std::string> a = fileSHA256(e.path().string());
    Result<std::string> b = fileSHA256(to);
    if (!a || !b || *a != *b) return Fail(Errorf("{}: копия не совпала с оригиналом", rel));
    ++count;
  }
  return {};
}

}  // namespace

Result<int> backupConfig(const Layout& l, const std::string& dest, const AfterCopy& after) {
  std::error_code ec;
  if (!stdfs::exists(l.configDir, ec) && !ec) return 0;
  const std::string partial = dest + ".partial";
  stdfs::create_directories(stdfs::path(partial).parent_path(), ec);
  if (::mkdir(partial.c_str(), 0700) != 0)
    return Fail(Errorf("mkdir {}: {}", partial, std::strerror(errno)));
  ::chmod(partial.c_str(), 0700);
  int count = 0;
  Result<void> walked = copyTree(l.configDir, partial, count, after);
  if (walked) {
    // Never over an earlier backup: two of one tag in one second collide.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0)
      return count;
    walked = Fail(Errorf("rename {}: {}", dest, std::strerror(errno)));
  }
  stdfs::remove_all(partial, ec);
  return Fail(walked.error());
}

Result<void> backupConf(const Layout& l, const std::string& destDir) {
  const std::string src = l.configDir + "/" + kConfFile;
  if (!isRegularFile(src)) return {};
  std::error_code ec;
  stdfs::create_directories(destDir, ec);
  if (ec) return Fail(Errorf("mkdir {}: {}", destDir, ec.message()));
  const std::string to = destDir + "/" + kConfFile;
  if (Result<void> c = copyFile(src, to); !c) return c;
  Result<std::string> a = fileSHA256(src);
  Result<std::string> b = fileSHA256(to);
  if (!a || a->empty() || !b || *a != *b)
    return Fail(Error("копия sunshine.conf не совпала с оригиналом"));
  return {};
}

}  // namespace velmorant::sunshine
