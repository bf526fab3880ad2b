#include "internal/gamerun/state.h"

#include <nlohmann/json.hpp>

namespace velmorant::gamerun {

nlohmann::ordered_json ToJSON(const State& s) {
  nlohmann::ordered_json j;
  j["phase"] = s.Phase;
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  auto num = [&](const char* k, int64_t v) {
    if (v != 0) j[k] = v;
  };
  auto flag = [&](const char* k, bool v) {
    if (v) j[k] = true;
  };
  text("gameId", s.GameID);
  text("gameName", s.GameName);
  text("installationId", s.InstallationID);
  text("source", s.Source);
  text("method", s.Method);
  num("launchedAt", s.LaunchedAt);
  num("startedAt", s.StartedAt);
  num("endedAt", s.EndedAt);
  num("processCount", s.ProcessCount);
  text("exeName", s.ExeName);
  j["hasWindow"] = s.HasWindow;
  text("windowTitle", s.WindowTitle);
  j["notResponding"] = s.NotResponding;
  flag("killed", s.Killed);
  text("reason", s.Reason);
  text("message", s.Message);
  text("hint", s.Hint);
  text("exitCode", s.ExitCode);
  text("clientName", s.ClientName);
  flag("clientRunning", s.ClientRunning);
  return j;
}

Status CanStart(const State& st, std::string_view gameID) {
  if (!st.Active()) return Ok();
  if (st.GameID == gameID) return Fail(Errorf("{} уже запущена", st.GameName));
  return Fail(
      Errorf("уже запущена другая игра: {} — закройте её или вернитесь в неё", st.GameName));
}

bool IsActiveGame(const State& st, std::string_view gameID) {
  return st.Active() && st.GameID == gameID;
}

}  // namespace velmorant::gamerun
