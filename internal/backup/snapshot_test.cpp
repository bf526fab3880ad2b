#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/backup/engine_fixture.h"
#include "internal/backup/layout.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/testing/file_watch.h"
#include "internal/util/ids.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;
namespace tt = testtools;
using namespace std::chrono_literals;

class SnapshotTest : public EngineTest {
 protected:
  domain::SaveLocation TomFolder() {
    machine.File("C:\\Saves\\Tom\\a.sav", "alpha\n")
        .File("C:\\Saves\\Tom\\sub\\b.sav", "bravo\n")
        .File("C:\\Saves\\Tom\\\xC3\xA9.sav", "echo\n")
        .ModTime("C:\\Saves\\Tom\\a.sav", 1700000001)
        .ModTime("C:\\Saves\\Tom\\sub\\b.sav", 1700000002)
        .ModTime("C:\\Saves\\Tom\\\xC3\xA9.sav", 1700000003);
    return AddLocation("sav_0000000000000001", "C:\\Saves\\Tom");
  }
};

// Content hash, names, id and manifest bytes computed outside this code
// (sha256sum, sha1sum) for the same three files.
TEST_F(SnapshotTest, GoldenSnapshotOfAFolder) {
  domain::SaveLocation loc = TomFolder();
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  const domain::Snapshot& s = made[0];
  EXPECT_EQ(s.ContentHash, "10b1aee918e660e884228c57d18cb3e45e3d2b61196376ec716cfd4bdb47c1da");
  EXPECT_EQ(s.ID, "snap_33af0ad7e9fce17a");
  EXPECT_EQ(s.ArchivePath, "C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72.zip");
  EXPECT_EQ(s.CreatedAt, kT0);
  EXPECT_EQ(s.Trigger, "manual");
  EXPECT_EQ(s.TotalBytes, 17);
  EXPECT_EQ(s.FileCount, 3);
  EXPECT_FALSE(s.Encrypted);
  auto info = fs::Stat(s.ArchivePath);
  ASSERT_TRUE(info);
  EXPECT_EQ(s.CompressedBytes, info->size);
  auto row = db->GetSnapshot(s.ID);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, s);

  const std::string manifest =
      "{\n"
      "  \"gameName\": \"Tom \\u0026 Jerry \\u003c2\\u003e\",\n"
      "  \"gameId\": \"game_0000000000000001\",\n"
      "  \"locationPath\": \"C:\\\\Saves\\\\Tom\",\n"
      "  \"locationKind\": \"savedGames\",\n"
      "  \"createdAt\": 1738367999,\n"
      "  \"trigger\": \"manual\",\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"rel\": \"a.sav\",\n"
      "      \"size\": 6,\n"
      "      \"sha256\": \"b6a98d9ce9a2d9149288fa3df42d377c3e42737afdcdaf714e33c0a100b51060\",\n"
      "      \"mtime\": 1700000001\n"
      "    },\n"
      "    {\n"
      "      \"rel\": \"sub/b.sav\",\n"
      "      \"size\": 6,\n"
      "      \"sha256\": \"5da8f23decf397b13f4f55b6fb8a61936238bfe08ed9d901132974f1beccc45c\",\n"
      "      \"mtime\": 1700000002\n"
      "    },\n"
      "    {\n"
      "      \"rel\": \"\xC3\xA9.sav\",\n"
      "      \"size\": 5,\n"
      "      \"sha256\": \"86b0c5a1e2b73b08fd54c727f4458649ed9fe3ad1b6e8ac9460c070113509a1e\",\n"
      "      \"mtime\": 1700000003\n"
      "    }\n"
      "  ],\n"
      "  \"totalBytes\": 17,\n"
      "  \"encrypted\": false,\n"
      "  \"appVersion\": \"0.1.0\",\n"
      "  \"platform\": \"windows\"\n"
      "}";
  EXPECT_EQ(Read("C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72.json"), manifest);

  // The archive as an outside reader sees it: entries in byte order, no
  // folders, the UTF-8 flag only on the non-ASCII name, times from the files.
  auto py = tt::PythonCheck(machine.Host(s.ArchivePath));
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out,
            "3 17\n"
            "a.sav|8|6|9f606eec|2023-11-14 22:13:20\n"
            "sub/b.sav|8|6|a6baa6af|2023-11-14 22:13:22\n"
            "\xC3\xA9.sav|2056|5|fa175323|2023-11-14 22:13:22\n");
  EXPECT_FALSE(fs::Exists(s.ArchivePath + ".tmp"));

  // The location's figures follow its folder.
  auto after = db->GetSaveLocation(loc.ID);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->SizeBytes, 17);
  EXPECT_EQ(after->FileCount, 3);
  EXPECT_EQ(after->Mtime, 1700000003);
}

TEST_F(SnapshotTest, SteamAppIdAppearsOnlyWhenSet) {
  game.SteamAppID = 620;
  ASSERT_TRUE(db->UpsertGame(game));
  machine.File("C:\\Saves\\P\\x.sav", "x");
  AddLocation("sav_p", "C:\\Saves\\P");
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  std::string m = Read(ManifestPathFor(made[0].ArchivePath));
  EXPECT_NE(m.find("\"gameId\": \"game_0000000000000001\",\n  \"steamAppId\": 620,\n"),
            std::string::npos)
      << m;
}

TEST_F(SnapshotTest, UnchangedContentMakesNoSnapshotAndSameSecondTakesCounter) {
  domain::SaveLocation loc = TomFolder();
  auto first = Backup();
  ASSERT_EQ(first.size(), 1u);

  logging::Capture logs;
  auto again = Backup();
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(logs.Has("snapshot skipped (no changes)"));

  // A change within the same second: same stamp, counter 2, another id.
  machine.File("C:\\Saves\\Tom\\a.sav", "alpha 2\n");
  auto second = Backup();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].ArchivePath,
            first[0].ArchivePath.substr(0, first[0].ArchivePath.size() - 4) + "-2.zip");
  EXPECT_TRUE(fs::Exists("C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72-2.json"));
  EXPECT_NE(second[0].ID, first[0].ID);

  // A second location in the same second differs in the path hash.
  machine.File("C:\\Saves\\Other\\o.sav", "o");
  AddLocation("sav_other", "C:\\Saves\\Other");
  auto third = Backup();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].ArchivePath, "C:\\Backups\\tom-jerry-2\\20250131T235959Z__" +
                                      shortHash("C:\\Saves\\Other") + ".zip");
}

TEST_F(SnapshotTest, EmptyFolderMakesNothing) {
  machine.Dir("C:\\Saves\\Empty\\sub");
  domain::SaveLocation loc = AddLocation("sav_e", "C:\\Saves\\Empty");
  loc.FileCount = 7;
  ASSERT_TRUE(db->UpsertSaveLocation(loc));
  logging::Capture logs;
  EXPECT_TRUE(Backup().empty());
  EXPECT_TRUE(logs.Lines().empty());
  EXPECT_EQ(db->GetSaveLocation("sav_e")->FileCount, 7);
  EXPECT_FALSE(fs::Exists("C:\\Backups\\tom-jerry-2"));
}

TEST_F(SnapshotTest, SingleFileLocationIsOneEntryNamedAfterIt) {
  machine.File("C:\\Saves\\Solo\\profile.dat", "solo").File("C:\\Saves\\Solo\\other", "no");
  AddLocation("sav_solo", "C:\\Saves\\Solo\\profile.dat");
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].FileCount, 1);
  auto py = tt::PythonCheck(machine.Host(made[0].ArchivePath));
  ASSERT_EQ(py.code, 0) << py.out;
  EXPECT_EQ(py.out.substr(0, py.out.find('|')), "1 4\nprofile.dat");
  EXPECT_NE(Read(ManifestPathFor(made[0].ArchivePath)).find("\"rel\": \"profile.dat\""),
            std::string::npos);
}

TEST_F(SnapshotTest, UnreadablePartsAreLeftOut) {
  machine.File("C:\\Saves\\T\\keep.sav", "k")
      .File("C:\\Saves\\T\\locked\\hidden.sav", "h")
      .File("C:\\Saves\\T\\busy.sav", "b");
  AddLocation("sav_t", "C:\\Saves\\T");
  fs::testing::InjectFault(fs::testing::Op::ReadDir, "\\locked", Error("permission denied"), -1);
  fs::testing::InjectFault(fs::testing::Op::Open, "busy.sav", Error("sharing violation"), -1);
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].FileCount, 1);
  auto py = tt::PythonCheck(machine.Host(made[0].ArchivePath));
  EXPECT_EQ(py.out.substr(0, py.out.find('|')), "1 1\nkeep.sav") << py.out;
  // The file it could not read and the folder it could not list are named
  // by the row and by the manifest, from which a rebuilt database takes
  // them again.
  const std::string note = "не прочитано и не вошло в снимок файлов: 2 (busy.sav, locked/)";
  EXPECT_EQ(made[0].Note, note);
  EXPECT_EQ(db->GetSnapshot(made[0].ID)->Note, note);
  auto m = domain::ParseSnapshotManifest(Read(ManifestPathFor(made[0].ArchivePath)));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Note, note);
}

// The manifest of a snapshot as its files, and whether the archive holds
// exactly those bytes (read back, sizes and SHA-256 compared).
std::vector<domain::SnapshotFile> manifestFiles(const std::string& text) {
  auto m = domain::ParseSnapshotManifest(text);
  return m && m->Files ? *m->Files : std::vector<domain::SnapshotFile>{};
}

// A first snapshot reads each file once and hashes it while archiving it (a
// large file in parts, on several threads): its content hash and file list
// are what a separate hash pass finds, and the archive holds exactly what the
// manifest lists. A location touched but not changed is archived once more
// and the archive dropped: no snapshot, nothing left behind. One changed but
// looking as before is still found.
TEST_F(SnapshotTest, OneReadSnapshotAgreesWithAHashPass) {
  const std::string dir = "C:\\Saves\\Once";
  std::string big((7 << 20) / 2, '\0');
  uint32_t x = 1;
  for (char& c : big) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 29));
  }
  machine.File(dir + "\\a.sav", "alpha")
      .File(dir + "\\big\\part.bin", big)
      .File(dir + "\\sub\\b.sav", "");
  AddLocation("sav_once", dir);
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  auto scan = eng->scanFiles(Context::Background(), dir);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(made[0].ContentHash, scan->contentHash);
  EXPECT_EQ(made[0].TotalBytes, static_cast<int64_t>(big.size()) + 5);
  std::vector<domain::SnapshotFile> listed;
  for (const ScannedFile& f : scan->files) listed.push_back(f.file);
  std::vector<domain::SnapshotFile> files =
      manifestFiles(Read(ManifestPathFor(made[0].ArchivePath)));
  EXPECT_EQ(files, listed);
  EXPECT_TRUE(detail::checkArchiveAgainst(Context::Background(), made[0].ArchivePath, files,
                                          made[0].TotalBytes));

  machine.ModTime(dir + "\\a.sav", 1700000009);
  logging::Capture logs;
  EXPECT_TRUE(Backup().empty());
  EXPECT_TRUE(logs.Has("snapshot skipped (no changes)"));
  auto left = fs::ReadDir(GameFolder(cfg.BackupRoot, game.Name));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 2u);  // the first archive and its manifest

  // Changed with names, sizes and times as they were: hashed first, then
  // archived as above.
  machine.File(dir + "\\a.sav", "ALPHA").ModTime(dir + "\\a.sav", 1700000009);
  auto changed = Backup();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].ContentHash, made[0].ContentHash);
  files = manifestFiles(Read(ManifestPathFor(changed[0].ArchivePath)));
  EXPECT_TRUE(detail::checkArchiveAgainst(Context::Background(), changed[0].ArchivePath, files,
                                          changed[0].TotalBytes));
}

// A file rewritten while the snapshot reads it: the archive holds the bytes
// the manifest lists, whichever the snapshot got.
TEST_F(SnapshotTest, AFileRewrittenWhileItIsReadIsArchivedAsListed) {
  const std::string dir = "C:\\Saves\\Busy";
  const std::string huge = dir + "\\huge.bin";
  // Data that packs as saves do: 64 MiB of zeros would pack beyond what the
  // archive check takes from one entry.
  std::string data(64u << 20, '\0');
  uint32_t x = 3;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 29));
  }
  machine.File(huge, data).File(dir + "\\a.sav", "a");
  domain::SaveLocation loc = AddLocation("sav_busy", dir);
  auto read = velmorant::testing::FileWatch::Read(machine.Host(huge));
  Result<std::optional<domain::Snapshot>> snap = std::optional<domain::Snapshot>();
  std::thread job(
      [&] { snap = eng->snapshotLocation(Context::Background(), game, loc, "manual"); });
  const bool reading = read.Wait(20s);
  {
    std::fstream f(machine.Host(huge), std::ios::in | std::ios::out | std::ios::binary);
    f << "rewritten while read";
  }
  job.join();
  ASSERT_TRUE(reading) << "the snapshot never read the file";
  ASSERT_TRUE(snap) << snap.error().message();
  ASSERT_TRUE(*snap);
  auto files = manifestFiles(Read(ManifestPathFor((*snap)->ArchivePath)));
  ASSERT_EQ(files.size(), 2u);
  Status agrees = detail::checkArchiveAgainst(Context::Background(), (*snap)->ArchivePath, files,
                                              (*snap)->TotalBytes);
  EXPECT_TRUE(agrees) << agrees.error().message();
}

// Files that open but cannot be read, and a file that cannot be opened but
// whose name would have kept a colliding one out: each is left out as if it
// was not there, and nothing is logged as colliding.
TEST_F(SnapshotTest, UnreadableFilesLeaveNoTrace) {
  struct Case {
    const char* what;
    fs::testing::Op op;
    const char* faulty;
    std::vector<std::string> names;  // files beside keep.sav
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"a read fails", fs::testing::Op::Read, "bad.sav", {"bad.sav"}, {"keep.sav"}},
      {"the first of two colliding names cannot be opened",
       fs::testing::Op::Open,
       "Save.dat",
       {"Save.dat", "save.dat"},
       {"keep.sav", "save.dat"}},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string dir = fmt::format("C:\\Saves\\U{}", i);
    machine.File(dir + "\\keep.sav", "k");
    // Written beside each other on the host: the file layer would find the
    // first one for the second name, as Windows does.
    for (const std::string& name : c.names) std::ofstream(machine.Host(dir) + "/" + name) << name;
    domain::SaveLocation loc = AddLocation(fmt::format("sav_u{}", i), dir);
    fs::testing::InjectFault(c.op, c.faulty, Error("input/output error"), -1);
    logging::Capture logs;
    auto snap = eng->snapshotLocation(Context::Background(), game, loc, "manual");
    fs::testing::ClearFaults();
    ASSERT_TRUE(snap) << snap.error().message();
    ASSERT_TRUE(*snap);
    std::vector<std::string> rels;
    for (const auto& f : manifestFiles(Read(ManifestPathFor((*snap)->ArchivePath)))) {
      rels.push_back(f.Rel);
    }
    EXPECT_EQ(rels, c.listed);
    EXPECT_FALSE(logs.Has("snapshot: file left out, its name collides with another"));
    auto py = tt::PythonCheck(machine.Host((*snap)->ArchivePath));
    EXPECT_EQ(py.code, 0) << py.out;
  }
}

// A large archive is synced while it is written; a sync that fails then
// fails the snapshot even though the commit's own sync would not hear of it
// again: no archive, no temporary file, no row.
TEST_F(SnapshotTest, AFailedSyncWhileALargeArchiveIsWrittenFailsTheSnapshot) {
  std::string noise(40u << 20, '\0');
  uint32_t x = 7;
  for (char& c : noise) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  machine.File("C:\\Saves\\Large\\noise.bin", noise);
  domain::SaveLocation loc = AddLocation("sav_large", "C:\\Saves\\Large");
  fs::testing::InjectFault(fs::testing::Op::Sync, ".zip.tmp", Error("input/output error"));
  auto snap = eng->snapshotLocation(Context::Background(), game, loc, "manual");
  ASSERT_FALSE(snap);
  EXPECT_NE(snap.error().message().find("input/output error"), std::string::npos)
      << snap.error().message();
  EXPECT_TRUE(fs::ReadDir(GameFolder(cfg.BackupRoot, game.Name))->empty());
  EXPECT_EQ(*db->CountSnapshots(loc.ID), 0);
}

TEST_F(SnapshotTest, RetentionTable) {
  struct Case {
    int64_t keep;
    int spareIndex;  // which of the snapshots to spare at the last one; -1 none
    std::vector<bool> survives;
  };
  const std::vector<Case> cases = {
      {3, -1, {false, true, true, true}}, {0, -1, {true, true, true, true}},
      {-1, -1, {true, true, true, true}}, {3, 0, {true, true, true, true}},
      {1, 1, {false, true, false, true}},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    SCOPED_TRACE("case " + std::to_string(c));
    cfg.Update([&](config::Config& r) { r.RetentionKeepN = 0; });
    std::string dir = "C:\\Saves\\R" + std::to_string(c);
    domain::SaveLocation loc = AddLocation("sav_r" + std::to_string(c), dir);
    std::vector<domain::Snapshot> snaps;
    for (int i = 0; i < 4; i++) {
      machine.File(dir + "\\s.sav", "v" + std::to_string(i));
      clock.Advance(std::chrono::seconds(1));
      if (i == 3) cfg.Update([&](config::Config& r) { r.RetentionKeepN = cases[c].keep; });
      std::string spared =
          (i == 3 && cases[c].spareIndex >= 0) ? snaps[cases[c].spareIndex].ID : "";
      auto s = eng->snapshotLocationKeep(Context::Background(), game, loc, "auto", spared);
      ASSERT_TRUE(s && *s);
      snaps.push_back(**s);
    }
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE("snapshot " + std::to_string(i));
      bool want = cases[c].survives[i];
      EXPECT_EQ(db->GetSnapshot(snaps[i].ID).has_value(), want);
      EXPECT_EQ(fs::Exists(snaps[i].ArchivePath), want);
      EXPECT_EQ(fs::Exists(ManifestPathFor(snaps[i].ArchivePath)), want);
    }
  }
}

TEST_F(SnapshotTest, DeleteSnapshot) {
  TomFolder();
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(fs::Remove(made[0].ArchivePath));
  EXPECT_TRUE(eng->DeleteSnapshot(made[0].ID));
  EXPECT_FALSE(fs::Exists(ManifestPathFor(made[0].ArchivePath)));
  EXPECT_FALSE(db->GetSnapshot(made[0].ID));
  auto again = eng->DeleteSnapshot(made[0].ID);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "not found");
}

TEST_F(SnapshotTest, FailingLocation) {
  machine.File("C:\\Saves\\A\\a.sav", "a")
      .File("C:\\Saves\\B\\b.sav", "b")
      .File("C:\\Saves\\S.dat", "s");
  AddLocation("sav_a", "C:\\Saves\\A");
  AddLocation("sav_b", "C:\\Saves\\B");
  AddLocation("sav_s", "C:\\Saves\\S.dat");
  AddLocation("sav_m", "mtp://device/saves");
  AddLocation("sav_gone", "C:\\Saves\\Gone");
  fs::testing::InjectFault(fs::testing::Op::Open, "S.dat", Error("sharing violation"), -1);

  // The strict form stops at the first failing location (by path: A, B, S).
  std::vector<domain::Snapshot> partial;
  auto strict = eng->BackupGameStrict(Context::Background(), game.ID, "manual", &partial);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message().rfind("бэкап C:\\Saves\\S.dat: ", 0), 0u)
      << strict.error().message();
  EXPECT_EQ(partial.size(), 2u);

  // BackupGame logs the failure and goes on; missing and console paths are skipped.
  machine.File("C:\\Saves\\A\\a.sav", "a2").File("C:\\Saves\\B\\b.sav", "b2");
  logging::Capture logs;
  auto lenient = eng->BackupGame(Context::Background(), game.ID, "manual");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->Made.size(), 2u);
  EXPECT_TRUE(logs.Has("snapshot"));
  // The failed location is in the answer, with its path and cause.
  ASSERT_EQ(lenient->Failed.size(), 1u);
  EXPECT_EQ(lenient->Failed[0].LocationID, "sav_s");
  EXPECT_EQ(lenient->Failed[0].Path, "C:\\Saves\\S.dat");
  EXPECT_EQ(lenient->Failed[0].Error.rfind("не удалось сохранить C:\\Saves\\S.dat: ", 0), 0u)
      << lenient->Failed[0].Error;
  EXPECT_NE(lenient->Failed[0].Error.find("sharing violation"), std::string::npos);
}

TEST_F(SnapshotTest, TemporaryArchiveIsExclusiveAndRemovedOnFailure) {
  TomFolder();
  // Another writer holds the first name's temporary archive: the next name is taken
  // and the other writer's file is left alone.
  std::string held = "C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72.zip.tmp";
  machine.File(held, "another writer");
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].ArchivePath, "C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72-2.zip");
  EXPECT_EQ(Read(held), "another writer");

  // A failing write leaves no temporary file, no archive and no row.
  machine.File("C:\\Saves\\Tom\\a.sav", "changed\n");
  fs::testing::InjectFault(fs::testing::Op::Write, "-3.zip.tmp", Error("no space left on device"));
  auto failed = eng->BackupGameStrict(Context::Background(), game.ID, "manual");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("no space left on device"), std::string::npos);
  EXPECT_FALSE(fs::Exists("C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72-3.zip.tmp"));
  EXPECT_FALSE(fs::Exists("C:\\Backups\\tom-jerry-2\\20250131T235959Z__cd58ac72-3.zip"));
  EXPECT_EQ(db->ListSnapshots(game.ID)->size(), 1u);
}

// Save folders holding what a game never writes. Each backup ends without
// waiting on a special file, lists only files that a restore can put back
// one by one, with the size of what was archived, and the restore into the
// emptied folder gives back every listed file.
TEST_F(SnapshotTest, HostileSaveFolders) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> build;
    std::map<std::string, std::string> listed;  // rel -> content archived
  };
  // Beside each other on the host, under names the file layer would match
  // to one another (letter case) or that are not UTF-8.
  auto hostFile = [&](const std::string& dir, const std::string& name, const std::string& text) {
    machine.Dir(dir);
    std::ofstream(machine.Host(dir) + "/" + name) << text;
  };
  auto fifo = [&](const std::string& winPath) {
    ASSERT_EQ(::mkfifo(machine.Host(winPath).c_str(), 0644), 0);
  };
  const std::vector<Case> cases{
      {"fifo and a link to it",
       [&](const std::string& d) {
         machine.File(d + "\\a.sav", "alpha");
         fifo(d + "\\pipe");
         ASSERT_TRUE(fs::Symlink("pipe", d + "\\to-pipe"));
       },
       {{"a.sav", "alpha"}}},
      {"names differing only in letter case",
       [&](const std::string& d) {
         hostFile(d, "Save.dat", "upper");
         hostFile(d, "save.dat", "lower");
         hostFile(d, "SAVE.DAT", "shout");
       },
       {{"SAVE.DAT", "shout"}, {"Save.dat", "upper"}, {"save.dat", "lower"}}},
      {"names differing only in invalid UTF-8 bytes",
       [&](const std::string& d) {
         hostFile(d, "bad\xFF.sav", "ff");
         hostFile(d, "bad\xFE.sav", "fe");
       },
       {{"bad\xFE.sav", "fe"}, {"bad\xFF.sav", "ff"}}},
      {"a control character in a Cyrillic name",
       [&](const std::string& d) { hostFile(d, "Сохранение\x01.sav", "ctl"); },
       {{"Сохранение\x01.sav", "ctl"}}},
      {"a link to a file",
       [&](const std::string& d) {
         machine.File(d + "\\real.sav", "thirteen byte");
         ASSERT_TRUE(fs::Symlink("real.sav", d + "\\link.sav"));
       },
       {{"link.sav", "thirteen byte"}, {"real.sav", "thirteen byte"}}},
      {"a restore's temporary file",
       [&](const std::string& d) {
         machine.File(d + "\\keep.sav", "k").File(d + "\\keep.sav.vtrestore.tmp", "half");
       },
       {{"keep.sav", "k"}}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string dir = fmt::format("C:\\Hostile\\{}", i);
    c.build(dir);
    domain::SaveLocation loc = AddLocation(fmt::format("sav_h{}", i), dir);

    auto snap = eng->snapshotLocation(Context::Background(), game, loc, "manual");
    ASSERT_TRUE(snap) << snap.error().message();
    ASSERT_TRUE(*snap);

    auto manifest = domain::ParseSnapshotManifest(Read(ManifestPathFor((*snap)->ArchivePath)));
    ASSERT_TRUE(manifest) << manifest.error().message();
    std::map<std::string, int64_t> sizes;
    for (const auto& f : *manifest->Files) sizes[f.Rel] = f.Size;
    std::map<std::string, int64_t> want;
    int64_t total = 0;
    for (const auto& [rel, content] : c.listed) {
      want[rel] = static_cast<int64_t>(content.size());
      total += want[rel];
    }
    EXPECT_EQ(sizes, want);
    EXPECT_EQ((*snap)->TotalBytes, total);

    ASSERT_TRUE(fs::RemoveAll(dir));
    auto back = eng->RestoreWithProgress(Context::Background(), (*snap)->ID, true, nullptr);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Verified, static_cast<int64_t>(c.listed.size()));
    // Byte for byte under each host name: not through the file layer, which
    // would match a name in another letter case.
    for (const auto& [rel, content] : c.listed) {
      std::ifstream in(machine.Host(dir) + "/" + rel, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << rel;
    }
  }
}

// Two writers of one location in the same second (two processes, each with
// its own engine): the second finds the first one's archive, takes the next
// counter, and its snapshot id follows that counter, so both rows can be
// stored and a reconcile finds each archive under its own row.
TEST_F(SnapshotTest, TwoWritersInTheSameSecond) {
  machine.File("C:\\Saves\\Two\\a.sav", "alpha");
  domain::SaveLocation loc =
      AddLocation(util::SaveLocationID(game.ID, "C:\\Saves\\Two"), "C:\\Saves\\Two");
  auto first = Backup();
  ASSERT_EQ(first.size(), 1u);
  // The first writer's row is not in yet when the second one compares.
  ASSERT_TRUE(db->DeleteSnapshot(first[0].ID));
  auto second = Backup();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].ArchivePath,
            first[0].ArchivePath.substr(0, first[0].ArchivePath.size() - 4) + "-2.zip");
  EXPECT_EQ(second[0].ContentHash, first[0].ContentHash);
  EXPECT_EQ(second[0].ID, snapshotID(game.ID, loc.ID, "20250131T235959Z-2", first[0].ContentHash));
  ASSERT_TRUE(db->InsertSnapshot(first[0])) << "the first writer's row";
  EXPECT_EQ(db->ListSnapshots(game.ID)->size(), 2u);

  auto r = eng->Reconcile(Context::Background());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (ReconcileResult{.ScannedManifests = 2, .AlreadyKnown = 2}));
}

TEST_F(SnapshotTest, ManifestFailureKeepsTheSnapshot) {
  TomFolder();
  fs::testing::InjectFault(fs::testing::Op::Any, ".json", Error("disk full"), -1);
  logging::Capture logs;
  auto made = Backup();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(logs.Has("write manifest"));
  fs::testing::ClearFaults();
  EXPECT_TRUE(fs::Exists(made[0].ArchivePath));
  EXPECT_FALSE(fs::Exists(ManifestPathFor(made[0].ArchivePath)));
  auto dir = fs::ReadDir("C:\\Backups\\tom-jerry-2");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->size(), 1u);  // no temporary manifest left behind
}

TEST_F(SnapshotTest, BackupAllCountsEveryGame) {
  TomFolder();
  domain::Game other{.ID = "game_0000000000000002", .Name = "Привет", .Slug = "unknown"};
  ASSERT_TRUE(db->UpsertGame(other));
  machine.File("C:\\Saves\\Cyr\\c.sav", "c");
  AddLocation("sav_cyr", "C:\\Saves\\Cyr", other.ID);
  auto n = eng->BackupAll(Context::Background(), "manual");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Created, 2);
  EXPECT_TRUE(n->Failed.empty());
  EXPECT_EQ(db->ListSnapshots(other.ID)->at(0).ArchivePath.rfind("C:\\Backups\\unknown\\", 0), 0u);

  auto cancelled = Context::Background().WithCancel();
  cancelled.cancel();
  machine.File("C:\\Saves\\Tom\\a.sav", "new\n");
  EXPECT_EQ(eng->BackupAll(cancelled.ctx, "manual")->Created, 0);
  auto strict = eng->BackupGameStrict(cancelled.ctx, game.ID, "manual");
  ASSERT_FALSE(strict);
  EXPECT_TRUE(Is(strict.error(), ErrCanceled));
}

// A backup of a large folder whose context ends while the files are hashed
// or while the archive is written returns at once with the context's error
// and leaves neither an archive nor its temporary file, nor a row. The large
// file is sparse: read to its end it would keep the backup busy for seconds.
TEST_F(SnapshotTest, ABackupCutShortLeavesNoArchive) {
  struct Case {
    const char* when;
    const char* folder;
    const char* locationID;
    uint64_t size;
    bool atArchive;  // cut once the temporary archive exists, else at the first read
  };
  const Case cases[] = {
      {"while hashing", "C:\\Saves\\Big1", "sav_big1", 64ull << 30, false},
      {"while archiving", "C:\\Saves\\Big2", "sav_big2", 1ull << 30, true},
  };
  const std::string gameFolder = GameFolder(cfg.BackupRoot, game.Name);
  machine.Dir(gameFolder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const std::string big = std::string(c.folder) + "\\huge.bin";
    machine.SparseFile(big, c.size).File(std::string(c.folder) + "\\a.sav", "a");
    auto loc = AddLocation(c.locationID, c.folder);
    auto read = velmorant::testing::FileWatch::Read(machine.Host(big));
    auto created = velmorant::testing::FileWatch::Created(machine.Host(gameFolder), ".zip.tmp");
    Context::Cancellable cancel = Context::Background().WithCancel();
    std::promise<Result<std::vector<domain::Snapshot>>> done;
    auto result = done.get_future();
    std::thread job([&] { done.set_value(eng->BackupGameStrict(cancel.ctx, game.ID, "manual")); });
    const bool reached = c.atArchive ? created.Wait(60s) : read.Wait(20s);
    cancel.cancel();
    const bool returned = result.wait_for(1s) == std::future_status::ready;  // a hang guard
    job.join();
    ASSERT_TRUE(reached) << "the backup never got there";
    EXPECT_TRUE(returned) << "the backup ran on after its context ended";
    auto r = result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "context canceled");
    EXPECT_TRUE(Is(r.error(), ErrCanceled));
    EXPECT_TRUE(fs::ReadDir(gameFolder)->empty());  // no archive, no temporary file
    EXPECT_EQ(*db->CountSnapshots(loc.ID), 0);
    ASSERT_TRUE(db->DeleteSaveLocation(loc.ID));
  }
}

}  // namespace
}  // namespace velmorant::backup
