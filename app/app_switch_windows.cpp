// Bound operations of the Switch features: the console's status and
// inventory, backups of its saves on the PC, and transfers between console
// and PC with the safety backups they take first; the presence watcher that
// sends "switch:status", and "switch:progress" during the longer jobs.
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/app_switch.h"
#include "app/bound_ops.h"
#include "app/face.h"
#include "app/services.h"
#include "app/version.h"
#include "internal/backup/engine.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/mtp/mtp.h"
#include "internal/platform/process/process.h"
#include "internal/storage/sqlite/store.h"
#include "internal/switchmtp/switchmtp.h"
#include "internal/switchsaves/switchsaves.h"
#include "internal/util/task_group.h"

namespace velmorant::app {

namespace {

using json = nlohmann::json;
using switchmtp::Device;
using switchmtp::Session;

// The pace while a console is there, while the listing fails, or when no live node watch can do
// the waking.
constexpr auto kWatchInterval = std::chrono::seconds(6);
// The longest wait for a USB node while no console is there and the node
// watch is live.
constexpr auto kWatchedIdle = std::chrono::hours(1);

// Holds one of three states: a console (connected, with name and serial), none (all defaults), or
// a failed look (not connected, error set). The watcher needs the last two kept apart, since it
// takes the long sleep only after a look that worked.
struct SwitchStatus {
  bool connected = false;
  std::string name;
  std::string serial;
  std::string error;
};

nlohmann::ordered_json toJSON(const SwitchStatus& st) {
  // The ordered type keeps the fields in the order written. The error key is added only when there
  // is an error, so a normal answer does not carry an empty one.
  nlohmann::ordered_json j{{"connected", st.connected}, {"name", st.name}, {"serial", st.serial}};
  if (!st.error.empty()) j["error"] = st.error;
  return j;
}

SwitchStatus statusOf(const switchmtp::Devices& devs) {
  // The result has two layers: the outer one says whether the look worked, the inner one whether a
  // console was found. Both must be tested before the device is read.
  auto sw = devs.FindSwitch();
  if (!sw) return SwitchStatus{.error = sw.error().message()};
  if (!sw->has_value()) return SwitchStatus{};
  return SwitchStatus{.connected = true, .name = (*sw)->FriendlyName, .serial = (*sw)->Serial};
}

// Finds the console and runs `work` in a session on it.
Status withSwitch(const Services& s, const Context& ctx, bool writable,
                  const std::function<Status(Session&, const Device&)>& work) {
  // The console is looked for at each call, so nothing is remembered from an earlier operation and
  // a console that was swapped in between is picked up.
  auto sw = s.consoles->FindSwitch();
  if (!sw) return Fail(Wrap(sw.error(), "поиск устройства"));
  if (!sw->has_value()) return Fail(Error("Switch не подключён по MTP (запусти MTP-режим в DBI)"));
  // The id found by this look selects the device for the session, so the work and its session
  // concern the same console.
  const Device dev = **sw;
  return s.consoles->WithSession(ctx, dev.PnPID, writable,
                                 [&](Session& session) { return work(session, dev); });
}

// withSwitch for work with a result: the work's result, or the first error.
template <class F>
auto onSwitch(const Services& s, const Context& ctx, bool writable, F&& work)
    -> std::invoke_result_t<F&, Session&, const Device&> {
  // Empty until the work has run, which it may not do if the session fails first. The optional
  // also spares the result type a default constructor.
  std::optional<std::invoke_result_t<F&, Session&, const Device&>> out;
  Status st = withSwitch(s, ctx, writable, [&](Session& session, const Device& dev) -> Status {
    out.emplace(work(session, dev));
    // The work's own failure is returned to the session as well as stored, so that the session
    // does not end as a success when the work failed.
    return *out ? Ok() : Fail(out->error());
  });
  if (!st) return Fail(st.error());
  // Reading the value relies on WithSession reporting success only when it has run the work.
  return std::move(*out);
}

switchsaves::ProgressFunc emitSwitchProgress(const Face& face, std::string phase) {
  // The phase is moved into the function, but the face is held by reference, so the returned
  // function must not outlive the face. The callers here use it up within the operation.
  return [&face, phase = std::move(phase)](int64_t done, int64_t total, const std::string& title) {
    face.emit("switch:progress",
              json{{"phase", phase}, {"done", done}, {"total", total}, {"title", title}});
  };
}

// Runs `fn(services, ctx)` as a task of the application, so that shut-down
// waits for it.
template <class F>
Result<json> runSwitch(const Services& s, F&& fn) {
  // The context comes from the task group and is passed on to the session, so the work in it
  // belongs to the same task.
  return s.tasks->Run([&](const Context& ctx) -> Result<json> { return fn(s, ctx); });
}

// The same for a row that checks its arguments first: ErrDBNotOpen without
// the services.
template <class F>
Result<json> runSwitch(const std::shared_ptr<const Services>& s, F&& fn) {
  // Rows that use this form take the services as a pointer that may be null, and check arguments
  // or settings first. A bad argument is therefore reported even when there are no services.
  if (!s) return Fail(ErrDBNotOpen);
  return runSwitch(*s, std::forward<F>(fn));
}

Result<domain::SaveLocation> saveLocation(const Services& s, const std::string& id) {
  auto loc = s.db->GetSaveLocation(id);
  // The prefix says which lookup failed and the cause stays behind it, as in "папка сейва не
  // найдена: not found".
  if (!loc) return Fail(Wrap(loc.error(), "папка сейва не найдена"));
  return loc;
}

// The PC-side safety backup before `what` writes into a save folder: the
// snapshot of the folder's game, all or nothing.
Status backupBeforeWriting(const Services& s, const Context& ctx, const domain::SaveLocation& loc,
                           switchsaves::PCWrite what) {
  // `what` tells the library which kind of write is coming, and the lambda makes the backup. The
  // callers return on a failure before they touch the folder, so the save is not overwritten
  // without its snapshot.
  return switchsaves::BackupBeforePCWrite(what, [&]() -> Status {
    auto made =
        s.backups->BackupGameStrict(ctx, loc.GameID, std::string(domain::TriggerPreMigrate));
    if (!made) return Fail(made.error());
    return Ok();
  });
}

// Stores the folder's size, file count and newest time after it was written.
void remeasure(const Services& s, domain::SaveLocation loc) {
  const fs::DirTotals t = fs::DirSizeAndCount(loc.Path);
  // With no files counted the stored figures stay as they are, instead of being replaced by zeros.
  if (t.files < 1) return;
  loc.SizeBytes = t.bytes;
  loc.FileCount = t.files;
  loc.Mtime = t.newestUnix;
  (void)s.db->UpsertSaveLocation(
      loc);  // the figures are a display aid; a failure changes nothing else
}

Result<std::string> backupRoot(const Facilities& f) {
  const std::string root = f.cfg->Snapshot().BackupRoot;
  // Called only for its check, which refuses an unset folder. What is returned is the plain backup
  // root and not the result of switchRoot, since the switchsaves functions used here take the root
  // itself.
  if (auto r = switchsaves::switchRoot(root); !r) return Fail(r.error());
  return root;
}

Result<json> getSwitchStatus(const std::shared_ptr<const Services>& s, const Args&) {
  // Missing services are not a failure of this operation: they appear in the record's error field,
  // so the caller gets the same shape of answer in each case.
  if (!s) return Answer(toJSON(SwitchStatus{.error = ErrDBNotOpen.message()}));
  return Answer(toJSON(statusOf(*s->consoles)));
}

Result<json> scanSwitch(const Face& face, const Services& services, const Args&) {
  return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
    // The session is opened without write access, as a scan only reads. The library calls the
    // progress function, which sends each step as phase "scan".
    auto lib = onSwitch(s, ctx, false, [&](Session& session, const Device& dev) {
      return switchsaves::Scan(session, true, emitSwitchProgress(face, "scan"), dev);
    });
    if (!lib) return Fail(lib.error());
    return Answer(*lib);
  });
}

Result<json> backupSelection(const Face& face, const Facilities& f,
                             const std::shared_ptr<const Services>& services,
                             const std::vector<Record>& list) {
  // Refused before the settings, the services or the console are looked at, so an empty selection
  // gets the same message with no console attached.
  if (list.empty()) return Fail(Error("не выбрано ни одного сейва"));
  std::vector<std::pair<std::string, std::string>> items;
  // A missing key becomes empty text here. Such an entry is not refused at this point; it goes
  // through the loop like the others.
  for (const Record& it : list)
    items.emplace_back(it.TextOrEmpty("title"), it.TextOrEmpty("profile"));
  auto root = backupRoot(f);
  if (!root) return Fail(root.error());
  // The root and the number to keep are read once, before the task starts, so a change of the
  // settings during a long run does not split the selection between two folders or two limits.
  const int64_t keep = f.cfg->Snapshot().RetentionKeepN;
  return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
    std::vector<switchsaves::BackupResult> results;
    auto progress = emitSwitchProgress(face, "backup");
    // One session serves the whole selection, so the console is looked for once and not again for
    // each entry.
    Status st = withSwitch(s, ctx, false, [&](Session& session, const Device& dev) -> Status {
      const int64_t n = static_cast<int64_t>(items.size());
      for (int64_t i = 0; i < n; i++) {
        const auto& [title, profile] = items[static_cast<size_t>(i)];
        // Sent before the entry is worked on, with the number already finished. Two entries give
        // 0/2, 1/2 and, after the loop, 2/2 with an empty title.
        progress(i, n, title + " / " + profile);
        auto r = switchsaves::BackupEntry(session, *root, title, profile, domain::TriggerManual,
                                          dev, kAppVersion, *s.switchClock);
        // A failed entry becomes a result that carries only its names and the error, and the loop
        // goes on. One missing save therefore does not cost the user the others.
        if (!r) {
          logging::Warn("switch backup",
                        {{"title", title}, {"profile", profile}, {"err", r.error()}});
          results.push_back({.Title = title, .Profile = profile, .Error = r.error().message()});
          continue;
        }
        // Reached after a skipped backup too, so a lowered limit takes effect even when the save
        // has not changed. A failed entry jumps past it and keeps its older archives.
        switchsaves::ApplyRetention(*root, title, profile, keep);
        results.push_back(std::move(*r));
      }
      progress(n, n, "");
      return Ok();
    });
    // Only failures of the whole job arrive here, such as no console or a session that did not
    // open. Errors of single entries are already in the results.
    if (!st) return Fail(st.error());
    return Answer(results);
  });
}

Result<json> backupSwitchSelection(const Face& face, const Facilities& f,
                                   const std::shared_ptr<const Services>& s, const Args& args) {
  return args.With<std::vector<Record>>(
      [&](const std::vector<Record>& list) { return backupSelection(face, f, s, list); });
}

Result<json> listSwitchBackups(const Facilities& f, const Args&) {
  auto root = backupRoot(f);
  if (!root) return Fail(root.error());
  auto list = switchsaves::ListBackups(*root);
  if (!list) return Fail(list.error());
  // The listing can succeed without a list; the answer is then no result instead of an empty
  // array, and callers have to allow for both.
  if (!*list) return NoResult();
  return Answer(**list);
}

Result<json> transferSwitchToPC(const std::shared_ptr<const Services>& services, const Args& args) {
  return args.With<std::string, std::string, std::string>(
      [&](const std::string& title, const std::string& entry,
          const std::string& locID) -> Result<json> {
        return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
          // The order matters: the location is needed to know which game to back up, and the
          // backup has to be complete before the download writes to the folder. The backup also
          // comes before the look for the console, so a snapshot may exist even if no console is
          // then found.
          auto loc = saveLocation(s, locID);
          if (!loc) return Fail(loc.error());
          if (Status st = backupBeforeWriting(s, ctx, *loc, switchsaves::PCWrite::FromConsole);
              !st) {
            return Fail(st.error());
          }
          // Read access is enough, since the console is the source. The write goes to the PC
          // folder.
          auto got = onSwitch(s, ctx, false, [&](Session& session, const Device&) {
            return switchsaves::DownloadTo(session, title, entry, loc->Path);
          });
          if (!got) return Fail(got.error());
          // Only after a full success: a failed download returns above and leaves the stored
          // figures alone.
          remeasure(s, *loc);
          return Answer(*got);
        });
      });
}

Result<json> getSwitchTitleEntries(const std::shared_ptr<const Services>& services,
                                   const Args& args) {
  return args.With<std::string>([&](const std::string& title) -> Result<json> {
    return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
      auto got = onSwitch(s, ctx, false, [&](Session& session, const Device&) {
        return switchsaves::TitleEntries(session, title);
      });
      if (!got) return Fail(got.error());
      // A title without a list of entries gives no result, which is different from an error.
      if (!*got) return NoResult();
      return Answer(**got);
    });
  });
}

Result<json> extractSwitchBackupToPC(const Facilities& f,
                                     const std::shared_ptr<const Services>& services,
                                     const Args& args) {
  return args.With<std::string, std::string>([&](const std::string& archive,
                                                 const std::string& locID) -> Result<json> {
    auto root = backupRoot(f);
    if (!root) return Fail(root.error());
    // The path comes from the caller, so it has to lie in the .switch folder under the backup
    // root. The check is made before the archive is opened and before a safety backup is taken, so
    // a refused path leaves nothing behind.
    if (Status st = switchsaves::checkArchivePath(*root, archive); !st) return Fail(st.error());
    return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
      auto loc = saveLocation(s, locID);
      if (!loc) return Fail(loc.error());
      // The extraction overwrites the PC folder just as a transfer does, so it takes the same
      // snapshot first. No console is looked for on this path.
      if (Status st = backupBeforeWriting(s, ctx, *loc, switchsaves::PCWrite::FromBackup); !st) {
        return Fail(st.error());
      }
      auto got = switchsaves::ExtractToDir(archive, loc->Path);
      if (!got) return Fail(got.error());
      remeasure(s, *loc);
      return Answer(*got);
    });
  });
}

Result<json> restoreSwitchBackupToConsole(const Face& face, const Facilities& f,
                                          const std::shared_ptr<const Services>& services,
                                          const Args& args) {
  return args.With<std::string, std::string, std::string>(
      [&](const std::string& archive, const std::string& title,
          const std::string& entry) -> Result<json> {
        auto root = backupRoot(f);
        if (!root) return Fail(root.error());
        // The same check as for an extraction, made before the console is looked for.
        if (Status st = switchsaves::checkArchivePath(*root, archive); !st) return Fail(st.error());
        return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
          // Opened for writing. The library gets the backup root as well as the archive, because
          // it first saves the console's present state there, in the same session.
          auto plan = onSwitch(s, ctx, true, [&](Session& session, const Device& dev) {
            return switchsaves::RestoreToConsole(
                session, *s.machine(), *root, archive, title, entry, dev, kAppVersion,
                emitSwitchProgress(face, "restore"), *s.switchClock);
          });
          if (!plan) return Fail(plan.error());
          // Logged only when the library reports success, so the line in the log stands for a
          // finished restore.
          logging::Info("switch restore done",
                        {{"title", title}, {"profile", entry}, {"archive", archive}});
          return Answer(*plan);
        });
      });
}

Result<json> previewSwitchUpload(const std::shared_ptr<const Services>& services,
                                 const Args& args) {
  return args.With<std::string, std::string, std::string>(
      [&](const std::string& locID, const std::string& title,
          const std::string& entry) -> Result<json> {
        return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
          auto loc = saveLocation(s, locID);
          if (!loc) return Fail(loc.error());
          // Works out what TransferPCToSwitch would do without doing it: read access, no safety
          // backup and no progress events.
          auto plan = onSwitch(s, ctx, false, [&](Session& session, const Device&) {
            return switchsaves::PlanUpload(session, loc->Path, title, entry);
          });
          if (!plan) return Fail(plan.error());
          return Answer(*plan);
        });
      });
}

Result<json> transferPCToSwitch(const Face& face, const Facilities& f,
                                const std::shared_ptr<const Services>& services, const Args& args) {
  return args.With<std::string, std::string, std::string>(
      [&](const std::string& locID, const std::string& title,
          const std::string& entry) -> Result<json> {
        return runSwitch(services, [&](const Services& s, const Context& ctx) -> Result<json> {
          // The location and the backup root are both settled before the console is opened for
          // writing, so a wrong id or an unset folder ends the operation with the console
          // untouched.
          auto loc = saveLocation(s, locID);
          if (!loc) return Fail(loc.error());
          auto root = backupRoot(f);
          if (!root) return Fail(root.error());
          // The safety backup of the console's save and the upload happen in one session. They get
          // separate progress functions, so the listener can tell "preBackup" from "upload"
          // although both come from one call.
          auto plan = onSwitch(s, ctx, true, [&](Session& session, const Device& dev) {
            return switchsaves::TransferToConsole(
                session, *root, loc->Path, title, entry, dev, kAppVersion,
                emitSwitchProgress(face, "preBackup"), emitSwitchProgress(face, "upload"),
                *s.switchClock);
          });
          if (!plan) return Fail(plan.error());
          return Answer(*plan);
        });
      });
}

// The handlers differ in what they take: the Face, the facilities, the services, or several of
// them. scanSwitch takes the services by reference, while the rows with a shared pointer deal with
// a missing one themselves.
const BoundOps kSwitchOps({
    {"GetSwitchStatus", getSwitchStatus},
    {"ScanSwitch", scanSwitch},
    {"BackupSwitchSelection", backupSwitchSelection},
    {"ListSwitchBackups", listSwitchBackups},
    {"TransferSwitchToPC", transferSwitchToPC},
    {"GetSwitchTitleEntries", getSwitchTitleEntries},
    {"ExtractSwitchBackupToPC", extractSwitchBackupToPC},
    {"RestoreSwitchBackupToConsole", restoreSwitchBackupToConsole},
    {"PreviewSwitchUpload", previewSwitchUpload},
    {"TransferPCToSwitch", transferPCToSwitch},
});

void watchSwitch(const Face& face, const switchmtp::Devices& devs, const Context& ctx,
                 const Clock& clock) {
  // What was last told to the listener. It starts as "no console", so a start without one sends
  // nothing and a start with one sends an event on the first pass.
  bool connected = false;
  std::string serial;
  // Fetched once for the life of the loop and possibly null, which is why each use below tests it
  // first.
  const std::shared_ptr<devwatch::NodeWatch> nodes = devs.Nodes();
  for (;;) {
    // If a node appears between this line and the sleep, the generation no longer matches and the
    // sleep ends at once. Read after the look, the number would already include that node, and the
    // console could go unnoticed for up to an hour.
    const uint64_t seen = nodes ? nodes->Generation() : 0;  // before the look
    const SwitchStatus st = statusOf(devs);
    // A change of the error text alone is not news.
    if (st.connected != connected || st.serial != serial) {
      // The serial is compared as well as the flag, so a console swapped for another within one
      // interval, XKW1 for XKW2, still sends an event although connected stays true.
      connected = st.connected;
      serial = st.serial;
      face.emit("switch:status", json(toJSON(st)));
      logging::Info("switch presence", {{"connected", connected}, {"serial", serial}});
    }
    // With no console and a listing that worked, none can come before a USB
    // node does: the watch, where live, wakes the next look. A console that
    // is there is looked at on the timer, as is a failing listing.
    const bool onChange = !st.connected && st.error.empty() && nodes && nodes->Live();
    // A false from either sleep ends the loop, which is how stopping the group ends the watcher.
    // The hour is only an upper limit: when it runs out, the loop looks again and goes back to
    // sleep.
    if (!(onChange ? nodes->SleepUnlessChanged(clock, ctx.stop(), seen, kWatchedIdle)
                   : clock.SleepFor(ctx.stop(), kWatchInterval)))
      return;
  }
}

}  // namespace

std::shared_ptr<switchmtp::Devices> newSwitchDevices(std::shared_ptr<mtp::Backend> backend) {
  // A backend passed in, such as the scripted one of the tests, replaces the real library
  // entirely.
  return std::make_shared<switchmtp::Devices>(backend ? std::move(backend) : mtp::LibMtp());
}

// The thread gets its own copies of the console layer's pointer and of the clock, so it does not
// refer back to the services. The face is held by reference and must outlive the group.
void startSwitchWatch(const Face& face, const Services& s) {
  (void)s.consoleWatch->Start(
      [&face, devs = s.consoles, clock = s.switchClock](const Context& ctx) {
        // Set first, so that the thread carries its name through the whole loop.
        platform::NameThisThread("switch watch");
        watchSwitch(face, *devs, ctx, *clock);
      });  // false only once the group is stopped, when there is nothing to watch for
}

}  // namespace velmorant::app
