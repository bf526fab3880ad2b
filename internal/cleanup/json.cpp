// JSON forms of the storage page's records: the overview, the progress
// reports, the manifest beside an install archive and a removal's result.
// Each record's keys are listed once, in its jsonfields::Fields table, in the
// order the front end reads them; an empty list is written as null.
#include <nlohmann/json.hpp>

#include "internal/cleanup/cleanup.h"
#include "internal/util/json_fields.h"

namespace velmorant::jsonfields {

// `each` hands every key and its member to the callback, and the order of the calls is the order
// of the keys in the output. The record type is a template parameter, so the same table can walk a
// const record.
template <>
struct Fields<cleanup::Drive> {
  static constexpr const char* kName = "Drive";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("root", r.Root);
    f("letter", r.Letter);
    f("label", r.Label);
    f("fileSystem", r.FileSystem);
    f("removable", r.Removable);
    f("system", r.System);
    f("totalBytes", r.TotalBytes);
    f("freeBytes", r.FreeBytes);
    f("gamesBytes", r.GamesBytes);
    f("gamesCount", r.GamesCount);
  }
};

template <>
struct Fields<cleanup::SaveFolder> {
  static constexpr const char* kName = "SaveFolder";
  template <class R, class F>
  static void each(R& r, F&& f) {
    // These objects appear inside an item's `saves` array, so a key changed here changes the
    // item's JSON too.
    f("path", r.Path);
    f("sizeBytes", r.SizeBytes);
    f("fileCount", r.FileCount);
    f("mtime", r.Mtime);
    f("insideInstall", r.InsideInstall);
  }
};

// Keys marked kOmit disappear when their member is empty or zero. A blank Item has no coverPath,
// iconPath, steamAppId, build, uninstallerName or blocked, so a reader must take a missing key as
// "none".
template <>
struct Fields<cleanup::Item> {
  static constexpr const char* kName = "Item";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("installationId", r.InstallationID);
    f("gameId", r.GameID);
    f("gameName", r.GameName);
    f("coverPath", r.CoverPath, kOmit);
    f("iconPath", r.IconPath, kOmit);
    f("steamAppId", r.SteamAppID, kOmit);
    f("source", r.Source);
    f("clientPresent", r.ClientPresent);
    f("build", r.Build, kOmit);
    f("group", r.Group);
    f("rootPath", r.RootPath);
    f("drive", r.Drive);
    // Read together with sizeKnown: 0 with sizeKnown false means the size is unknown, not that the
    // folder is empty.
    f("sizeBytes", r.SizeBytes);
    f("sizeKnown", r.SizeKnown);
    f("lastPlayedAt", r.LastPlayedAt);
    f("totalPlaySeconds", r.TotalPlaySeconds);
    f("saveCount", r.SaveCount);
    f("saveBytes", r.SaveBytes);
    f("savesInsideInstall", r.SavesInsideInstall);
    f("snapshotCount", r.SnapshotCount);
    f("lastBackupAt", r.LastBackupAt);
    // Without kOmit the key stays even for an empty list, and its value is then null rather than
    // [].
    f("methods", r.Methods);
    f("uninstallerName", r.UninstallerName, kOmit);
    f("blocked", r.Blocked, kOmit);
    f("sharedFolder", r.SharedFolder);
    f("running", r.Running);
    f("saves", r.Saves);
    f("otherInstalls", r.OtherInstalls);
  }
};

template <>
struct Fields<cleanup::Overview> {
  static constexpr const char* kName = "Overview";
  template <class R, class F>
  static void each(R& r, F&& f) {
    // The elements are written through the Drive and Item tables above, so the nesting needs no
    // code of its own.
    f("drives", r.Drives);
    f("items", r.Items);
    f("archiveRoot", r.ArchiveRoot);
    f("pruned", r.Pruned);
  }
};

template <>
struct Fields<cleanup::Progress> {
  static constexpr const char* kName = "Progress";
  template <class R, class F>
  static void each(R& r, F&& f) {
    // No key here is omitted, so a report at the very start still carries done 0 and total 0.
    f("installationId", r.InstallationID);
    f("phase", r.Phase);
    f("done", r.Done);
    f("total", r.Total);
    f("unit", r.Unit);
  }
};

template <>
struct Fields<cleanup::ArchiveManifest> {
  static constexpr const char* kName = "ArchiveManifest";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("gameName", r.GameName);
    f("gameId", r.GameID);
    f("source", r.Source);
    f("rootPath", r.RootPath);
    f("exePath", r.ExePath, kOmit);
    f("createdAt", r.CreatedAt);
    f("fileCount", r.FileCount);
    f("totalBytes", r.TotalBytes);
    f("zipBytes", r.ZipBytes);
    f("appVersion", r.AppVersion);
  }
};

template <>
struct Fields<cleanup::RemoveResult> {
  static constexpr const char* kName = "RemoveResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("method", r.method);
    f("pending", r.pending);
    f("freedBytes", r.freedBytes);
    // The path and size of the archive drop out when empty or zero, while freedBytes is written
    // even at 0.
    f("archivePath", r.archivePath, kOmit);
    f("archiveBytes", r.archiveBytes, kOmit);
    f("snapshotsTaken", r.snapshotsTaken);
    f("message", r.message, kOmit);
  }
};

}  // namespace velmorant::jsonfields

namespace velmorant::cleanup {

// ordered_json keeps keys in insertion order; plain nlohmann::json would sort them by name and
// lose the order of the tables.
nlohmann::ordered_json ToJSON(const Overview& o) { return jsonfields::Encode(o); }
nlohmann::ordered_json ToJSON(const Progress& p) { return jsonfields::Encode(p); }
nlohmann::ordered_json ToJSON(const ArchiveManifest& m) { return jsonfields::Encode(m); }
nlohmann::ordered_json ToJSON(const RemoveResult& r) { return jsonfields::Encode(r); }

}  // namespace velmorant::cleanup
