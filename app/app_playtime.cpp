// The play-time tracker's events and the toggle hotkey.
#include "app/app_playtime.h"

#include <nlohmann/json.hpp>

#include "app/face.h"
#include "app/services.h"
#include "internal/hotkey/hotkey.h"
#include "internal/logging/log.h"

namespace velmorant::app {

// Passes the tracker's events on and starts the hotkey; the emit function holds the face by
// reference, so the face has to outlive each copy of it.
domain::EmitFunc playtimeEmit(const Face& face) {
  return
      [&face](std::string_view name, const nlohmann::json& payload) { face.emit(name, payload); };
}

void startHotkey(const Services& s) {
  // Services may carry no hotkey; then nothing is started or logged.
  if (!s.hotkey) return;
  const std::string combo = s.hotkey->Start();
  if (combo.empty())
    logging::Warn("game↔launcher toggle hotkey: no combo could be registered");
  else
    logging::Info("game↔launcher toggle hotkey active", {{"combo", combo}});
}

}  // namespace velmorant::app
