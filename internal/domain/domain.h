// Package domain: the plain records every part of Velmorant passes around —
// games, installations, save locations, snapshots and their manifests, play
// sessions, linked store accounts and owned titles, and the composite records
// the front end shows (GameView, LibraryCard). The same records are database
// rows (internal/storage/sqlite), the JSON that crosses to the front end and,
// for SnapshotManifest, the file written beside every snapshot archive.
//
//   domain::Game g{.ID = "game_0123456789abcdef", .Name = "Foo", .Slug = "foo"};
//   nlohmann::ordered_json j = g;          // keys in record order, omit rules applied
//   std::string bytes = jsonout::Dump(j);  // the byte form (internal/util/jsonout.h)
//   Result<domain::Game> back = domain::FromJSON<domain::Game>(nlohmann::json::parse(bytes));
//
// Conventions: texts are UTF-8, every integer is int64_t, times are Unix
// seconds. A list that can be absent (written as null) apart from empty
// (written as []) is a std::optional<std::vector<...>>.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::domain {

// ---- String kinds -----------------------------------------------------------

// SourceKind: the launcher or store an installation came from.
using SourceKind = std::string;
inline constexpr std::string_view SourceSteam = "steam";
inline constexpr std::string_view SourceGOG = "gog";
inline constexpr std::string_view SourceEpic = "epic";
inline constexpr std::string_view SourceEA = "ea";
inline constexpr std::string_view SourceUbisoft = "ubisoft";
inline constexpr std::string_view SourceBattlenet = "battlenet";
inline constexpr std::string_view SourceXbox = "xbox";
inline constexpr std::string_view SourceMinecraft = "minecraft";
inline constexpr std::string_view SourceStandalone = "standalone";
// Never produced by a scan; recognised (with "standalone" and empty text) as
// kinds of games that came without a launcher.
inline constexpr std::string_view SourcePirate = "pirate";
inline constexpr std::string_view SourceRepack = "repack";
inline constexpr std::string_view SourceUnknown = "unknown";

// True for "standalone", "pirate", "repack", "unknown" and empty text.
bool IsLauncherless(std::string_view source);

// SaveKind: what kind of folder a save location is.
using SaveKind = std::string;
inline constexpr std::string_view SaveKindSavedGames = "savedGames";
inline constexpr std::string_view SaveKindMyGames = "myGames";
inline constexpr std::string_view SaveKindAppDataLocal = "appDataLocal";
inline constexpr std::string_view SaveKindAppDataLow = "appDataLow";
inline constexpr std::string_view SaveKindAppDataRoaming = "appDataRoaming";
inline constexpr std::string_view SaveKindDocuments = "documents";
inline constexpr std::string_view SaveKindCustom = "custom";
inline constexpr std::string_view SaveKindGoldberg = "goldberg";

// The source hint of a save location that reconcile made again from the
// manifests in the backup root (after a database loss).
inline constexpr std::string_view SourceHintReconciled = "reconciled";

// Trigger: why a snapshot was taken.
using Trigger = std::string;
inline constexpr std::string_view TriggerManual = "manual";
inline constexpr std::string_view TriggerAuto = "auto";
inline constexpr std::string_view TriggerPreRestore = "preRestore";
inline constexpr std::string_view TriggerPreMigrate = "preMigrate";
inline constexpr std::string_view TriggerPreRemove = "preRemove";

// Platform: of a snapshot manifest; empty means "windows".
using Platform = std::string;
inline constexpr std::string_view PlatformWindows = "windows";
inline constexpr std::string_view PlatformSwitch = "switch";

// The ExePath ending that marks an installation whose folder is known but
// which has no executable.
inline constexpr std::string_view NoExeSentinel = "_no_exe_";

// Where a background service announces an event for the front end: the event
// name ("inst:size") and its one payload. May be called from any thread.
using EmitFunc = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// ---- Records ----------------------------------------------------------------
// "omit" after a field: its JSON key is left out when the value is empty
// text, 0 or false.

// A row of table games.
struct Game {
  std::string ID;                // "id": "game_" + 16 hex digits
  std::string Name;              // "name"
  std::string Slug;              // "slug": unique across games
  int64_t IGDBID = 0;            // "igdbId", omit
  int64_t SteamAppID = 0;        // "steamAppId", omit
  std::string CoverPath;         // "coverPath", omit: file name in the covers cache
  std::string HeroPath;          // "heroPath", omit
  std::string IconPath;          // "iconPath", omit
  std::string VideoPath;         // "videoPath", omit
  std::string Genres;            // "genres", omit
  int64_t ReleaseYear = 0;       // "releaseYear", omit
  bool Hidden = false;           // "hidden"
  int64_t CreatedAt = 0;         // "createdAt"
  int64_t UpdatedAt = 0;         // "updatedAt"
  int64_t LastPlayedAt = 0;      // "lastPlayedAt", omit
  int64_t TotalPlaySeconds = 0;  // "totalPlaySeconds", omit

  bool operator==(const Game&) const = default;
};

// The Steam client that has an installation: the Windows Steam in the
// machine's prefix, the native Linux client, or none (another store, a game
// no client claims).
enum class GameClient : uint8_t { None, PrefixSteam, NativeSteam };

// A row of table installations: one installed copy of a game.
struct Installation {
  std::string ID;                   // "id": "inst_" + 16 hex digits
  std::string GameID;               // "gameId"
  SourceKind Source;                // "source"
  std::string SourceAppID;          // "sourceAppId", omit
  std::string RootPath;             // "rootPath": install folder (Windows form)
  std::string ExePath;              // "exePath": may end in NoExeSentinel
  int64_t SizeBytes = 0;            // "sizeBytes", omit
  int64_t InstallDirSizeBytes = 0;  // "installDirSizeBytes", omit
  int64_t InstallDirSizeAt = 0;     // "installDirSizeAt", omit
  int64_t LastSeenAt = 0;           // "lastSeenAt"
  std::string LaunchURI;            // "launchUri", omit
  bool ClientPresent = false;       // "clientPresent": never stored
  std::string Build;                // "build", omit: never stored
  // Its runtime, filled where installations are read (launchers::SteamPlaces),
  // never stored and not sent to the page: the client that has it, and the
  // Wine prefix it runs in (Windows form): its Proton prefix, the machine's
  // prefix for a game of the Windows side, "" for a Linux game of the native
  // client and before the runtime was filled.
  GameClient Client = GameClient::None;
  std::string Prefix;

  bool operator==(const Installation&) const = default;
};

// A row of table save_locations: one save folder or save file of a game.
struct SaveLocation {
  std::string ID;              // "id": "sav_" + 16 hex digits
  std::string GameID;          // "gameId"
  std::string Path;            // "path": folder or file (Windows form)
  SaveKind Kind;               // "kind"
  std::string SourceHint;      // "sourceHint", omit
  int64_t SizeBytes = 0;       // "sizeBytes"
  int64_t FileCount = 0;       // "fileCount"
  int64_t Mtime = 0;           // "mtime"
  bool WatchEnabled = false;   // "watchEnabled"
  bool IsJunction = false;     // "isJunction"
  std::string JunctionTarget;  // "junctionTarget", omit

  bool operator==(const SaveLocation&) const = default;
};

// A row of table snapshots: one PC backup archive.
struct Snapshot {
  std::string ID;               // "id": "snap_" + 16 hex digits
  std::string GameID;           // "gameId"
  std::string LocationID;       // "locationId"
  std::string ArchivePath;      // "archivePath": full path of the zip
  int64_t CreatedAt = 0;        // "createdAt"
  domain::Trigger Trigger;      // "trigger"
  int64_t TotalBytes = 0;       // "totalBytes"
  int64_t CompressedBytes = 0;  // "compressedBytes"
  int64_t FileCount = 0;        // "fileCount"
  bool Encrypted = false;       // "encrypted"
  std::string ContentHash;      // "contentHash"
  std::string GameVersion;      // "gameVersion", omit
  std::string Note;             // "note", omit

  bool operator==(const Snapshot&) const = default;
};

// One file of a snapshot manifest. No key is omitted.
struct SnapshotFile {
  std::string Rel;     // "rel": relative path with "/" separators
  int64_t Size = 0;    // "size"
  std::string SHA256;  // "sha256": lower-case hex
  int64_t Mtime = 0;   // "mtime"
  // "relBytes", omitted when empty: the name's bytes in lower-case hex when
  // they are not UTF-8 ("rel" then holds U+FFFD in their place). Parsing a
  // manifest puts these bytes back into Rel, so a host name of any bytes
  // round-trips; readers that do not know the key still see "rel".
  std::string RelBytes;

  bool operator==(const SnapshotFile&) const = default;
};

// The JSON file beside each snapshot archive.
struct SnapshotManifest {
  std::string GameName;                            // "gameName"
  std::string GameID;                              // "gameId"
  int64_t SteamAppID = 0;                          // "steamAppId", omit
  std::string LocationPath;                        // "locationPath"
  SaveKind LocationKind;                           // "locationKind"
  int64_t CreatedAt = 0;                           // "createdAt"
  domain::Trigger Trigger;                         // "trigger"
  std::optional<std::vector<SnapshotFile>> Files;  // "files": null when absent
  int64_t TotalBytes = 0;                          // "totalBytes"
  bool Encrypted = false;                          // "encrypted"
  std::string AppVersion;                          // "appVersion"
  domain::Platform Platform;                       // "platform", omit
  std::string SwitchTitle;                         // "switchTitle", omit
  std::string SwitchProfile;                       // "switchProfile", omit
  std::string SwitchSerial;                        // "switchSerial", omit
  // "note", omit: what the snapshot could not take (files it could not
  // read), as the snapshot row's note says it.
  std::string Note;

  bool operator==(const SnapshotManifest&) const = default;
};

// A row of table play_sessions.
struct PlaySession {
  std::string ID;               // "id": "sess_" + 16 hex digits
  std::string GameID;           // "gameId"
  std::string InstallationID;   // "installationId", omit
  int64_t StartedAt = 0;        // "startedAt"
  int64_t EndedAt = 0;          // "endedAt", omit: 0 while open
  int64_t DurationSeconds = 0;  // "durationSeconds"
  std::string Source;           // "source": "auto" for tracked sessions

  bool operator==(const PlaySession&) const = default;
};

// A row of table store_accounts.
struct StoreAccount {
  std::string ID;             // "id": "acct_" + 16 hex digits
  SourceKind Store;           // "store": steam, gog, epic or ea
  std::string ExternalID;     // "externalId"
  std::string DisplayName;    // "displayName"
  std::string AvatarURL;      // "avatarUrl", omit
  int64_t AddedAt = 0;        // "addedAt"
  int64_t LastSyncAt = 0;     // "lastSyncAt", omit
  std::string LastSyncError;  // "lastSyncError", omit
  bool Enabled = false;       // "enabled"

  bool operator==(const StoreAccount&) const = default;
};

// A row of table owned_titles: one title a store account owns.
struct OwnedTitle {
  std::string ID;           // "id": "own_" + 16 hex digits
  std::string AccountID;    // "accountId"
  SourceKind Store;         // "store"
  std::string StoreAppID;   // "storeAppId": unique per account
  std::string Title;        // "title"
  int64_t SteamAppID = 0;   // "steamAppId", omit
  std::string GameID;       // "gameId", omit: empty when not linked
  int64_t PlaytimeMin = 0;  // "playtimeMin", omit
  std::string IconURL;      // "iconUrl", omit
  std::string Extra;        // "extra", omit
  int64_t FirstSeenAt = 0;  // "firstSeenAt"
  int64_t LastSeenAt = 0;   // "lastSeenAt"

  bool operator==(const OwnedTitle&) const = default;
};

// One account's line on a library card; never stored.
struct OwnershipFact {
  SourceKind Store;         // "store"
  std::string AccountID;    // "accountId"
  std::string AccountName;  // "accountName"
  std::string StoreAppID;   // "storeAppId"
  bool Owned = false;       // "owned"
  bool Installed = false;   // "installed"
  int64_t PlaytimeMin = 0;  // "playtimeMin", omit

  bool operator==(const OwnershipFact&) const = default;
};

// One entry of the aggregated store library; never stored. For owned titles
// without a local game, Game is made on the spot with the id "owned:" + key.
struct LibraryCard {
  domain::Game Game;                                       // "game"
  std::optional<std::vector<OwnershipFact>> Ownership;     // "ownership"
  std::optional<std::vector<Installation>> Installations;  // "installations"
  bool AnyInstalled = false;                               // "anyInstalled"
  std::string ImageURL;                                    // "imageUrl", omit

  bool operator==(const LibraryCard&) const = default;
};

// The front end's record of one game; never stored.
struct GameView {
  domain::Game Game;                                       // "game"
  std::optional<std::vector<Installation>> Installations;  // "installations"
  std::optional<std::vector<SaveLocation>> SaveLocations;  // "saveLocations"
  std::optional<std::vector<Snapshot>> Snapshots;          // "snapshots": newest first
  bool Installed = false;                                  // "installed": AnyOnDisk

  bool operator==(const GameView&) const = default;
};

// ---- Functions --------------------------------------------------------------

// Answers whether a Windows-form path exists and can be reached; the caller
// supplies it (the file layer's fs::Exists in the program), so that this
// package does no I/O of its own.
using PathExistsFn = std::function<bool(const std::string& winPath)>;

// Whether the installation is present on disk: false for a null record or an
// empty or unreachable RootPath; otherwise true when ExePath is empty, ends in
// NoExeSentinel, or exists. Only existence is tested, through `exists` (a
// root that is a file still counts); as blocking as `exists` is.
bool OnDisk(const Installation* inst, const PathExistsFn& exists);
bool OnDisk(const Installation& inst, const PathExistsFn& exists);

// True when OnDisk holds for at least one installation; stops at the first.
bool AnyOnDisk(std::span<const Installation> insts, const PathExistsFn& exists);

// The manifest's Platform, or "windows" when it is empty.
Platform PlatformOrDefault(const SnapshotManifest& m);

// ---- JSON -------------------------------------------------------------------
// to_json writes the record's keys in the order above with the omit rules
// applied (use with `nlohmann::ordered_json j = rec;`, then jsonout::Dump).

void to_json(nlohmann::ordered_json& j, const Game& v);
void to_json(nlohmann::ordered_json& j, const Installation& v);
void to_json(nlohmann::ordered_json& j, const SaveLocation& v);
void to_json(nlohmann::ordered_json& j, const Snapshot& v);
void to_json(nlohmann::ordered_json& j, const SnapshotFile& v);
void to_json(nlohmann::ordered_json& j, const SnapshotManifest& v);
void to_json(nlohmann::ordered_json& j, const PlaySession& v);
void to_json(nlohmann::ordered_json& j, const StoreAccount& v);
void to_json(nlohmann::ordered_json& j, const OwnedTitle& v);
void to_json(nlohmann::ordered_json& j, const OwnershipFact& v);
void to_json(nlohmann::ordered_json& j, const LibraryCard& v);
void to_json(nlohmann::ordered_json& j, const GameView& v);

// Appends the record's JSON text to `out` without building a tree: the very
// bytes jsonout::Dump writes for to_json's tree (same keys, order and omit
// rules, compact, jsonout's string escapes). Pure; any thread.
void AppendJSON(std::string& out, const Game& v);
void AppendJSON(std::string& out, const Installation& v);
void AppendJSON(std::string& out, const SaveLocation& v);
void AppendJSON(std::string& out, const Snapshot& v);
void AppendJSON(std::string& out, const SnapshotFile& v);
void AppendJSON(std::string& out, const SnapshotManifest& v);
void AppendJSON(std::string& out, const PlaySession& v);
void AppendJSON(std::string& out, const StoreAccount& v);
void AppendJSON(std::string& out, const OwnedTitle& v);
void AppendJSON(std::string& out, const OwnershipFact& v);
void AppendJSON(std::string& out, const LibraryCard& v);
void AppendJSON(std::string& out, const GameView& v);

// Reads a record from parsed JSON. A missing key or a null value leaves the
// field at its zero value (a null or missing list stays absent); a key is
// matched exactly, else case-insensitively (ASCII); unknown keys are ignored.
// Fails with "decode <Type>.<key>: <reason>" when a value has the wrong type,
// or "decode <Type>: not an object". Pure; any thread. Defined for every
// record type above.
template <class T>
Result<T> FromJSON(const nlohmann::json& j);
extern template Result<Game> FromJSON<Game>(const nlohmann::json&);
extern template Result<Installation> FromJSON<Installation>(const nlohmann::json&);
extern template Result<SaveLocation> FromJSON<SaveLocation>(const nlohmann::json&);
extern template Result<Snapshot> FromJSON<Snapshot>(const nlohmann::json&);
extern template Result<SnapshotFile> FromJSON<SnapshotFile>(const nlohmann::json&);
extern template Result<SnapshotManifest> FromJSON<SnapshotManifest>(const nlohmann::json&);
extern template Result<PlaySession> FromJSON<PlaySession>(const nlohmann::json&);
extern template Result<StoreAccount> FromJSON<StoreAccount>(const nlohmann::json&);
extern template Result<OwnedTitle> FromJSON<OwnedTitle>(const nlohmann::json&);
extern template Result<OwnershipFact> FromJSON<OwnershipFact>(const nlohmann::json&);
extern template Result<LibraryCard> FromJSON<LibraryCard>(const nlohmann::json&);
extern template Result<GameView> FromJSON<GameView>(const nlohmann::json&);

// Parses the bytes of a snapshot manifest file (the form jsonout writes,
// \u003c escapes or raw characters alike). Fails with "parse manifest: ..."
// for text that is not JSON, or FromJSON's errors.
Result<SnapshotManifest> ParseSnapshotManifest(std::string_view text);
// The "relBytes" value for a file name: its bytes in lower-case hex when
// they are not valid UTF-8, else "".
std::string RelBytesOf(std::string_view rel);

}  // namespace velmorant::domain
