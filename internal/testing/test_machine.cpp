/*
 * Builds a Wine-style prefix on disk from drive folders, links and registry text, while the
 * registry entries, drive tables and environment are also kept in memory. Setters for drives,
 * registry values and variables change that memory and then call Reopen, which rewrites both
 * registry files and opens a new machine on the prefix. After the constructor has installed the
 * first machine, each successful reopen installs its replacement. The file helpers work on Windows
 * paths, so the drive they name must be added first. Problems are reported as test failures, and
 * the setters return the object for chaining.
 */
#include "internal/testing/test_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/test_seam.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::testing {
namespace {

using platform::DriveType;
using platform::Hive;

// Creates every folder along an absolute host path, accepting those that exist. The search starts
// at 1 to step over the leading slash: "/a/b" makes "/a", then "/a/b".
void mkdirs(const std::string& host) {
  std::string path;
  size_t start = 1;
  while (start <= host.size()) {
    size_t end = host.find('/', start);
    if (end == std::string::npos) end = host.size();
    path = host.substr(0, end);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      ADD_FAILURE() << "mkdir " << path << ": " << std::strerror(errno);
    start = end + 1;
  }
}

// Wine's escaping of key names, value names and texts: '\' and '"' escaped,
// control characters as \n etc., everything outside ASCII as \xHHHH UTF-16.
std::string escape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20) {
            // Four digits are written even for small values, so 0x01 becomes \x0001 and a hex
            // digit that follows in the text is not taken into the escape.
            out += fmt::format("\\x{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n;
    // n receives the number of bytes the character took, which moves i to the next one.
    uint32_t cp = strutil::DecodeRune(s, i, &n);
    i += n;
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair. For U+1F600 the remainder is
      // 0xF600, its top part 0x3D and its low ten bits 0x200, which gives \xd83d\xde00.
      cp -= 0x10000;
      out += fmt::format("\\x{:04x}\\x{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      out += fmt::format("\\x{:04x}", cp);
    }
  }
  return out;
}

// Joins bytes as two-digit hex with commas: 0x0a and 0xff give "0a,ff", and no bytes give an empty
// string.
std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

// The words stored as drive types under Software\Wine\Drives. The switch has no default, so a
// value outside the enum also ends at "unknown".
const char* wineType(DriveType t) {
  switch (t) {
    case DriveType::Fixed:
      return "hd";
    case DriveType::Removable:
      return "floppy";
    case DriveType::Network:
      return "network";
    case DriveType::CDRom:
      return "cdrom";
    case DriveType::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace

TestMachine::TestMachine() : TestMachine(TestMachineOptions{}) {}

TestMachine::TestMachine(TestMachineOptions opts) : opts_(std::move(opts)) {
  const std::string prefix = PrefixDir();
  mkdirs(prefix + "/dosdevices");
  mkdirs(prefix + "/drive_c");
  // The link target is relative to dosdevices, so it leads to the drive_c beside it.
  if (::symlink("../drive_c", (prefix + "/dosdevices/c:").c_str()) != 0) ADD_FAILURE() << "link c:";
  drives_['C'] = prefix + "/drive_c";
  if (opts_.zRoot) {
    if (::symlink("/", (prefix + "/dosdevices/z:").c_str()) != 0) ADD_FAILURE() << "link z:";
    drives_['Z'] = "/";
  }
  // The user's home (for the XDG folders) lies on C: so it is reachable
  // without z:.
  env_["HOME"] = drives_['C'] + "/home/" + opts_.user;
  mkdirs(env_["HOME"]);
  // SetValue is enough here, because the Reopen at the end of the constructor writes all entries
  // together.
  SetValue(Hive::CurrentUser, "Volatile Environment", "USERNAME", "\"" + escape(opts_.user) + "\"");
  if (opts_.createProfile) {
    const std::string profile = drives_['C'] + "/users/" + opts_.user;
    for (const char* sub :
         {"Documents", "Saved Games", "AppData/Roaming", "AppData/Local", "AppData/LocalLow"})
      mkdirs(profile + "/" + sub);
    mkdirs(drives_['C'] + "/users/Public/Documents");
    mkdirs(drives_['C'] + "/ProgramData");
    mkdirs(drives_['C'] + "/windows");
  }
  // installed_ is still false, so this call only fills machine_. The swap below is made by hand to
  // keep the machine that was current before in previous_.
  Reopen();
  previous_ = platform::SetCurrentForTests(machine_);
  installed_ = true;
}

// The previous machine is back in place before the members go, and with root_ the folders behind
// this one.
TestMachine::~TestMachine() {
  (void)platform::SetCurrentForTests(previous_);
}  // returns this machine, no longer needed

// A new letter gets its own folder in the prefix and goes through DriveAt; a known letter keeps
// its folder and only changes type. Letters are upper case as map keys and lower case on disk and
// in the registry: 'D' in drives_, "d:" as link and value name.
TestMachine& TestMachine::Drive(char letter, DriveType type) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (!drives_.contains(letter)) {
    std::string host = root_.path() + "/drive_" + static_cast<char>(std::tolower(letter));
    mkdirs(host);
    return DriveAt(letter, host, type);
  }
  driveTypes_[letter] = type;
  SetValue(Hive::LocalMachine, "Software\\Wine\\Drives",
           std::string{static_cast<char>(std::tolower(letter)), ':'},
           std::string("\"") + wineType(type) + "\"");
  Reopen();
  return *this;
}

TestMachine& TestMachine::SameDisk(char letter, char as) {
  auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  // Reopen turns this into a shared disk number: SameDisk('d', 'c') gives D the number 67, the
  // code of 'C', instead of its own 68.
  sameDisk_[up(letter)] = up(as);
  Reopen();
  return *this;
}

TestMachine& TestMachine::DriveAt(char letter, const std::string& hostFolder, DriveType type) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const std::string link =
      PrefixDir() + "/dosdevices/" + static_cast<char>(std::tolower(letter)) + ":";
  ::unlink(link.c_str());
  // symlink refuses an existing name, which is why an older link for the letter was removed first.
  // Pointing a letter at another folder therefore works.
  if (::symlink(hostFolder.c_str(), link.c_str()) != 0)
    ADD_FAILURE() << "link " << link << ": " << std::strerror(errno);
  drives_[letter] = hostFolder;
  driveTypes_[letter] = type;
  // The quotes are part of the stored form, so a removable drive d: ends up as "d:"="floppy".
  SetValue(Hive::LocalMachine, "Software\\Wine\\Drives",
           std::string{static_cast<char>(std::tolower(letter)), ':'},
           std::string("\"") + wineType(type) + "\"");
  Reopen();
  return *this;
}

TestMachine& TestMachine::File(std::string_view winPath, std::string_view content) {
  if (auto s = fs::MkdirAll(winpath::Dir(winPath)); !s) ADD_FAILURE() << s.error().message();
  if (auto s = fs::WriteFile(winPath, content); !s) ADD_FAILURE() << s.error().message();
  return *this;
}

TestMachine& TestMachine::SparseFile(std::string_view winPath, uint64_t size) {
  if (auto s = fs::MkdirAll(winpath::Dir(winPath)); !s) ADD_FAILURE() << s.error().message();
  const std::string host = Host(winPath);
  // O_TRUNC drops earlier content, so the length set by ftruncate is all hole and a size of
  // several GiB takes up hardly any disk space where the file system supports holes.
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    ADD_FAILURE() << "sparse file " << host << ": " << std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return *this;
}

TestMachine& TestMachine::Fifo(std::string_view winPath) {
  if (auto s = fs::MkdirAll(winpath::Dir(winPath)); !s) ADD_FAILURE() << s.error().message();
  const std::string host = Host(winPath);
  // mkfifo does not replace an existing name, so asking twice for the same path fails the test.
  if (::mkfifo(host.c_str(), 0644) != 0)
    ADD_FAILURE() << "fifo " << host << ": " << std::strerror(errno);
  return *this;
}

TestMachine& TestMachine::Dir(std::string_view winPath) {
  if (auto s = fs::MkdirAll(winPath); !s) ADD_FAILURE() << s.error().message();
  return *this;
}

TestMachine& TestMachine::ModTime(std::string_view winPath, int64_t unixSec) {
  if (auto s = fs::SetModTime(winPath, unixSec); !s) ADD_FAILURE() << s.error().message();
  return *this;
}

TestMachine& TestMachine::RegString(Hive hive, std::string_view key, std::string_view name,
                                    std::string_view value) {
  // The surrounding quotes are added after escaping, so that they stay bare: c:\x is stored as
  // "c:\\x".
  SetValue(hive, key, name, "\"" + escape(value) + "\"");
  Reopen();
  return *this;
}

TestMachine& TestMachine::RegExpandString(Hive hive, std::string_view key, std::string_view name,
                                          std::string_view value) {
  // Type 2 is REG_EXPAND_SZ, a string whose %NAME% parts are meant to be expanded by the reader.
  SetValue(hive, key, name, "str(2):\"" + escape(value) + "\"");
  Reopen();
  return *this;
}

TestMachine& TestMachine::RegDword(Hive hive, std::string_view key, std::string_view name,
                                   uint32_t value) {
  // Eight hex digits without a prefix: 255 becomes dword:000000ff.
  SetValue(hive, key, name, fmt::format("dword:{:08x}", value));
  Reopen();
  return *this;
}

TestMachine& TestMachine::RegQword(Hive hive, std::string_view key, std::string_view name,
                                   uint64_t value) {
  std::vector<uint8_t> b;
  // Lowest byte first, as REG_QWORD (type 11, hex b) is stored: 0x0102 gives 02,01 and then six
  // times 00.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  SetValue(hive, key, name, "hex(b):" + hexBytes(b));
  Reopen();
  return *this;
}

TestMachine& TestMachine::RegMulti(Hive hive, std::string_view key, std::string_view name,
                                   const std::vector<std::string>& parts) {
  std::string text;
  // Each part is closed by an escaped NUL, so "a" and "bc" give str(7):"a\0bc\0".
  for (const auto& p : parts) text += escape(p) + "\\0";
  SetValue(hive, key, name, "str(7):\"" + text + "\"");
  Reopen();
  return *this;
}

TestMachine& TestMachine::RegBinary(Hive hive, std::string_view key, std::string_view name,
                                    const std::vector<uint8_t>& bytes) {
  SetValue(hive, key, name, "hex:" + hexBytes(bytes));
  Reopen();
  return *this;
}

TestMachine& TestMachine::RegKey(Hive hive, std::string_view key) {
  // The empty encoded text marks an entry that only brings the key into being.
  SetValue(hive, key, {}, {});
  Reopen();
  return *this;
}

TestMachine& TestMachine::Env(std::string_view name, std::string_view value) {
  // Replaces an earlier value of the same name, including the HOME set by the constructor.
  env_[std::string(name)] = std::string(value);
  Reopen();
  return *this;
}

// On an error the test is marked as failed and an empty path comes back, so the caller carries on.
std::string TestMachine::Host(std::string_view winPath) const {
  auto h = machine_->HostPath(winPath);
  if (!h) {
    ADD_FAILURE() << h.error().message();
    return "";
  }
  return *h;
}

const std::string& TestMachine::DriveHost(char letter) const {
  // Static, because the function returns a reference and needs something that outlives the call
  // when the letter is unknown.
  static const std::string none;
  auto it = drives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  if (it == drives_.end()) {
    ADD_FAILURE() << "no drive " << letter;
    return none;
  }
  return it->second;
}

void TestMachine::SetValue(Hive hive, std::string_view key, std::string_view name,
                           std::string encoded) {
  std::string k(key);
  // Classes live in the machine's registry, so only CurrentUser entries go to userReg_ below.
  if (hive == Hive::ClassesRoot) k = "Software\\Classes\\" + k;
  auto& list = hive == Hive::CurrentUser ? userReg_ : machineReg_;
  // An empty encoded value only makes the key exist.
  if (!encoded.empty()) {
    for (auto& e : list) {
      // Replacing in place keeps the value's position and avoids a second line for it in the file.
      // Key and name are compared exactly, so use the same spelling to overwrite a value.
      if (e.key == k && e.name == name && !e.encoded.empty()) {
        e.encoded = std::move(encoded);
        return;
      }
    }
  }
  list.push_back({k, std::string(name), std::move(encoded)});
}

// Order matters here: both registry files are written before the machine is opened on them, and
// only a machine that opened is stored and installed.
void TestMachine::Reopen() {
  auto write = [&](const std::string& file, const char* root,
                   const std::vector<RegEntry>& entries) {
    std::map<std::string, std::vector<const RegEntry*>> byKey;  // keys grouped; values in order
    // byKey sorts its keys, so this list keeps the order in which they were first set.
    std::vector<std::string> order;
    for (const auto& e : entries) {
      if (!byKey.contains(e.key)) order.push_back(e.key);
      byKey[e.key].push_back(&e);
    }
    std::string text = std::string("WINE REGISTRY Version 2\n;; All keys relative to ") + root +
                       "\n\n#arch=win64\n";
    for (const auto& k : order) {
      // The times are constants, so the same entries give the same text on each run.
      text += "\n[" + escape(k) + "] 1700000000\n#time=1d9f0c0c0c0c0c0\n";
      for (const RegEntry* e : byKey[k]) {
        // The key's header is already written, which is all that such an entry is for.
        if (e->encoded.empty()) continue;
        // A value without a name is the key's default value, written as @ without quotes.
        text += (e->name.empty() ? std::string("@") : "\"" + escape(e->name) + "\"") + "=" +
                e->encoded + "\n";
      }
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "write " << file;
  };
  write(PrefixDir() + "/system.reg", "\\\\Machine", machineReg_);
  write(PrefixDir() + "/user.reg", "\\\\User\\\\S-1-5-21-0-0-0-1000", userReg_);
  std::map<char, uint64_t> disks;
  for (const auto& [letter, host] : drives_) {
    auto same = sameDisk_.find(letter);
    // A drive's disk number is the code of its own letter unless SameDisk named another, so drives
    // count as separate disks by default.
    disks[letter] = static_cast<unsigned char>(same == sameDisk_.end() ? letter : same->second);
  }
  auto m = platform::Machine::Open({.prefix = PrefixDir(), .env = env_, .disks = disks});
  // A failed open leaves machine_ as it was, so the earlier build stays in use.
  if (!m) {
    ADD_FAILURE() << m.error().message();
    return;
  }
  machine_ = *m;
  // Replaces the earlier build of this machine; that one is not needed.
  if (installed_) (void)platform::SetCurrentForTests(machine_);
}

}  // namespace velmorant::testing
