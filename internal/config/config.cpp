#include "internal/config/config.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/jsonout.h"
#include "internal/util/strings.h"

namespace velmorant::config {
namespace {

using Json = nlohmann::ordered_json;

// One settings key: how it is read onto the record and written from it.
struct Field {
  std::string_view key;
  // Sets the field from `v` when `v` has the field's type; returns whether it did.
  std::function<bool(Config&, const Json&)> read;
  // Adds the key to `out` unless the field is left out of the file.
  std::function<void(const Config&, Json&)> write;
};

bool readText(std::string& dst, const Json& v) {
  if (!v.is_string()) return false;
  dst = v.get<std::string>();
  return true;
}

bool readBool(bool& dst, const Json& v) {
  if (!v.is_boolean()) return false;
  dst = v.get<bool>();
  return true;
}

// Only integer literals that fit 64 bits count: 5.0 and 1e3 are wrong types.
bool readInt(int64_t& dst, const Json& v) {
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
bool readList(std::vector<std::string>& dst, const Json& v) {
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

enum class Omit { Never, WhenEmpty };

Field textField(std::string_view key, std::string Config::*m, Omit omit) {
  return {key, [m](Config& c, const Json& v) { return readText(c.*m, v); },
          [key, m, omit](const Config& c, Json& out) {
            if (omit == Omit::WhenEmpty && (c.*m).empty()) return;
            out[std::string(key)] = c.*m;
          }};
}

Field boolField(std::string_view key, bool Config::*m, Omit omit) {
  return {key, [m](Config& c, const Json& v) { return readBool(c.*m, v); },
          [key, m, omit](const Config& c, Json& out) {
            if (omit == Omit::WhenEmpty && !(c.*m)) return;
            out[std::string(key)] = c.*m;
          }};
}

Field intField(std::string_view key, int64_t Config::*m, Omit omit) {
  return {key, [m](Config& c, const Json& v) { return readInt(c.*m, v); },
          [key, m, omit](const Config& c, Json& out) {
            if (omit == Omit::WhenEmpty && c.*m == 0) return;
            out[std::string(key)] = c.*m;
          }};
}

Field listField(std::string_view key, std::vector<std::string> Config::*m) {
  return {key, [m](Config& c, const Json& v) { return readList(c.*m, v); },
          [key, m](const Config& c, Json& out) {
            if ((c.*m).empty()) return;
            out[std::string(key)] = c.*m;
          }};
}

// Every key of the file, in the order the file lists them. UserDataDir has none.
const std::vector<Field>& fields() {
  static const std::vector<Field> kFields = {
      textField("backupRoot", &Config::BackupRoot, Omit::Never),
      textField("steamGridDbKey", &Config::SteamGridDBKey, Omit::WhenEmpty),
      textField("language", &Config::Language, Omit::Never),
      textField("theme", &Config::Theme, Omit::Never),
      listField("extraScanRoots", &Config::ExtraScanRoots),
      listField("excludeScanRoots", &Config::ExcludeScanRoots),
      boolField("watcherEnabled", &Config::WatcherEnabled, Omit::Never),
      intField("watcherDebounceMs", &Config::WatcherDebounceMs, Omit::Never),
      intField("retentionKeepN", &Config::RetentionKeepN, Omit::Never),
      boolField("autostartTray", &Config::AutostartTray, Omit::Never),
      textField("archiveRoot", &Config::ArchiveRoot, Omit::WhenEmpty),
      boolField("tvWakeOnController", &Config::TVWakeOnController, Omit::WhenEmpty),
      textField("tvWakeMac", &Config::TVWakeMAC, Omit::WhenEmpty),
      textField("tvWakeIp", &Config::TVWakeIP, Omit::WhenEmpty),
      boolField("autoCheckUpdates", &Config::AutoCheckUpdates, Omit::Never),
      textField("skippedUpdateVersion", &Config::SkippedUpdateVer, Omit::WhenEmpty),
      intField("lastUpdateCheckUnix", &Config::LastUpdateCheckUnix, Omit::WhenEmpty),
  };
  return kFields;
}

// The field a file key sets: the exact key, else one equal under case folding.
const Field* fieldFor(std::string_view key) {
  for (const auto& f : fields())
    if (f.key == key) return &f;
  for (const auto& f : fields())
    if (strutil::EqualFold(f.key, key)) return &f;
  return nullptr;
}

// Overlays the keys of `obj` onto `c` in file order; null, unknown and
// wrong-typed values leave their field as it is.
void overlay(Config& c, const Json& obj) {
  for (const auto& [key, value] : obj.items()) {
    if (value.is_null()) continue;
    if (const Field* f = fieldFor(key)) (void)f->read(c, value);  // wrong type: keep default
  }
}

constexpr std::string_view kAppFolder = "velmorant";
constexpr std::string_view kSettingsFile = "settings.json";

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
  Result<std::string> bytes = fs::ReadFile(path);
  if (!bytes) {
    if (!Is(bytes.error(), fs::ErrNotExist)) setAside(path, bytes.error().message(), report);
    return;
  }
  // Invalid UTF-8 inside a string reads as U+FFFD instead of failing the file.
  Json doc = Json::parse(jsonout::ValidUTF8(*bytes), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    setAside(path, "settings file is not valid JSON", report);
    return;
  }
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

Result<std::string> configDir() { return appFolder(platform::Current()->UserConfigHome()); }

Result<std::string> SettingsPath() {
  Result<std::string> dir = configDir();
  if (!dir) return Fail(dir.error());
  return winpath::Join(*dir, kSettingsFile);
}

Result<std::string> UserDataDir() { return appFolder(platform::Current()->UserDataHome()); }

Result<Config> Load(LoadReport* report) {
  Result<std::string> path = SettingsPath();
  if (!path) return Fail(path.error());
  Config c = defaultConfig();
  readSettingsFile(*path, c, report);
  Result<std::string> data = UserDataDir();
  if (!data) return Fail(data.error());
  c.UserDataDir = *data;
  // The users of these folders report their own errors later.
  (void)fs::MkdirAll(c.BackupRoot, 0755);
  (void)fs::MkdirAll(c.LogsDir(), 0755);
  (void)fs::MkdirAll(c.CoversDir(), 0755);
  return c;
}

Status Save(const Config& c) {
  std::lock_guard saving(gSaveMu);
  Result<std::string> path = SettingsPath();
  if (!path) return Fail(path.error());
  std::string bytes = Encode(c.Snapshot());
  std::string tmp = *path + ".tmp";
  // A stale temporary file may have other permission bits; O_CREAT would keep them.
  (void)fs::Remove(tmp);
  Result<fs::File> f = fs::File::Open(tmp, fs::kWrite | fs::kCreate | fs::kTruncate, 0600);
  if (!f) return Fail(f.error());
  if (Status st = f->Write(bytes); !st) return st;
  if (Status st = f->Sync(); !st) return st;
  if (Status st = f->Close(); !st) return st;
  return fs::Rename(tmp, *path);
}

std::string Encode(const Config& c) {
  Json out = Json::object();
  for (const auto& f : fields()) f.write(c, out);
  return jsonout::Dump(out, {.indent = 2});
}

}  // namespace velmorant::config
