// Fixing a game's match from its page: the manifest picker's search, pinning
// another manifest title (or removing the pin) and matching the game again,
// and save locations added or forgotten by hand.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/match/search.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/task_group.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// The published services with a matcher, or "база не открыта". Read after
// the arguments, whose errors come first.
using Published = std::shared_ptr<const Services>;
Result<const Services*> matcherServices(const Published& published) {
  if (!published || !published->match) return Fail(ErrDBNotOpen);
  return published.get();
}

Result<json> searchManifest(const Published& published, const Args& args) {
  return args.With<std::string, int64_t>([&](const std::string& query,
                                             int64_t asked) -> Result<json> {
    auto s = matcherServices(published);
    if (!s) return Fail(s.error());
    // A limit that does not fit an int is out of range like any other:
    // 0 asks for the default.
    const int limit = asked >= 1 && asked <= match::kSearchMaxLimit ? static_cast<int>(asked) : 0;
    return Answer((*s)->match->SearchManifest(query, limit));
  });
}

// Re-matches with `title` (empty: the pin is removed). With `refreshArt`, a
// successful rematch fetches the re-read game's artwork (the new title may
// carry another Steam id); that outcome is ignored.
Result<json> rematch(const Published& published, const std::string& gameID,
                     const std::string& title, bool refreshArt) {
  auto s = matcherServices(published);
  if (!s) return Fail(s.error());
  if (Status st = (*s)->match->RematchGame(gameID, title); !st) return Fail(st.error());
  if (refreshArt && (*s)->meta) {
    if (auto game = (*s)->db->GetGame(gameID)) {
      (void)(*s)->tasks->Run(
          [&](const Context& ctx) { return (*s)->meta->EnrichGame(ctx, *game); });
    }
  }
  return NoResult();
}

Result<json> rematchGame(const Published& published, const Args& args) {
  return args.With<std::string, std::string>([&](const std::string& id, const std::string& title) {
    return rematch(published, id, title, true);
  });
}

Result<json> clearManifestOverride(const Published& published, const Args& args) {
  return args.With<std::string>(
      [&](const std::string& id) { return rematch(published, id, "", false); });
}

// A detach is kept in the settings before the row goes, so the archives
// that stay in the backup root never bring the location back at the next
// start's reconcile; adding the folder by hand again undoes it.
Status keepDetached(const platform::Machine& machine, config::Config& cfg,
                    const std::string& locationID, bool detached) {
  const bool changed = cfg.Update([&](config::Config& c) {
    auto& list = c.DetachedLocations;
    const bool listed = std::ranges::find(list, locationID) != list.end();
    if (listed == detached) return false;
    if (detached) {
      list.push_back(locationID);
    } else {
      std::erase(list, locationID);
    }
    return true;
  });
  return changed ? config::Save(machine, cfg) : Ok();
}

Result<json> addManualSaveLocation(const Published& published, const Args& args) {
  return args.With<std::string, std::string>(
      [&](const std::string& gameID, const std::string& path) -> Result<json> {
        auto s = matcherServices(published);
        if (!s) return Fail(s.error());
        auto loc = (*s)->match->AddManualSaveLocation(gameID, path);
        if (!loc) return Fail(loc.error());
        if (Status st = keepDetached(*(*s)->machine(), *(*s)->cfg, loc->ID, false); !st)
          return Fail(st.error());
        return Answer(*loc);
      });
}

Result<json> removeSaveLocation(const Published& published, const Args& args) {
  return args.With<std::string>([&](const std::string& id) -> Result<json> {
    auto s = matcherServices(published);
    if (!s) return Fail(s.error());
    if (Status st = keepDetached(*(*s)->machine(), *(*s)->cfg, id, true); !st)
      return Fail(st.error());
    return NoResult((*s)->match->RemoveSaveLocation(id));
  });
}

const BoundOps kManifestOps({
    {"SearchManifest", searchManifest},
    {"RematchGame", rematchGame},
    {"ClearManifestOverride", clearManifestOverride},
    {"AddManualSaveLocation", addManualSaveLocation},
    {"RemoveSaveLocation", removeSaveLocation},
});

}  // namespace
}  // namespace velmorant::app
