/*
 * Connects the notification area's menu to the application. Run blocks in the host, which calls
 * buildMenu for the menu and onClick for each click; onClick queues the id, and clickLoop on its
 * own thread takes the ids in order and passes them to handle, which calls the controller. Backups
 * go on to a task group, so a long one does not hold up later clicks. mu_ guards the queue, the
 * flags, the icon and the controller pointer, and is released before the controller is called.
 * Once ended_ is set it stays set, so a tray runs at most once.
 */
#include "internal/tray/tray.h"

#include <cstring>

#include "internal/logging/log.h"
#include "internal/platform/webview/webview.h"
#include "internal/util/task_group.h"

namespace velmorant::tray {
namespace {

using platform::tray::MenuItem;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads n bytes, at most 4, lowest first: the bytes 00 01 give 256. The caller checks that they
// lie inside b.
uint32_t le(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::string LargestPng(std::string_view ico) {
  if (ico.starts_with(kPngSignature)) return std::string(ico);
  // ICONDIR: reserved 0, type 1, count; then 16-byte entries whose width
  // byte 0 means 256 and which point at their image by size and offset.
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return "";
  const size_t count = le(ico, 4, 2);
  std::string_view best;
  uint32_t bestWidth = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    // A directory cut short ends the search, and the best image found so far still counts.
    if (e + 16 > ico.size()) break;
    const uint32_t width = le(ico, e, 1) == 0 ? 256 : le(ico, e, 1);
    const size_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
    // Subtracting after the first test cannot wrap below zero. In a file of 100 bytes, offset 90
    // with size 20 is skipped, since 20 > 10.
    if (offset > ico.size() || size > ico.size() - offset) continue;
    std::string_view img = ico.substr(offset, size);
    // Of several images with the same width the first one stays.
    if (!img.starts_with(kPngSignature) || width <= bestWidth) continue;
    best = img;
    bestWidth = width;
  }
  return std::string(best);
}

Tray::Tray(std::unique_ptr<platform::tray::Host> host)
    : host_(std::move(host)), backups_(std::make_shared<util::TaskGroup>()) {}

// The click task uses this object, so it is joined before the members go. It is not joinable if
// Run was never called or has already joined it.
Tray::~Tray() {
  Quit();
  if (clickTask_.joinable()) clickTask_.join();
  backups_->Stop();
}

void Tray::Init(std::string icon, std::shared_ptr<AppController> controller) {
  std::lock_guard lock(mu_);
  icon_ = std::move(icon);
  ctl_ = std::move(controller);
}

void Tray::Run() {
  {
    std::lock_guard lock(mu_);
    // A Quit that came before Run is respected: the host is not started at all.
    if (ran_ || ended_) return;
    ran_ = true;
    clickTask_ = std::jthread([this] { clickLoop(); });
  }
  Status st =
      host_->Run([this] { return buildMenu(); }, [this](const std::string& id) { onClick(id); });
  {
    std::lock_guard lock(mu_);
    // The host can also return without Quit, as when there is no notification area. Without this
    // flag the click loop would wait for ever and the join below would hang.
    ended_ = true;
    menuBuilt_ = false;
    cv_.notify_all();
  }
  // Nothing of the tray runs once Run has returned.
  clickTask_.join();
  backups_->Stop();
  if (!st) {
    logging::Info("tray unavailable", {{"reason", st.error()}});
    return;
  }
  logging::Info("tray exited");
}

void Tray::Quit() {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    cv_.notify_all();
  }
  // Called without mu_, because the host's callbacks buildMenu and onClick take it too.
  host_->Stop();
}

// The recorded state and the host's box change under one lock, so they stay in step. Before the
// menu is built there is no box; buildMenu asks the controller for the state.
void Tray::SyncWatcherState(bool on) {
  std::lock_guard lock(mu_);
  if (!menuBuilt_) return;
  watcherChecked_ = on;
  host_->SetChecked(std::string(kItemWatcher), on);
}

platform::tray::Spec Tray::buildMenu() {
  std::shared_ptr<AppController> ctl;
  std::string icon;
  {
    std::lock_guard lock(mu_);
    ctl = ctl_;
    icon = icon_;
  }
  const bool watching = ctl && ctl->IsWatcherEnabled();
  auto plain = [](std::string_view id, const char* title, const char* hint) {
    return MenuItem{
        .kind = MenuItem::Kind::Plain, .id = std::string(id), .title = title, .hint = hint};
  };
  const MenuItem separator{.kind = MenuItem::Kind::Separator};
  platform::tray::Spec spec{
      .id = "velmorant",
      .iconPng = LargestPng(icon),
      .tooltip = "Velmorant",
      .menu = {
          plain(kItemOpen, "Открыть Velmorant", "Показать окно прилы"),
          separator,
          plain(kItemBackupAll, "Бэкап всех сейвов", "Снэпшот всех известных папок сейвов"),
          plain(kItemBackupFolder, "Открыть папку бэкапов",
                "Показать папку бэкапов в файловом менеджере"),
          separator,
          MenuItem{.kind = MenuItem::Kind::Checkbox,
                   .id = std::string(kItemWatcher),
                   .title = "Auto-backup (watcher)",
                   .hint = "Включить/выключить слежение за сейвами",
                   .checked = watching},
          separator,
          plain(kItemQuit, "Выйти", "Закрыть Velmorant"),
      }};
  std::lock_guard lock(mu_);
  watcherChecked_ = watching;
  menuBuilt_ = true;
  return spec;
}

// Just queues the id, so the host's own loop is not held up by the controller's work.
void Tray::onClick(const std::string& id) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  clicks_.push_back(id);
  cv_.notify_all();
}

void Tray::clickLoop() {
  for (;;) {
    std::string id;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return ended_ || !clicks_.empty(); });
      // Ending goes before the queue: clicks still waiting are dropped.
      if (ended_) return;
      id = std::move(clicks_.front());
      clicks_.pop_front();
    }
    // Quit is dealt with here and not in handle, because it also ends this loop. Quit does not
    // join the click task, so calling it from that task cannot deadlock.
    if (id == kItemQuit) {
      std::shared_ptr<AppController> ctl;
      {
        std::lock_guard lock(mu_);
        ctl = ctl_;
      }
      if (ctl) ctl->QuitApp();
      Quit();
      return;
    }
    handle(id);
  }
}

void Tray::handle(const std::string& id) {
  std::shared_ptr<AppController> ctl;
  {
    std::lock_guard lock(mu_);
    ctl = ctl_;
  }
  if (!ctl) return;
  if (id == kItemOpen) {
    if (auto c = ctl->Context()) {
      c->WindowShow();
      c->WindowUnminimise();
    }
  } else if (id == kItemBackupAll) {
    // The task holds its own reference to the controller, which therefore outlives the backup.
    backups_->Start([ctl](const Context&) {
      Result<int64_t> n = ctl->BackupAll();
      if (!n)
        logging::Warn("tray: backup all", {{"err", n.error()}});
      else
        logging::Info("tray: backup all done", {{"snaps", *n}});
    });
  } else if (id == kItemBackupFolder) {
    (void)ctl->OpenBackupFolder();  // the file manager shows its own errors
  } else if (id == kItemWatcher) {
    bool was;
    {
      std::lock_guard lock(mu_);
      was = watcherChecked_;
    }
    // Asks for the opposite of the recorded state, without mu_, so a controller that calls
    // SyncWatcherState from in here does not deadlock. On failure the box and the record keep
    // their old value, and the next click asks for the same again.
    if (Status st = ctl->WatcherToggle(!was); !st) {
      logging::Warn("tray: watcher toggle", {{"err", st.error()}});
      return;
    }
    SyncWatcherState(!was);
  }
}

}  // namespace velmorant::tray
