// The scored and lenient executable choices. Both walk with fs::Walk (name
// order, links not entered) so the result is the same on every run; a full
// tie keeps the candidate met first.
#include "internal/scan/launchers/exe_choice.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {
namespace {

constexpr std::array<std::string_view, 9> kSkippedDirs = {
    "engine",   "redist",    "directx",     "dxsetup",      "support",
    "vcredist", "vc_redist", "_retailonly", "_commonredist"};

constexpr std::array<std::string_view, 7> kPreferredDirs = {
    "binaries",         "binaries\\win64",      "bin", "bin64", "x64",
    "binaries\\retail", "binaries\\steamretail"};

constexpr std::array<std::string_view, 16> kPenaltyWords = {
    "unins",        "vc_redist",     "vcredist",    "setup",          "installer", "crashreport",
    "crashhandler", "crashsender",   "errorreport", "directx",        "dotnetfx",  "physx",
    "redist",       "easyanticheat", "battleye",    "launcher_legacy"};

// The lenient fallback: the skipped folders without "_retailonly", the
// penalty words without "crashhandler", "redist" and "launcher_legacy".
constexpr std::array<std::string_view, 8> kLenientSkippedDirs = {
    "engine", "redist", "directx", "dxsetup", "support", "vcredist", "vc_redist", "_commonredist"};

constexpr std::array<std::string_view, 13> kLenientExcludedWords = {
    "unins",       "vc_redist", "vcredist", "setup", "installer",     "crashreport", "crashsender",
    "errorreport", "directx",   "dotnetfx", "physx", "easyanticheat", "battleye"};

// A candidate of the scored choice, and of the lenient fallback (unscored).
struct cand {
  std::string path;
  int score = 0;
  int64_t size = 0;
};
struct lenientCand {
  std::string path;
  int64_t size = 0;
};

constexpr int64_t kBigExe = 10 * 1024 * 1024;
constexpr int64_t kSmallExe = 1024 * 1024;

template <class Table>
bool inTable(const Table& t, std::string_view s) {
  for (std::string_view e : t)
    if (e == s) return true;
  return false;
}

template <class Table>
bool containsAny(std::string_view s, const Table& words) {
  for (std::string_view w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

// Lower-cased file name without its final ".exe", when it is an executable.
std::optional<std::string> exeBaseName(std::string_view fileName) {
  std::string lower = strutil::ToLower(fileName);
  if (!strutil::HasSuffix(lower, ".exe")) return std::nullopt;
  lower.resize(lower.size() - 4);
  return lower;
}

// A Linux game's own program: a regular file that may be executed and is
// no shared library, named without ".exe". Its base name drops the endings
// such programs carry ("game.x86_64", "start.sh").
std::optional<std::string> nativeBaseName(const fs::FileInfo& info) {
  if (!info.isRegular || (info.mode & 0111) == 0) return std::nullopt;
  std::string lower = strutil::ToLower(info.name);
  if (strutil::HasSuffix(lower, ".exe") || strutil::HasSuffix(lower, ".so") ||
      lower.find(".so.") != std::string::npos)
    return std::nullopt;
  for (std::string_view end : {".x86_64", ".x86", ".amd64", ".sh", ".bin"}) {
    if (strutil::HasSuffix(lower, end)) {
      lower.resize(lower.size() - end.size());
      break;
    }
  }
  return lower;
}

// Whether the file starts as an ELF program or a script does ("#!"). Opened
// without waiting, so a special file under the name answers at once.
bool isNativeProgram(const std::string& path) {
  auto f = fs::File::OpenRegular(path);
  if (!f) return false;
  char head[4] = {};
  auto n = f->Read(head);
  if (!n) return false;
  const std::string_view got(head, *n);
  return got == std::string_view(
                    "\x7f"
                    "ELF",
                    4) ||
         got.starts_with("#!");
}

int scoreCandidate(const std::string& path, const std::string& base, int64_t size,
                   std::string_view hint, std::string_view startLower, const ExeRules& rules) {
  int score = 0;
  if (size >= kBigExe)
    score += 3;
  else if (size < kSmallExe)
    score -= 3;
  if (base == hint || strutil::HasPrefix(base, hint) || strutil::HasPrefix(hint, base)) score += 5;
  if (base.find("game") != std::string::npos || base.find("win64") != std::string::npos ||
      base.find("shipping") != std::string::npos)
    score += 2;
  std::string rel = strutil::ToLower(winpath::Dir(path));
  std::string_view r = rel;
  if (strutil::HasPrefix(r, startLower)) r.remove_prefix(startLower.size());
  if (strutil::HasPrefix(r, "\\")) r.remove_prefix(1);
  for (std::string_view pref : rules.preferredDirs) {
    if (winpath::IsWithin(r, pref)) {
      score += 2;
      break;
    }
  }
  if (containsAny(base, rules.penaltyWords)) score -= 10;
  return score;
}

}  // namespace

int64_t fileSizeOrZero(std::string_view path) {
  if (path.empty()) return 0;
  auto st = fs::Stat(path);
  return st ? st->size : 0;
}

bool IsDriveRoot(std::string_view path) {
  const std::string clean =
      winpath::TrimTrailingSeparators(winpath::Clean(path), winpath::Root::Drop);
  const std::string lower = strutil::ToLower(clean);
  const std::string volume = strutil::ToLower(winpath::VolumeName(clean));
  return clean.empty() || clean == "." || lower == volume ||
         lower == volume + ".";  // "C:" is "C:."
}

std::string ScoredExeChoice(std::string_view start, std::string_view nameHint,
                            const ExeRules& rules) {
  if (IsDriveRoot(start)) return "";
  const std::string hint = strutil::ToLower(nameHint);
  const std::string startLower = strutil::ToLower(start);
  const std::string root = winpath::Clean(start);
  std::optional<cand> best;
  std::vector<cand> natives;  // looked into only when no Windows program is found
  fs::Walk(start, [&](const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) return fs::WalkAction::Continue;
    if (info->isDir) {
      if (inTable(rules.skippedDirs, strutil::ToLower(info->name))) return fs::WalkAction::SkipDir;
      auto rel = winpath::Rel(root, path);
      if (rel && std::count(rel->begin(), rel->end(), '\\') >= kMaxExeDepth)
        return fs::WalkAction::SkipDir;
      return fs::WalkAction::Continue;
    }
    auto base = exeBaseName(info->name);
    if (!base) {
      if (!best) {
        if (auto native = nativeBaseName(*info)) {
          natives.push_back(cand{path,
                                 scoreCandidate(path, *native, info->size, hint, startLower, rules),
                                 info->size});
        }
      }
      return fs::WalkAction::Continue;
    }
    cand c{path, scoreCandidate(path, *base, info->size, hint, startLower, rules), info->size};
    if (!best || c.score > best->score || (c.score == best->score && c.size > best->size))
      best = std::move(c);
    return fs::WalkAction::Continue;
  });
  // A Linux game: the best of its native programs by the same rules.
  if (!best) {
    for (cand& c : natives) {
      if ((!best || c.score > best->score || (c.score == best->score && c.size > best->size)) &&
          c.score >= rules.minScore && isNativeProgram(c.path))
        best = std::move(c);
    }
  }
  if (!best || best->score < rules.minScore) return "";
  return best->path;
}

std::string findPrimaryExe(std::string_view start, std::string_view nameHint) {
  static const ExeRules rules{kSkippedDirs, kPreferredDirs, kPenaltyWords, 1};
  return ScoredExeChoice(start, nameHint, rules);
}

std::string findPrimaryExeLenient(std::string_view start, std::string_view nameHint) {
  if (IsDriveRoot(start)) return "";
  std::string scored = findPrimaryExe(start, nameHint);
  if (!scored.empty()) return scored;
  const std::string root = winpath::Clean(start);
  std::optional<lenientCand> best;
  fs::Walk(root, [&](const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) return fs::WalkAction::Continue;
    if (info->isDir) {
      if (inTable(kLenientSkippedDirs, strutil::ToLower(info->name)))
        return fs::WalkAction::SkipDir;
      auto rel = winpath::Rel(root, path);
      if (rel && std::count(rel->begin(), rel->end(), '\\') > 2) return fs::WalkAction::SkipDir;
      return fs::WalkAction::Continue;
    }
    auto base = exeBaseName(info->name);
    if (!base || containsAny(*base, kLenientExcludedWords)) return fs::WalkAction::Continue;
    if (!best || info->size > best->size) best = lenientCand{path, info->size};
    return fs::WalkAction::Continue;
  });
  return best ? best->path : "";
}

}  // namespace velmorant::launchers
