// Drive type, size and label from the host mount behind each drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "internal/platform/machine/machine_internal.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace {

// Wine's own record of a drive's type: HKLM\Software\Wine\Drives "c:"="hd".
std::optional<DriveType> wineDriveType(const Registry& reg, char letter) {
  std::string name = {static_cast<char>(letter - 'A' + 'a'), ':'};
  auto v = reg.GetString(Hive::LocalMachine, "Software\\Wine\\Drives", name);
  if (!v) return std::nullopt;
  const std::string t = strutil::ToLowerASCII(*v);
  if (t == "hd") return DriveType::Fixed;
  if (t == "network") return DriveType::Network;
  if (t == "cdrom") return DriveType::CDRom;
  if (t == "floppy" || t == "removable") return DriveType::Removable;
  return DriveType::Unknown;
}

// mountinfo escapes blanks and backslashes in paths as \040 etc.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The type from the mount holding `folder`: its file-system type and, for a
// block device, the kernel's removable flag.
DriveType hostDriveType(const std::string& folder, std::string* fsName) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return DriveType::Unknown;
  const unsigned maj = major(st.st_dev), min = minor(st.st_dev);
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options ... - fstype source superoptions
    std::istringstream ls(line);
    std::string id, parent, devno, root, mountPoint;
    ls >> id >> parent >> devno >> root >> mountPoint;
    if (devno != std::to_string(maj) + ":" + std::to_string(min)) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string fstype, source;
    rest >> fstype >> source;
    source = unescapeMount(source);
    *fsName = fstype;
    if (fstype == "nfs" || fstype == "nfs4" || fstype == "cifs" || fstype == "smb3" ||
        fstype == "9p" || fstype.starts_with("fuse.sshfs"))
      return DriveType::Network;
    if (fstype == "iso9660" || fstype == "udf") return DriveType::CDRom;
    if (source.starts_with("/dev/")) {
      // /sys/dev/block/<maj>:<min> is the partition; its disk holds "removable".
      const std::string sys = "/sys/dev/block/" + devno;
      for (const std::string& p : {sys + "/removable", sys + "/../removable"}) {
        std::ifstream r(p);
        int flag = 0;
        if (r >> flag) return flag == 1 ? DriveType::Removable : DriveType::Fixed;
      }
    }
    return DriveType::Fixed;
  }
  return DriveType::Fixed;
}

std::string readLabel(const std::string& folder) {
  // Wine keeps a drive's label in a file at its root; only a regular file is
  // read (a FIFO there would block a plain open for ever).
  const std::string path = folder + "/.windows-label";
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  char buf[256];
  ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buf, sizeof buf) : -1;
  ::close(fd);
  if (n <= 0) return "";
  std::string label(buf, static_cast<size_t>(n));
  label = label.substr(0, label.find('\n'));
  return strutil::TrimSpace(label);
}

}  // namespace

Result<DriveInfo> Machine::Drive(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const std::string* host = s_->DriveHost(letter);
  if (host == nullptr) return Fail(Wrapf(ErrNoDrive, "{}:", letter));
  DriveInfo info;
  info.letter = letter;
  info.root = std::string(1, letter) + ":\\";
  info.hostPath = *host;
  auto recorded = wineDriveType(s_->registry, letter);
  const DriveType fromHost = hostDriveType(*host, &info.fileSystem);
  info.type = recorded ? *recorded : fromHost;
  struct statvfs vs {};
  if (::statvfs(host->c_str(), &vs) == 0) {
    info.totalBytes = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
    info.freeBytes = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
  }
  info.label = readLabel(*host);
  if (s_->opts.disks) {
    auto it = s_->opts.disks->find(letter);
    info.disk = it == s_->opts.disks->end() ? 0 : it->second;
  } else if (struct stat st{}; ::stat(host->c_str(), &st) == 0) {
    info.disk = static_cast<uint64_t>(st.st_dev);
  }
  return info;
}

}  // namespace velmorant::platform
