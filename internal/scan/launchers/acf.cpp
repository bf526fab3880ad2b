// Readers of Steam's text files: the library list (libraryfolders.vdf) and
// the per-title manifests (appmanifest_*.acf). Both are read by simple rules
// rather than a full VDF parser: the library list is every quoted value after
// a "path" key wherever it stands, a manifest is one flat key/value table
// whose values run to the last quote of their line.
#include "internal/platform/fs/fs.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {

std::vector<std::string> parseLibraryFolders(std::string_view text) {
  static constexpr std::string_view kKey = "\"path\"";
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t k = text.find(kKey, pos);
    if (k == std::string_view::npos) break;
    size_t open = text.find('"', k + kKey.size());
    if (open == std::string_view::npos) break;
    size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) break;
    out.push_back(strutil::ReplaceAll(text.substr(open + 1, close - open - 1), "\\\\", "\\"));
    pos = close + 1;
  }
  return out;
}

namespace {

// Whether `text` reads as a whole text key-value file: no NUL byte (the
// binary form), every quoted string closed, and braces that pair up around
// at least one block. A file cut short or written in the binary form fails,
// so that it is not taken for a list that names no library.
bool wholeKeyValueText(std::string_view text) {
  int depth = 0;
  bool block = false;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\0') return false;
    if (quoted) {
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      depth++;
      block = true;
    } else if (c == '}' && --depth < 0) {
      return false;
    }
  }
  return !quoted && depth == 0 && block;
}

}  // namespace

Result<std::vector<std::string>> readLibraryFolders(std::string_view path) {
  auto text = fs::ReadFile(path, kLauncherFileLimits);
  if (!text) return Fail(text.error());
  if (!wholeKeyValueText(*text)) {
    return Fail(Errorf("{}: not a whole text key-value file (cut short or binary)", path));
  }
  return parseLibraryFolders(*text);
}

std::unordered_map<std::string, std::string> parseACF(std::string_view text) {
  std::unordered_map<std::string, std::string> out;
  for (const std::string& raw : strutil::Split(text, "\n")) {
    std::string line = strutil::TrimSpace(raw);
    if (line.empty() || line[0] != '"') continue;
    size_t keyEnd = line.find('"', 1);
    if (keyEnd == std::string::npos) continue;
    size_t open = line.find('"', keyEnd + 1);
    if (open == std::string::npos) continue;
    // The value ends at the line's last quote: Steam writes a name that
    // holds quotes as it stands ("name" ""LIFE" not found").
    size_t close = line.rfind('"');
    if (close == open) continue;
    std::string key = strutil::ToLower(std::string_view(line).substr(1, keyEnd - 1));
    out[key] = strutil::ReplaceAll(std::string_view(line).substr(open + 1, close - open - 1),
                                   "\\\\", "\\");
  }
  return out;
}

}  // namespace velmorant::launchers
