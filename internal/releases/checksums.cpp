// The grammar of a release's checksum list ("checksums.txt"): either lines of
// "<hash> <name>" (with an optional "*" before the name, as some checksum
// tools write it) or everything on one line, entries separated by spaces.
#include <re2/re2.h>

#include "internal/releases/releases.h"
#include "internal/util/strings.h"

namespace velmorant::releases {
namespace {

// Group 1 a hash, group 2 a name that runs lazily up to the next 64-digit
// hash followed by white space, or to the end of the text.
const RE2& entryPattern() {
  static const RE2 re(R"(([0-9a-fA-F]{64})\s+\*?(.+?)(?:[0-9a-fA-F]{64}\s|$))");
  return re;
}

size_t count(std::string_view s, std::string_view part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string_view::npos; at = s.find(part, at + part.size()))
    n++;
  return n;
}

std::string oneLine(std::string_view text, std::string_view name) {
  const RE2& re = entryPattern();
  re2::StringPiece groups[3];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(re2::StringPiece(text.data(), text.size()), pos,
                                        text.size(), RE2::UNANCHORED, groups, 3)) {
    if (strutil::EqualFold(strutil::TrimSpace(std::string_view(groups[2].data(), groups[2].size())),
                           name)) {
      return strutil::ToLowerASCII(std::string_view(groups[1].data(), groups[1].size()));
    }
    pos = static_cast<size_t>(groups[2].data() + groups[2].size() - text.data());
  }
  return "";
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
  };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !space(line[i])) i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string lineForm(std::string_view text, std::string_view name) {
  for (std::string_view line : strutil::Split(text, "\n")) {
    std::vector<std::string_view> f = fields(line);
    if (f.size() < 2 || f[0].starts_with('#')) continue;
    std::string_view file = f.back();
    if (file.starts_with('*')) file.remove_prefix(1);
    if (strutil::EqualFold(file, name)) return strutil::ToLowerASCII(f[0]);
  }
  return "";
}

}  // namespace

std::string parseChecksums(std::string_view raw, std::string_view name) {
  std::string text = strutil::ReplaceAll(raw, "\r", "");
  std::string trimmed = strutil::TrimSpace(text);
  if (trimmed.find('\n') == std::string::npos && count(text, "  ") > 1) return oneLine(text, name);
  return lineForm(text, name);
}

}  // namespace velmorant::releases
