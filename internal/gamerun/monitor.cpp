// The watch of one game session: polls the process list, follows the game's
// processes and their window, and turns what it sees into published states.
#include "internal/gamerun/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "internal/domain/domain.h"
#include "internal/logging/log.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"

namespace velmorant::gamerun {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;
using Dur = std::chrono::system_clock::duration;

int64_t unixOf(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Rounds to whole seconds, halves away from zero.
int64_t roundSeconds(Dur d) {
  double s = std::chrono::duration<double>(d).count();
  return static_cast<int64_t>(std::llround(s));
}

struct exitRec {
  uint32_t pid = 0;
  uint32_t code = 0;
  std::string name;
  std::optional<SysTime> at;
};

// What the waiter of a started process saw, shared with the watch.
enum class upd { stale, same, changed };

// A new record of `phase` that carries the session's identity from `s`.
gamerun::State sessionOf(const gamerun::State& s, const char* phase) {
  gamerun::State r;
  r.Phase = phase;
  r.GameID = s.GameID;
  r.GameName = s.GameName;
  r.InstallationID = s.InstallationID;
  r.Source = s.Source;
  r.Method = s.Method;
  r.LaunchedAt = s.LaunchedAt;
  return r;
}

constexpr uint32_t kStillActive = 259;

// How often (in rounds) the watch of a running game reads the whole process
// list for new processes of the game; the rounds between read only the ones
// it knows.
constexpr int kFullEvery = 5;

constexpr const char* kQuickHint =
    "Так бывает, когда exe лишь передаёт запуск лаунчеру (Steam, EA app, Ubisoft Connect, "
    "Rockstar), а тот не запущен или ждёт входа в аккаунт; или игре не хватает компонентов "
    "(Visual C++, DirectX, .NET); или exe заблокировал антивирус. Попробуйте запустить игру из её "
    "лаунчера.";

}  // namespace

struct Monitor::Impl : std::enable_shared_from_this<Monitor::Impl> {
  EmitState emit;
  const Clock* clock;
  std::shared_ptr<platform::ProcessSystem> procs;
  std::shared_ptr<platform::WindowSystem> windows;

  mutable std::mutex mu;
  gamerun::State st;
  uint64_t gen = 0;
  bool watching = false;
  std::shared_ptr<const matcher> scope;
  std::vector<std::string> clientExes;
  // The latest session's game and the process started for it (null when
  // none); kept after the session ends.
  std::string sessionID, sessionName;
  std::shared_ptr<platform::StartedProcess> cmd;

  util::TaskGroup tasks;  // the watches

  void publish(const gamerun::State& s) {
    if (emit) emit(s);
  }

  // Applies `change` to the state when `g` is still the current generation;
  // emits the new state when it differs.
  template <class F>
  upd update(uint64_t g, F&& change) {
    gamerun::State next;
    {
      std::lock_guard lock(mu);
      if (g != gen) return upd::stale;
      gamerun::State before = st;
      change(st);
      if (st == before) return upd::same;
      next = st;
    }
    publish(next);
    return upd::changed;
  }

  // This user's processes, natively or in the machine's prefix: another
  // user's program or another prefix's with the game's path is not the game.
  Result<std::vector<platform::ProcEntry>> snapshot() const {
    auto snap = procs->Snapshot();
    if (!snap) return snap;
    return procs->Own(std::move(*snap));
  }

  void start(Target t, bool adopted);
  void watch(std::stop_token stop, uint64_t g, Target t, SysTime launch, bool adopted);
  void finish(uint64_t g, const std::optional<exitRec>& rec, Dur runDur, Dur sinceLaunch,
              bool hadWindow);
  void timeout(uint64_t g, Dur window);
  bool waitGone(const matcher& m, Dur limit, std::stop_token stop);
};

Target TargetOf(std::string gameID, std::string gameName, std::vector<domain::Installation> insts,
                std::string installationID, std::string method) {
  Target t;
  t.GameID = std::move(gameID);
  t.GameName = std::move(gameName);
  t.InstallationID = std::move(installationID);
  if (!insts.empty()) t.Source = insts.front().Source;
  t.Method = std::move(method);
  t.Installations = std::make_shared<std::vector<domain::Installation>>(std::move(insts));
  return t;
}

Monitor::Monitor(EmitState emit, const Clock* clock, Host host) : impl_(std::make_shared<Impl>()) {
  impl_->emit = std::move(emit);
  impl_->clock = clock ? clock : &SystemClock();
  impl_->procs = host.procs ? std::move(host.procs) : platform::Processes();
  impl_->windows = host.windows ? std::move(host.windows) : platform::Windows();
}

Monitor::~Monitor() { Join(); }

void Monitor::Join() { impl_->tasks.Cancel(); }

void Monitor::Begin(Target t) { impl_->start(std::move(t), false); }

void Monitor::Adopt(Target t) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->watching) return;
  }
  t.Method = "external";
  impl_->start(std::move(t), true);
}

gamerun::State Monitor::State() const {
  std::lock_guard lock(impl_->mu);
  return impl_->st;
}

void Monitor::Impl::start(Target t, bool adopted) {
  SysTime launch = clock->Now();
  if (!t.Installations) t.Installations = std::make_shared<std::vector<domain::Installation>>();
  uint64_t g;
  gamerun::State s;
  {
    std::lock_guard lock(mu);
    g = ++gen;
    watching = true;
    scope = std::make_shared<const matcher>(newMatcher(*t.Installations));
    clientExes = gamerun::clientExes(t.Source);
    sessionID = t.GameID;
    sessionName = t.GameName;
    cmd = t.Cmd;
    st = gamerun::State{};
    st.Phase = PhaseLaunching;
    st.GameID = t.GameID;
    st.GameName = t.GameName;
    st.InstallationID = t.InstallationID;
    st.Source = t.Source;
    st.Method = t.Method;
    st.LaunchedAt = unixOf(launch);
    s = st;
  }
  if (!adopted) publish(s);

  auto self = shared_from_this();
  // The task is a std::function, so the target it owns is shared.
  auto target = std::make_shared<Target>(std::move(t));
  tasks.Start([self, g, target, launch, adopted](const Context& c) {
    self->watch(c.stop(), g, std::move(*target), launch, adopted);
  });
}

void Monitor::Impl::watch(std::stop_token stop, uint64_t g, Target t, SysTime launch,
                          bool adopted) {
  std::shared_ptr<const matcher> sc;
  {
    std::lock_guard lock(mu);
    sc = scope;
  }
  std::string startedExe;
  if (t.Cmd) {
    startedExe = strutil::ToLower(winpath::Base(t.Cmd->Path()));
    // Someone must reap the started process; the waiter may outlive this
    // watch and shares only the process handle. The loop reads the end
    // through `Exited`, which never blocks.
    std::thread([cmd = t.Cmd] { (void)cmd->Wait(); }).detach();
  }
  auto readEnded = [&] {
    platform::ExitStatus r = t.Cmd ? t.Cmd->Exited() : platform::ExitStatus{};
    return std::tuple(r.ended, r.code, r.at);
  };

  Dur window = adopted                                       ? Dur(15s)
               : (t.Method == "uri" || t.Method == "stream") ? Dur(120s)
                                                             : Dur(60s);
  SysTime deadline = launch + window;

  bool seen = false, hadWindow = false, timedOut = false;
  SysTime firstSeen{}, lastSeen{};
  uint32_t windowPid = 0;
  std::optional<exitRec> latest, windowExit;
  struct tracked {
    std::unique_ptr<platform::TrackedProcess> h;
    std::string name;
  };
  std::map<uint32_t, tracked> trackedProcs;
  std::vector<uint32_t> known;  // the game's processes the last round saw
  int sinceFull = 0;            // rounds since the whole list was read
  SysTime faultSeen{};          // when the last crash report that was looked at came
  std::optional<platform::ExitStatus> pendingFault;

  auto endTask = [&] {
    trackedProcs.clear();
    std::lock_guard lock(mu);
    if (gen == g) watching = false;
  };

  while (true) {
    if (!clock->SleepFor(stop, seen ? Dur(2s) : Dur(1s))) break;
    SysTime now = clock->Now();
    // A crash that Wine reported, on the standard error that every process
    // of the game shares, is looked at once per report.
    if (platform::ExitStatus f = t.Cmd ? t.Cmd->Fault() : platform::ExitStatus{};
        f.ended && f.at != faultSeen) {
      faultSeen = f.at;
      pendingFault = f;
    }
    // While the game runs, its known processes are read alone; the whole
    // list is read to find new ones every kFullEvery rounds, when one of
    // them has gone, and when a crash report asks which processes are left.
    Result<std::vector<platform::ProcEntry>> snap = std::vector<platform::ProcEntry>{};
    bool full = known.empty() || pendingFault || ++sinceFull >= kFullEvery;
    if (!full) {
      snap = procs->SnapshotOf(known);
      if (snap && snap->size() == known.size()) {
        snap = procs->Own(std::move(*snap));
      } else {
        full = true;
      }
    }
    if (full) {
      sinceFull = 0;
      snap = snapshot();
    }
    if (!snap) continue;
    std::vector<platform::ProcEntry> sel = sc->find(*snap);
    known.clear();
    for (const auto& p : sel) known.push_back(p.pid);
    if (pendingFault) {
      const platform::ExitStatus f = *pendingFault;
      // Wine's debugger stays while its crash dialog holds the crashed
      // process; without the dialog it ends that process at once.
      const bool held = std::any_of(snap->begin(), snap->end(), [](const platform::ProcEntry& p) {
        return strutil::ToLower(p.name) == "winedbg.exe";
      });
      const platform::ExitStatus own = t.Cmd->Exited();
      const bool onlyStarted = sel.size() == 1 && sel.front().pid == t.Cmd->Pid();
      if (sel.size() >= 2) {
        // Another of the game's processes runs on: a helper crashed (a
        // crash reporter, a browser pane), the game did not.
        pendingFault.reset();
        logging::Warn("gamerun: a process of the game crashed, the game runs on",
                      {{"game", t.GameID}, {"code", hexCode(f.code)}, {"processes", sel.size()}});
      } else if (sel.empty() && own.ended && (own.code & 0xFFu) != (f.code & 0xFFu)) {
        // The started process ended with a code of its own: the crash was
        // a helper's, and the end is told as the game ended.
        pendingFault.reset();
      } else if ((sel.size() == 1 && (held || !onlyStarted)) || sel.empty()) {
        // The crashed process is the game's last (its crash dialog may keep
        // it listed until the user closes it): the session ends at once.
        const Dur ran = seen ? lastSeen - firstSeen : Dur::zero();
        const std::string exe = sel.empty() ? startedExe : strutil::ToLower(sel.front().name);
        finish(g, exitRec{t.Cmd->Pid(), f.code, exe, f.at}, ran, f.at - launch, hadWindow);
        break;
      }
      // Else the started process alone is left and no dialog holds a
      // crashed one (yet): the crash was a helper's that went, or the game's
      // own, whose dialog or end the next rounds show.
    }

    std::set<uint32_t> selPids;
    for (const auto& p : sel) selPids.insert(p.pid);
    for (const auto& p : sel) {
      if (trackedProcs.count(p.pid)) continue;
      auto h = procs->OpenTracked(p.pid);
      if (h) trackedProcs[p.pid] = tracked{std::move(h), strutil::ToLower(p.name)};
    }
    for (auto it = trackedProcs.begin(); it != trackedProcs.end();) {
      if (selPids.count(it->first)) {
        ++it;
        continue;
      }
      platform::ExitStatus ex = it->second.h->Exited();
      // 259 is the code a process reports while it is still active, so an
      // exit with that code cannot be told from a running process.
      if (ex.ended && ex.code != kStillActive) {
        exitRec r{it->first, ex.code, it->second.name, ex.at};
        latest = r;
        if (it->first == windowPid) windowExit = r;
      }
      it = trackedProcs.erase(it);
    }

    if (!sel.empty()) {
      winutil::ProcessWindow w = winutil::FindProcessWindow(*windows, selPids);
      if (w.HWND) windowPid = w.PID;
      if (!seen) {
        firstSeen = now;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - launch).count();
        logging::Info("gamerun: game process up",
                      {{"game", t.GameID}, {"method", t.Method}, {"afterMs", ms}});
      }
      std::string exe = strutil::ToLower(sel.front().name);
      for (const auto& p : sel) {
        if (p.pid == windowPid) exe = strutil::ToLower(p.name);
      }
      int64_t count = static_cast<int64_t>(sel.size());
      int64_t started = unixOf(firstSeen);
      upd u = update(g, [&](gamerun::State& s) {
        gamerun::State r = sessionOf(s, PhaseRunning);
        r.StartedAt = started;
        r.ProcessCount = count;
        r.ExeName = exe;
        if (w.HWND) {
          r.HasWindow = true;
          r.WindowTitle = w.Title;
          r.NotResponding = w.Hung;
        }
        s = r;
      });
      if (u == upd::stale) break;
      seen = true;
      if (w.HWND) hadWindow = true;
      lastSeen = now;
      timedOut = false;
      continue;
    }

    if (!seen) {
      if (!timedOut) {
        auto [hasEnded, code, endAt] = readEnded();
        if (!t.Cmd || !hasEnded) {
          if (now > deadline) {
            if (adopted) {
              (void)update(g, [](gamerun::State& s) { s = gamerun::State{}; });  // stale is fine
              break;
            }
            timeout(g, window);
            timedOut = true;
          }
        } else {
          Dur wait = code != 0 ? Dur(8s) : Dur(15s);
          if (now - endAt >= wait) {
            finish(g, exitRec{0, code, startedExe, std::nullopt}, endAt - launch, endAt - launch,
                   false);
            break;
          }
        }
      } else if (now > deadline + Dur(600s)) {
        break;
      }
      continue;
    }

    Dur quiet = hadWindow ? Dur(4s) : Dur(15s);
    if (now - lastSeen >= quiet) {
      std::optional<exitRec> rec = windowExit ? windowExit : latest;
      if (!rec) {
        auto [hasEnded, code, endAt] = readEnded();
        if (t.Cmd && hasEnded) rec = exitRec{0, code, startedExe, endAt};
      }
      SysTime endT = rec && rec->at ? *rec->at : lastSeen;
      finish(g, rec, lastSeen - firstSeen, endT - launch, hadWindow);
      break;
    }
  }
  endTask();
}

void Monitor::Impl::finish(uint64_t g, const std::optional<exitRec>& rec, Dur runDur,
                           Dur sinceLaunch, bool hadWindow) {
  exitInfo info;
  if (rec) info = describeExit(rec->code);
  bool quick = runDur < Dur(20s) && !hadWindow;
  int64_t endedAt = clock->NowUnix();
  int64_t secs = roundSeconds(sinceLaunch);
  std::string when =
      secs > 0 ? fmt::format("через {} с после запуска", secs) : "сразу после запуска";

  upd u = update(g, [&](gamerun::State& s) {
    gamerun::State r = sessionOf(s, PhaseExited);
    r.StartedAt = s.StartedAt;
    r.EndedAt = endedAt;
    if (rec) {
      r.ExeName = rec->name;
      r.ExitCode = hexCode(rec->code);
    }
    if (info.crash) {
      std::string who = !r.GameName.empty() ? r.GameName : !r.ExeName.empty() ? r.ExeName : "игры";
      r.Phase = PhaseFailed;
      r.Reason = "crash";
      r.Message = fmt::format("{} закрылась {}: {} (код {}).", who, when, info.cause, r.ExitCode);
      r.Hint = info.hint;
    } else if (quick) {
      std::string exe = rec && !rec->name.empty() ? rec->name : "игры";
      std::string code = rec ? fmt::format(" с кодом {}", r.ExitCode) : "";
      r.Phase = PhaseFailed;
      r.Reason = "quick-exit";
      r.Message = fmt::format("Процесс {} завершился {}{}, так и не открыв окно.", exe, when, code);
      r.Hint = kQuickHint;
    }
    s = r;
  });
  if (u == upd::stale) return;
  std::lock_guard lock(mu);
  if (gen == g && st.Phase == PhaseExited) st = gamerun::State{};
}

void Monitor::Impl::timeout(uint64_t g, Dur window) {
  std::string source, method, gameID;
  std::vector<std::string> exes;
  {
    std::lock_guard lock(mu);
    source = st.Source;
    method = st.Method;
    gameID = st.GameID;
    exes = clientExes;
  }
  std::string clientName = clientDisplayName(source);
  bool known = !clientName.empty();
  bool running = false;
  if (known && !exes.empty()) {
    if (auto snap = snapshot()) {
      for (const auto& p : *snap) {
        if (strutil::ToLower(p.name) == exes.front()) running = true;
      }
    }
  }
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(window).count();
  (void)update(g, [&](gamerun::State& s) {  // a stale update means a newer session took over
    s.Phase = PhaseFailed;
    s.Reason = "timeout";
    s.Message = fmt::format("Игра так и не запустилась за {} с.", secs);
    if (known && running) {
      s.ClientName = clientName;
      s.ClientRunning = true;
      s.Hint = clientName +
               " запущен, но игру не стартовал. Посмотрите его окно: возможно, идёт обновление или "
               "проверка файлов, нужно подтвердить запуск / принять соглашение, или игра уже "
               "запущена на другом устройстве.";
    } else if (known) {
      s.ClientName = clientName;
      s.Hint = clientName +
               " так и не запустился. Откройте его вручную, проверьте вход в аккаунт и запустите "
               "игру оттуда.";
    } else if (s.Method == "uri") {
      s.Hint =
          "Ссылку запуска принял сторонний лаунчер, но игра не появилась. Откройте лаунчер игры и "
          "проверьте его окно.";
    } else {
      s.Hint =
          "Процесс игры не появился. Проверьте, что файлы игры на месте, и попробуйте запустить её "
          "напрямую.";
    }
    if (s.Method == "runas") {
      s.Hint += " Игра запускалась от администратора — проверьте, не висит ли запрос прав.";
    }
  });
  logging::Warn("gamerun: launch timed out",
                {{"game", gameID}, {"method", method}, {"clientUp", running}});
}

Result<winutil::ProcessWindow> Monitor::Window() const {
  std::shared_ptr<const matcher> sc;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->st.Active() || !impl_->scope) return Fail(Error("игра не запущена"));
    sc = impl_->scope;
  }
  auto snap = impl_->snapshot();
  if (!snap) return Fail(Error("не удалось получить список процессов"));
  std::set<uint32_t> pids;
  for (const auto& p : sc->find(*snap)) pids.insert(p.pid);
  winutil::ProcessWindow w = winutil::FindProcessWindow(*impl_->windows, pids);
  if (!w.HWND) {
    return Fail(Error("у игры пока нет окна — она ещё загружается или работает в фоне"));
  }
  return w;
}

winutil::ProcessWindow Monitor::ClientWindow() const {
  std::vector<std::string> exes;
  {
    std::lock_guard lock(impl_->mu);
    exes = impl_->clientExes;
  }
  if (exes.empty()) return {};
  auto snap = impl_->snapshot();
  if (!snap) return {};
  std::set<uint32_t> pids;
  for (const auto& p : *snap) {
    std::string n = strutil::ToLower(p.name);
    if (std::find(exes.begin(), exes.end(), n) != exes.end()) pids.insert(p.pid);
  }
  return winutil::FindProcessWindow(*impl_->windows, pids);
}

bool Monitor::Impl::waitGone(const matcher& m, Dur limit, std::stop_token stop) {
  auto until = clock->Steady() + limit;
  while (true) {
    if (auto snap = snapshot(); snap && m.find(*snap).empty()) return true;
    if (clock->Steady() >= until) return false;
    if (!clock->SleepFor(stop, 250ms)) return false;
  }
}

std::optional<Monitor::RunningGame> Monitor::Running() const {
  std::shared_ptr<const matcher> sc;
  bool startRuns = false;
  RunningGame game;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->st.Active()) return RunningGame{impl_->st.GameID, impl_->st.GameName};
    startRuns = impl_->cmd && !impl_->cmd->Exited().ended;
    if (!impl_->scope || impl_->sessionID.empty() || !(impl_->watching || startRuns))
      return std::nullopt;
    sc = impl_->scope;
    game = {impl_->sessionID, impl_->sessionName};
  }
  if (startRuns) return game;
  auto snap = impl_->snapshot();
  if (snap && !sc->find(*snap).empty()) return game;
  return std::nullopt;
}

std::optional<Monitor::RunningGame> Monitor::Playing() const {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->st.Phase == PhaseRunning) return RunningGame{impl_->st.GameID, impl_->st.GameName};
    if (impl_->st.Active()) return std::nullopt;
  }
  return Running();
}

Status Monitor::Kill() {
  std::shared_ptr<const matcher> sc;
  std::shared_ptr<platform::StartedProcess> started;
  gamerun::State copy;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->scope) return Ok();
    sc = impl_->scope;
    started = impl_->cmd;
    copy = impl_->st;
  }
  const bool active = copy.Active();
  // The process the program started (Wine's, which may have become the game
  // or started it) ends with the game while it is still there.
  auto startedRuns = [&] { return started && !started->Exited().ended; };
  std::stop_token none;
  if (auto snap = impl_->snapshot()) {
    auto procs = sc->find(*snap);
    if (procs.empty() && !startedRuns()) {
      if (!active) return Ok();  // idle, or a session that ended: nothing runs
      // The game has gone and the watch has not yet seen it go: the
      // session ends here, so that another game may start at once.
      logging::Info("gamerun: close asked after the game had gone", {{"game", copy.GameID}});
      gamerun::State idle;
      {
        std::lock_guard lock(impl_->mu);
        if (impl_->st != copy) return Ok();  // the watch ended it meanwhile
        ++impl_->gen;
        impl_->watching = false;
        impl_->st = idle;
      }
      impl_->publish(idle);
      return Ok();
    }
    if (!procs.empty()) {
      std::set<uint32_t> pids;
      for (const auto& p : procs) pids.insert(p.pid);
      winutil::ProcessWindow w = winutil::FindProcessWindow(*impl_->windows, pids);
      if (w.HWND) {
        impl_->windows->Close(w.HWND);
        (void)impl_->waitGone(*sc, 4s, none);  // forced end follows either way
      }
    }
  } else if (!active) {
    return Ok();
  }
  std::optional<Error> lastErr;
  if (auto snap = impl_->snapshot()) {
    std::vector<platform::ProcEntry> ending = sc->killable(*snap);
    if (startedRuns()) {
      const uint32_t pid = started->Pid();
      if (std::none_of(ending.begin(), ending.end(), [&](const auto& p) { return p.pid == pid; }))
        ending.push_back(platform::ProcEntry{.pid = pid, .name = winpath::Base(started->Path())});
    }
    for (const auto& p : ending) {
      if (Status st = impl_->procs->Terminate(p.pid, 1); !st) {
        logging::Warn("gamerun: terminate", {{"pid", p.pid}, {"exe", p.name}, {"err", st.error()}});
        lastErr = st.error();
      }
    }
  }
  if (!impl_->waitGone(*sc, 5s, none)) {
    if (lastErr && lastErr->code() == platform::kErrorAccessDenied) {
      return Fail(
          Errorf("не удалось закрыть {}: нет прав — игра запущена от администратора или защищена "
                 "античитом",
                 copy.GameName));
    }
    return Fail(Errorf("не удалось закрыть {}: процесс не завершается", copy.GameName));
  }
  logging::Info("gamerun: game closed by user", {{"game", copy.GameID}});
  // A session that had already ended (a crash whose dialog kept the game,
  // a launch time-out) keeps its record: only what ran is closed.
  if (!active) return Ok();
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->gen;
    impl_->watching = false;
    impl_->st = gamerun::State{};
  }
  // The killed record carries no installation and no launch time.
  gamerun::State out = sessionOf(copy, PhaseExited);
  out.InstallationID.clear();
  out.LaunchedAt = 0;
  out.StartedAt = copy.StartedAt;
  out.EndedAt = impl_->clock->NowUnix();
  out.Killed = true;
  impl_->publish(out);
  return Ok();
}

}  // namespace velmorant::gamerun
