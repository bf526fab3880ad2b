// Package config: the user's settings record, its file "settings.json", and
// where the program keeps its own files.
//
// Settings live in "<XDG config home>\velmorant\settings.json"; everything
// else the program writes for itself (database, log, cover cache, vault,
// command-line results) lives in the data folder "<XDG data home>\velmorant".
// Both are Windows-form paths (Z:\home\me\...) resolved through the machine
// layer. One record exists per process: the entry loads it, every service
// reads it, settings operations change it and call `Save`.
//
//   config::LoadReport report;
//   Result<config::Config> cfg = config::Load(machine, &report);
//   if (!report.setAside.empty()) logging::Warn("settings file set aside", ...);
//   cfg->Update([](config::Config& c) { c.RetentionKeepN = 5; });
//   Status st = config::Save(machine, *cfg);
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::config {

// A mutex that copies of its owner do not share: a copied record gets a fresh,
// unlocked one.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) {}
  RecordLock& operator=(const RecordLock&) { return *this; }
  std::mutex& mutex() const { return mu_; }
  bool operator==(const RecordLock&) const { return true; }  // records compare by value

 private:
  mutable std::mutex mu_;
};

// The settings record. Field order is the key order of "settings.json".
//
// While the record is shared between threads, read it with `Snapshot()` and
// change it with `Update()`; both take the record's lock. A private copy may
// be read and written directly.
// The backup root a settings record starts with. It lies inside the Wine
// prefix, so Load keeps it only where it already holds snapshots and
// otherwise puts DefaultBackupRoot in its place.
inline constexpr std::string_view kPrefixBackupRoot = "C:\\LorvenBackup";

struct Config {
  std::string UserDataDir;  // set by Load; never read from or written to the file
  std::string BackupRoot = std::string(kPrefixBackupRoot);
  std::string SteamGridDBKey;  // an API key: never log it
  std::string Language;
  std::string Theme = "dark";
  std::vector<std::string> ExtraScanRoots;
  std::vector<std::string> ExcludeScanRoots;
  // The save locations (by id) the user detached from their games: their
  // archives stay in the backup root, and reconcile never brings them back.
  std::vector<std::string> DetachedLocations;
  bool WatcherEnabled = false;
  int64_t WatcherDebounceMs = 600000;
  int64_t RetentionKeepN = 20;
  bool AutostartTray = false;
  std::string ArchiveRoot;
  bool TVWakeOnController = false;
  std::string TVWakeMAC;
  std::string TVWakeIP;
  bool AutoCheckUpdates = true;
  std::string SkippedUpdateVer;
  int64_t LastUpdateCheckUnix = 0;
  // The OAuth client secrets the GOG and Epic store clients ship with; a
  // user can replace them when a store changes its client. Never log them.
  std::string GogClientSecret = "e2f07b9a41c5d83e6f0a92b7c14d5e80a3b69f21c7d04e58b3a1f62c90e7d4b5";
  std::string EpicClientSecret = "7c1e94b0f25a48d6b3e08a1f5d92c47e";
  // The streaming host's releases: the API base ("" = https://api.github.com)
  // and the package asset's name with "{arch}" for the machine's Debian
  // architecture ("" = "sunshine-debian-bookworm-{arch}.deb").
  std::string SunshineReleaseAPI;
  std::string SunshineAsset;
  // The GPU vendor's download page shown when its tool is missing, without
  // a scheme ("" = www.nvidia.com/en-us/software/nvidia-app/).
  std::string NvidiaAppPage;

  // A consistent copy of every field, taken under the lock.
  Config Snapshot() const {
    std::lock_guard lock(mu_.mutex());
    return *this;
  }

  // Runs `change(*this)` under the lock and returns what it returns. `change`
  // must not call Snapshot, Update or Save on this record.
  template <class F>
  decltype(auto) Update(F&& change) {
    std::lock_guard lock(mu_.mutex());
    return std::forward<F>(change)(*this);
  }

  // "<UserDataDir>\velmorant.db", "<UserDataDir>\cache\covers",
  // "<UserDataDir>\logs". They only join; nothing is created.
  std::string DBPath() const;
  std::string CoversDir() const;
  std::string LogsDir() const;

  bool operator==(const Config&) const = default;

 private:
  RecordLock mu_;
};

// A new record with the defaults.
Config defaultConfig();

// The settings folder "<XDG config home>\velmorant" of the machine, created
// with its parents (0755). Fails when the environment names no config home
// (HOME and XDG_CONFIG_HOME empty) or the folder cannot be created.
Result<std::string> configDir(const platform::Machine& machine);

// configDir() joined with "settings.json"; fails as configDir does.
Result<std::string> SettingsPath(const platform::Machine& machine);

// The data folder "<XDG data home>\velmorant" of the machine, created with
// its parents (0755); fails when there is no data home or the folder cannot
// be created.
Result<std::string> UserDataDir(const platform::Machine& machine);

// The backup root of an install that names none: "<data folder>\backups",
// outside every Wine prefix (Z:\home\<user>\.local\share\velmorant\backups).
std::string DefaultBackupRoot(std::string_view userDataDir);

// Whether `root` lies in a game's Proton prefix (its host path, as written
// or with the links of its deepest existing folder resolved, has the
// elements "steamapps" then "compatdata", in any letter case): Steam deletes
// that folder with the game, and every backup in it. Reads the drive map and
// the disk.
bool InGamePrefix(std::string_view root);

// The refusal of a backup root InGamePrefix holds.
inline const Error ErrRootInGamePrefix = Error::Sentinel(
    "папка бэкапов не может быть внутри префикса игры (steamapps\\compatdata): Steam удаляет его "
    "вместе с игрой");

// What Load did besides building the record.
struct LoadReport {
  // When "settings.json" existed but could not be read or parsed, the path it
  // was renamed to ("settings.json.bad-<UTC stamp>") so the next Save cannot
  // destroy it; empty otherwise.
  std::string setAside;
  // Why the file was put aside (the read or parse error), or why putting it
  // aside failed; empty when nothing happened.
  std::string reason;
  // Set when the file could not be renamed aside (it is then still in place).
  bool setAsideFailed = false;
};

// The settings record: the defaults overlaid by "settings.json". Keys match
// exactly, else without regard to case; absent, null and unknown keys leave
// the default; a value of the wrong type (5.0 for an integer, text for a
// number) leaves only that field at its default. A missing file gives the
// defaults, and so does a file holding only null. A file that exists but
// cannot be read, or is neither a JSON object nor null, gives the defaults
// and is renamed aside (see LoadReport). A backup root that is
// kPrefixBackupRoot (the file names no other, or names that one) becomes
// DefaultBackupRoot unless that folder's game folders already hold files
// and this is an upgrade (the settings file or the database existed); any
// root InGamePrefix holds becomes DefaultBackupRoot.
// Then creates, ignoring errors, the root when it is DefaultBackupRoot (a
// root that is not there is never made again here), "<data>\logs" and
// "<data>\cache\covers" (0755). Never
// writes "settings.json". Fails only when configDir or UserDataDir fails.
// Does file I/O; logs nothing (the caller logs what `report` says).
Result<Config> Load(const platform::Machine& machine, LoadReport* report = nullptr);

// Writes `c` to "settings.json": a snapshot of the record taken under its
// lock, keys in field order, two-space indent, no final newline, optional keys
// left out when empty/false/zero, "<" ">" "&" U+2028 U+2029 escaped. Writes
// "settings.json.tmp" (0600, replacing a leftover), fsyncs it, renames it
// over the old file and fsyncs the folder. On failure returns the file
// layer's error unchanged; "settings.json" is then untouched and the
// temporary file removed. Calls are serialised: any thread may call it.
Status Save(const platform::Machine& machine, const Config& c);

// The exact bytes Save writes for `c` (no locking: pass a snapshot).
std::string Encode(const Config& c);

}  // namespace velmorant::config
