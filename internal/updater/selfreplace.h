// Replacing the program's executable in place. The new image is written
// beside it as ".<name>.new" (mode 0755, flushed), the running file gets a
// second name ".<name>.old" (a hard link), and the new image is renamed over
// the path: at every moment the path names a whole program, and the running
// process goes on with its image. Where hard links are refused, the running
// file is renamed to ".<name>.old" first and renamed back when the second
// rename fails. The old copy stays until the next start removes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::updater {

// The file calls of the replacement (POSIX semantics: 0 or -1 with errno),
// replaceable so that tests can make one of them fail.
struct FileOps {
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* existing, const char* added)> link;
  std::function<int(const char* path)> unlink;
  // The system's calls.
  static FileOps System();
};

// ".<name>.new" and ".<name>.old" beside `target`.
std::string NewImagePath(std::string_view target);
std::string OldCopyPath(std::string_view target);

// Puts a new image in place of `target`: `write` creates and fills the file
// at the path it is given (NewImagePath), then the names move as above. On
// every failure the new-image file is removed and `target` is the old program
// again (unless even the way back failed: then the first failure is reported).
Status ReplaceExecutable(const std::string& target,
                         const std::function<Status(const std::string& newImage)>& write,
                         const FileOps& ops);

}  // namespace velmorant::updater
