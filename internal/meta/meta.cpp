// Enrichment of games with artwork: the per-game step and the library pass.
#include "internal/meta/meta.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "internal/logging/log.h"
#include "internal/meta/fetch.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/parallel.h"

namespace velmorant::meta {

// Stores fetched artwork in the database, for one game or for the whole library. This constructor
// builds the downloading fetcher and delegates to the next one, which takes any fetch function.
// EnrichGame and EnrichAll both call that function, leave the row alone when no art came back and
// otherwise store the names. Each call makes its own HostsDown, so a host given up on in one pass
// is asked again in the next.
Service::Service(std::shared_ptr<const config::Config> cfg, sqlite::Store* db, Endpoints endpoints)
    : Service(cfg, db, newArtFetcher(cfg, std::move(endpoints))) {}

Service::Service(std::shared_ptr<const config::Config> cfg, sqlite::Store* db, FetchFunc fetch)
    : cfg(std::move(cfg)), db(db), fetch(std::move(fetch)) {}

bool HostsDown::Has(const std::string& host) const {
  std::lock_guard lock(mu_);
  return hosts_.contains(host);
}

// True only for the call that inserted the host, so of several workers failing at once just one
// logs it.
bool HostsDown::Add(const std::string& host) {
  std::lock_guard lock(mu_);
  return hosts_.insert(host).second;
}

Status Service::EnrichGame(const Context& ctx, const domain::Game& game) const {
  HostsDown down;
  const Art art = fetch(ctx, game, down);
  if (art.none()) return Ok();
  return db->UpdateGameCovers(game.ID, art.cover, art.hero, art.icon, art.video);
}

void Service::EnrichAll(const Context& ctx, const domain::EmitFunc& emit) const {
  auto games = db->ListGames();
  if (!games) {
    logging::Warn("list games for enrich", {{"err", games.error()}});
    return;
  }
  // Points into games, which must stay alive and unchanged until ParallelFor returns.
  std::vector<const domain::Game*> todo;
  for (const domain::Game& g : *games)
    if (g.CoverPath.empty() || g.HeroPath.empty() || g.VideoPath.empty()) todo.push_back(&g);

  // kEnrichWorkers tasks take the games in list order; none takes another
  // once the context has ended, and the games left then keep their art.
  HostsDown down;
  (void)util::ParallelFor(ctx, todo.size(), kEnrichWorkers, [&](size_t i) {
    const domain::Game& game = *todo[i];
    const Art art = fetch(ctx, game, down);
    if (art.none()) return;
    // A failed update is logged and ends only this game's turn; the event is sent only after a
    // successful one.
    if (Status s = db->UpdateGameCovers(game.ID, art.cover, art.hero, art.icon, art.video); !s)
      logging::Warn("update covers", {{"id", game.ID}, {"err", s.error()}});
    else if (emit)
      emit("meta:game", nlohmann::json{{"id", game.ID}});
  });
}

}  // namespace velmorant::meta
