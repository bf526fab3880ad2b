// JSON forms of the domain records. Each record's keys are listed once, in
// Fields<T>; the writer and the reader both walk that list, so the key order,
// the omit rules and the decoding can never drift apart.
#include <charconv>
#include <concepts>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "internal/domain/domain.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"

namespace velmorant::domain {
namespace {

enum class Key { Always, Omit };
constexpr Key kOmit = Key::Omit;

template <class T>
struct Fields;

template <class T>
concept Record = requires {
  Fields<T>::kName;
};

template <>
struct Fields<Game> {
  static constexpr const char* kName = "Game";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("name", r.Name);
    f("slug", r.Slug);
    f("igdbId", r.IGDBID, kOmit);
    f("steamAppId", r.SteamAppID, kOmit);
    f("coverPath", r.CoverPath, kOmit);
    f("heroPath", r.HeroPath, kOmit);
    f("iconPath", r.IconPath, kOmit);
    f("videoPath", r.VideoPath, kOmit);
    f("genres", r.Genres, kOmit);
    f("releaseYear", r.ReleaseYear, kOmit);
    f("hidden", r.Hidden);
    f("createdAt", r.CreatedAt);
    f("updatedAt", r.UpdatedAt);
    f("lastPlayedAt", r.LastPlayedAt, kOmit);
    f("totalPlaySeconds", r.TotalPlaySeconds, kOmit);
  }
};

template <>
struct Fields<Installation> {
  static constexpr const char* kName = "Installation";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("gameId", r.GameID);
    f("source", r.Source);
    f("sourceAppId", r.SourceAppID, kOmit);
    f("rootPath", r.RootPath);
    f("exePath", r.ExePath);
    f("sizeBytes", r.SizeBytes, kOmit);
    f("installDirSizeBytes", r.InstallDirSizeBytes, kOmit);
    f("installDirSizeAt", r.InstallDirSizeAt, kOmit);
    f("lastSeenAt", r.LastSeenAt);
    f("launchUri", r.LaunchURI, kOmit);
    f("clientPresent", r.ClientPresent);
    f("build", r.Build, kOmit);
  }
};

template <>
struct Fields<SaveLocation> {
  static constexpr const char* kName = "SaveLocation";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("gameId", r.GameID);
    f("path", r.Path);
    f("kind", r.Kind);
    f("sourceHint", r.SourceHint, kOmit);
    f("sizeBytes", r.SizeBytes);
    f("fileCount", r.FileCount);
    f("mtime", r.Mtime);
    f("watchEnabled", r.WatchEnabled);
    f("isJunction", r.IsJunction);
    f("junctionTarget", r.JunctionTarget, kOmit);
  }
};

template <>
struct Fields<Snapshot> {
  static constexpr const char* kName = "Snapshot";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("gameId", r.GameID);
    f("locationId", r.LocationID);
    f("archivePath", r.ArchivePath);
    f("createdAt", r.CreatedAt);
    f("trigger", r.Trigger);
    f("totalBytes", r.TotalBytes);
    f("compressedBytes", r.CompressedBytes);
    f("fileCount", r.FileCount);
    f("encrypted", r.Encrypted);
    f("contentHash", r.ContentHash);
    f("gameVersion", r.GameVersion, kOmit);
    f("note", r.Note, kOmit);
  }
};

template <>
struct Fields<SnapshotFile> {
  static constexpr const char* kName = "SnapshotFile";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("rel", r.Rel);
    f("size", r.Size);
    f("sha256", r.SHA256);
    f("mtime", r.Mtime);
  }
};

template <>
struct Fields<SnapshotManifest> {
  static constexpr const char* kName = "SnapshotManifest";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("gameName", r.GameName);
    f("gameId", r.GameID);
    f("steamAppId", r.SteamAppID, kOmit);
    f("locationPath", r.LocationPath);
    f("locationKind", r.LocationKind);
    f("createdAt", r.CreatedAt);
    f("trigger", r.Trigger);
    f("files", r.Files);
    f("totalBytes", r.TotalBytes);
    f("encrypted", r.Encrypted);
    f("appVersion", r.AppVersion);
    f("platform", r.Platform, kOmit);
    f("switchTitle", r.SwitchTitle, kOmit);
    f("switchProfile", r.SwitchProfile, kOmit);
    f("switchSerial", r.SwitchSerial, kOmit);
  }
};

template <>
struct Fields<PlaySession> {
  static constexpr const char* kName = "PlaySession";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("gameId", r.GameID);
    f("installationId", r.InstallationID, kOmit);
    f("startedAt", r.StartedAt);
    f("endedAt", r.EndedAt, kOmit);
    f("durationSeconds", r.DurationSeconds);
    f("source", r.Source);
  }
};

template <>
struct Fields<StoreAccount> {
  static constexpr const char* kName = "StoreAccount";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("store", r.Store);
    f("externalId", r.ExternalID);
    f("displayName", r.DisplayName);
    f("avatarUrl", r.AvatarURL, kOmit);
    f("addedAt", r.AddedAt);
    f("lastSyncAt", r.LastSyncAt, kOmit);
    f("lastSyncError", r.LastSyncError, kOmit);
    f("enabled", r.Enabled);
  }
};

template <>
struct Fields<OwnedTitle> {
  static constexpr const char* kName = "OwnedTitle";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("accountId", r.AccountID);
    f("store", r.Store);
    f("storeAppId", r.StoreAppID);
    f("title", r.Title);
    f("steamAppId", r.SteamAppID, kOmit);
    f("gameId", r.GameID, kOmit);
    f("playtimeMin", r.PlaytimeMin, kOmit);
    f("iconUrl", r.IconURL, kOmit);
    f("extra", r.Extra, kOmit);
    f("firstSeenAt", r.FirstSeenAt);
    f("lastSeenAt", r.LastSeenAt);
  }
};

template <>
struct Fields<OwnershipFact> {
  static constexpr const char* kName = "OwnershipFact";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("store", r.Store);
    f("accountId", r.AccountID);
    f("accountName", r.AccountName);
    f("storeAppId", r.StoreAppID);
    f("owned", r.Owned);
    f("installed", r.Installed);
    f("playtimeMin", r.PlaytimeMin, kOmit);
  }
};

template <>
struct Fields<LibraryCard> {
  static constexpr const char* kName = "LibraryCard";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("game", r.Game);
    f("ownership", r.Ownership);
    f("installations", r.Installations);
    f("anyInstalled", r.AnyInstalled);
    f("imageUrl", r.ImageURL, kOmit);
  }
};

template <>
struct Fields<GameView> {
  static constexpr const char* kName = "GameView";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("game", r.Game);
    f("installations", r.Installations);
    f("saveLocations", r.SaveLocations);
    f("snapshots", r.Snapshots);
    f("installed", r.Installed);
  }
};

// ---- writing ----

template <Record T>
nlohmann::ordered_json encode(const T& rec);

struct Writer {
  nlohmann::ordered_json& j;

  void operator()(const char* key, const std::string& v, Key k = Key::Always) {
    if (k == Key::Omit && v.empty()) return;
    j[key] = v;
  }
  void operator()(const char* key, int64_t v, Key k = Key::Always) {
    if (k == Key::Omit && v == 0) return;
    j[key] = v;
  }
  void operator()(const char* key, bool v, Key k = Key::Always) {
    if (k == Key::Omit && !v) return;
    j[key] = v;
  }
  template <Record T>
  void operator()(const char* key, const T& v, Key = Key::Always) {
    j[key] = encode(v);
  }
  template <Record T>
  void operator()(const char* key, const std::optional<std::vector<T>>& v, Key k = Key::Always) {
    if (!v) {
      if (k == Key::Always) j[key] = nullptr;
      return;
    }
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const T& e : *v) arr.push_back(encode(e));
    j[key] = std::move(arr);
  }
};

template <Record T>
nlohmann::ordered_json encode(const T& rec) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  Fields<T>::each(rec, Writer{j});
  return j;
}

// ---- writing text ----

template <Record T>
void appendRecord(std::string& out, const T& rec);

// Writes what Writer puts into the tree straight as text, in the byte form
// jsonout::Dump gives that tree (compact, its string escapes).
struct TextWriter {
  std::string& out;
  bool first = true;

  void key(const char* k) {
    if (!first) out.push_back(',');
    first = false;
    jsonout::AppendString(out, k);
    out.push_back(':');
  }
  void operator()(const char* k, const std::string& v, Key omit = Key::Always) {
    if (omit == Key::Omit && v.empty()) return;
    key(k);
    jsonout::AppendString(out, v);
  }
  void operator()(const char* k, int64_t v, Key omit = Key::Always) {
    if (omit == Key::Omit && v == 0) return;
    key(k);
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void operator()(const char* k, bool v, Key omit = Key::Always) {
    if (omit == Key::Omit && !v) return;
    key(k);
    out += v ? "true" : "false";
  }
  template <Record T>
  void operator()(const char* k, const T& v, Key = Key::Always) {
    key(k);
    appendRecord(out, v);
  }
  template <Record T>
  void operator()(const char* k, const std::optional<std::vector<T>>& v, Key omit = Key::Always) {
    if (!v) {
      if (omit == Key::Always) {
        key(k);
        out += "null";
      }
      return;
    }
    key(k);
    out.push_back('[');
    for (size_t i = 0; i < v->size(); ++i) {
      if (i > 0) out.push_back(',');
      appendRecord(out, (*v)[i]);
    }
    out.push_back(']');
  }
};

template <Record T>
void appendRecord(std::string& out, const T& rec) {
  out.push_back('{');
  Fields<T>::each(rec, TextWriter{out});
  out.push_back('}');
}

// ---- reading ----

template <Record T>
void decode(const nlohmann::json& j, T& out, std::string& err);

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const char* kindOf(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

struct Reader {
  const nlohmann::json& j;
  const char* type;
  std::string& err;

  const nlohmann::json* find(const char* key) const {
    if (auto it = j.find(key); it != j.end()) return &*it;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (equalFoldASCII(it.key(), key)) return &*it;
    }
    return nullptr;
  }
  void fail(const char* key, const std::string& why) {
    if (err.empty()) err = std::string("decode ") + type + "." + key + ": " + why;
  }

  void operator()(const char* key, std::string& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (!x->is_string()) return fail(key, std::string("want string, got ") + kindOf(*x));
    v = x->get<std::string>();
  }
  void operator()(const char* key, int64_t& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (x->is_number_integer()) {
      v = x->get<int64_t>();
    } else if (x->is_number_unsigned()) {
      uint64_t u = x->get<uint64_t>();
      if (u > uint64_t(INT64_MAX)) return fail(key, "number out of range");
      v = int64_t(u);
    } else {
      return fail(key, std::string("want integer, got ") + kindOf(*x));
    }
  }
  void operator()(const char* key, bool& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (!x->is_boolean()) return fail(key, std::string("want boolean, got ") + kindOf(*x));
    v = x->get<bool>();
  }
  template <Record T>
  void operator()(const char* key, T& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    std::string inner;
    decode(*x, v, inner);
    if (!inner.empty()) fail(key, inner);
  }
  template <Record T>
  void operator()(const char* key, std::optional<std::vector<T>>& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (!x->is_array()) return fail(key, std::string("want array, got ") + kindOf(*x));
    std::vector<T> items;
    items.reserve(x->size());
    for (size_t i = 0; i < x->size(); ++i) {
      T e;
      std::string inner;
      decode((*x)[i], e, inner);
      if (!inner.empty()) return fail(key, "[" + std::to_string(i) + "]: " + inner);
      items.push_back(std::move(e));
    }
    v = std::move(items);
  }
};

template <Record T>
void decode(const nlohmann::json& j, T& out, std::string& err) {
  if (!j.is_object()) {
    err = std::string("decode ") + Fields<T>::kName + ": not an object";
    return;
  }
  Fields<T>::each(out, Reader{j, Fields<T>::kName, err});
}

}  // namespace

template <class T>
Result<T> FromJSON(const nlohmann::json& j) {
  T out;
  std::string err;
  decode(j, out, err);
  if (!err.empty()) return Fail(Error(err));
  return out;
}

#define VM_DOMAIN_JSON(T)                                                 \
  void to_json(nlohmann::ordered_json& j, const T& v) { j = encode(v); }  \
  void AppendJSON(std::string& out, const T& v) { appendRecord(out, v); } \
  template Result<T> FromJSON<T>(const nlohmann::json& j);

VM_DOMAIN_JSON(Game)
VM_DOMAIN_JSON(Installation)
VM_DOMAIN_JSON(SaveLocation)
VM_DOMAIN_JSON(Snapshot)
VM_DOMAIN_JSON(SnapshotFile)
VM_DOMAIN_JSON(SnapshotManifest)
VM_DOMAIN_JSON(PlaySession)
VM_DOMAIN_JSON(StoreAccount)
VM_DOMAIN_JSON(OwnedTitle)
VM_DOMAIN_JSON(OwnershipFact)
VM_DOMAIN_JSON(LibraryCard)
VM_DOMAIN_JSON(GameView)

#undef VM_DOMAIN_JSON

Result<SnapshotManifest> ParseSnapshotManifest(std::string_view text) {
  Result<nlohmann::json> j = util::ParseJson(text);
  if (!j) return Fail(Wrap(j.error(), "parse manifest"));
  return FromJSON<SnapshotManifest>(*j);
}

}  // namespace velmorant::domain
