#include "internal/library/view.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/logging/log.h"
#include "internal/origin/origin.h"
#include "internal/platform/fs/fs.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::library {

Result<domain::GameView> ViewOf(const sqlite::Store& db, const domain::Game& game) {
  auto insts = db.ListInstallations(game.ID);
  if (!insts) return Fail(insts.error());
  for (domain::Installation& i : *insts) origin::Annotate(&i);
  auto locs = db.ListSaveLocations(game.ID);
  if (!locs) return Fail(locs.error());
  auto snaps = db.ListSnapshots(game.ID);
  if (!snaps) return Fail(snaps.error());
  const bool installed = domain::AnyOnDisk(*insts, fs::Exists);
  return domain::GameView{.Game = game,
                          .Installations = std::move(*insts),
                          .SaveLocations = std::move(*locs),
                          .Snapshots = std::move(*snaps),
                          .Installed = installed};
}

Result<std::vector<domain::GameView>> ListViews(const sqlite::Store& db) {
  auto games = db.ListGames();
  if (!games) return Fail(games.error());
  std::vector<std::pair<std::string, domain::GameView>> kept;
  for (const domain::Game& g : *games) {
    auto v = ViewOf(db, g);
    if (!v) {
      logging::Warn("build game view", {{"id", g.ID}, {"err", v.error()}});
      continue;
    }
    if (v->Installations->empty() && v->SaveLocations->empty() && v->Snapshots->empty()) continue;
    kept.emplace_back(strutil::ToLower(g.Name), std::move(*v));
  }
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<domain::GameView> out;
  out.reserve(kept.size());
  for (auto& [key, v] : kept) out.push_back(std::move(v));
  return out;
}

}  // namespace velmorant::library
