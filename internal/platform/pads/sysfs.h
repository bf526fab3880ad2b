// Reading the kernel's sysfs tree as Windows-form device nodes: the pieces the
// evdev slots, the hidraw interfaces, the device tree and the USB rebuild
// share. Private to the package.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/pads/pads.h"

namespace velmorant::pads::detail {

namespace stdfs = std::filesystem;

// The file's text without surrounding white space; empty when unreadable.
std::string readText(const stdfs::path& p);
// A hexadecimal number file (idVendor, bInterfaceNumber); none when unreadable.
std::optional<uint32_t> readHex(const stdfs::path& p);

// A capability bitmap in the kernel's form: hexadecimal words of the machine's
// long, most significant first, separated by spaces.
bool bitmapHas(const std::string& text, unsigned bit);

// Whether the device nodes below a few /dev folders may have come or gone
// since the last look, told by one stat of each folder: its inode, size and
// modification and change times. The kernel makes and removes a pad's /dev
// node together with its sysfs entries, so an unchanged folder means the
// last full scan still holds (sysfs folders themselves keep no reliable
// times). A modification time within the last second (or ahead of the
// clock) is not trusted: a second change in the same coarse time step would
// leave the folder's times as they were.
class NodeFolders {
 public:
  explicit NodeFolders(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  // True on the first call, and when any folder reads otherwise than at the
  // call before or changed too recently to tell; remembers what it read.
  // One stat per folder; not thread-safe.
  bool Changed();

 private:
  struct Stamp {
    bool present = false;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::vector<std::string> folders_;
  std::optional<std::vector<Stamp>> last_;
};

// One sysfs folder seen as a device node.
struct SysNode {
  stdfs::path dir;     // canonical folder
  std::string id;      // Windows-form instance id, upper case
  std::string parent;  // parent node's id, empty at the top
  VidPid ids;
};

class Sysfs {
 public:
  explicit Sysfs(std::string root) : root_(std::move(root)) {}
  const std::string& root() const { return root_; }

  // The node a folder stands for, none when it stands for no node of ours.
  std::optional<SysNode> node(const stdfs::path& dir) const;
  // Whether an input folder (inputN) is a pad the evdev slots read: a
  // BTN_SOUTH button and ABS_X/ABS_Y axes, and no model of the HID table.
  bool isEvdevPad(const stdfs::path& inputDir) const;
  // The input folders of the evdev pads, with their event node names.
  struct EvdevPad {
    stdfs::path inputDir;
    std::string event;  // "event5"
    VidPid ids;
  };
  std::vector<EvdevPad> evdevPads() const;
  // Whether uinput or uhid exists (the virtual pad bus is then shown, with
  // the pads made through either below it).
  bool hasUinput() const;
  // The id of the synthetic virtual pad bus node.
  static std::string virtualBusId();
  // A reader of the same tree that remembers every folder it identified, for
  // one pass over many nodes that share their ancestors.
  Sysfs remembering() const {
    Sysfs s(root_);
    s.remember_ = true;
    return s;
  }

 private:
  std::optional<SysNode> identify(const stdfs::path& dir) const;
  // The canonical root and its devices/virtual folder, found once.
  const stdfs::path& top() const;
  bool remember_ = false;
  mutable std::optional<stdfs::path> top_;
  mutable std::map<stdfs::path, std::optional<SysNode>> seen_;
  std::optional<std::string> parentId(const stdfs::path& dir) const;
  bool isVirtualPad(const stdfs::path& inputDir, VidPid ids) const;
  // Whether a folder lies below devices/virtual (uinput and uhid devices).
  bool isVirtual(const stdfs::path& dir) const;
  std::string root_;
};

}  // namespace velmorant::pads::detail
