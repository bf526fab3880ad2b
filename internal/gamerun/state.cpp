/*
 * Lists the JSON keys of the run state and decides whether a game may start. ToJSON passes a state
 * to the jsonfields encoder, which works from the field list in the Fields specialization. Both
 * game checks go through State::Active first, so the ID left in an exited or failed state counts
 * for nothing.
 */
#include "internal/gamerun/state.h"

#include <nlohmann/json.hpp>

#include "internal/util/json_fields.h"

namespace velmorant::jsonfields {

template <>
struct Fields<gamerun::State> {
  static constexpr const char* kName = "State";
  // R is deduced, so the same list can bind to a const State, as ToJSON has.
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("phase", r.Phase);
    f("gameId", r.GameID, kOmit);
    f("gameName", r.GameName, kOmit);
    f("installationId", r.InstallationID, kOmit);
    f("source", r.Source, kOmit);
    f("method", r.Method, kOmit);
    f("launchedAt", r.LaunchedAt, kOmit);
    f("startedAt", r.StartedAt, kOmit);
    f("endedAt", r.EndedAt, kOmit);
    f("processCount", r.ProcessCount, kOmit);
    f("exeName", r.ExeName, kOmit);
    f("hasWindow", r.HasWindow);
    f("windowTitle", r.WindowTitle, kOmit);
    f("notResponding", r.NotResponding);
    f("killed", r.Killed, kOmit);
    f("reason", r.Reason, kOmit);
    f("message", r.Message, kOmit);
    f("hint", r.Hint, kOmit);
    f("exitCode", r.ExitCode, kOmit);
    f("clientName", r.ClientName, kOmit);
    f("clientRunning", r.ClientRunning, kOmit);
  }
};

}  // namespace velmorant::jsonfields

namespace velmorant::gamerun {

nlohmann::ordered_json ToJSON(const State& s) { return jsonfields::Encode(s); }

Status CanStart(const State& st, std::string_view gameID) {
  if (!st.Active()) return Ok();
  // Reached only while a game is active; an exited "game_a" has already returned Ok above and may
  // start again.
  if (st.GameID == gameID) return Fail(Errorf("{} уже запущена", st.GameName));
  return Fail(
      Errorf("уже запущена другая игра: {} — закройте её или вернитесь в неё", st.GameName));
}

// Two empty IDs match too, provided the phase is active.
bool IsActiveGame(const State& st, std::string_view gameID) {
  return st.Active() && st.GameID == gameID;
}

}  // namespace velmorant::gamerun
