#include "internal/match/pass_rows.h"

#include <optional>
#include <unordered_set>

#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/parallel.h"

namespace velmorant::match {

Result<passRows> passRows::Read(const sqlite::Ops& db) {
  passRows rows;
  auto insts = db.ListInstallationsByGame();
  if (!insts) return Fail(insts.error());
  for (domain::Installation& i : *insts) rows.installs[i.GameID].push_back(std::move(i));
  auto saves = db.ListAllSaveLocations();
  if (!saves) return Fail(saves.error());
  for (domain::SaveLocation& l : *saves) rows.saves[l.GameID].push_back(std::move(l));
  auto memos = db.ListMatchMemos();
  if (!memos) return Fail(memos.error());
  for (auto& [id, memo] : *memos) rows.memos.emplace(std::move(id), std::move(memo));
  auto pins = db.ListManifestOverrides();
  if (!pins) return Fail(pins.error());
  for (auto& [id, title] : *pins) rows.pins.emplace(std::move(id), std::move(title));
  rows.machine = DefaultVars("", "");
  return rows;
}

void passRows::MeasureStored(const Context& ctx, const std::vector<domain::Game>& games) {
  std::vector<std::string_view> paths;
  std::unordered_set<std::string_view> seen;
  for (const domain::Game& g : games) {
    auto it = saves.find(g.ID);
    if (it == saves.end()) continue;
    for (const domain::SaveLocation& l : it->second)
      if (seen.insert(l.Path).second) paths.push_back(l.Path);
  }
  std::vector<std::optional<fs::DirTotals>> totals(paths.size());
  // A folder left out is measured when the pass reaches it.
  (void)util::ParallelFor(ctx, paths.size(), 0, [&](size_t i) {
    auto st = fs::Stat(paths[i]);
    if (st && st->isDir) totals[i] = saveFolderTotals(paths[i]);
  });
  for (size_t i = 0; i < paths.size(); ++i)
    if (totals[i]) measured.emplace(paths[i], *totals[i]);
}

const gamePlan* passRows::PlanOf(const std::string& gameID) const {
  auto it = plans.find(gameID);
  return it == plans.end() ? nullptr : &it->second;
}

const std::vector<domain::Installation>& passRows::InstallationsOf(
    const std::string& gameID) const {
  static const std::vector<domain::Installation> kNone;
  auto it = installs.find(gameID);
  return it == installs.end() ? kNone : it->second;
}

}  // namespace velmorant::match
