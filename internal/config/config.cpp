#include "internal/config/config.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"
#include "internal/util/strings.h"

namespace velmorant::config {
namespace {

using Json = nlohmann::ordered_json;

// Whether a key is written when its value is empty, false or zero.
enum class Key { Always, Omit };
constexpr Key kOmit = Key::Omit;

// Every key of the file, in the order the file lists them, each with its
// field and omit rule: the one table that the writer and the reader walk (the
// same design as the domain records' JSON tables). UserDataDir has no key.
template <class C, class F>
void eachField(C& c, F&& f) {
  f("backupRoot", c.BackupRoot);
  f("steamGridDbKey", c.SteamGridDBKey, kOmit);
  f("language", c.Language);
  f("theme", c.Theme);
  f("extraScanRoots", c.ExtraScanRoots, kOmit);
  f("excludeScanRoots", c.ExcludeScanRoots, kOmit);
  f("detachedLocations", c.DetachedLocations, kOmit);
  f("watcherEnabled", c.WatcherEnabled);
  f("watcherDebounceMs", c.WatcherDebounceMs);
  f("retentionKeepN", c.RetentionKeepN);
  f("autostartTray", c.AutostartTray);
  f("archiveRoot", c.ArchiveRoot, kOmit);
  f("tvWakeOnController", c.TVWakeOnController, kOmit);
  f("tvWakeMac", c.TVWakeMAC, kOmit);
  f("tvWakeIp", c.TVWakeIP, kOmit);
  f("autoCheckUpdates", c.AutoCheckUpdates);
  f("skippedUpdateVersion", c.SkippedUpdateVer, kOmit);
  f("lastUpdateCheckUnix", c.LastUpdateCheckUnix, kOmit);
  f("gogClientSecret", c.GogClientSecret, kOmit);
  f("epicClientSecret", c.EpicClientSecret, kOmit);
  f("sunshineReleaseApi", c.SunshineReleaseAPI, kOmit);
  f("sunshineAsset", c.SunshineAsset, kOmit);
  f("nvidiaAppPage", c.NvidiaAppPage, kOmit);
}

// ---- writing ----

bool isEmpty(const std::string& v) { return v.empty(); }
bool isEmpty(bool v) { return !v; }
bool isEmpty(int64_t v) { return v == 0; }
bool isEmpty(const std::vector<std::string>& v) { return v.empty(); }

struct Writer {
  Json& out;
  template <class T>
  void operator()(const char* key, const T& v, Key k = Key::Always) {
    if (k == Key::Omit && isEmpty(v)) return;
    out[key] = v;
  }
};

// ---- reading ----
// Each setter takes `v` onto the field when it has the field's type and
// returns whether it did.

bool readValue(std::string& dst, const Json& v) {
  if (!v.is_string()) return false;
  dst = v.get<std::string>();
  return true;
}

bool readValue(bool& dst, const Json& v) {
  if (!v.is_boolean()) return false;
  dst = v.get<bool>();
  return true;
}

// Only integer literals that fit 64 bits count: 5.0 and 1e3 are wrong types.
bool readValue(int64_t& dst, const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    dst = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    dst = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

// A list of texts; any other element makes the whole value a wrong type.
bool readValue(std::vector<std::string>& dst, const Json& v) {
  if (!v.is_array()) return false;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  dst = std::move(out);
  return true;
}

// Sets the field whose key is `key` (exactly, or under case folding when
// `fold`) from `value`; a wrong-typed value leaves the field as it is.
struct KeyReader {
  std::string_view key;
  const Json& value;
  bool fold;
  bool found = false;
  template <class T>
  void operator()(const char* name, T& field, Key = Key::Always) {
    if (found || !(fold ? strutil::EqualFold(name, key) : name == key)) return;
    found = true;
    (void)readValue(field, value);  // wrong type: keep default
  }
};

// Overlays the keys of `obj` onto `c` in file order: each file key sets the
// field of the exact key, else one equal under case folding; null, unknown
// and wrong-typed values leave their field as it is.
void overlay(Config& c, const Json& obj) {
  for (const auto& [key, value] : obj.items()) {
    if (value.is_null()) continue;
    KeyReader exact{key, value, false};
    eachField(c, exact);
    if (exact.found) continue;
    KeyReader folded{key, value, true};
    eachField(c, folded);
  }
}

constexpr std::string_view kAppFolder = "velmorant";
constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kSettingsTempFile = "settings.json.tmp";

// Serialises every Save of the process, so two writers never share the
// temporary file and the last call's snapshot is the one left on disk.
std::mutex gSaveMu;

Result<std::string> appFolder(Result<std::string> home) {
  if (!home) return Fail(home.error());
  std::string dir = winpath::Join(*home, kAppFolder);
  if (Status st = fs::MkdirAll(dir, 0755); !st) return Fail(st.error());
  return dir;
}

// Renames an unusable settings file aside (fs::SetAside) so that no later
// Save writes over it.
void setAside(const std::string& path, std::string reason, LoadReport* report) {
  Result<std::string> target = fs::SetAside(path);
  if (!report) return;
  if (target) {
    report->setAside = *target;
    report->reason = std::move(reason);
  } else {
    report->setAsideFailed = true;
    report->reason = reason + "; " + target.error().message();
  }
}

// Reads the settings file onto `c`. A missing file changes nothing; one that
// cannot be read or is not a JSON object is set aside.
void readSettingsFile(const std::string& path, Config& c, LoadReport* report) {
  // The file may be a link (settings kept with the user's other dotfiles).
  Result<std::string> bytes = fs::ReadFile(path, {.maxBytes = 16 << 20, .followLink = true});
  if (!bytes) {
    if (!Is(bytes.error(), fs::ErrNotExist)) setAside(path, bytes.error().message(), report);
    return;
  }
  // Invalid UTF-8 inside a string reads as U+FFFD instead of failing the file.
  Result<Json> parsed = util::ParseOrderedJson(jsonout::ValidUTF8(*bytes));
  if (!parsed) {
    setAside(path, Wrap(parsed.error(), "settings file").message(), report);
    return;
  }
  const Json& doc = *parsed;
  // A document that is only null decodes onto the record as "nothing to
  // change": the defaults stand and the file stays where it is.
  if (doc.is_null()) return;
  if (!doc.is_object()) {
    setAside(path, "settings file is not a JSON object", report);
    return;
  }
  overlay(c, doc);
}

}  // namespace

std::string Config::DBPath() const { return winpath::Join(UserDataDir, "velmorant.db"); }
std::string Config::CoversDir() const { return winpath::Join(UserDataDir, "cache", "covers"); }
std::string Config::LogsDir() const { return winpath::Join(UserDataDir, "logs"); }

Config defaultConfig() { return Config{}; }

Result<std::string> configDir(const platform::Machine& machine) {
  return appFolder(machine.UserConfigHome());
}

Result<std::string> SettingsPath(const platform::Machine& machine) {
  Result<std::string> dir = configDir(machine);
  if (!dir) return Fail(dir.error());
  return winpath::Join(*dir, kSettingsFile);
}

Result<std::string> UserDataDir(const platform::Machine& machine) {
  return appFolder(machine.UserDataHome());
}

namespace {

// Whether a folder below a backup root holds a file (the root's own files
// and empty folders do not count): the sign of snapshots written there, in
// a game folder or in the console tree (".switch\<title>\<entry>"). Looks
// no deeper than `depth` levels.
bool holdsBackups(const std::string& folder, int depth = 4, bool top = true) {
  if (depth == 0) return false;
  auto entries = fs::ReadDir(folder);
  if (!entries) return false;
  for (const fs::FileInfo& e : *entries) {
    if (!e.isDir && !top) return true;
    if (e.isDir && !e.isSymlink && holdsBackups(winpath::Join(folder, e.name), depth - 1, false))
      return true;
  }
  return false;
}

}  // namespace

namespace {

// Whether a host path has the elements "steamapps" then "compatdata".
bool namesCompatdata(std::string_view host) {
  const std::vector<std::string> elems = strutil::Split(host, "/");
  for (size_t i = 1; i < elems.size(); ++i)
    if (strutil::EqualFold(elems[i - 1], "steamapps") && strutil::EqualFold(elems[i], "compatdata"))
      return true;
  return false;
}

// The host path of `path` with the links of its deepest existing folder
// resolved, the missing rest appended as written; "" when it has none.
std::string realHostPath(std::string_view path) {
  std::string rest;
  for (std::string p(path);;) {
    if (auto real = fs::Canonical(p)) {
      auto host = fs::HostPath(*real);
      return host ? *host + rest : std::string();
    }
    const std::string parent = winpath::Dir(p);
    if (parent == p) return "";
    rest = "/" + winpath::Base(p) + rest;
    p = parent;
  }
}

}  // namespace

bool InGamePrefix(std::string_view root) {
  auto host = fs::HostPath(root);
  if (!host) return false;
  // By its place, not its spelling: a link (or a drive letter mapped) into
  // a prefix puts the root there too.
  return namesCompatdata(*host) || namesCompatdata(realHostPath(root));
}

std::string DefaultBackupRoot(std::string_view userDataDir) {
  return winpath::Join(userDataDir, "backups");
}

Result<Config> Load(const platform::Machine& machine, LoadReport* report) {
  Result<std::string> path = SettingsPath(machine);
  if (!path) return Fail(path.error());
  Config c = defaultConfig();
  // An install of this program that has run here before: its settings or
  // its database are there.
  const bool upgrade = fs::Exists(*path);
  readSettingsFile(*path, c, report);
  Result<std::string> data = UserDataDir(machine);
  if (!data) return Fail(data.error());
  c.UserDataDir = *data;
  // The record's default root lies inside the Wine prefix, which a reset of
  // the prefix deletes with every backup in it: unless an install that has
  // been using it is upgraded (its snapshots are there), the root is a
  // folder of the data folder instead. A new home never takes over that
  // folder, whose snapshots are another install's.
  // Nor does a root in a game's own prefix (the machine's prefix may be one)
  // ever stay.
  const bool ownOldRoot = (upgrade || fs::Exists(c.DBPath())) && holdsBackups(c.BackupRoot);
  if ((winpath::EqualFold(c.BackupRoot, kPrefixBackupRoot) && !ownOldRoot) ||
      InGamePrefix(c.BackupRoot)) {
    c.BackupRoot = DefaultBackupRoot(c.UserDataDir);
  }
  // Only the data folder's own root is made: a root the user chose that is
  // not there now (a disk not mounted) is away, not to be made again on
  // whatever lies under its path. The users of these folders report their
  // own errors later.
  if (winpath::EqualFold(c.BackupRoot, DefaultBackupRoot(c.UserDataDir)))
    (void)fs::MkdirAll(c.BackupRoot, 0755);
  (void)fs::MkdirAll(c.LogsDir(), 0755);
  (void)fs::MkdirAll(c.CoversDir(), 0755);
  return c;
}

Status Save(const platform::Machine& machine, const Config& c) {
  std::lock_guard saving(gSaveMu);
  Result<std::string> path = SettingsPath(machine);
  if (!path) return Fail(path.error());
  std::string bytes = Encode(c.Snapshot());
  // A temporary file left by a crash is replaced, so the new one gets its
  // mode; saves are serialised, so no other writer owns it.
  const std::string tmpPath = winpath::Join(winpath::Dir(*path), kSettingsTempFile);
  if (Status st = fs::Remove(tmpPath); !st && !Is(st.error(), fs::ErrNotExist)) return st;
  Result<fs::TempFile> tmp = fs::TempFile::CreateAt(tmpPath, 0600);
  if (!tmp) return Fail(tmp.error());
  if (Status st = tmp->Write(bytes); !st) return st;  // the destructor removes the temporary file
  return tmp->Commit(*path);
}

std::string Encode(const Config& c) {
  Json out = Json::object();
  eachField(c, Writer{out});
  return jsonout::Dump(out, {.indent = 2});
}

}  // namespace velmorant::config
