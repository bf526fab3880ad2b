// Fixing a game's match from its page: the manifest picker's search, pinning
// another manifest title (or removing the pin) and matching the game again,
// and save locations added or forgotten by hand.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_scan.h"
#include "internal/match/search.h"
#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/webview/bridge.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// The published services with a matcher, or "база не открыта".
Result<std::shared_ptr<const Services>> matcherServices(App& app) {
  auto s = app.need();
  if (!s) return Fail(s.error());
  if (!(*s)->match) return Fail(ErrDBNotOpen);
  return *s;
}

Result<json> searchManifest(App& app, const json& args) {
  auto s = matcherServices(app);
  if (!s) return Fail(s.error());
  // A limit that does not fit an int is out of range like any other: 0 asks
  // for the default.
  const int64_t asked = webview::ArgInt(args, 1);
  const int limit = asked >= 1 && asked <= match::kSearchMaxLimit ? static_cast<int>(asked) : 0;
  json out = json::array();
  for (const auto& hit : (*s)->match->SearchManifest(webview::ArgString(args, 0), limit))
    out.push_back(json(nlohmann::ordered_json(hit)));
  return out;
}

// Re-matches with `title` (empty: the pin is removed). With `refreshArt`, a
// successful rematch fetches the re-read game's artwork (the new title may
// carry another Steam id); that outcome is ignored.
Result<json> rematch(App& app, const std::string& gameID, const std::string& title,
                     bool refreshArt) {
  auto s = matcherServices(app);
  if (!s) return Fail(s.error());
  if (Status st = (*s)->match->RematchGame(gameID, title); !st) return Fail(st.error());
  if (refreshArt && (*s)->meta) {
    if (auto game = (*s)->db->GetGame(gameID)) {
      const Context ctx = (*s)->tasks ? (*s)->tasks->ctx() : Context::Background();
      (void)(*s)->meta->EnrichGame(ctx, *game);
    }
  }
  return json(nullptr);
}

Result<json> rematchGame(App& app, const json& args) {
  return rematch(app, webview::ArgString(args, 0), webview::ArgString(args, 1), true);
}

Result<json> clearManifestOverride(App& app, const json& args) {
  return rematch(app, webview::ArgString(args, 0), "", false);
}

Result<json> addManualSaveLocation(App& app, const json& args) {
  auto s = matcherServices(app);
  if (!s) return Fail(s.error());
  auto loc =
      (*s)->match->AddManualSaveLocation(webview::ArgString(args, 0), webview::ArgString(args, 1));
  if (!loc) return Fail(loc.error());
  return json(nlohmann::ordered_json(*loc));
}

Result<json> removeSaveLocation(App& app, const json& args) {
  auto s = matcherServices(app);
  if (!s) return Fail(s.error());
  return NoResult((*s)->match->RemoveSaveLocation(webview::ArgString(args, 0)));
}

const BoundOps kOps({
    {"SearchManifest", searchManifest},
    {"RematchGame", rematchGame},
    {"ClearManifestOverride", clearManifestOverride},
    {"AddManualSaveLocation", addManualSaveLocation},
    {"RemoveSaveLocation", removeSaveLocation},
});

}  // namespace
}  // namespace velmorant::app
