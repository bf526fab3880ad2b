// The JSON text of the engine's result and progress records: every key in
// order, for a filled record and for an empty one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/backup/engine.h"
#include "internal/util/jsonout.h"

namespace velmorant::backup {
namespace {

// Pins the exact text of the records by building each one, converting it with ToJSON and comparing
// the dumped string with a literal. Comparing text instead of parsed values makes a changed key
// order fail too. Within a filled record the numbers differ from one another, so two members wired
// to each other's keys show up: swapping Files and Bytes in the usage case would print 30 and 2.
// The empty records show that zero, false and "" are still written. A key added to one of these
// tables needs its literals here extended in the same position.
TEST(RecordsJSONTest, KeysInOrderFilledAndEmpty) {
  struct Case {
    const char* what;
    // Filled while the array is being initialised, so the ToJSON calls for the whole table have
    // run before the first comparison. The ordered type matters: plain nlohmann::json sorts its
    // keys and would lose the order under test.
    nlohmann::ordered_json got;
    // Raw literals, so a backslash pair stays two characters, which is JSON's escape for one: the
    // member "D:\\B" holds D:\B and must dump as D:\\B. Long texts are split into adjacent
    // literals that the compiler joins with nothing between, so the comma has to sit inside one of
    // the pieces.
    const char* want;
  } cases[] = {
      {"usage", ToJSON(RootUsage{.Path = "D:\\B", .Files = 2, .Bytes = 30}),
       R"({"path":"D:\\B","files":2,"bytes":30})"},
      {"usage empty", ToJSON(RootUsage{}), R"({"path":"","files":0,"bytes":0})"},
      {"relocate progress",
       ToJSON(RelocateProgress{.Done = 1, .Total = 2, .DoneBytes = 3, .TotalBytes = 4}),
       R"({"done":1,"total":2,"doneBytes":3,"totalBytes":4})"},
      {"relocate progress empty", ToJSON(RelocateProgress{}),
       R"({"done":0,"total":0,"doneBytes":0,"totalBytes":0})"},
      {"relocate",
       ToJSON(RelocateResult{.OldRoot = "C:\\A",
                             .NewRoot = "D:\\B",
                             .Copied = 1,
                             .AlreadyThere = 2,
                             .Bytes = 3,
                             .Rebased = 4,
                             .RemovedOld = 5,
                             .LeftInOld = 6}),
       R"({"oldRoot":"C:\\A","newRoot":"D:\\B","copied":1,"alreadyThere":2,"bytes":3,)"
       R"("rebased":4,"removedOld":5,"leftInOld":6})"},
      {"relocate empty", ToJSON(RelocateResult{}),
       R"({"oldRoot":"","newRoot":"","copied":0,"alreadyThere":0,"bytes":0,"rebased":0,)"
       R"("removedOld":0,"leftInOld":0})"},
      {"restore progress",
       ToJSON(RestoreProgress{.SnapshotID = "s", .Phase = "verify", .Done = 1, .Total = 2}),
       R"({"snapshotId":"s","phase":"verify","done":1,"total":2})"},
      {"restore progress empty", ToJSON(RestoreProgress{}),
       R"({"snapshotId":"","phase":"","done":0,"total":0})"},
      {"restore",
       ToJSON(RestoreResult{.Dest = "C:\\S",
                            .Files = 1,
                            .Bytes = 2,
                            .Verified = 3,
                            .PreRestoreSnapshotID = "p",
                            .PreRestoreUnchanged = true,
                            .SkippedOtherGame = 4,
                            .FirstSkippedOtherGame = "x.sav",
                            .InterruptedSnapshotID = "i"}),
       R"({"dest":"C:\\S","files":1,"bytes":2,"verified":3,"preRestoreSnapshotId":"p",)"
       R"("preRestoreUnchanged":true,"skippedOtherGame":4,"firstSkippedOtherGame":"x.sav",)"
       R"("interruptedSnapshotId":"i"})"},
      {"restore empty", ToJSON(RestoreResult{}),
       R"({"dest":"","files":0,"bytes":0,"verified":0,"preRestoreSnapshotId":"",)"
       R"("preRestoreUnchanged":false,"skippedOtherGame":0,"firstSkippedOtherGame":"",)"
       R"("interruptedSnapshotId":""})"},
      {"migrate",
       ToJSON(MigrateResult{.Files = 1, .SkippedOtherGame = 2, .FirstSkippedOtherGame = "a"}),
       R"({"files":1,"skippedOtherGame":2,"firstSkippedOtherGame":"a"})"},
      {"migrate empty", ToJSON(MigrateResult{}),
       R"({"files":0,"skippedOtherGame":0,"firstSkippedOtherGame":""})"},
      {"reconcile empty", ToJSON(ReconcileResult{}),
       R"({"scannedManifests":0,"importedSnapshots":0,"alreadyKnown":0,"createdGames":0,)"
       R"("createdLocations":0,"orphanZips":0,"orphanManifests":0,"deadSnapshots":0,)"
       R"("refusedArchives":0})"},
  };
  // EXPECT_EQ does not stop the test, so one run reports every record that differs, and the label
  // tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(jsonout::Dump(c.got), c.want) << c.what;
}

}  // namespace
}  // namespace velmorant::backup
