// Enrichment of games with artwork: the per-game step and the library pass.
#include "internal/meta/meta.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "internal/logging/log.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::meta {
namespace {

// A counting slot pool: Acquire waits for a free slot.
class Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  void Acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace

std::unique_ptr<Service> New(std::shared_ptr<const config::Config> cfg, sqlite::Store* db) {
  return NewWithFetcher(std::move(cfg), db, [](const Context&, const domain::Game&) { return Art{}; });
}

std::unique_ptr<Service> NewWithFetcher(std::shared_ptr<const config::Config> cfg, sqlite::Store* db,
                                        FetchFunc fetch) {
  auto s = std::unique_ptr<Service>(new Service());
  s->cfg = std::move(cfg);
  s->db = db;
  s->fetch = std::move(fetch);
  return s;
}

Status Service::EnrichGame(const Context& ctx, const domain::Game& game) const {
  const Art art = fetch(ctx, game);
  if (art.none()) return Ok();
  return db->UpdateGameCovers(game.ID, art.cover, art.hero, art.icon, art.video);
}

void Service::EnrichAll(const Context& ctx, const domain::EmitFunc& emit) const {
  auto games = db->ListGames();
  if (!games) {
    logging::Warn("list games for enrich", {{"err", games.error()}});
    return;
  }
  Slots slots(kEnrichWorkers);
  std::vector<std::jthread> workers;  // joined when the pass returns
  for (const domain::Game& game : *games) {
    if (ctx.Done()) break;
    if (!game.CoverPath.empty() && !game.HeroPath.empty() && !game.VideoPath.empty()) continue;
    slots.Acquire();
    workers.emplace_back([this, &ctx, &emit, &slots, game] {
      const Art art = fetch(ctx, game);
      if (!art.none()) {
        if (Status s = db->UpdateGameCovers(game.ID, art.cover, art.hero, art.icon, art.video); !s)
          logging::Warn("update covers", {{"id", game.ID}, {"err", s.error()}});
        else if (emit)
          emit("meta:game", nlohmann::json{{"id", game.ID}});
      }
      slots.Release();
    });
  }
}

}  // namespace velmorant::meta
