/*
 * Puts one of three awkward filesystem objects at a path and reports a failure to make it as a
 * non-fatal gtest failure, so the calling test runs on.
 */
#include "internal/testing/hostile_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorant::testing {

const char* Name(Hostile h) {
  switch (h) {
    case Hostile::Fifo:
      return "fifo";
    case Hostile::LinkToZero:
      return "link to /dev/zero";
    case Hostile::Sparse3GiB:
      return "sparse 3 GiB file";
  }
  return "?";
}

// The unlink result is ignored because a missing path is fine.
void PlantHostile(const std::string& path, Hostile h) {
  (void)::unlink(path.c_str());
  switch (h) {
    case Hostile::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
      return;
    case Hostile::LinkToZero:
      if (::symlink("/dev/zero", path.c_str()) != 0) ADD_FAILURE() << "symlink " << path;
      return;
    case Hostile::Sparse3GiB: {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      // The shift is done in off_t, as 3 * 2^30 = 3221225472 does not fit a 32-bit int.
      if (fd < 0 || ::ftruncate(fd, off_t(3) << 30) != 0) ADD_FAILURE() << "sparse " << path;
      if (fd >= 0) ::close(fd);
      return;
    }
  }
}

}  // namespace velmorant::testing
