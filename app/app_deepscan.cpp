// The deep scan of one game's saves from its page: folders in the user's save
// areas named like the game, offered for the user to add by hand.
#include <nlohmann/json.hpp>

#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/match/deepscan.h"
#include "internal/match/service.h"
#include "internal/platform/webview/bridge.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// null when the game's name has no words to look for, else the list (maybe
// empty), best first.
// The services are read after the argument, whose error comes first.
Result<json> deepScanGame(const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::string>([&](const std::string& id) -> Result<json> {
    if (!s || !s->match) return Fail(ErrDBNotOpen);
    auto found = s->match->DeepScanGame(id);
    if (!found) return Fail(found.error());
    if (!found->has_value()) return NoResult();
    return Answer(**found);
  });
}

const BoundOps kDeepScanOps({{"DeepScanGame", deepScanGame}});

}  // namespace
}  // namespace velmorant::app
