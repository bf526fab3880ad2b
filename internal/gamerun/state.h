// Package gamerun: the game-run monitor and the run state it publishes.
//
// `State` is the one record other parts read to know what a game is doing
// (launching, running, exited, failed); the monitor (monitor.h) owns it and
// publishes every change through its emit callback.
//
//   gamerun::State st = monitor.State();
//   if (Status ok = gamerun::CanStart(st, id); !ok) return Fail(ok.error());
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::gamerun {

// Phases of a session.
inline constexpr const char* PhaseIdle = "idle";
inline constexpr const char* PhaseLaunching = "launching";
inline constexpr const char* PhaseRunning = "running";
inline constexpr const char* PhaseExited = "exited";
inline constexpr const char* PhaseFailed = "failed";

// The published run state. Every key except "phase", "hasWindow" and
// "notResponding" is left out of the JSON when empty, zero or false.
struct State {
  std::string Phase = PhaseIdle;
  std::string GameID;
  std::string GameName;
  std::string InstallationID;
  std::string Source;
  std::string Method;  // "exe", "runas", "uri", "stream" or "external"
  int64_t LaunchedAt = 0;
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;
  int64_t ProcessCount = 0;
  std::string ExeName;
  bool HasWindow = false;
  std::string WindowTitle;
  bool NotResponding = false;
  bool Killed = false;
  std::string Reason;  // "crash", "quick-exit" or "timeout"
  std::string Message;
  std::string Hint;
  std::string ExitCode;
  std::string ClientName;
  bool ClientRunning = false;

  // True while the phase is "launching" or "running".
  bool Active() const { return Phase == PhaseLaunching || Phase == PhaseRunning; }

  bool operator==(const State&) const = default;
};

// The JSON form (keys in field order, with the omission rules above).
nlohmann::ordered_json ToJSON(const State& s);

// One game at a time: whether the game `gameID` may start (be launched,
// adopted or started by a streaming client) while the monitor's state is
// `st`. Ok while no game is active; else "<name> уже запущена" when the
// active game is `gameID`, otherwise "уже запущена другая игра: <name> —
// закройте её или вернитесь в неё" (the active game's name).
Status CanStart(const State& st, std::string_view gameID);

// Whether `st` has the game `gameID` launching or running.
bool IsActiveGame(const State& st, std::string_view gameID);

}  // namespace velmorant::gamerun
