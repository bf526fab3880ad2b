#include "internal/watcher/watcher.h"

#include <algorithm>
#include <set>

#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/domain/domain.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::watcher {

namespace notify = platform::notify;
using namespace std::chrono_literals;

namespace {

constexpr auto kRefreshEvery = 300s;
constexpr auto kRetryEvery = 60s;
constexpr int64_t kMinQuietMs = 30'000;

// Every folder of the tree at `root` (itself included) into `out` with `id`;
// links are not entered, unreadable folders and the backup root's tree are
// left out.
void collectFolders(const std::string& root, const std::string& id, const std::string& backupRoot,
                    std::map<std::string, std::string>& out) {
  fs::Walk(root, [&](const std::string& path, const Result<fs::FileInfo>& info) {
    if (backup::InsideBackupRoot(path, backupRoot)) return fs::WalkAction::SkipDir;
    if (info && info->isDir && !info->isSymlink) out[path] = id;
    return fs::WalkAction::Continue;
  });
}

}  // namespace

Service::Service(config::Config& cfg, sqlite::Store& db, backup::Engine& bk, Options opts)
    : cfg_(cfg),
      db_(db),
      bk_(bk),
      opts_(std::move(opts)),
      clock_(opts_.clock ? *opts_.clock : SystemClock()) {}

Service::~Service() { Stop(); }

Status Service::Start(util::TaskGroup& tasks) {
  {
    std::lock_guard lock(mu_);
    if (running_) return Ok();
    auto h = opts_.open ? opts_.open() : notify::Open();
    if (!h) return Fail(h.error());
    fsw_ = std::move(*h);
    tasks_ = std::make_unique<util::TaskGroup>(tasks);
    running_ = true;
    limitReported_ = false;
    // A stopped group runs none of them: the service is then running but idle.
    (void)tasks_->Start([this, fsw = fsw_.get()](const Context& c) { eventLoop(c, fsw); });
    (void)tasks_->Start([this](const Context& c) { refreshLoop(c); });
    (void)tasks_->Start([this](const Context& c) { timerLoop(c); });
  }
  refreshWatches();
  logging::Info("watcher started");
  return Ok();
}

void Service::Stop() {
  std::unique_ptr<notify::Handle> handle;
  std::unique_ptr<util::TaskGroup> tasks;
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    running_ = false;
    if (fsw_) fsw_->Close();
    handle = std::move(fsw_);
    tasks = std::move(tasks_);
    timers_.clear();
    watched_.clear();
    lowerIndex_.clear();
    timersChanged_.notify_all();
  }
  // Cancels the tasks' context (which ends a backup under way) and waits.
  if (tasks) tasks->Stop();
  tasks.reset();
  handle.reset();
  logging::Info("watcher stopped");
}

bool Service::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::map<std::string, std::string> Service::Watched() const {
  std::lock_guard lock(mu_);
  return watched_;
}

void Service::refreshWatches() {
  auto games = db_.ListGames();
  if (!games) return;
  std::map<std::string, std::string> wanted;
  const std::string root = cfg_.Snapshot().BackupRoot;
  for (const auto& game : *games) {
    auto locs = db_.ListSaveLocations(game.ID);
    if (!locs) continue;  // the game's folders leave the set
    for (const auto& loc : *locs) {
      if (!loc.WatchEnabled || loc.Path.starts_with(backup::kMtpPrefix)) continue;
      auto info = fs::Stat(loc.Path);
      if (!info) continue;
      if (info->isDir)
        collectFolders(loc.Path, loc.ID, root, wanted);
      else
        wanted[winpath::Dir(loc.Path)] = loc.ID;
    }
  }
  size_t unwatched = 0;
  {
    std::lock_guard lock(mu_);
    if (!running_ || !fsw_) return;
    registerLocked(wanted, unwatched);
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      (void)fsw_->Remove(it->first);  // a folder already gone has no watch to end
      lowerIndex_.erase(strutil::ToLower(it->first));
      it = watched_.erase(it);
    }
  }
  reportLimit(unwatched);
}

void Service::registerLocked(const std::map<std::string, std::string>& wanted, size_t& unwatched) {
  std::set<std::string> limited;  // locations with a folder the limit refused
  for (const auto& [folder, id] : wanted) {
    if (watched_.contains(folder)) continue;
    // After the limit was hit once, the rest would fail the same way.
    if (!limited.empty()) {
      limited.insert(id);
      continue;
    }
    Status s = fsw_->Add(folder);
    if (!s) {
      if (Is(s.error(), notify::ErrWatchLimit)) limited.insert(id);
      continue;  // tried again at the next refresh
    }
    watched_[folder] = id;
    lowerIndex_[strutil::ToLower(folder)] = folder;
  }
  unwatched = limited.size();
}

void Service::reportLimit(size_t unwatched) {
  if (unwatched == 0) return;
  {
    std::lock_guard lock(mu_);
    if (limitReported_) return;
    limitReported_ = true;
  }
  logging::Warn("watcher: watch limit reached", {{"unwatched", unwatched}});
}

void Service::refreshLoop(const Context& ctx) {
  while (clock_.SleepFor(ctx.stop(), kRefreshEvery)) refreshWatches();
}

void Service::eventLoop(const Context& ctx, notify::Handle* h) {
  // The handle's reader blocks; the end of the context wakes it.
  std::stop_callback wake(ctx.stop(), [h] { h->Close(); });
  while (!ctx.Done()) {
    auto m = h->Next();
    if (!m) return;
    if (auto* ev = std::get_if<notify::Event>(&*m)) {
      if (ev->ops == notify::kChmod) continue;
      handleEvent(*ev);
      if (opts_.afterEvent) opts_.afterEvent(ev->path);
      continue;
    }
    const auto& r = std::get<notify::Report>(*m);
    logging::Warn("watcher: change notification error", {{"err", r.err}});
    if (r.kind == notify::Report::kFault) continue;
    refreshWatches();
    if (r.kind == notify::Report::kOverflow) {
      // Changes were lost: every watched location may have changed. The
      // engine skips the locations whose content did not.
      int64_t ms = cfg_.Update([](config::Config& c) { return c.WatcherDebounceMs; });
      std::lock_guard lock(mu_);
      if (!running_) continue;
      std::set<std::string> ids;
      for (const auto& [folder, id] : watched_) ids.insert(id);
      for (const auto& id : ids)
        setTimerLocked(id, std::chrono::milliseconds(std::max(ms, kMinQuietMs)));
    }
    if (opts_.afterRescan) opts_.afterRescan();
  }
}

std::string Service::matchLocation(const std::string& path) const {
  // The longest registered folder that is the path or one of its parents.
  std::string p = strutil::ToLower(path);
  while (true) {
    if (auto it = lowerIndex_.find(p); it != lowerIndex_.end()) return watched_.at(it->second);
    size_t cut = p.rfind('\\');
    if (cut == std::string::npos) return "";
    p.resize(cut);
  }
}

void Service::handleEvent(const notify::Event& ev) {
  const std::string root = cfg_.Snapshot().BackupRoot;
  // The engine's own archives are no change of a save.
  if (backup::InsideBackupRoot(ev.path, root)) return;
  std::string id;
  {
    std::lock_guard lock(mu_);
    id = matchLocation(ev.path);
  }
  if (id.empty()) return;
  if (ev.isDir && (ev.ops & notify::kCreate)) {
    // A new sub-folder is watched at once, so the saves written into it
    // count before the next refresh.
    std::map<std::string, std::string> fresh;
    collectFolders(ev.path, id, root, fresh);
    size_t unwatched = 0;
    {
      std::lock_guard lock(mu_);
      if (running_ && fsw_) registerLocked(fresh, unwatched);
    }
    reportLimit(unwatched);
  }
  int64_t ms = cfg_.Update([](config::Config& c) { return c.WatcherDebounceMs; });
  std::lock_guard lock(mu_);
  if (running_) setTimerLocked(id, std::chrono::milliseconds(std::max(ms, kMinQuietMs)));
}

void Service::setTimerLocked(const std::string& id, Clock::Duration d) {
  timers_[id] = clock_.Steady() + d;
  if (wakeTimer_) wakeTimer_->request_stop();
  timersChanged_.notify_all();
}

void Service::timerLoop(const Context& ctx) {
  std::unique_lock lock(mu_);
  while (!ctx.Done()) {
    if (timers_.empty()) {
      timersChanged_.wait(lock, ctx.stop(), [&] { return !timers_.empty(); });
      continue;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    auto now = clock_.Steady();
    if (next->second <= now) {
      std::string id = next->first;
      timers_.erase(next);
      lock.unlock();
      fireBackup(ctx, id);
      if (opts_.afterExpiry) opts_.afterExpiry(id);
      lock.lock();
      continue;
    }
    // Sleep until the earliest deadline; a changed timer or the end of the
    // context cuts the sleep short.
    auto wake = std::make_shared<std::stop_source>();
    wakeTimer_ = wake;
    auto d = next->second - now;
    lock.unlock();
    {
      std::stop_callback onEnd(ctx.stop(), [wake] { wake->request_stop(); });
      (void)clock_.SleepFor(wake->get_token(), d);  // the loop re-checks either way
    }
    lock.lock();
    wakeTimer_.reset();
  }
}

void Service::fireBackup(const Context& ctx, const std::string& locationID) {
  auto loc = db_.GetSaveLocation(locationID);
  if (!loc) return;
  auto game = db_.GetGame(loc->GameID);
  if (!game) return;
  if (isAnyInstallRunning(game->ID)) {
    logging::Info("watcher: game running, deferring backup", {{"game", game->Name}});
    std::lock_guard lock(mu_);
    // A change that came meanwhile has its own quiet time pending already.
    if (running_ && !timers_.contains(locationID)) setTimerLocked(locationID, kRetryEvery);
    return;
  }
  logging::Info("watcher: auto-backup", {{"game", game->Name}, {"path", loc->Path}});
  auto r = bk_.BackupGame(ctx, game->ID, "auto");
  if (!r) {
    logging::Warn("watcher: backup failed", {{"game", game->Name}, {"err", r.error()}});
    return;
  }
  std::set<std::string> failed;
  for (const backup::LocationFailure& f : r->Failed) {
    logging::Warn("watcher: backup failed",
                  {{"game", game->Name}, {"path", f.Path}, {"err", f.Error}});
    failed.insert(f.LocationID);
    auto [it, fresh] = failureReported_.try_emplace(f.LocationID, f.Error);
    if (!fresh && it->second == f.Error) continue;
    it->second = f.Error;
    if (opts_.onBackupFailed) opts_.onBackupFailed(game->Name, f);
  }
  // A location of this game that did not fail now is reported anew the next
  // time it fails.
  for (auto it = failureReported_.begin(); it != failureReported_.end();) {
    auto l = db_.GetSaveLocation(it->first);
    bool ofGame = l && l->GameID == game->ID;
    it = ofGame && !failed.contains(it->first) ? failureReported_.erase(it) : std::next(it);
  }
}

bool Service::isAnyInstallRunning(const std::string& gameID) {
  if (opts_.runState) {
    if (auto active = opts_.runState(); active && active->ID == gameID) return true;
  }
  auto insts = db_.ListInstallations(gameID);
  if (!insts) return false;
  for (const auto& inst : *insts) {
    if (inst.ExePath.empty() || inst.ExePath.ends_with(domain::NoExeSentinel)) continue;
    std::string name = basename(inst.ExePath);
    if (name.empty()) continue;
    if (isProcessRunning(name)) return true;
  }
  return false;
}

bool Service::isProcessRunning(const std::string& exeName) const {
  const std::shared_ptr<platform::ProcessSystem> system =
      opts_.procs ? opts_.procs : platform::Processes();
  auto snap = system->Snapshot();
  if (!snap) return false;
  // Only this user's processes, natively or in the machine's prefix.
  const std::vector<platform::ProcEntry> procs = system->Own(std::move(*snap));
  std::string want = strutil::ToLower(exeName);
  return std::any_of(procs.begin(), procs.end(), [&](const platform::ProcEntry& p) {
    return strutil::ToLower(p.name) == want;
  });
}

std::string Service::basename(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace velmorant::watcher
