// Applying a manifest entry to a game: templates to save locations.
#include <algorithm>
#include <iterator>
#include <map>

#include "internal/logging/log.h"
#include "internal/match/coalesce.h"
#include "internal/match/glob.h"
#include "internal/match/pass_rows.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// Candidates in order of arrival, each path key once.
struct CandidateList {
  std::vector<pathCand> items;
  ClaimedSet seen;
  void add(pathCand c) {
    // The first spelling of a path wins: a later one with the same key is dropped. The key is
    // taken before `c` is moved from.
    if (seen.insert(winpath::Key(c.path)).second) items.push_back(std::move(c));
  }
};

// `stored` holds the keys of the game's locations: those are asked of the
// file system directly, the pass's listings could only confirm them.
void addTemplateMatches(std::string_view tmpl, const std::string& rendered, CandidateList& list,
                        leadingFolders* folders, const ClaimedSet& stored) {
  // A path that is no stored location and that the listings rule out ends here, before any glob is
  // expanded.
  if (!stored.contains(winpath::Key(rendered)) && !mayExist(folders, rendered)) return;
  std::vector<pathCand> found;
  for (std::string& m : expandGlobs(rendered))
    if (auto st = statThrough(folders, m)) found.push_back({std::move(m), st->isDir});
  for (pathCand& c : templateCandidates(isPattern(tmpl, rendered), std::move(found)))
    list.add(std::move(c));
}

}  // namespace

// Finds the first root that `p` lies below and repeats the rest of the path, and that rest's
// parent, below the other roots. With `p` = Roaming\Studio\Game the Local root gives
// Local\Studio\Game and then Local\Studio. Nothing is checked on disk; the caller does that.
std::vector<std::string> twinFolders(std::string_view p, const std::string (&roots)[3]) {
  std::vector<std::string> out;
  const std::string* found = nullptr;
  RelResult rel;
  // An ASCII path lies below an ASCII root only when its key continues the
  // root's: the other roots are passed over without cleaning both again.
  const bool asciiPath = strutil::IsASCII(p);
  const std::string pathKey = asciiPath ? winpath::Key(p) : std::string();
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    if (asciiPath && strutil::IsASCII(root) &&
        !winpath::IsWithin(pathKey, winpath::Key(root), {.self = false}))
      continue;
    rel = relUnder(p, root);
    if (rel.ok) {
      found = &root;
      break;
    }
  }
  if (!found || rel.rel.empty()) return out;
  const std::string parent = winpath::Dir(rel.rel);
  for (const auto& root : roots) {
    // Two roots that name one folder must not yield `p` itself as its own twin.
    if (root.empty() || &root == found || winpath::EqualFold(root, *found)) continue;
    out.push_back(winpath::Join(root, rel.rel));
    // For a path directly below its root the parent is the root, and its twin would be a whole
    // AppData folder. So the relative path "Game" gives one twin per root, not two.
    if (parent != "." && parent != "\\") out.push_back(winpath::Join(root, parent));
  }
  return out;
}

// Each prefix is searched with its own roots, so a path inside a Steam prefix gets twins in that
// prefix and not on the machine. The recursion ends at variables without Prefixes.
std::vector<std::string> twinFolders(std::string_view p, const TemplateVars& vars) {
  const std::string roots[] = {vars.WinAppData, vars.WinLocalAppData, vars.WinLocalAppDataLow};
  std::vector<std::string> out = twinFolders(p, roots);
  for (const TemplateVars& prefix : vars.Prefixes) {
    std::vector<std::string> more = twinFolders(p, prefix);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// One set of variables per distinct prefix, in the order of the installations; prefixes whose keys
// match count once.
std::vector<TemplateVars> prefixVarsOf(const TemplateVars& machine,
                                       const std::vector<domain::Installation>& insts) {
  std::vector<TemplateVars> out;
  std::vector<std::string> seen;
  for (const domain::Installation& inst : insts) {
    if (inst.Client != domain::GameClient::NativeSteam || inst.Prefix.empty()) continue;
    std::string key = winpath::Key(inst.Prefix);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(PrefixVars(machine, inst.Prefix, launchers::kProtonUser));
  }
  return out;
}

TemplateVars gameVars(TemplateVars machine, std::string_view gameName,
                      const std::vector<domain::Installation>& insts) {
  machine.GameName = gameName;
  // The first installation alone decides Base, so the order of `insts` matters.
  machine.Base = insts.empty() ? "" : insts.front().RootPath;
  // Comes after GameName and Base are set, because PrefixVars is given this `machine` to work
  // from.
  machine.Prefixes = prefixVarsOf(machine, insts);
  machine.LinuxGame = std::any_of(insts.begin(), insts.end(), [](const domain::Installation& i) {
    return i.Client == domain::GameClient::NativeSteam && i.Prefix.empty();
  });
  return machine;
}

std::vector<pathCand> Service::entryCandidates(const ManifestEntry& entry, const TemplateVars& vars,
                                               const std::vector<domain::SaveLocation>& stored) {
  ClaimedSet keys;
  for (const domain::SaveLocation& l : stored) keys.insert(winpath::Key(l.Path));
  CandidateList list;
  for (const auto& [tmpl, spec] : entry.Files) {
    // An unsafe <game> value renders nothing: the template is not used.
    for (const std::string& rendered : RenderEach(tmpl, vars, NamesLinux(spec)))
      addTemplateMatches(tmpl, rendered, list, folders_, keys);
  }
  // Descendants go first so that a file inside a found folder is not counted twice when group
  // sizes are compared. They go again because a folded parent can cover another group:
  // Local\Studio\A and \B may become Local\Studio, which also holds the separate group of
  // Local\Studio\Games\X.
  std::vector<pathCand> cands = dropDescendants(list.items);
  return dropDescendants(coalesceByNamespace(cands));
}

std::vector<std::string> Service::applyManifestEntry(domain::Game& game, const ManifestEntry& entry,
                                                     const TemplateVars& vars) {
  const gamePlan* plan = rows_ ? rows_->PlanOf(game.ID) : nullptr;
  // The comparison is by address: a plan made for another entry object is set aside and the
  // candidates are worked out here.
  if (plan && plan->entry != &entry) plan = nullptr;
  std::vector<pathCand> cands;
  if (plan) {
    cands = plan->cands;
  } else if (auto locs = saveLocationsOf(game.ID)) {
    cands = entryCandidates(entry, vars, *locs);
  } else {
    // When the stored rows cannot be read the entry is still applied; the templates are then
    // checked through the folder listings alone.
    cands = entryCandidates(entry, vars, {});
  }

  std::vector<std::string> written;
  for (size_t i = 0; i < cands.size(); ++i) {
    const pathCand& c = cands[i];
    // candTotals runs parallel to the plan's cands, so `i` must index the list in its planned
    // order.
    auto totals = plan ? plan->candTotals[i] : measurePath(c);
    if (!totals || totals->files == 0) continue;
    // The limit itself still passes: exactly 2 GiB is stored, one byte more is skipped with a
    // warning.
    if (totals->bytes > kMaxSaveBytes) {
      logging::Warn("skipping suspiciously large save match",
                    {{"game", game.Name}, {"path", c.path}, {"bytes", totals->bytes}});
      continue;
    }
    auto s = storeRow(game.ID, c.path, "ludusavi", *totals);
    if (!s) {
      logging::Warn("upsert save loc", {{"err", s.error()}});
      continue;
    }
    if (*s) written.push_back(c.path);
  }
  // Mirroring starts from the paths just written, so a match that was skipped or not stored brings
  // in no twins.
  std::vector<std::string> mirrored = mirrorAppDataRoots(game, written, vars);
  written.insert(written.end(), mirrored.begin(), mirrored.end());

  if (game.SteamAppID == 0 && entry.Steam && entry.Steam->ID > 0) {
    // Changes the caller's game as well as the row. An id that is already set is kept.
    game.SteamAppID = entry.Steam->ID;
    (void)db().UpsertGame(game);  // the id is found again on the next pass
  }
  return written;
}

std::vector<std::string> Service::mirrorAppDataRoots(const domain::Game& game,
                                                     const std::vector<std::string>& paths,
                                                     const TemplateVars& vars) {
  // Holds the given paths and grows with each stored twin, so a folder reached from two paths,
  // such as a shared parent, is stored once.
  ClaimedSet known;
  for (const auto& p : paths) known.insert(winpath::Key(p));
  std::vector<std::string> out;

  const gamePlan* plan = rows_ ? rows_->PlanOf(game.ID) : nullptr;
  auto tryFolder = [&](const std::string& folder) {
    const auto planned = plan ? plan->twins.find(folder) : decltype(plan->twins)::const_iterator{};
    // Without a plan `planned` is a default iterator that must not be compared; testing `plan`
    // first prevents that. A planned twin whose value is empty is passed over without touching the
    // disk.
    const bool isPlanned = plan && planned != plan->twins.end();
    // The listings rule out most twins before their key is made.
    if (isPlanned ? !planned->second : !mayExist(folders_, folder)) return;
    const std::string key = winpath::Key(folder);
    if (known.contains(key)) return;
    fs::DirTotals t;
    if (isPlanned) {
      t = *planned->second;
    } else {
      if (!fs::IsDirectory(folder)) return;
      t = saveFolderTotals(folder);
    }
    // Stricter than for a template match: a folder whose files are all empty is no mirror, though
    // such a match would be stored.
    if (t.files == 0 || t.bytes == 0 || t.bytes > kMaxSaveBytes) return;
    auto s = storeRow(game.ID, folder, "mirror", t);
    if (!s || !*s) return;
    known.insert(key);
    out.push_back(folder);
  };

  for (const auto& p : paths) {
    // The planned twins are looked up by the exact text of the path; one the plan does not list
    // has its twins worked out now.
    const auto planned = plan ? plan->twinsOf.find(p) : decltype(plan->twinsOf)::const_iterator{};
    if (plan && planned != plan->twinsOf.end()) {
      for (const std::string& folder : planned->second) tryFolder(folder);
    } else {
      for (const std::string& folder : twinFolders(p, vars)) tryFolder(folder);
    }
  }
  return out;
}

}  // namespace velmorant::match
