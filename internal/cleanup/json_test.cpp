// The JSON text of the storage page's records: every key in order, for a
// filled record and for an empty one (left-out keys and null lists).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cleanup/cleanup.h"
#include "internal/util/jsonout.h"

namespace velmorant::cleanup {
namespace {

// Sets each member of the first item, its drive and its save folder to a value that is not the
// default, so no key is left out and a member wired to the wrong key tends to show in the text.
// The lists hold one or two elements, which is enough to see the separators and the nesting.
Overview filledOverview() {
  Overview o;
  // Designated initializers must follow the order in which the struct declares its members, so
  // reordering the struct breaks the build here. "C:\\" is one backslash in memory; the expected
  // raw strings show two, because JSON escapes it.
  o.Drives = {Drive{.Root = "C:\\",
                    .Letter = "C:",
                    .Label = "Sys",
                    .FileSystem = "ext4",
                    .Removable = true,
                    .System = true,
                    .TotalBytes = 1,
                    .FreeBytes = 2,
                    .GamesBytes = 3,
                    .GamesCount = 4}};
  // SteamAppID is nonzero on purpose: at 0 its key would be left out and the filled case would no
  // longer cover it.
  Item it{.InstallationID = "i",
          .GameID = "g",
          .GameName = "N",
          .CoverPath = "c.png",
          .IconPath = "i.png",
          .SteamAppID = 7,
          .Source = "steam",
          .ClientPresent = true,
          .Build = "b1",
          .Group = "launcher",
          .RootPath = "C:\\G",
          .Drive = "C:",
          .SizeBytes = 5,
          .SizeKnown = true,
          .LastPlayedAt = 6,
          .TotalPlaySeconds = 7,
          .SaveCount = 1,
          .SaveBytes = 8,
          .SavesInsideInstall = true,
          .SnapshotCount = 9,
          .LastBackupAt = 10,
          .Methods = {"launcher", "delete"},
          .UninstallerName = "U",
          .Blocked = "no",
          .SharedFolder = true,
          .Running = true,
          .Saves = {SaveFolder{
              .Path = "C:\\S", .SizeBytes = 1, .FileCount = 2, .Mtime = 3, .InsideInstall = true}},
          .OtherInstalls = {"D:\\G"}};
  // The blank second item puts both forms in one array: it loses its six omitted keys and shows
  // methods, saves and otherInstalls as null, while numbers stay 0 and flags stay false.
  o.Items = {it, Item{}};
  o.ArchiveRoot = "E:\\A";
  o.Pruned = 2;
  return o;
}

// Compares whole strings rather than parsed values, since parsing would hide a change in key
// order. Adding, renaming or moving a key in a Fields table therefore means editing the expected
// text here as well.
TEST(RecordsJSONTest, KeysInOrderFilledAndEmpty) {
  // The records are encoded while the table is being built, so the loop below only dumps and
  // compares.
  struct Case {
    const char* what;
    nlohmann::ordered_json got;
    const char* want;
  } cases[] = {
      {"overview", ToJSON(filledOverview()),
       R"({"drives":[{"root":"C:\\","letter":"C:","label":"Sys","fileSystem":"ext4",)"
       R"("removable":true,"system":true,"totalBytes":1,"freeBytes":2,"gamesBytes":3,)"
       R"("gamesCount":4}],"items":[{"installationId":"i","gameId":"g","gameName":"N",)"
       R"("coverPath":"c.png","iconPath":"i.png","steamAppId":7,"source":"steam",)"
       R"("clientPresent":true,"build":"b1","group":"launcher","rootPath":"C:\\G","drive":"C:",)"
       R"("sizeBytes":5,"sizeKnown":true,"lastPlayedAt":6,"totalPlaySeconds":7,"saveCount":1,)"
       R"("saveBytes":8,"savesInsideInstall":true,"snapshotCount":9,"lastBackupAt":10,)"
       R"("methods":["launcher","delete"],"uninstallerName":"U","blocked":"no",)"
       R"("sharedFolder":true,"running":true,"saves":[{"path":"C:\\S","sizeBytes":1,)"
       R"("fileCount":2,"mtime":3,"insideInstall":true}],"otherInstalls":["D:\\G"]},)"
       R"({"installationId":"","gameId":"","gameName":"","source":"","clientPresent":false,)"
       R"("group":"","rootPath":"","drive":"","sizeBytes":0,"sizeKnown":false,"lastPlayedAt":0,)"
       R"("totalPlaySeconds":0,"saveCount":0,"saveBytes":0,"savesInsideInstall":false,)"
       R"("snapshotCount":0,"lastBackupAt":0,"methods":null,"sharedFolder":false,)"
       R"("running":false,"saves":null,"otherInstalls":null}],"archiveRoot":"E:\\A","pruned":2})"},
      {"progress",
       ToJSON(Progress{
           .InstallationID = "i", .Phase = "delete", .Done = 1, .Total = 2, .Unit = "files"}),
       R"({"installationId":"i","phase":"delete","done":1,"total":2,"unit":"files"})"},
      {"progress empty", ToJSON(Progress{}),
       R"({"installationId":"","phase":"","done":0,"total":0,"unit":""})"},
      {"archive manifest",
       ToJSON(ArchiveManifest{.GameName = "N",
                              .GameID = "g",
                              .Source = "standalone",
                              .RootPath = "C:\\G",
                              .ExePath = "C:\\G\\g.exe",
                              .CreatedAt = 1,
                              .FileCount = 2,
                              .TotalBytes = 3,
                              .ZipBytes = 4,
                              .AppVersion = "v1"}),
       R"({"gameName":"N","gameId":"g","source":"standalone","rootPath":"C:\\G",)"
       R"("exePath":"C:\\G\\g.exe","createdAt":1,"fileCount":2,"totalBytes":3,"zipBytes":4,)"
       R"("appVersion":"v1"})"},
      {"archive manifest empty", ToJSON(ArchiveManifest{}),
       R"({"gameName":"","gameId":"","source":"","rootPath":"","createdAt":0,"fileCount":0,)"
       R"("totalBytes":0,"zipBytes":0,"appVersion":""})"},
      {"remove",
       ToJSON(RemoveResult{.method = "archive",
                           .pending = true,
                           .freedBytes = 1,
                           .archivePath = "E:\\a.zip",
                           .archiveBytes = 2,
                           .snapshotsTaken = 3,
                           .message = "m"}),
       R"({"method":"archive","pending":true,"freedBytes":1,"archivePath":"E:\\a.zip",)"
       R"("archiveBytes":2,"snapshotsTaken":3,"message":"m"})"},
      {"remove empty", ToJSON(RemoveResult{}),
       R"({"method":"","pending":false,"freedBytes":0,"snapshotsTaken":0})"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the label printed with it tells
  // which record failed.
  for (const Case& c : cases) EXPECT_EQ(jsonout::Dump(c.got), c.want) << c.what;
}

}  // namespace
}  // namespace velmorant::cleanup
