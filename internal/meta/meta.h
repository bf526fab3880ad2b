// Package meta: artwork for the games in the library. Each game may carry
// four pictures (a portrait cover, a wide hero, an icon and an animated hero
// as "video"), kept as files in the covers cache; the game record holds their
// file names. The library scan and the reverse save scan enrich every game
// that lacks art; re-matching one game enriches that game.
//
//   auto m = std::make_unique<meta::Service>(cfg, store);
//   m->EnrichAll(ctx, emit);          // "meta:game" {"id"} per game updated
//   (void)m->EnrichGame(ctx, game);
//
// The pictures come from Steam's static-content host (by Steam app id) and,
// with the user's SteamGridDB key, from SteamGridDB (by Steam app id or by a
// search of the name); each is stored once in the covers cache (covers.h).
// Only http and https addresses are downloaded, each under a size cap, and a
// file is kept only when it is a whole picture of sane size.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "internal/domain/domain.h"
#include "internal/util/context.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Store;
}
namespace velmorant::config {
struct Config;
}

namespace velmorant::meta {

// The cache file names one fetch obtained; "" for a kind it did not get.
struct Art {
  std::string cover, hero, icon, video;
  bool none() const { return cover.empty() && hero.empty() && icon.empty() && video.empty(); }
};

// The hosts that gave no answer at the network level (http::NoAnswer) during
// one pass: the pass asks them nothing more. Shared by the pass's tasks.
class HostsDown {
 public:
  bool Has(const std::string& host) const;
  // Adds `host`; true when it was not there yet.
  bool Add(const std::string& host);

 private:
  mutable std::mutex mu_;
  std::set<std::string> hosts_;
};

// Obtains the artwork of one game, during a pass that knows the hosts in
// `down`; may be called on several threads at once.
using FetchFunc = std::function<Art(const Context& ctx, const domain::Game& game, HostsDown& down)>;

// At most this many games are fetched at the same time by EnrichAll.
inline constexpr int kEnrichWorkers = 4;

// The overall time-out of one request.
inline constexpr std::chrono::milliseconds kRequestTimeout{20000};
// The time one request may take to resolve and reach its host: past it the
// host counts as unreachable for the rest of the pass.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// Where the pictures come from (the real services by default), and how long
// a request to them may take.
struct Endpoints {
  std::string steamImages = "https://cdn.cloudflare.steamstatic.com";
  std::string steamGridDB = "https://www.steamgriddb.com";
  std::chrono::milliseconds requestTimeout = kRequestTimeout;
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
};

class Service {
 public:
  // The service over the settings record and `db` (not owned; must outlive
  // it), downloading from `endpoints`.
  Service(std::shared_ptr<const config::Config> cfg, sqlite::Store* db, Endpoints endpoints = {});
  // The same with `fetch` obtaining the images.
  Service(std::shared_ptr<const config::Config> cfg, sqlite::Store* db, FetchFunc fetch);

  // Fetches the game's artwork; when at least one image was obtained, stores
  // the names with UpdateGameCovers (an empty name keeps the stored one) and
  // returns that call's error. Download failures are not errors.
  Status EnrichGame(const Context& ctx, const domain::Game& game) const;

  // Enriches, in list order, every game that lacks a cover, a hero or a
  // video, on up to kEnrichWorkers tasks. A host that gives no answer at the
  // network level (no name, no route, refused, or no status before a
  // time-out) is asked nothing more in the pass, which logs WARN "art host
  // unreachable" ("host", "err") once for it. A failed store update logs WARN
  // "update covers" ("id", "err"); a successful one emits "meta:game" {"id"}
  // through `emit` (may be empty) from the worker's task. A failed game list
  // logs WARN "list games for enrich" ("err"). Stops handing out games when
  // `ctx` ends; returns once every started worker has finished (workers are
  // bounded by `ctx`, and none outlives the store). Never fails.
  void EnrichAll(const Context& ctx, const domain::EmitFunc& emit) const;

 private:
  std::shared_ptr<const config::Config> cfg;  // covers folder and SteamGridDB key
  sqlite::Store* db = nullptr;
  FetchFunc fetch;
};

// Most bytes of one downloaded picture (an animated hero may be larger).
inline constexpr size_t kMaxPictureBytes = 16u << 20;
inline constexpr size_t kMaxVideoBytes = 64u << 20;

}  // namespace velmorant::meta
