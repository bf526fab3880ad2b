// The play-time tracker: process names against the installations' executables.
#include "internal/playtime/playtime.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/logging/log.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/clock.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::playtime {
namespace {

class layerNames : public ProcessNameSource {
 public:
  explicit layerNames(std::shared_ptr<platform::ProcessSystem> p) : p_(std::move(p)) {}
  std::optional<NameSet> Names() override {
    const std::shared_ptr<platform::ProcessSystem> system = p_ ? p_ : platform::Processes();
    auto procs = system->Snapshot();
    if (!procs) return std::nullopt;
    NameSet out;
    // Another user's program, or another prefix's, named like a game is not
    // this user's play.
    for (const platform::ProcEntry& e : system->Own(std::move(*procs)))
      if (!e.name.empty()) out.insert(strutil::ToLower(e.name));
    return out;
  }

 private:
  std::shared_ptr<platform::ProcessSystem> p_;  // null: the process-wide facility
};

class taskListNames : public ProcessNameSource {
 public:
  explicit taskListNames(std::function<std::optional<std::string>()> run) : run_(std::move(run)) {}
  std::optional<NameSet> Names() override {
    std::optional<std::string> out = run_ ? run_() : std::nullopt;
    if (!out) return std::nullopt;
    return ParseTaskListCSV(*out);
  }

 private:
  std::function<std::optional<std::string>()> run_;
};

// The lower-case file name of an installation's executable, or "" when it has
// none (empty or the no-executable sentinel).
std::string exeNameOf(const domain::Installation& in) {
  if (in.ExePath.empty() || in.ExePath.ends_with(domain::NoExeSentinel)) return "";
  return strutil::ToLower(winpath::Base(in.ExePath));
}

}  // namespace

std::unique_ptr<ProcessNameSource> ProcessLayerNames(std::shared_ptr<platform::ProcessSystem> p) {
  return std::make_unique<layerNames>(std::move(p));
}

std::unique_ptr<ProcessNameSource> TaskListNames(std::function<std::optional<std::string>()> run) {
  return std::make_unique<taskListNames>(std::move(run));
}

NameSet ParseTaskListCSV(std::string_view text) {
  NameSet out;
  for (const std::string& raw : strutil::Split(text, "\n")) {
    const std::string line = strutil::TrimSpace(raw);
    if (!line.starts_with('"')) continue;
    const size_t end = line.find('"', 1);
    if (end == std::string::npos) continue;
    std::string name = strutil::ToLower(line.substr(1, end - 1));
    if (!name.empty()) out.insert(std::move(name));
  }
  return out;
}

std::string SessionID(std::string_view gameID, std::string_view exeName, int64_t startedAt) {
  std::string key;
  key.append(gameID).append("|").append(exeName).append("|").append(UTCStamp(startedAt));
  return "sess_" + util::SHA1Hex(key).substr(0, 16);
}

Service::Service(sqlite::Store* db, domain::EmitFunc emit)
    : Service(db, std::move(emit), ProcessLayerNames(nullptr), nullptr) {}

Service::Service(sqlite::Store* db, domain::EmitFunc emit, std::unique_ptr<ProcessNameSource> names,
                 const Clock* clock)
    : db(db),
      emit(emit ? std::move(emit) : [](std::string_view, const nlohmann::json&) {}),
      names(std::move(names)),
      clock(clock ? clock : &SystemClock()) {}

Service::~Service() {
  bool wasRunning = false;
  {
    std::lock_guard lock(mu);
    wasRunning = running;
  }
  if (wasRunning) Stop();
}

void Service::Start(util::TaskGroup& group) {
  std::lock_guard lock(mu);
  if (running) return;
  running = true;
  (void)db->CloseDanglingSessions(clock->NowUnix());
  // The task ends when the group is cancelled or stopped or Stop asks it
  // to; a stopped group runs none.
  tasks = std::make_unique<util::TaskGroup>(group);
  (void)tasks->Start([this](const Context& ctx) {
    platform::NameThisThread("play time");
    loop(ctx);
  });
  logging::Info("playtime tracker started");
}

void Service::loop(const Context& ctx) {
  // The first round runs even when a Stop follows at once.
  do {
    poll();
  } while (!ctx.Done() && clock->SleepFor(ctx.stop(), kPollInterval));
}

void Service::poll() {
  std::optional<NameSet> procs = names ? names->Names() : std::nullopt;
  if (!procs) return;
  // The same processes over the same rows give the same sessions: the
  // round ends here, before reading every game and installation.
  const std::optional<std::string> followedID = followed ? followed() : std::nullopt;
  Result<uint64_t> stamp = db->ChangeStamp();
  if (stamp && lastStamp == *stamp && lastFollowed == followedID &&
      (lastNames == *procs || (lastExeNames && exeNamesIn(*procs) == *lastExeNames)))
    return;
  lastNames.reset();
  lastExeNames.reset();
  lastStamp.reset();
  if (!stamp || indexStamp != *stamp) {
    indexStamp.reset();
    exeIndex.clear();
    auto games = db->ListGames();
    if (!games) return;
    // Every game's installations in one read (grouped by game, each game's
    // in its own order) rather than one read per game.
    auto insts = db->ListInstallationsByGame();
    if (!insts) return;
    std::unordered_map<std::string_view, std::vector<std::string>> exes;  // by game id
    for (const domain::Installation& in : *insts)
      if (std::string exe = exeNameOf(in); !exe.empty()) exes[in.GameID].push_back(std::move(exe));
    exeNames.clear();
    for (const domain::Game& g : *games)
      if (auto it = exes.find(g.ID); it != exes.end()) {
        exeNames.insert(it->second.begin(), it->second.end());
        exeIndex.emplace_back(g.ID, std::move(it->second));
      }
    if (stamp) indexStamp = *stamp;
  }
  const int64_t now = clock->NowUnix();

  // The running games with the first of their executable names that runs,
  // in game order.
  std::vector<std::pair<std::string, std::string>> runningGames;
  for (const auto& [gameID, exes] : exeIndex) {
    for (const std::string& exe : exes) {
      if (procs->contains(exe)) {
        runningGames.emplace_back(gameID, exe);
        break;
      }
    }
  }

  // The game the run monitor follows plays while its processes run, under
  // whichever names: its first executable's name stands for them.
  if (followedID && std::none_of(runningGames.begin(), runningGames.end(),
                                 [&](const auto& g) { return g.first == *followedID; })) {
    std::string exe;
    for (const auto& [gameID, exes] : exeIndex)
      if (gameID == *followedID) exe = exes.front();
    runningGames.emplace_back(*followedID, std::move(exe));
  }

  std::lock_guard lock(mu);
  // A write that fails leaves the round to be tried again next time.
  bool complete = true;
  std::set<std::string> seen;
  for (const auto& [gameID, exe] : runningGames) {
    seen.insert(gameID);
    if (active.contains(gameID)) continue;
    domain::PlaySession rec;
    rec.ID = SessionID(gameID, exe, now);
    rec.GameID = gameID;
    rec.StartedAt = now;
    rec.Source = "auto";
    if (Status st = db->InsertSession(rec); !st) {
      logging::Warn("playtime: insert session", {{"game", gameID}, {"err", st.error()}});
      complete = false;
      continue;
    }
    active[gameID] = liveSession{rec.ID, now, exe};
    (void)db->MarkGamePlaying(gameID, now);
    logging::Info("playtime: session start", {{"game", gameID}, {"exe", exe}});
    nlohmann::json payload;
    payload["gameId"] = gameID;
    payload["startedAt"] = now;
    if (onStart) onStart(gameID);
    emit("playtime:changed", payload);
  }
  for (auto it = active.begin(); it != active.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    const int64_t dur = std::max<int64_t>(0, now - it->second.startedAt);
    (void)db->CloseSession(it->second.id, now, dur);
    (void)db->UpdateGamePlayStats(it->first, now, dur);
    logging::Info("playtime: session end", {{"game", it->first}, {"seconds", dur}});
    nlohmann::json payload;
    payload["gameId"] = it->first;
    payload["endedAt"] = now;
    payload["durationSeconds"] = dur;
    emit("playtime:changed", payload);
    it = active.erase(it);
  }
  if (!complete) return;
  if (Result<uint64_t> after = db->ChangeStamp(); after) {
    // Without a write in between, the index holds the rows as they stand,
    // so only the names of its executables can change the next round.
    if (indexStamp == *after) lastExeNames = exeNamesIn(*procs);
    lastNames = std::move(*procs);
    lastStamp = *after;
    lastFollowed = followedID;
  }
}

NameSet Service::exeNamesIn(const NameSet& procs) const {
  NameSet out;
  for (const std::string& name : procs)
    if (exeNames.contains(name)) out.insert(name);
  return out;
}

void Service::Stop() {
  std::unique_ptr<util::TaskGroup> t;
  {
    std::lock_guard lock(mu);
    if (running) {
      running = false;
      t = std::move(tasks);
    }
  }
  // Ended before the sessions are closed, so no round opens one afterwards.
  if (t) t->Stop();
  std::lock_guard lock(mu);
  const int64_t now = clock->NowUnix();
  for (const auto& [gameID, live] : active) {
    const int64_t dur = std::max<int64_t>(0, now - live.startedAt);
    (void)db->CloseSession(live.id, now, dur);
    (void)db->UpdateGamePlayStats(gameID, now, dur);
  }
  active.clear();
  logging::Info("playtime tracker stopped");
}

}  // namespace velmorant::playtime
