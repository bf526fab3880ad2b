// The native client's non-Steam games: userdata\<account>\config\shortcuts.vdf,
// a binary key-value file the client writes for every game the user added.

#include <functional>
#include <optional>

#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/ids.h"
#include "internal/util/numbers.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {
namespace {

// The value types of the binary format; a map ends with kEnd.
enum : unsigned char {
  kMap = 0x00,
  kString = 0x01,
  kInt32 = 0x02,
  kFloat32 = 0x03,
  kPointer = 0x04,
  kColor = 0x06,
  kUint64 = 0x07,
  kEnd = 0x08,
};

struct reader {
  std::string_view text;
  size_t at = 0;

  std::optional<std::string> cString() {
    const size_t nul = text.find('\0', at);
    if (nul == std::string_view::npos) return std::nullopt;
    std::string s(text.substr(at, nul - at));
    at = nul + 1;
    return s;
  }
  bool skip(size_t n) {
    if (text.size() - at < n) return false;
    at += n;
    return true;
  }
  std::optional<uint32_t> u32() {
    if (text.size() - at < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(text[at + i]);
    at += 4;
    return v;
  }
};

// Reads the map that starts at `r` up to its end mark: the text and number
// values of its keys (lower-cased) into `fields`, each inner map through
// `inner` (its key and a reader at its first entry) or skipped. False when
// the file is cut short or holds an unknown type.
bool readMap(reader& r, std::unordered_map<std::string, std::string>* fields,
             const std::function<bool(const std::string&, reader&)>& inner) {
  while (r.at < r.text.size()) {
    const unsigned char type = static_cast<unsigned char>(r.text[r.at++]);
    if (type == kEnd) return true;
    auto key = r.cString();
    if (!key) return false;
    switch (type) {
      case kMap:
        if (inner ? !inner(*key, r) : !readMap(r, nullptr, nullptr)) return false;
        break;
      case kString: {
        auto v = r.cString();
        if (!v) return false;
        if (fields) (*fields)[strutil::ToLower(*key)] = std::move(*v);
        break;
      }
      case kInt32: {
        auto v = r.u32();
        if (!v) return false;
        if (fields) (*fields)[strutil::ToLower(*key)] = std::to_string(*v);
        break;
      }
      case kFloat32:
      case kPointer:
      case kColor:
        if (!r.skip(4)) return false;
        break;
      case kUint64:
        if (!r.skip(8)) return false;
        break;
      default:
        return false;
    }
  }
  return false;
}

// A path as the client writes it, in double quotes or not.
std::string unquoted(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// A host path of the file in its Windows form; a Windows path as it is.
std::string windowsForm(const platform::Machine& machine, const std::string& path) {
  if (!path.starts_with('/')) return path;
  return machine.WindowsPath(path);
}

}  // namespace

std::vector<SteamShortcut> parseShortcuts(std::string_view text) {
  std::vector<SteamShortcut> out;
  reader r{text};
  // The whole file is one map "shortcuts" of maps "0", "1", ...
  auto entry = [&](const std::string&, reader& in) {
    std::unordered_map<std::string, std::string> f;
    if (!readMap(in, &f, nullptr)) return false;
    SteamShortcut s{.AppID = f["appid"],
                    .Name = f["appname"],
                    .Exe = unquoted(f["exe"]),
                    .StartDir = unquoted(f["startdir"])};
    if (!s.AppID.empty() && !s.Name.empty() && !s.Exe.empty()) out.push_back(std::move(s));
    return true;
  };
  auto top = [&](const std::string& key, reader& in) {
    return strutil::EqualFold(key, "shortcuts") ? readMap(in, nullptr, entry)
                                                : readMap(in, nullptr, nullptr);
  };
  if (!readMap(r, nullptr, top)) return {};
  return out;
}

std::string ShortcutLaunchURI(std::string_view appid) {
  const uint64_t id = strutil::ParseUint<uint64_t>(appid).value_or(0);
  return "steam://rungameid/" + std::to_string((id << 32) | 0x02000000);
}

std::vector<ScanItem> scanShortcuts(const platform::Machine& machine,
                                    const std::string& steamFolder, int64_t now) {
  std::vector<ScanItem> items;
  auto files = fs::Glob(winpath::Join(steamFolder, "userdata", "*", "config", "shortcuts.vdf"));
  if (!files) return items;
  for (const std::string& f : *files) {
    auto text = fs::ReadFile(f, kLauncherFileLimits);
    if (!text) continue;
    for (SteamShortcut& s : parseShortcuts(*text)) {
      const std::string exe = windowsForm(machine, s.Exe);
      std::string root = s.StartDir.empty() ? winpath::Dir(exe) : windowsForm(machine, s.StartDir);
      ScanItem it = newItem("steam", s.Name, winpath::Clean(root), exe, now);
      it.SourceAppID = s.AppID;
      it.LaunchURI = ShortcutLaunchURI(s.AppID);
      items.push_back(std::move(it));
    }
  }
  return items;
}

}  // namespace velmorant::launchers
