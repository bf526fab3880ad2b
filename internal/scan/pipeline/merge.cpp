// The merge of items by install folder and their grouping into games.
#include <unordered_map>

#include "internal/platform/winpath/winpath.h"
#include "internal/scan/pipeline/pipeline.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::pipeline {
namespace {

using launchers::ScanItem;

// The priority of a source when choosing the display title: none (-1) for
// "standalone" and unknown sources.
int displayPriority(std::string_view source) {
  const int p = sourcePriority(source);
  // The cut-off of 5 is the lowest priority of a launcher in the table. The 1 of standalone and
  // the 0 of unknown sources become -1, which pickDisplayName passes over.
  return p >= 5 ? p : -1;
}

// The first rule that applies decides. A Steam copy of "Foo" gets "steam:620" while a GOG copy
// gets "foo", so they form two groups here; the pipeline can still write both to one game.
std::string groupKey(const ScanItem& it) {
  if (!it.GameKey.empty()) return it.GameKey;
  if (std::string a = aliasKey(it.Name); !a.empty()) return a;
  if (it.SteamAppID >= 1) return "steam:" + std::to_string(it.SteamAppID);
  return util::TitleSlug(it.Name);
}

}  // namespace

int sourcePriority(std::string_view source) {
  static const std::unordered_map<std::string_view, int> kTable = {
      {"steam", 10},    {"gog", 9},  {"epic", 8},      {"ea", 7},         {"ubisoft", 6},
      {"battlenet", 6}, {"xbox", 5}, {"minecraft", 5}, {"standalone", 1},
  };
  auto it = kTable.find(source);
  return it == kTable.end() ? 0 : it->second;
}

std::vector<ScanItem> dedupByRootPath(const std::vector<ScanItem>& items) {
  std::vector<group> groups;
  std::unordered_map<std::string, size_t> byKey;
  for (const ScanItem& it : items) {
    // The value offered is the index the new group will get. For a known key try_emplace changes
    // nothing, and pos gives the index of the existing group.
    auto [pos, fresh] = byKey.try_emplace(winpath::Key(it.RootPath), groups.size());
    if (fresh) {
      groups.push_back(group{.winner = it, .all = {it}});
      continue;
    }
    group& g = groups[pos->second];
    g.all.push_back(it);
    // The strict comparison keeps the earlier item on a tie.
    if (sourcePriority(it.Source) > sourcePriority(g.winner.Source)) g.winner = it;
  }
  std::vector<ScanItem> out;
  out.reserve(groups.size());
  for (group& g : groups) {
    ScanItem& w = g.winner;
    for (const ScanItem& m : g.all) {
      // Each gap is filled on its own by the first item that has a value, so the Steam number and
      // the launch URI may come from different items. Values the winner already has are kept.
      if (w.SteamAppID == 0 && m.SteamAppID > 0) w.SteamAppID = m.SteamAppID;
      if (w.LaunchURI.empty() && !m.LaunchURI.empty()) w.LaunchURI = m.LaunchURI;
      if (w.SourceAppID.empty() && !m.SourceAppID.empty()) w.SourceAppID = m.SourceAppID;
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string aliasKey(std::string_view title) {
  return strutil::Contains(strutil::ToLower(title), "minecraft") ? "minecraft" : "";
}

std::vector<std::vector<ScanItem>> groupItems(const std::vector<ScanItem>& items) {
  std::vector<std::vector<ScanItem>> groups;
  std::unordered_map<std::string, size_t> byKey;
  for (const ScanItem& it : items) {
    // As in dedupByRootPath, the map holds indexes into groups, which stay valid when the vector
    // grows.
    auto [pos, fresh] = byKey.try_emplace(groupKey(it), groups.size());
    if (fresh) groups.emplace_back();
    groups[pos->second].push_back(it);
  }
  return groups;
}

std::string primaryKey(const std::vector<ScanItem>& items) {
  // The result goes into the game id and the scan key, so another text form here would stop a
  // rescan from finding its stored keys.
  if (int64_t steam = pickSteamAppID(items); steam > 0) return "steam:" + std::to_string(steam);
  for (const ScanItem& it : items)
    if (!it.GameKey.empty()) return "key:" + it.GameKey;
  return items.empty() ? "" : strutil::ToLower(items.front().RootPath);
}

std::string pickDisplayName(const std::vector<ScanItem>& items) {
  if (items.empty()) return "";
  std::string best = items.front().Name;
  int bestPriority = -1;
  for (const ScanItem& it : items) {
    const int p = displayPriority(it.Source);
    // Starting from -1 with a strict comparison keeps the earlier of two equal sources. If no
    // source qualifies, best is still the first item's name.
    if (p >= 0 && p > bestPriority) {
      best = it.Name;
      bestPriority = p;
    }
  }
  return best;
}

int64_t pickSteamAppID(const std::vector<ScanItem>& items) {
  for (const ScanItem& it : items)
    if (it.SteamAppID >= 1) return it.SteamAppID;
  return 0;
}

}  // namespace velmorant::pipeline
