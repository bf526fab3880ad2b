// Bound operations for running games: launch, run state, focus, close, the
// store client's window and the play-session history.
#include "app/app_run.h"

#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "internal/domain/domain.h"
#include "internal/launcher/launcher.h"
#include "internal/logging/log.h"
#include "internal/platform/webview/webview.h"
#include "internal/storage/sqlite/store.h"
#include "internal/winutil/winutil.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

// The run services, or "база не открыта".
Result<const Services*> runServices(const std::shared_ptr<const Services>& s) {
  // The pointer returned is borrowed: it stays valid only while the caller keeps its own shared
  // pointer. A missing object, monitor or launcher all give the one error, so callers need no
  // check of their own for these three.
  if (!s || !s->run || !s->launcher) return Fail(ErrDBNotOpen);
  return s.get();
}

// Checks, starts and then registers the game with the monitor, in that order, so a launcher
// failure leaves the run state and the focus flags as they were.
Result<json> launchGame(const std::shared_ptr<const Services>& services, const Args& args) {
  return args.With<std::string, std::string>([&](const std::string& gameID,
                                                 const std::string& instID) -> Result<json> {
    auto s = runServices(services);
    if (!s) return Fail(s.error());
    // Held until the lambda returns. Checking and beginning must be one step: otherwise two
    // launches could both pass CanStart before either had reached Begin.
    auto slot = (*s)->runs->launchSlot();
    if (Status may = gamerun::CanStart((*s)->run->State(), gameID); !may) {
      return Fail(may.error());
    }
    // A session that ended as failed while its game's processes run on
    // (a launch time-out, a crash behind its dialog) still holds them.
    if (std::optional<gamerun::Monitor::RunningGame> g = (*s)->run->Running()) {
      // The leftover game is dressed up as a running state so that the same CanStart rule decides
      // and words the refusal.
      gamerun::State holding{.Phase = gamerun::PhaseRunning, .GameID = g->ID, .GameName = g->Name};
      if (Status may = gamerun::CanStart(holding, gameID); !may) return Fail(may.error());
    }
    auto r = (*s)->launcher->Launch(gameID, instID);
    if (!r) {
      logging::Warn("launch failed", {{"game", gameID}, {"err", r.error()}});
      return Fail(r.error());
    }
    // The game has already been started here, so a failed lookup must not fail the call; the id
    // then serves as the name.
    std::string name = gameID;
    if (auto g = (*s)->db->GetGame(gameID)) name = g->Name;
    // The target gets just the installation the launcher settled on, taken from its result and not
    // from instID, which the page may send empty.
    gamerun::Target t =
        gamerun::TargetOf(gameID, name, {r->Installation}, r->Installation.ID, r->Method);
    if (r->Method == "exe") t.Cmd = r->Cmd;
    (*s)->run->Begin(std::move(t));
    (*s)->runs->game.setInFront(true);
    return NoResult();
  });
}

Result<json> getRunState(const std::shared_ptr<const Services>& s, const Args&) {
  // Without a monitor the page gets a default state, whose phase is idle, and not an error.
  if (!s || !s->run) return Answer(gamerun::ToJSON(gamerun::State{}));
  return Answer(gamerun::ToJSON(s->run->State()));
}

Result<json> focusRunningGame(const Face& face, const std::shared_ptr<const Services>& services,
                              const Args&) {
  auto s = runServices(services);
  if (!s) return Fail(s.error());
  auto w = (*s)->run->Window();
  if (!w) return Fail(w.error());
  // This comes before the window is raised, so that the program's own window does not end up
  // covering the game.
  if ((*s)->shellMode) {
    // The program's own window goes to the back so the game is in front.
    if (auto ctx = face.ctx()) ctx->WindowMinimise();
  }
  winutil::RestoreAndForeground(*(*s)->windows, w->HWND);
  (*s)->runs->game.setWindow(static_cast<uintptr_t>(w->HWND));
  (*s)->runs->game.setInFront(true);
  return NoResult();
}

Result<json> killRunningGame(const std::shared_ptr<const Services>& services, const Args&) {
  auto s = runServices(services);
  if (!s) return Fail(s.error());
  return NoResult((*s)->run->Kill());
}

Result<json> focusLauncherClient(const std::shared_ptr<const Services>& services, const Args&) {
  auto s = runServices(services);
  if (!s) return Fail(s.error());
  winutil::ProcessWindow w = (*s)->run->ClientWindow();
  // A zero handle means no window was found, and nothing is raised.
  if (!w.HWND) return Fail(Error("окно лаунчера не найдено — возможно, он свёрнут в трей"));
  winutil::RestoreAndForeground(*(*s)->windows, w.HWND);
  return NoResult();
}

// Reading history needs only the database, so this works without runServices. The limit goes to
// the store as it came; 0 yields at most 50 rows.
Result<json> listPlaySessions(const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::string, int64_t>(
      [&](const std::string& gameID, int64_t limit) -> Result<json> {
        if (!s) return Fail(ErrDBNotOpen);
        auto list = s->db->ListSessions(gameID, limit);
        if (!list) return Fail(list.error());
        return Answer(*list);
      });
}

const BoundOps kRunOps({
    {"LaunchGame", launchGame},
    {"GetRunState", getRunState},
    {"FocusRunningGame", focusRunningGame},
    {"KillRunningGame", killRunningGame},
    {"FocusLauncherClient", focusLauncherClient},
    {"ListPlaySessions", listPlaySessions},
});

}  // namespace

// The callback holds `face` by reference, so the face must outlive the monitor that calls it;
// `runs` is shared and kept alive by the callback.
gamerun::EmitState runEmit(const Face& face, std::shared_ptr<RunState> runs) {
  return [&face, runs = std::move(runs)](const gamerun::State& st) {
    GameFocus& game = runs->game;
    if (st.Active()) {
      // setRunning hands back the earlier value, which tells the first report of a running game
      // from later ones.
      bool was = game.setRunning(true);
      // An adopted game has no launch call to mark it as in front, so its first running report
      // does. Later reports leave the flag alone, as the user may have switched away.
      if (st.Phase == gamerun::PhaseRunning && st.Method == "external" && !was)
        game.setInFront(true);
    } else {
      game.setRunning(false);
      game.setInFront(false);
    }
    face.emit("gamerun:changed", gamerun::ToJSON(st));
  };
}

backup::RunStateFunc activeGameOf(std::shared_ptr<gamerun::Monitor> run) {
  // Not only the run state: after a launch time-out the game may still run,
  // which the process list tells.
  return [run = std::move(run)]() -> std::optional<backup::ActiveGame> {
    std::optional<gamerun::Monitor::RunningGame> g = run->Running();
    if (!g) return std::nullopt;
    return backup::ActiveGame{.ID = g->ID, .Name = g->Name};
  };
}

void adoptRunningGame(const std::shared_ptr<const Services>& s, const std::string& gameID) {
  if (!s || !s->run) return;
  auto slot = s->runs->launchSlot();
  // Every refusal here is silent, since no user asked for this start.
  if (!gamerun::CanStart(s->run->State(), gameID)) return;
  auto g = s->db->GetGame(gameID);
  if (!g) return;
  auto insts = s->db->ListInstallations(gameID);
  if (!insts || insts->empty()) return;
  // Which installation runs is unknown, so all of them are handed over with an empty installation
  // id and method; the state then reads "external".
  s->run->Adopt(gamerun::TargetOf(gameID, g->Name, std::move(*insts), "", ""));
}

void streamLaunched(const std::shared_ptr<const Services>& s, const std::string& gameID) {
  if (!s || !s->run || !s->db) return;
  auto slot = s->runs->launchSlot();
  gamerun::State st = s->run->State();
  if (!gamerun::CanStart(st, gameID)) {
    logging::Info("stream launch: a game is already active",
                  {{"game", gameID}, {"active", st.GameID}});
    return;
  }
  auto g = s->db->GetGame(gameID);
  if (!g) {
    logging::Warn("stream launch: unknown game", {{"game", gameID}, {"err", g.error()}});
    return;
  }
  auto insts = s->db->ListInstallations(gameID);
  if (!insts || insts->empty()) return;
  logging::Info("stream launch", {{"game", gameID}});
  // Copied out first: the order in which arguments are evaluated is not fixed, so reading front()
  // inside the call could meet a list already moved from.
  const std::string first = insts->front().ID;
  s->run->Begin(gamerun::TargetOf(gameID, g->Name, std::move(*insts), first, "stream"));
  s->runs->game.setInFront(true);
}

std::string streamLaunchGameID(const std::vector<std::string>& args) {
  // The bound i + 1 keeps args[i + 1] in range: with a lone "--stream-launch" the size is 1, the
  // loop never runs and the result is "".
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--stream-launch") return args[i + 1];
  }
  return "";
}

}  // namespace velmorant::app
