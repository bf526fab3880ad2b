/*
 * Tests moving the backup root through Engine::RelocateRoot, cleaning up after a killed move, and
 * counting a folder with UsageOf. The fixture builds an old root, a target and three database
 * rows, then keeps a picture of them that the tests compare with the disk, the rows and the
 * setting afterwards. Failures come from injected file faults, SQL triggers, a failing settings
 * save or an ended context. They must be armed before the move and cleared before the next one,
 * because the tests reuse the same engine and folders within one body.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/backup/engine_fixture.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;
using Tree = std::map<std::string, std::string>;

// Every entry below `root`: files with their content, folders as "rel/".
Tree contents(const std::string& root) {
  Tree t;
  (void)detail::walkTree(Context::Background(), root, false,
                         [&](const detail::TreeEntry& e) -> Status {
                           // Folders are entries too, so comparing two trees also catches an empty
                           // folder that a rollback or clean-up left behind.
                           if (e.info.isDir) {
                             t[e.rel + "/"] = "";
                           } else {
                             // A file that cannot be read gets a marker text instead of "", so
                             // that it cannot pass for an empty file in a comparison.
                             auto r = fs::ReadFile(e.path);
                             t[e.rel] = r ? *r : "<unreadable>";
                           }
                           return Ok();
                         });
  return t;
}

// The regular files of a tree, '\' between names, sorted.
std::vector<std::string> fileRels(const Tree& t) {
  std::vector<std::string> out;
  for (const auto& [rel, content] : t) {
    if (!rel.ends_with("/")) out.push_back(winpath::FromSlash(rel));
  }
  // Sorted after the separators change, because the two forms order differently: "a/b" comes
  // before "a0", but "a\b" comes after it. The move sorts its items in the '\' form, and the
  // progress and conflict checks rely on the same order.
  std::sort(out.begin(), out.end());
  return out;
}

// Holds the engine under test and the state it must preserve. `oldTree` is the old root as it
// stands, `moved` is the part a move carries over, and `rows` are the archive paths before any
// move. A test that adds files to the old root has to take `oldTree` again before calling
// ExpectOldStateWhole.
class RelocateTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The engine gets a settings save that the tests steer: it counts the call, runs `onSave` and
    // returns `saveResult`. Two copy threads let a later file be in progress while an earlier one
    // is awaited.
    eng = std::make_unique<Engine>(
        cfg, *db,
        [this] {
          saves++;
          if (onSave) onSave();
          return saveResult;
        },
        EngineOptions{.clock = &clock, .threads = 2, .machine = platform::Current});
    // Without a data folder moveMarkerPath gives "" and no move would be recorded, so the checks
    // on kMoveRecord would prove nothing.
    cfg.UserDataDir = "C:\\db";
    machine.File("C:\\Saves\\slot.sav", "first");
    AddLocation("sav_1", "C:\\Saves");
    Backup();
    clock.Advance(std::chrono::hours(1));
    machine.File("C:\\Saves\\slot.sav", "second, longer");
    Backup();
    // Larger than one read chunk, in a dot folder of another part.
    std::string big(700 * 1024, '\0');
    // The bytes repeat only after 251 positions (0, 7, ... 245, 1, 8, ...). As 251 is an odd
    // prime, the pattern does not line up with blocks of a power-of-two size, so a block copied
    // twice or out of place changes the content.
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7 % 251);
    // box.bin sorts first, since '.' comes before letters and digits; several tests count on it
    // being item 0. The ".vtmove-tmp" file stands for a leftover in the old root, which inventory
    // leaves out.
    machine.File("C:\\Backups\\.switch\\console\\box.bin", big)
        .File("C:\\Backups\\notes.txt", "notes")
        .File("C:\\Backups\\left.zip.vtmove-tmp", "stale")
        .File("C:\\Target\\keep.txt", "was here");
    // A row whose path starts with the text "C:\Backups" but lies in another folder. It must keep
    // its path through every move, which a plain prefix replacement would break.
    ASSERT_TRUE(db->InsertSnapshot(domain::Snapshot{.ID = "snap_00000000000000ff",
                                                    .GameID = game.ID,
                                                    .LocationID = "sav_1",
                                                    .ArchivePath = "C:\\BackupsOld\\x.zip",
                                                    .CreatedAt = kT0,
                                                    .Trigger = "manual"}));
    // Taken once the old root is complete; the stale temporary belongs to `oldTree` but not to
    // `moved`, as a move neither copies nor deletes it there.
    oldTree = contents("C:\\Backups");
    rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    moved = oldTree;
    moved.erase("left.zip.vtmove-tmp");
  }

  // archive path by snapshot id
  std::map<std::string, std::string> Rows() {
    std::map<std::string, std::string> out;
    auto list = db->ListSnapshots(game.ID);
    EXPECT_TRUE(list) << list.error().message();
    if (list) {
      for (const auto& s : *list) out[s.ID] = s.ArchivePath;
    }
    return out;
  }

  // Defaults to a plain move that keeps the old files, reports nothing and cannot be canceled.
  Result<RelocateResult> Move(const std::string& to, bool deleteOld = false,
                              const RelocateProgressFunc& progress = nullptr,
                              const Context& ctx = Context::Background()) {
    return eng->RelocateRoot(ctx, to, deleteOld, progress);
  }

  // The old root, the rows and the setting are as before the move.
  void ExpectOldStateWhole(const std::string& what) {
    EXPECT_EQ(contents("C:\\Backups"), oldTree) << what;
    EXPECT_EQ(Rows(), rows) << what;
    EXPECT_EQ(cfg.Snapshot().BackupRoot, "C:\\Backups") << what;
    // The record must be gone after a failed move as well: it is removed by moveRecord's
    // destructor on every return from RelocateRoot.
    EXPECT_FALSE(fs::Lstat(kMoveRecord)) << what;
  }

  static constexpr const char* kMoveRecord = "C:\\db\\root-move.json";

  int saves = 0;
  Status saveResult = Ok();
  std::function<void()> onSave;  // runs inside the settings save
  // `moved` has '/' keys and folder entries, as contents() gives them; use fileRels to get the
  // items of a move in their order.
  Tree oldTree, moved;
  std::map<std::string, std::string> rows;
};

TEST_F(RelocateTest, MovesEveryFileReportsProgressAndRebasesRows) {
  std::vector<RelocateProgress> seen;
  bool lockFree = false;  // the engine lock could be taken during the move
  // The spaces are trimmed and the trailing '\' is cleaned off, but the letter case stays as
  // typed, so the setting and the rows get "c:\target" while the files land in the existing
  // C:\Target.
  auto r = Move("  c:\\target\\  ", false, [&](const RelocateProgress& p) {
    seen.push_back(p);
    // The lock is tried from another thread because progress runs on the thread that already holds
    // `mu`, and try_lock on a std::mutex by its owner is undefined. The join makes `lockFree`
    // readable once the move returns.
    std::thread([&] {
      if (eng->mu.try_lock()) {
        lockFree = true;
        eng->mu.unlock();
      }
    }).join();
  });
  ASSERT_TRUE(r) << r.error().message();

  const int64_t files = int64_t(fileRels(moved).size());
  int64_t bytes = 0;
  for (const auto& [rel, content] : moved) bytes += int64_t(content.size());
  // Two rows are rebased: the two backups made in SetUp. Comparing the dumped text of an
  // ordered_json also fixes the order of the keys.
  EXPECT_EQ(ToJSON(*r).dump(), nlohmann::ordered_json({{"oldRoot", "C:\\Backups"},
                                                       {"newRoot", "c:\\target"},
                                                       {"copied", files},
                                                       {"alreadyThere", 0},
                                                       {"bytes", bytes},
                                                       {"rebased", 2},
                                                       {"removedOld", 0},
                                                       {"leftInOld", 0}})
                                   .dump());

  EXPECT_FALSE(lockFree);
  ASSERT_EQ(int64_t(seen.size()), files);
  std::vector<std::string> rels = fileRels(moved);
  int64_t done = 0;
  // The copies run in parallel, yet the reports come in sorted item order, because the moving
  // thread waits for item k before it reports k + 1. DoneBytes is therefore the running sum of the
  // sizes in that order.
  for (size_t k = 0; k < seen.size(); k++) {
    done += int64_t(moved.at(winpath::ToSlash(rels[k])).size());
    EXPECT_EQ(seen[k].Done, int64_t(k + 1));
    EXPECT_EQ(seen[k].Total, files);
    EXPECT_EQ(seen[k].DoneBytes, done) << rels[k];
    EXPECT_EQ(seen[k].TotalBytes, bytes);
  }

  Tree want = moved;
  want["keep.txt"] = "was here";
  EXPECT_EQ(contents("C:\\Target"), want);
  EXPECT_EQ(contents("C:\\Backups"), oldTree);  // nothing deleted without the flag
  // The copy is a new file, so its time matches only because copyChecked sets it from the source.
  auto oldInfo = fs::Stat("C:\\Backups\\notes.txt");
  auto newInfo = fs::Stat("C:\\Target\\notes.txt");
  ASSERT_TRUE(oldInfo && newInfo);
  EXPECT_EQ(newInfo->mtimeSec, oldInfo->mtimeSec);

  EXPECT_EQ(cfg.Snapshot().BackupRoot, "c:\\target");
  EXPECT_EQ(saves, 1);
  for (const auto& [id, path] : Rows()) {
    const std::string& before = rows.at(id);
    if (before.starts_with("C:\\Backups\\")) {
      // "C:\Backups" is 10 characters long, so substr(10) keeps the '\' and the rest:
      // "C:\Backups\x.zip" would become "c:\target\x.zip".
      EXPECT_EQ(path, "c:\\target" + before.substr(10));
      EXPECT_TRUE(fs::Exists(path)) << path;
    } else {
      EXPECT_EQ(path, before);  // "C:\BackupsOld" is not under the old root
    }
  }
}

TEST_F(RelocateTest, DeletingTheOldCopiesKeepsAFileChangedDuringTheMove) {
  // The first file in sorted order is changed by someone after it was copied.
  auto r = Move("C:\\Target", true, [&](const RelocateProgress& p) {
    // The first report comes after item 0 has been copied and hashed, so the new content reaches
    // only the old file. Its hash then differs from `srcHash`, and mayDeleteOld refuses.
    if (p.Done == 1) machine.File("C:\\Backups\\.switch\\console\\box.bin", "changed");
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->LeftInOld, 1);
  EXPECT_EQ(r->RemovedOld, r->Copied - 1);
  // The folders around the kept file stay because they are not empty, while emptied ones are
  // removed. The stale temporary is in neither count, since it was never an item, and it alone
  // would keep the root too.
  EXPECT_EQ(contents("C:\\Backups"), (Tree{{".switch/", ""},
                                           {".switch/console/", ""},
                                           {".switch/console/box.bin", "changed"},
                                           {"left.zip.vtmove-tmp", "stale"}}));

  // A root that ends up empty is removed itself.
  machine.File("C:\\Other\\one.txt", "1");
  // The setting is pointed at a fresh root with a single file, because the first old root can no
  // longer become empty.
  cfg.Update([](config::Config& c) { c.BackupRoot = "C:\\Other"; });
  auto again = Move("C:\\Elsewhere", true);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->RemovedOld, 1);
  EXPECT_FALSE(fs::Exists("C:\\Other"));
  EXPECT_EQ(fs::ReadFile("C:\\Elsewhere\\one.txt").value_or(""), "1");
}

TEST_F(RelocateTest, ARootThatIsALinkIsFollowedAndTheLinkKept) {
  ASSERT_TRUE(fs::Symlink("C:\\Backups", "C:\\Linked"));
  cfg.Update([](config::Config& c) { c.BackupRoot = "C:\\Linked"; });
  // The old root is walked through the link, but Lstat in RelocateRoot sees the link itself and
  // passes `self` as false, so removeEmptyDirs spares it.
  auto r = Move("C:\\Target", true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Copied, int64_t(fileRels(moved).size()));
  EXPECT_EQ(r->RemovedOld, r->Copied);
  auto link = fs::Lstat("C:\\Linked");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isSymlink);
  // The folder behind the link survives with what was not an item; its emptied subfolders are
  // gone.
  EXPECT_EQ(contents("C:\\Backups"), (Tree{{"left.zip.vtmove-tmp", "stale"}}));
}

TEST_F(RelocateTest, TheSameFolderUnderAnotherNameIsRefusedAndNothingDeleted) {
  // Names of the old root's folder, of a folder inside it and of one around
  // it that its text does not show: another drive letter onto drive c:'s
  // folder, the whole host through z:, and links.
  machine.DriveAt('y', machine.Host("C:\\"));
  machine.DriveAt('z', "/");
  const std::string viaZ =
      "Z:" + winpath::FromSlash(std::filesystem::canonical(machine.Host("C:\\Backups")).string());
  ASSERT_TRUE(fs::Symlink("C:\\Backups", "C:\\Alias"));
  ASSERT_TRUE(fs::Symlink("C:\\", "C:\\Around"));
  const std::string same = "новая папка совпадает с текущей";
  const std::string nested = "новая папка не может быть внутри текущей (или наоборот)";
  struct Case {
    std::string to, err;
  };
  // None of these is caught by comparing text, so onDisk decides. C:\Around leads to the root of
  // drive C:, which is among the old root's ancestors, hence nested. C:\Alias\inner does not exist
  // yet, but the old root is among its ancestors, hence nested as well.
  const std::vector<Case> cases = {
      {"Y:\\Backups", same},
      {viaZ, same},
      {"C:\\Alias", same},
      {"Y:\\Backups\\.switch", nested},
      {viaZ + "\\new\\inner", nested},
      {"C:\\Alias\\inner", nested},
      {"C:\\Around", nested},
      {"Y:\\", nested},
  };
  for (const Case& c : cases) {
    // Tried with deletion too, since that is where taking the same folder for a finished copy
    // would cost the only files.
    for (bool deleteOld : {false, true}) {
      const std::string what = c.to + (deleteOld ? " (delete old)" : "");
      auto r = Move(c.to, deleteOld);
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().message(), c.err) << what;
      ExpectOldStateWhole(what);
    }
  }
  // The refusal comes before MkdirAll, so not even the parent of the refused folder is made.
  EXPECT_FALSE(fs::Exists("C:\\Backups\\new"));
  for (const auto& [id, path] : rows) {
    if (path.starts_with("C:\\Backups\\")) {
      // Restoring shows that the archives are still usable, beyond their rows being unchanged. The
      // row outside the old root is left out, as the fixture makes no archive for it.
      EXPECT_TRUE(eng->Restore(Context::Background(), id, true)) << id;
    }
  }
}

TEST_F(RelocateTest, DeletingTheOldCopiesKeepsAFileWhoseCopyIsTheSameFile) {
  // A folder of the new root is a link into the old root: its files are
  // "already there", and they are the old files themselves.
  ASSERT_TRUE(fs::Symlink("C:\\Backups\\.switch", "C:\\Target\\.switch"));
  // presentEntries does not enter the link but notes it, so mayHold answers true for names below
  // ".switch" and box.bin is compared. Size and hash match, which marks it `skip`.
  auto r = Move("C:\\Target", true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->AlreadyThere, 1);
  // Here the content check alone would allow the deletion; SameFile in mayDeleteOld is what keeps
  // the file.
  EXPECT_EQ(r->LeftInOld, 1);
  EXPECT_EQ(r->RemovedOld, r->Copied);
  EXPECT_EQ(contents("C:\\Backups")[".switch/console/box.bin"], oldTree[".switch/console/box.bin"]);
  // The other old files are deleted by now, so these restores read the copies in the new root.
  for (const auto& [id, path] : Rows()) {
    if (path.starts_with("C:\\Target\\")) {
      EXPECT_TRUE(eng->Restore(Context::Background(), id, true)) << id;
    }
  }
}

TEST_F(RelocateTest, FailedStepLeavesTheOldStateWhole) {
  const Error injected("injected");
  auto [ctx, source] = Context::Background().WithCancel();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string errPrefix;
    Context ctx = Context::Background();
  };
  // The second file in sorted order fails, after the first was copied; the
  // temporary file is only read back by the check.
  auto copyFault = [&](fs::testing::Op op) {
    // The fault names the temporary file, so reading the source "notes.txt" still works. Write and
    // Read fail inside copyChecked; Sync and Rename fail later in settleAll, when all the copies
    // exist.
    return [&, op] { fs::testing::InjectFault(op, "notes.txt.vtmove-tmp", injected); };
  };
  // In the order the move goes through its steps, apart from the last case. Its context has ended
  // before Move starts, so that move stops before it writes a record or copies anything.
  std::vector<Case> cases = {
      {"copy", copyFault(fs::testing::Op::Write), "копирование notes.txt: "},
      {"flush", copyFault(fs::testing::Op::Sync), "копирование notes.txt: "},
      {"verify", copyFault(fs::testing::Op::Read), "копирование notes.txt: "},
      {"rename", copyFault(fs::testing::Op::Rename), "копирование notes.txt: "},
      {"rebase",
       [&] {
         // The second row under the root fails, after the first was rewritten.
         Status st = db->WithTx([&](sqlite::Tx& tx) -> Status {
           // LIKE treats '\' as a plain character here, so the pattern matches the two backups and
           // not C:\BackupsOld. MAX(rowid) picks the later one; if the earlier row kept its new
           // path after the abort, the comparison of the rows would show it.
           auto n = tx.Exec(
               "CREATE TRIGGER fail_rebase BEFORE UPDATE OF archive_path ON snapshots "
               "WHEN OLD.rowid = (SELECT MAX(rowid) FROM snapshots "
               "WHERE archive_path LIKE 'C:\\Backups\\%') "
               "BEGIN SELECT RAISE(ABORT, 'injected'); END");
           if (!n) return Fail(n.error());
           return Ok();
         });
         ASSERT_TRUE(st) << st.error().message();
       },
       "обновление базы: "},
      {"settings", [&] { saveResult = Fail(injected); }, "сохранение настроек: injected"},
      {"canceled", [&] { source->request_stop(); }, "context canceled", ctx},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Deletion is asked for in each case, so a failing step that still reached it would show up as
    // a missing old file.
    auto r = Move("C:\\Target", true, nullptr, c.ctx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.errPrefix))
        << c.name << ": " << r.error().message();
    // keep.txt was there before the move and must survive the rollback, while the folders made for
    // the copies must go with them.
    EXPECT_EQ(contents("C:\\Target"), (Tree{{"keep.txt", "was here"}})) << c.name;
    ExpectOldStateWhole(c.name);
    fs::testing::ClearFaults();
    saveResult = Ok();
    ASSERT_TRUE(db->WithTx([](sqlite::Tx& tx) -> Status {
      // IF EXISTS, because only the "rebase" case creates the trigger. Left in place, it would
      // fail the move of the next case at the wrong step.
      auto n = tx.Exec("DROP TRIGGER IF EXISTS fail_rebase");
      if (!n) return Fail(n.error());
      return Ok();
    }));
  }
}

// When the setting cannot be saved and the database cannot be put back
// either, the copies stay: the rows point at them.
TEST_F(RelocateTest, AFailedDatabaseRevertKeepsTheCopies) {
  saveResult = Fail(Error("disk full"));
  onSave = [&] {
    // The save is the one moment between the two rebases: the rows already point at the new root,
    // and putting them back is still to come. Made any earlier, this trigger would stop the first
    // rebase instead.
    Status st = db->WithTx([&](sqlite::Tx& tx) -> Status {
      auto n = tx.Exec(
          "CREATE TRIGGER fail_revert BEFORE UPDATE OF archive_path ON snapshots "
          "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
      if (!n) return Fail(n.error());
      return Ok();
    });
    ASSERT_TRUE(st) << st.error().message();
  };
  // Must exist before the move, because it is checked for a message logged during it.
  logging::Capture log;
  auto r = Move("C:\\Target", /*deleteOld=*/true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "сохранение настроек: disk full");
  EXPECT_TRUE(log.Has("relocate: db revert failed, keeping copied files"));
  // The setting goes back although the rows could not, so the old root stays in use while the rows
  // name the copies. Both folders must therefore remain complete.
  EXPECT_EQ(cfg.Snapshot().BackupRoot, "C:\\Backups");

  std::map<std::string, std::string> rebased;
  for (const auto& [id, path] : rows) {
    rebased[id] = path.starts_with("C:\\Backups\\")
                      ? "C:\\Target\\" + path.substr(std::string("C:\\Backups\\").size())
                      : path;
  }
  EXPECT_EQ(Rows(), rebased);
  Tree target = moved;
  target["keep.txt"] = "was here";
  EXPECT_EQ(contents("C:\\Target"), target);    // every row's archive is there
  EXPECT_EQ(contents("C:\\Backups"), oldTree);  // and nothing was deleted
}

TEST_F(RelocateTest, ALateFailureAlsoUndoesTheCopiesAlreadyInPlace) {
  // Enough files that the first ones are flushed and renamed into place
  // while later ones are still being copied when one of those fails.
  for (int i = 0; i < 40; i++) {
    // Zero padding makes name order equal number order ("f09" before "f10"), so f37 comes after
    // f00 to f36. All 40 files share one folder, hence one group of renames in settleAll.
    machine.File(
        "C:\\Backups\\many\\f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".dat",
        std::string(100 + i, 'a' + i % 26));
  }
  oldTree = contents("C:\\Backups");
  const Error injected("injected");
  for (fs::testing::Op op :
       {fs::testing::Op::Sync, fs::testing::Op::Read, fs::testing::Op::Rename}) {
    // With the Rename fault, f00 to f36 already have their final names when f37 fails. settleAll
    // stores each new name in `created`, so rollback deletes them under those names; with Sync and
    // Read the copies still have temporary ones.
    fs::testing::InjectFault(op, "f37.dat.vtmove-tmp", injected);
    auto r = Move("C:\\Target");
    ASSERT_FALSE(r) << int(op);
    EXPECT_TRUE(r.error().message().starts_with("копирование many\\f37.dat: "))
        << r.error().message();
    EXPECT_EQ(contents("C:\\Target"), (Tree{{"keep.txt", "was here"}})) << int(op);
    ExpectOldStateWhole("late fault");
    fs::testing::ClearFaults();
  }
  // With the faults cleared the same target works, which would fail as a conflict if a rollback
  // had left a differing file there.
  auto r = Move("C:\\Target");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Copied, int64_t(fileRels(oldTree).size()) - 1);  // the stale temporary stays
}

TEST_F(RelocateTest, RefusesTargetsThatCannotWork) {
  // Every file of the old root has a namesake of other content in C:\Clash.
  std::vector<std::string> rels = fileRels(moved);
  // Each namesake has the size of the original, so the cheap size check passes and only the hashes
  // tell the files apart.
  for (const std::string& rel : rels) {
    size_t size = moved.at(winpath::ToSlash(rel)).size();
    machine.File("C:\\Clash\\" + rel, std::string(size, 'z'));
  }
  const Tree clash = contents("C:\\Clash");
  machine.File("C:\\Plain", "a file");
  struct Case {
    std::string oldRoot, target, text;
    bool prefix = false;
  };
  // The cases stop at different checks. "C:\" would also contain the save folder C:\Saves, but the
  // comparison with the old root comes before CheckRootPlace and gives its message. The last case
  // expects the full count with the first three names in item order.
  const std::vector<Case> cases = {
      {"C:\\Backups", "   ", "не указана новая папка"},
      {"C:\\Backups", "c:\\BACKUPS\\", "новая папка совпадает с текущей"},
      {"C:\\Backups", "C:\\Backups\\..\\Backups\\.", "новая папка совпадает с текущей"},
      {"C:\\Backups", "C:\\Backups\\Moved",
       "новая папка не может быть внутри текущей (или наоборот)"},
      {"C:\\Backups", "C:\\", "новая папка не может быть внутри текущей (или наоборот)"},
      {"C:\\", "C:\\Backups2", "новая папка не может быть внутри текущей (или наоборот)"},
      {"C:\\Backups", "C:\\Plain\\sub", "не удалось создать папку: ", true},
      {"C:\\Backups", "C:\\Clash",
       fmt::format(
           "в новой папке уже есть другие файлы с теми же именами ({}), например: {}, {}, {}",
           rels.size(), rels[0], rels[1], rels[2])},
  };
  for (const Case& c : cases) {
    cfg.Update([&](config::Config& x) { x.BackupRoot = c.oldRoot; });
    auto r = Move(c.target);
    ASSERT_FALSE(r) << c.target;
    // The end of this message comes from the file layer, so only the part added by the move is
    // compared.
    if (c.prefix) {
      EXPECT_TRUE(r.error().message().starts_with(c.text)) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.text) << c.target;
    }
    EXPECT_EQ(cfg.Snapshot().BackupRoot, c.oldRoot) << c.target;
  }
  cfg.Update([](config::Config& x) { x.BackupRoot = "C:\\Backups"; });
  EXPECT_FALSE(fs::Exists("C:\\Backups\\Moved"));
  EXPECT_FALSE(fs::Exists("C:\\Backups2"));
  EXPECT_EQ(contents("C:\\Clash"), clash);

  // A folder of the old root that cannot be listed refuses before any copy.
  fs::testing::InjectFault(fs::testing::Op::ReadDir, ".switch", Error("permission denied"), -1);
  // inventory walks with `true` as the third argument and gets the folder's error, so an unread
  // folder cannot be taken for an empty one. UsageOf passes false and simply counts less.
  auto r = Move("C:\\Target");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("не удалось прочитать текущую папку: "))
      << r.error().message();
  fs::testing::ClearFaults();
  EXPECT_EQ(contents("C:\\Target"), (Tree{{"keep.txt", "was here"}}));
  ExpectOldStateWhole("unreadable folder");
  // None of the refusals above may have reached the settings save.
  EXPECT_EQ(saves, 0);
}

TEST_F(RelocateTest, AnInterruptedEarlierMoveIsTakenUp) {
  // An earlier move was killed: one file is in place, another half-written.
  machine.File("C:\\Target\\notes.txt", "notes")
      .File("C:\\Target\\.switch\\console\\box.bin.vtmove-tmp", "partial");
  auto r = Move("C:\\Target");
  ASSERT_TRUE(r) << r.error().message();
  // notes.txt matches by size and hash and is skipped. The half-written temporary is no namesake
  // of box.bin, so it causes no conflict; the new copy opens it with kTruncate and later renames
  // it into place.
  EXPECT_EQ(r->AlreadyThere, 1);
  EXPECT_EQ(r->Copied, int64_t(fileRels(moved).size()) - 1);
  Tree want = moved;
  want["keep.txt"] = "was here";
  EXPECT_EQ(contents("C:\\Target"), want);
}

TEST_F(RelocateTest, AKilledMoveLeavesTemporariesTheNextStartRemoves) {
  machine.File("C:\\Target\\old.zip", "an archive of its own")
      .File("C:\\Target\\sub\\other.zip.vtmove-tmp.keep", "not a temporary");
  // Folders are left out of the comparison because RemoveMoveLeftovers deletes files only, so
  // folders made by the killed move stay.
  auto filesOf = [](const std::string& root) {
    Tree t = contents(root);
    std::erase_if(t, [](const auto& e) { return e.first.ends_with("/"); });
    return t;
  };
  const Tree targetBefore = filesOf("C:\\Target");
  // The child shares the files on disk but not the memory. _exit runs no destructors, so neither
  // the rollback nor the removal of the record happens, as with a real kill.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The process dies right after the first file is copied.
    (void)Move("C:\\Target", true, [](const RelocateProgress&) { ::_exit(0); });
    ::_exit(3);  // the move ended without a first file
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 0 means that the progress call ended the child; 3 would mean that the move returned
  // without reporting a file.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> temps;
  for (const std::string& rel : fileRels(contents("C:\\Target")))
    if (rel.ends_with(".vtmove-tmp")) temps.push_back(rel);
  ASSERT_FALSE(temps.empty());
  // Only the first name is certain: the other thread may or may not have begun further files when
  // the process ended. It still has its temporary name because renaming starts after the last
  // copy.
  EXPECT_EQ(temps.front(), ".switch\\console\\box.bin.vtmove-tmp");
  ASSERT_TRUE(fs::Lstat(kMoveRecord));

  // The next start: a new engine over the same files.
  eng = std::make_unique<Engine>(
      cfg, *db, [] { return Ok(); },
      EngineOptions{.clock = &clock, .threads = 2, .machine = platform::Current});
  eng->RemoveMoveLeftovers();
  // "other.zip.vtmove-tmp.keep" contains the suffix but does not end with it, so it has to survive
  // along with old.zip.
  EXPECT_EQ(filesOf("C:\\Target"), targetBefore);
  ExpectOldStateWhole("after the clean-up");  // its own stale temporary included

  // Nothing recorded: nothing to do, and a later move goes through.
  eng->RemoveMoveLeftovers();
  EXPECT_EQ(contents("C:\\Backups"), oldTree);
  // Folders left by the killed move do not get in the way, since a conflict needs an entry with
  // the name of an item.
  auto r = Move("C:\\Target");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(fs::Lstat(kMoveRecord));
}

TEST_F(RelocateTest, AMoveRecordForAFolderThatIsAwayStays) {
  // The raw string holds JSON, where "\\" stands for one '\', so the recorded folder is C:\Gone,
  // which does not exist.
  ASSERT_TRUE(fs::WriteFile(kMoveRecord, R"({"dest":"C:\\Gone"})"));
  eng->RemoveMoveLeftovers();
  EXPECT_TRUE(fs::Lstat(kMoveRecord));
  EXPECT_EQ(contents("C:\\Backups"), oldTree);
}

TEST_F(RelocateTest, NoOldRootOrAMissingOne) {
  struct Case {
    std::string oldRoot, target;
    int64_t rebased;
  };
  // With "" the inventory, the rebase and the deletion are skipped. With a missing folder they do
  // run, but inventory yields no items and no row lies under C:\Nowhere.
  const std::vector<Case> cases = {{"", "C:\\First", 0}, {"C:\\Nowhere", "C:\\Second", 0}};
  for (const Case& c : cases) {
    cfg.Update([&](config::Config& x) { x.BackupRoot = c.oldRoot; });
    int progress = 0;
    auto r = Move(c.target, true, [&](const RelocateProgress&) { progress++; });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ToJSON(*r).dump(), nlohmann::ordered_json({{"oldRoot", c.oldRoot},
                                                         {"newRoot", c.target},
                                                         {"copied", 0},
                                                         {"alreadyThere", 0},
                                                         {"bytes", 0},
                                                         {"rebased", c.rebased},
                                                         {"removedOld", 0},
                                                         {"leftInOld", 0}})
                                     .dump());
    // Progress is reported once per item, so a move without files never calls it.
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(cfg.Snapshot().BackupRoot, c.target);
    EXPECT_TRUE(fs::IsDirectory(c.target));
  }
  EXPECT_EQ(Rows(), rows);
}

TEST_F(RelocateTest, TheNewFoldersAreSyncedBeforeTheSettingNamesThem) {
  // No file to copy, so the only syncs are those of the folders the move
  // made: the new root and the parent it created.
  cfg.Update([&](config::Config& x) { x.BackupRoot = "C:\\Nowhere"; });
  const int savedBefore = saves;
  fs::testing::InjectFault(fs::testing::Op::Sync, "C:\\Fresh", Error("injected"), -1);
  auto r = Move("C:\\Fresh\\Root");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "копирование: sync C:\\Fresh: injected");
  // The failed sync comes before both the rebase and the save, so the setting never named a folder
  // that might not survive a power cut.
  EXPECT_EQ(saves, savedBefore);
  EXPECT_EQ(cfg.Snapshot().BackupRoot, "C:\\Nowhere");
  fs::testing::ClearFaults();
  r = Move("C:\\Fresh\\Root");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(saves, savedBefore + 1);
  EXPECT_EQ(cfg.Snapshot().BackupRoot, "C:\\Fresh\\Root");
}

TEST_F(RelocateTest, UsageCountsReadableRegularFiles) {
  // Made after `oldTree` was taken, so the expected numbers do not include the link. Counting it
  // would give one file too many.
  ASSERT_TRUE(fs::Symlink("C:\\Backups\\notes.txt", "C:\\Backups\\link.txt"));
  int64_t bytes = 0;
  for (const auto& [rel, content] : oldTree) bytes += int64_t(content.size());
  // `oldTree` rather than `moved`: usage counts the stale temporary too, although a move leaves it
  // out.
  const int64_t files = int64_t(fileRels(oldTree).size());
  const int64_t box = int64_t(oldTree.at(".switch/console/box.bin").size());

  RootUsage all = UsageOf("C:\\Backups");
  EXPECT_EQ(
      ToJSON(all).dump(),
      nlohmann::ordered_json({{"path", "C:\\Backups"}, {"files", files}, {"bytes", bytes}}).dump());

  fs::testing::InjectFault(fs::testing::Op::ReadDir, ".switch", Error("permission denied"), -1);
  // The walk goes on past the folder that cannot be listed, so just box.bin, the one file below
  // it, is missing from the sums.
  RootUsage partial = UsageOf("C:\\Backups");
  EXPECT_EQ(partial.Files, files - 1);
  EXPECT_EQ(partial.Bytes, bytes - box);
  fs::testing::ClearFaults();

  RootUsage missing = UsageOf("c:\\nowhere\\");
  // The path comes back exactly as given, with its case and trailing '\', and a missing folder
  // gives zeros rather than an error.
  EXPECT_EQ(missing.Path, "c:\\nowhere\\");
  EXPECT_EQ(missing.Files, 0);
  EXPECT_EQ(missing.Bytes, 0);
}

}  // namespace
}  // namespace velmorant::backup
