// JSON forms of the domain records. Each record's keys are listed once, in
// its jsonfields::Fields table; the writer and the reader both walk that list,
// so the key order, the omit rules and the decoding can never drift apart.
#include <nlohmann/json.hpp>

#include "internal/domain/domain.h"
#include "internal/util/hex.h"
#include "internal/util/json_fields.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"

namespace velmorant::jsonfields {

// R is deduced from the record passed in, so one list serves a const record being written and a
// mutable one being filled. The order of the calls is the key order in the output, so moving a
// line changes the written bytes.
template <>
struct Fields<domain::Game> {
  // Names the type in decoding errors, as in "decode Game.<key>: <reason>".
  static constexpr const char* kName = "Game";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("name", r.Name);
    f("slug", r.Slug);
    // Omitting a zero loses nothing: the reader leaves a missing key at the field's default, which
    // is 0 again.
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

// Client and Prefix are left out on purpose, since they are not sent to the page. An installation
// read back from JSON therefore has GameClient::None and an empty Prefix, and compares unequal to
// an original that had them filled.
template <>
struct Fields<domain::Installation> {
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
struct Fields<domain::SaveLocation> {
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
struct Fields<domain::Snapshot> {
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
struct Fields<domain::SnapshotFile> {
  static constexpr const char* kName = "SnapshotFile";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("rel", r.Rel);
    f("size", r.Size);
    f("sha256", r.SHA256);
    f("mtime", r.Mtime);
    // Encoding and decoding treat this as plain text. Only ParseSnapshotManifest turns it back
    // into the bytes of Rel; a bare FromJSON leaves Rel with its replacement characters.
    f("relBytes", r.RelBytes, kOmit);
  }
};

template <>
struct Fields<domain::SnapshotManifest> {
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
    // Has no kOmit, so the key is present even without a list: an absent list is written as null
    // and an empty one as [], and the two stay distinct when read back.
    f("files", r.Files);
    f("totalBytes", r.TotalBytes);
    f("encrypted", r.Encrypted);
    f("appVersion", r.AppVersion);
    // An empty platform leaves no key, and PlatformOrDefault later reads that as "windows".
    f("platform", r.Platform, kOmit);
    f("switchTitle", r.SwitchTitle, kOmit);
    f("switchProfile", r.SwitchProfile, kOmit);
    f("switchSerial", r.SwitchSerial, kOmit);
    f("note", r.Note, kOmit);
  }
};

template <>
struct Fields<domain::PlaySession> {
  static constexpr const char* kName = "PlaySession";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID);
    f("gameId", r.GameID);
    f("installationId", r.InstallationID, kOmit);
    f("startedAt", r.StartedAt);
    // An open session has EndedAt 0 and so no "endedAt" key, while "durationSeconds" is written
    // even when it is 0.
    f("endedAt", r.EndedAt, kOmit);
    f("durationSeconds", r.DurationSeconds);
    f("source", r.Source);
  }
};

template <>
struct Fields<domain::StoreAccount> {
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
struct Fields<domain::OwnedTitle> {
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
struct Fields<domain::OwnershipFact> {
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
struct Fields<domain::LibraryCard> {
  static constexpr const char* kName = "LibraryCard";
  template <class R, class F>
  static void each(R& r, F&& f) {
    // A nested record is written and read through its own Fields table, so a key added to Game
    // also appears here and in GameView.
    f("game", r.Game);
    f("ownership", r.Ownership);
    f("installations", r.Installations);
    f("anyInstalled", r.AnyInstalled);
    f("imageUrl", r.ImageURL, kOmit);
  }
};

template <>
struct Fields<domain::GameView> {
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

}  // namespace velmorant::jsonfields

namespace velmorant::domain {

// Decodes into a default-constructed record, which is why missing keys end up as zero values.
// Decode reports through err, where empty text means success; on failure the partly filled record
// is dropped and only the error is returned.
template <class T>
Result<T> FromJSON(const nlohmann::json& j) {
  T out;
  std::string err;
  jsonfields::Decode(j, out, err);
  if (!err.empty()) return Fail(Error(err));
  return out;
}

// Defines the three JSON entry points of one record. The header declares FromJSON as an extern
// template, so other source files rely on the explicit instantiation made here. A new record needs
// a Fields table, a line in the list below and its declarations in the header; without the line,
// its users fail to link.
#define VM_DOMAIN_JSON(T)                                                             \
  void to_json(nlohmann::ordered_json& j, const T& v) { j = jsonfields::Encode(v); }  \
  void AppendJSON(std::string& out, const T& v) { jsonfields::AppendRecord(out, v); } \
  template Result<T> FromJSON<T>(const nlohmann::json& j);

// These lines must stay below the Fields specializations and the body of FromJSON, because each
// one instantiates them.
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
  // Only text that is not JSON gets the "parse manifest" prefix here; FromJSON's own errors are
  // returned unchanged further down.
  if (!j) return Fail(Wrap(j.error(), "parse manifest"));
  auto m = FromJSON<SnapshotManifest>(*j);
  // Returns early both for a decoding error and for a manifest whose "files" is null or missing,
  // so the loop can dereference the list.
  if (!m || !m->Files) return m;
  for (SnapshotFile& f : *m->Files) {
    // No relBytes means that Rel already holds the exact name.
    if (f.RelBytes.empty()) continue;
    auto raw = util::HexDecode(f.RelBytes);
    // One undecodable entry fails the whole manifest, so no caller receives a list that mixes
    // restored names with altered ones.
    if (!raw) return Fail(Errorf("parse manifest: relBytes of {} is not hex", f.Rel));
    // From here Rel may hold bytes that are not UTF-8: relBytes "61ff" gives the letter a followed
    // by byte 0xFF. RelBytes stays filled, so writing the record again still carries the key.
    f.Rel = std::move(*raw);
  }
  return m;
}

// Compares the name with its cleaned-up form; if they are equal, nothing had to be replaced and no
// hex is needed. A name made of "caf" and the single byte 0xE9 differs, and gives "636166e9". A
// name that really contains U+FFFD is valid UTF-8 and gives "".
std::string RelBytesOf(std::string_view rel) {
  if (jsonout::ValidUTF8(rel) == rel) return "";
  return util::HexEncode(rel);
}

}  // namespace velmorant::domain
