// The page's list of games, one game's details and the hidden flag.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_scan.h"
#include "internal/logging/log.h"
#include "internal/origin/origin.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

json viewJSON(const domain::GameView& v) {
  nlohmann::ordered_json j = v;
  return json(j);
}

const BoundOps kOps({
    {"ListGames",
     [](App& app, const Args&) -> Result<json> {
       auto list = ListGames(app);
       if (!list) return Fail(list.error());
       json out = json::array();
       for (const auto& v : *list) out.push_back(viewJSON(v));
       return out;
     }},
    {"GetGame",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string>([&](const std::string& id) -> Result<json> {
         auto v = GetGame(app, id);
         if (!v) return Fail(v.error());
         return viewJSON(*v);
       });
     }},
    {"HideGame",
     [](App& app, const Args& args) -> Result<json> {
       return args.With<std::string, bool>(
           [&](const std::string& id, bool hidden) { return NoResult(HideGame(app, id, hidden)); });
     }},
});

}  // namespace

Result<domain::GameView> gameView(const sqlite::Store& db, const domain::Game& game) {
  auto insts = db.ListInstallations(game.ID);
  if (!insts) return Fail(insts.error());
  for (domain::Installation& i : *insts) origin::Annotate(&i);
  auto locs = db.ListSaveLocations(game.ID);
  if (!locs) return Fail(locs.error());
  auto snaps = db.ListSnapshots(game.ID);
  if (!snaps) return Fail(snaps.error());
  const bool installed = domain::AnyOnDisk(*insts);
  return domain::GameView{.Game = game,
                          .Installations = std::move(*insts),
                          .SaveLocations = std::move(*locs),
                          .Snapshots = std::move(*snaps),
                          .Installed = installed};
}

Result<std::vector<domain::GameView>> ListGames(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  const sqlite::Store& db = *(*s)->db;
  auto games = db.ListGames();
  if (!games) return Fail(games.error());
  std::vector<std::pair<std::string, domain::GameView>> kept;
  for (const domain::Game& g : *games) {
    auto v = gameView(db, g);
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

Result<domain::GameView> GetGame(App& app, const std::string& id) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  auto g = (*s)->db->GetGame(id);
  if (!g) return Fail(g.error());
  return gameView(*(*s)->db, *g);
}

Status HideGame(App& app, const std::string& id, bool hidden) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  return (*s)->db->SetGameHidden(id, hidden);
}

}  // namespace velmorant::app
