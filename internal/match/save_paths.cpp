/*
 * Sorts save paths into kinds, cuts a root off a path and prunes candidates nested in other
 * candidates. All of it works on path text without reading the disk. Comparisons ignore case,
 * while returned paths keep the spelling they came with.
 */
#include "internal/match/save_paths.h"

#include <utility>

#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::match {

std::string classifySaveKind(std::string_view path) {
  const std::string p = strutil::ToLower(path);
  auto has = [&](std::string_view s) { return p.find(s) != std::string::npos; };
  // The first match wins, so My Games has to be tested before plain documents, which its paths
  // contain as well.
  if (has("saved games")) return "savedGames";
  if (has("documents") && has("my games")) return "myGames";
  if (has("appdata\\local\\")) return "appDataLocal";
  if (has("appdata\\locallow\\")) return "appDataLow";
  if (has("appdata\\roaming\\")) return "appDataRoaming";
  if (has("documents")) return "documents";
  return "custom";
}

RelResult relUnder(std::string_view path, std::string_view root) {
  const std::string cp = winpath::Clean(path);
  const std::string cr = winpath::Clean(root);
  // A cleaned root that ends in a separator (a drive root) followed by one
  // more separator is never the start of a cleaned path.
  if (cr.empty() || winpath::IsSeparator(cr.back())) return {};
  if (winpath::EqualFold(cp, cr) || !winpath::IsWithin(cp, cr, {.clean = true})) return {};
  if (!winpath::EqualFold(winpath::VolumeName(cp), winpath::VolumeName(cr))) return {};
  const std::vector<std::string> pe = winpath::Split(cp);
  // Dropping as many leading segments as the root has leaves Studio\Game in the path's own
  // spelling.
  const size_t n = winpath::Split(cr).size();
  if (pe.size() <= n) return {};
  std::string rest;
  for (size_t i = n; i < pe.size(); ++i) {
    if (!rest.empty()) rest += '\\';
    rest += pe[i];
  }
  return {std::move(rest), true};
}

std::vector<pathCand> dropDescendants(const std::vector<pathCand>& cands) {
  std::vector<std::string> keys;
  keys.reserve(cands.size());
  for (const auto& c : cands) keys.push_back(winpath::Key(c.path));
  std::vector<bool> alive(cands.size(), true);
  for (size_t j = 0; j < cands.size(); ++j) {
    // A dropped folder can be skipped, because the folder that contained it also contains
    // everything inside it.
    if (!alive[j] || !cands[j].isDir) continue;
    for (size_t i = 0; i < cands.size(); ++i) {
      // Excluding the folder itself is what lets two spellings of one path both survive.
      if (i != j && alive[i] && winpath::IsWithin(keys[i], keys[j], {.self = false}))
        alive[i] = false;
    }
  }
  std::vector<pathCand> out;
  for (size_t i = 0; i < cands.size(); ++i)
    if (alive[i]) out.push_back(cands[i]);
  return out;
}

bool holdsNested(const std::vector<pathCand>& cands) {
  // A single candidate has nothing to be nested in, so the pruning pass is skipped.
  return cands.size() > 1 && dropDescendants(cands).size() < cands.size();
}

}  // namespace velmorant::match
