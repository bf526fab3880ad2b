// The deep scan of one game: folders in the user's save areas whose names
// share words with the game's name, best first.
#include "internal/match/deepscan.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "internal/match/emulator.h"
#include "internal/match/service.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// Folders of at least this many bytes are never offered (2 GiB).
constexpr int64_t kDeepScanTooBig = 2'147'483'648;

// The host path of `path` with every link in it resolved; "" when it is missing.
std::string realHostPath(std::string_view path) {
  // A missing path and one without a host form both come back as "", which rootsInPlace drops, so
  // a bad root shortens the scan instead of failing it.
  auto real = fs::Canonical(path);
  if (!real) return "";
  return fs::HostPath(*real).value_or("");
}

// The system's own folders, never a user's saves.
bool systemFolder(const std::string& host) {
  // "/" is compared whole: as an entry of the list below it would be the parent of every path.
  if (host == "/") return true;
  for (const char* sys : {"/proc", "/sys", "/dev", "/run", "/boot", "/etc", "/usr", "/bin", "/sbin",
                          "/lib", "/lib32", "/lib64"})
    if (fs::HostIsWithin(host, sys)) return true;
  return false;
}

// The roots whose real folder lies in the home folder, the machine's prefix
// or one of `prefixes` (a Documents folder that links to "/" leads out of
// all of them), and not in a system folder. The walk itself never follows a
// link, so only the roots can lead elsewhere.
std::vector<std::string> rootsInPlace(const platform::Machine& machine,
                                      std::vector<std::string> roots,
                                      const std::vector<std::string>& prefixes) {
  std::vector<std::string> places;
  // Places and roots are both resolved before they are compared, so a home folder that is itself a
  // link still holds the roots beneath it.
  if (auto home = machine.UserHome()) places.push_back(realHostPath(*home));
  places.push_back(realHostPath(machine.WindowsPath(machine.Prefix())));
  for (const std::string& p : prefixes) places.push_back(realHostPath(p));
  // Empty and system places must go before the containment test: a home of "/" would otherwise
  // admit any root. If no place is left, no root is either.
  std::erase_if(places, [](const std::string& p) { return p.empty() || systemFolder(p); });
  std::erase_if(roots, [&](const std::string& r) {
    const std::string host = realHostPath(r);
    return host.empty() || systemFolder(host) ||
           std::none_of(places.begin(), places.end(),
                        [&](const std::string& p) { return fs::HostIsWithin(host, p); });
  });
  // The roots that stay keep their own spelling; the resolved form serves for the test alone, so
  // result paths stay in the caller's notation.
  return roots;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DeepScanResult& r) {
  j = nlohmann::ordered_json{{"path", r.Path},           {"fileCount", r.FileCount},
                             {"sizeBytes", r.SizeBytes}, {"mtime", r.Mtime},
                             {"score", r.Score},         {"reason", r.Reason}};
}

// The name is compared whole and as it stands, so the caller lower-cases it first. The cut at 24
// depends on the order of vendorFolderNames: a name inserted near the front pushes the 24th out of
// the skip list.
bool isNoiseVendorDir(std::string_view lowerName) {
  return std::find(vendorFolderNames.begin(), vendorFolderNames.begin() + 24, lowerName) !=
         vendorFolderNames.begin() + 24;
}

// Both sets hold views into the strings of `a` and `b`, which outlive them; `out` gets copies.
// `seen` drops repeats: {b, a, b, c} with {c, b, x} gives {b, c}.
Tokens intersection(const Tokens& a, const Tokens& b) {
  const std::unordered_set<std::string_view> inB(b.begin(), b.end());
  std::unordered_set<std::string_view> seen;
  Tokens out;
  for (const std::string& t : a)
    if (inB.contains(t) && seen.insert(t).second) out.push_back(t);
  return out;
}

int setIntersectCount(const Tokens& a, const Tokens& b) {
  return static_cast<int>(intersection(a, b).size());
}

FolderScore scoreFolderName(const Tokens& game, const Tokens& folder) {
  if (game.empty() || folder.empty()) return {};
  const int shared = setIntersectCount(game, folder);
  if (shared == 0) return {};
  int score = 30 * shared;
  if (setSubset(folder, game) || setSubset(game, folder)) score += 15;
  // Comparing sizes with the shared count proves equality only for lists without repeats. Two
  // equal two-word names get 60 + 15 + 30 = 105.
  if (static_cast<int>(game.size()) == shared && static_cast<int>(folder.size()) == shared)
    score += 30;
  score = std::min(score, kDeepScanMaxScore);
  std::string reason = "shared ";
  // The game comes first, so the reason lists the words in the order of the game's name, whatever
  // the folder's order.
  const Tokens common = intersection(game, folder);
  for (size_t i = 0; i < common.size(); ++i) {
    if (i > 0) reason += ", ";
    reason += common[i];
  }
  return {score, std::move(reason)};
}

std::vector<std::string> deepScanRoots(const platform::Machine& machine) {
  std::vector<std::string> roots = userSaveRoots(machine.Getenv("USERPROFILE"));
  const std::string local = machine.Getenv("LOCALAPPDATA");
  roots.push_back(machine.Getenv("APPDATA"));
  roots.push_back(local);
  // LocalLow is derived as the sibling of Local: C:\Users\X\AppData\Local gives
  // C:\Users\X\AppData\LocalLow. The check for empty keeps an unset variable from turning into a
  // relative path that the erase below would let through.
  roots.push_back(local.empty() ? std::string() : winpath::Join(winpath::Dir(local), "LocalLow"));
  std::erase_if(roots, [](const std::string& r) { return r.empty(); });
  return roots;
}

// Depth first, with a folder appended before anything inside it; DeepScanGame's stable sort keeps
// this order for ties.
void walkDeepScan(std::string_view folder, const Tokens& gameTokens, const ClaimedSet& claimed,
                  std::vector<DeepScanResult>& results, int depth, int maxDepth) {
  // With maxDepth 3, a\b\c\Hollow below a root is still scored (depth 3), while a\b\c\d\Knight is
  // not, because the call for depth 4 returns here.
  if (depth > maxDepth || !fs::IsDirectory(folder)) return;
  auto entries = fs::ReadDir(folder);
  if (!entries) return;
  for (const fs::FileInfo& e : *entries) {
    if (!e.isDir) continue;
    const std::string lower = strutil::ToLower(e.name);
    // These skips stand before the recursion, so each one cuts off the whole subtree and not just
    // the folder's own score.
    if (isHiddenFolderName(lower) || isNoiseVendorDir(lower)) continue;
    const std::string path = winpath::Join(folder, e.name);
    // Comparing keys instead of paths lets a stored location match in another spelling, such as
    // other letter case or a trailing backslash.
    if (claimed.contains(winpath::Key(path))) continue;
    FolderScore s = scoreFolderName(gameTokens, uniqueTokens(tokenize(e.name)));
    // One shared word reaches the minimum of 30. Measuring reads the whole subtree, so it is left
    // until the name has qualified.
    if (s.score >= kDeepScanMinScore) {
      const fs::DirTotals t = fs::DirSizeAndCount(path);
      if (t.files > 0 && t.bytes >= 1 && t.bytes < kDeepScanTooBig)
        results.push_back(DeepScanResult{.Path = path,
                                         .FileCount = t.files,
                                         .SizeBytes = t.bytes,
                                         .Mtime = t.newestUnix,
                                         .Score = s.score,
                                         .Reason = std::move(s.reason)});
    }
    // Entered whatever the score or size: saves often lie below a folder named after a studio, and
    // a folder too big to offer may hold a smaller one that fits.
    walkDeepScan(path, gameTokens, claimed, results, depth + 1, maxDepth);
  }
}

Result<std::optional<std::vector<DeepScanResult>>> Service::DeepScanGame(std::string_view gameID) {
  buildIndex();
  auto game = db().GetGame(gameID);
  if (!game) return Fail(game.error());
  const Tokens tokens = uniqueTokens(tokenize(game->Name));
  // Callers can tell three outcomes apart: an error when the game can't be read, no list when its
  // name yields no tokens, and an empty list when nothing matched.
  if (tokens.empty()) return std::optional<std::vector<DeepScanResult>>();

  // Holds this game's locations alone, so a folder that belongs to another game is still offered.
  ClaimedSet claimed;
  if (auto locs = db().ListSaveLocations(game->ID))
    for (const auto& l : *locs) claimed.insert(winpath::Key(l.Path));

  // The game's own Proton prefixes are walked too, for this game alone.
  const std::shared_ptr<const platform::Machine> machine = machine_();
  std::vector<std::string> roots = deepScanRoots(*machine);
  std::vector<std::string> prefixes;
  if (auto insts = db().ListInstallations(game->ID)) {
    // Has to run before protonSaveRoots and the prefix loop, which both read the annotated
    // installations.
    launchers::SteamPlaces::Read(*machine).Annotate(*insts);
    std::unordered_set<std::string> keys;
    // Seeded with the roots already listed, so a Proton root that repeats one of them is not
    // walked a second time.
    for (const std::string& r : roots) keys.insert(winpath::Key(r));
    for (std::string& r : protonSaveRoots(*insts))
      if (keys.insert(winpath::Key(r)).second) roots.push_back(std::move(r));
    // These prefixes become permitted places in rootsInPlace; without them, a Steam library
    // outside the home folder would lose its Proton roots.
    for (const domain::Installation& i : *insts)
      if (i.Client == domain::GameClient::NativeSteam && !i.Prefix.empty())
        prefixes.push_back(i.Prefix);
  }
  roots = rootsInPlace(*machine, std::move(roots), prefixes);
  std::vector<DeepScanResult> results;
  for (const std::string& root : roots)
    walkDeepScan(root, tokens, claimed, results, 0, kDeepScanMaxDepth);
  // Stable, so that results equal in score and count keep the walk's order.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.Score != b.Score ? a.Score > b.Score : a.FileCount > b.FileCount;
  });
  // Cut after sorting, so what falls off is the lowest ranked and not whatever was walked last.
  if (results.size() > kDeepScanLimit) results.resize(kDeepScanLimit);
  return std::optional(std::move(results));
}

}  // namespace velmorant::match
