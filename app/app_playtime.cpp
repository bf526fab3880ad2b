// Adoption of games the play-time tracker sees start, and the toggle hotkey.
#include "app/app_playtime.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_run.h"
#include "internal/hotkey/hotkey.h"
#include "internal/logging/log.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

domain::EmitFunc playtimeEmit(App& app) {
  return [&app](std::string_view name, const nlohmann::json& payload) {
    if (name == "playtime:changed" && payload.is_object() && payload.contains("startedAt")) {
      auto id = payload.find("gameId");
      if (id != payload.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
        if (auto s = app.services(); s && s->tasks)
          s->tasks->Start([&app, gameID = id->get<std::string>()](const Context&) {
            adoptRunningGame(app, gameID);
          });
      }
    }
    app.emit(name, payload);
  };
}

void startHotkey(App& app) {
  auto s = app.services();
  if (!s || !s->hotkey) return;
  const std::string combo = s->hotkey->Start();
  if (combo.empty())
    logging::Warn("game↔launcher toggle hotkey: no combo could be registered");
  else
    logging::Info("game↔launcher toggle hotkey active", {{"combo", combo}});
}

}  // namespace velmorant::app
