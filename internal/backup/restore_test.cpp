#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/backup/engine_fixture.h"
#include "internal/backup/layout.h"
#include "internal/backup/restore_guard.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/jsonout.h"
#include "internal/zip/zip_writer.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;

// A writer rooted at a whole drive (Z:\ is the host's "/") names the folders
// below it in full: the first letter of the first folder is not cut off.
TEST_F(EngineTest, AWriterRootedAtADriveRootPlacesFilesBelowIt) {
  machine.Dir("C:\\saves\\sub");
  std::string host = machine.Host("C:\\saves\\sub");
  std::string win = "Z:" + host;
  std::replace(win.begin(), win.end(), '/', '\\');
  auto w = detail::ConfinedWriter::Open("Z:\\", false);
  ASSERT_TRUE(w) << w.error().message();
  auto placed = w->Place(win + "\\game.sav", false);
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->first.HostPath(), host);
  EXPECT_EQ(placed->second, "game.sav");
}

class RestoreTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    machine.File(kDir + "\\a.sav", "alpha").File(kDir + "\\sub\\b.sav", "bravo");
    machine.ModTime(kDir + "\\a.sav", 1700000001).ModTime(kDir + "\\sub\\b.sav", 1700000003);
    loc = AddLocation("sav_r", kDir);
  }

  domain::Snapshot First() {
    auto made = Backup();
    EXPECT_EQ(made.size(), 1u);
    clock.Advance(std::chrono::seconds(10));
    return made.empty() ? domain::Snapshot{} : made[0];
  }

  // A snapshot row for an archive written here with the given entries.
  domain::Snapshot Crafted(const std::vector<std::pair<std::string, std::string>>& entries,
                           const std::string& locationID = "") {
    std::vector<zip::Entry> list;
    for (const auto& [name, content] : entries) {
      list.push_back(zip::Entry{.name = name,
                                .mtime = 1700000000,
                                .size = content.size(),
                                .open = [content]() -> Result<std::unique_ptr<zip::Reader>> {
                                  return std::make_unique<testtools::StringReader>(
                                      std::make_shared<const std::string>(content));
                                }});
    }
    std::string path = "C:\\Backups\\crafted" + std::to_string(++crafted_) + ".zip";
    machine.Dir("C:\\Backups");
    auto f = fs::File::Open(path, fs::kWrite | fs::kCreate | fs::kTruncate);
    EXPECT_TRUE(f);
    zip::FdSink sink(f->fd());
    EXPECT_TRUE(zip::Write(Context::Background(), sink, list));
    domain::Snapshot s{.ID = "snap_crafted" + std::to_string(crafted_),
                       .GameID = game.ID,
                       .LocationID = locationID.empty() ? loc.ID : locationID,
                       .ArchivePath = path,
                       .CreatedAt = 1,
                       .Trigger = "manual"};
    EXPECT_TRUE(db->InsertSnapshot(s));
    return s;
  }

  Result<RestoreResult> Restore(const std::string& id, bool overwrite = true,
                                std::vector<RestoreProgress>* reports = nullptr,
                                RestoreResult* partial = nullptr) {
    return eng->RestoreWithProgress(
        Context::Background(), id, overwrite,
        [&](const RestoreProgress& p) {
          if (reports) reports->push_back(p);
        },
        partial);
  }

  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    auto host = machine.Host(kDir);
    for (auto& e : std::filesystem::recursive_directory_iterator(host)) {
      if (e.path().string().ends_with(".vtrestore.tmp")) out.push_back(e.path().string());
    }
    return out;
  }

  // Every entry below a host folder: a file's content, a link's target.
  std::map<std::string, std::string> HostTree(const std::string& winDir) {
    std::map<std::string, std::string> out;
    const std::filesystem::path root = machine.Host(winDir);
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
      std::string rel = std::filesystem::relative(e.path(), root).string();
      if (e.is_symlink()) {
        out[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        out[rel] = testtools::ReadAll(e.path().string());
      } else {
        out[rel] = "<dir>";
      }
    }
    return out;
  }

  void PatchDeclaredSize(const std::string& archive, uint32_t size) {
    testtools::PatchDeclaredSize(machine.Host(archive), size);
  }

  const std::string kDir = "C:\\Saves\\R";
  domain::SaveLocation loc;
  int crafted_ = 0;
};

TEST_F(RestoreTest, HostileSaveFoldersKeepWritesInside) {
  const std::string outside = "C:\\Saves\\outside";
  const std::string outsideHost = machine.Host(outside);
  struct Case {
    std::string name;
    std::string link;  // planted below the location: its name ...
    std::string to;    // ... and its target
    std::string entry;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"folder link out", "plink", "../outside", "plink/pwn.txt", false},
      {"nested folder link out", "sub\\deep", "../../outside", "sub/deep/pwn.txt", false},
      {"link at the temporary name", "keep.sav.vtrestore.tmp", outsideHost + "/victim.txt",
       "keep.sav", true},
      {"the target itself a link", "keep.sav", outsideHost + "/victim.txt", "keep.sav", true},
      {"dangling link at the target", "keep.sav", outsideHost + "/new.txt", "keep.sav", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Advance(std::chrono::seconds(1));  // each safety snapshot in its own second
    ASSERT_TRUE(fs::RemoveAll(outside));
    machine.File(outside + "\\victim.txt", "victim");
    const auto before = HostTree(outside);
    std::filesystem::create_symlink(c.to, machine.Host(kDir + "\\" + c.link));
    domain::Snapshot s = Crafted({{c.entry, "restored"}});

    auto r = Restore(s.ID);
    EXPECT_EQ(HostTree(outside), before);
    EXPECT_TRUE(TempFiles().empty());
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->Verified, 1);
      auto info = fs::Lstat(kDir + "\\keep.sav");
      ASSERT_TRUE(info);
      EXPECT_TRUE(info->isRegular);
      EXPECT_EQ(Read(kDir + "\\keep.sav"), "restored");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message().rfind(
                    "запись " + kDir + "\\" + winpath::FromSlash(c.entry) + ": ", 0),
                0u)
          << r.error().message();
    }
    ASSERT_TRUE(fs::RemoveAll(kDir + "\\" + c.link));
    (void)fs::Remove(kDir + "\\keep.sav");
  }
}

TEST_F(RestoreTest, FilesOfAnotherGamesLocationAreLeftAlone) {
  domain::Snapshot snap = First();
  domain::Game other{.ID = "game_0000000000000002", .Name = "Other", .Slug = "other"};
  ASSERT_TRUE(db->UpsertGame(other));
  AddLocation("sav_other", kDir + "\\SUB", other.ID);  // letter case differs from the disk
  machine.File(kDir + "\\a.sav", "mine now").File(kDir + "\\sub\\b.sav", "other game's");

  auto r = Restore(snap.ID);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->PreRestoreSnapshotID, "");  // the safety copy still came first
  EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
  EXPECT_EQ(Read(kDir + "\\sub\\b.sav"), "other game's");
  EXPECT_EQ(r->Files, 1);
  EXPECT_EQ(r->Verified, 1);
  EXPECT_EQ(r->SkippedOtherGame, 1);
  EXPECT_EQ(r->FirstSkippedOtherGame, kDir + "\\sub\\b.sav");
  auto j = ToJSON(*r);
  EXPECT_EQ(j["skippedOtherGame"], 1);
  EXPECT_EQ(j["firstSkippedOtherGame"], kDir + "\\sub\\b.sav");
  EXPECT_EQ(j["interruptedSnapshotId"], "");
}

TEST_F(RestoreTest, InterruptedRestoreIsReportedByTheNext) {
  domain::Snapshot snap = First();
  struct Case {
    fs::testing::Op op;
    std::string path;
  };
  const std::vector<Case> cases = {
      {fs::testing::Op::Open, "a.sav.vtrestore.tmp"},
      {fs::testing::Op::Write, "b.sav.vtrestore.tmp"},
      {fs::testing::Op::Sync, "b.sav.vtrestore.tmp"},
      {fs::testing::Op::Rename, "b.sav.vtrestore.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    clock.Advance(std::chrono::seconds(1));
    machine.File(kDir + "\\a.sav", "half").File(kDir + "\\sub\\b.sav", "old");
    fs::testing::InjectFault(c.op, c.path, Error("killed"));
    ASSERT_FALSE(Restore(snap.ID));
    fs::testing::ClearFaults();
    // What a killed process leaves besides: a partial temporary file.
    machine.File(kDir + "\\sub\\b.sav.vtrestore.tmp", "par");
    clock.Advance(std::chrono::seconds(1));

    logging::Capture logs;
    auto next = Restore(snap.ID);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->InterruptedSnapshotID, snap.ID);
    EXPECT_TRUE(logs.Has("restore interrupted"));
    EXPECT_EQ(ToJSON(*next)["interruptedSnapshotId"], snap.ID);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
    EXPECT_EQ(Read(kDir + "\\sub\\b.sav"), "bravo");

    // Finished and verified: the one after reports nothing.
    auto after = Restore(snap.ID);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->InterruptedSnapshotID, "");
  }
}

TEST_F(RestoreTest, DeclaredSizesAreHeldToTheData) {
  struct Case {
    std::string name;
    uint32_t declared;
    std::string error;  // the start of the error
  };
  const std::vector<Case> cases = {
      {"claims less", 10, "запись " + kDir + "\\a.sav: "},
      {"claims more", 200000, "запись " + kDir + "\\a.sav: "},
      {"a bomb", 0xFFFFFFF0u, "архив отклонён: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    domain::Snapshot s = Crafted({{"a.sav", std::string(100000, '\0')}});
    PatchDeclaredSize(s.ArchivePath, c.declared);
    size_t snapshots = db->ListSnapshots(game.ID)->size();
    auto r = Restore(s.ID);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
    EXPECT_TRUE(TempFiles().empty());
    if (c.declared > 1000000) {
      // Refused before anything, the safety snapshot included.
      EXPECT_EQ(db->ListSnapshots(game.ID)->size(), snapshots);
    }
  }
}

// One entry that expands a thousand times (64 MiB of zeros in a real
// archive) is refused by name before anything is written, the safety
// snapshot included; zeros under 32 MiB (a preallocated save) and data that packs less than 200
// times still restore.
TEST_F(RestoreTest, AnEntryThatPacksAThousandTimesIsRefused) {
  std::string text;
  for (int i = 0; text.size() < (3u << 20); i++) text += fmt::format("line {} of the save\n", i);
  struct Case {
    std::string name;
    std::string content;
    bool restores;
  };
  const std::vector<Case> cases = {
      {"64 MiB of zeros", std::string(64 << 20, '\0'), false},
      {"1 MiB of zeros", std::string(1 << 20, '\0'), true},
      {"16 MiB of zeros", std::string(16 << 20, '\0'), true},
      {"3 MiB of text", text, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.File(kDir + "\\a.sav", "alpha");
    domain::Snapshot s = Crafted({{"a.sav", c.content}});
    size_t snapshots = db->ListSnapshots(game.ID)->size();
    auto r = Restore(s.ID);
    EXPECT_TRUE(TempFiles().empty());
    if (c.restores) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(Read(kDir + "\\a.sav"), c.content);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("архив отклонён: a.sav — 67108864 Б из ", 0), 0u)
        << r.error().message();
    EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
    EXPECT_EQ(db->ListSnapshots(game.ID)->size(), snapshots);
  }
}

// Save folders whose files pack far tighter than any foreign archive may:
// the engine's own archive of each, vouched for by its manifest, restores
// byte for byte into the emptied folder (the content hash of what is back
// equals the snapshot's).
TEST_F(RestoreTest, EveryBackupTheEngineReportsRestoresByteExact) {
  std::string card(256 << 10, '\0');
  for (size_t i = 0; i < card.size(); i++) card[i] = static_cast<char>((i * 2654435761u) >> 13);
  card.resize(64 << 20, '\xFF');
  std::string prealloc = "HEADER v2";
  prealloc.resize(40 << 20, '\0');
  std::string text;
  while (text.size() < (40u << 20)) text += "the same line of the save, again and again\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases{
      {"a 64 MiB memory card", {{"Mcd001.ps2", card}, {"slot.txt", "1"}}},
      {"a 40 MiB preallocated save", {{"prealloc.sav", prealloc}}},
      {"100 MiB of zeros", {{"zeros.bin", std::string(100 << 20, '\0')}}},
      {"40 MiB of repetitive text", {{"log.txt", text}}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = fmt::format("C:\\Tight\\{}", i);
    for (const auto& [rel, content] : c.files) machine.File(dir + "\\" + rel, content);
    domain::SaveLocation l = AddLocation(fmt::format("sav_t{}", i), dir);
    auto snap = eng->snapshotLocation(Context::Background(), game, l, "manual");
    ASSERT_TRUE(snap) << snap.error().message();
    ASSERT_TRUE(*snap);
    ASSERT_TRUE(fs::RemoveAll(dir));
    auto back = eng->RestoreSnapshot(Context::Background(), (*snap)->ID, true, nullptr, nullptr);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Verified, static_cast<int64_t>(c.files.size()));
    auto again = eng->scanFiles(Context::Background(), dir);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->contentHash, (*snap)->ContentHash);
  }
}

// A row whose content hash its manifest does not give (an archive put in
// the place of the one written) is bound as an archive of unknown origin.
TEST_F(RestoreTest, AManifestThatDoesNotMatchTheRowVouchesForNothing) {
  machine.File("C:\\Tight\\big.sav", std::string(64 << 20, '\0'));
  domain::SaveLocation l = AddLocation("sav_tb", "C:\\Tight");
  auto snap = eng->snapshotLocation(Context::Background(), game, l, "manual");
  ASSERT_TRUE(snap && *snap);
  domain::Snapshot row = **snap;
  ASSERT_TRUE(db->DeleteSnapshot(row.ID));
  row.ContentHash = std::string(64, 'c');
  ASSERT_TRUE(db->InsertSnapshot(row));
  auto r = Restore(row.ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("архив отклонён: big.sav — 67108864 Б из ", 0), 0u)
      << r.error().message();
}

// An archive put in the place of a snapshot's, with the entries its
// manifest names at their listed sizes but other bytes (the CRC-32 its own),
// is held to the listed SHA-256 as it is written: the restore stops and
// leaves nothing of it, not even a temporary file.
TEST_F(RestoreTest, AnArchiveWhoseBytesAreNotTheListedOnesRestoresNothing) {
  machine.File("C:\\Tight\\big.sav", std::string(64 << 20, '\0'));
  domain::SaveLocation l = AddLocation("sav_tb", "C:\\Tight");
  auto snap = eng->snapshotLocation(Context::Background(), game, l, "manual");
  ASSERT_TRUE(snap && *snap);
  const std::string other(64 << 20, '\1');
  int err = 0;
  zip_t* za = zip_open(machine.Host((*snap)->ArchivePath).c_str(), ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  ASSERT_GE(zip_file_add(za, "big.sav", zip_source_buffer(za, other.data(), other.size(), 0), 0),
            0);
  ASSERT_EQ(zip_close(za), 0);
  ASSERT_TRUE(fs::RemoveAll("C:\\Tight"));

  auto r = Restore((*snap)->ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "запись C:\\Tight\\big.sav: read big.sav: содержимое не совпадает с описью снэпшота");
  auto left = fs::ReadDir("C:\\Tight");
  EXPECT_TRUE(!left || left->empty()) << left->front().name;
}

TEST_F(RestoreTest, IntoDeletedFolderWithProgress) {
  domain::Snapshot snap = First();
  ASSERT_TRUE(fs::RemoveAll(kDir));
  std::vector<RestoreProgress> reports;
  auto r = Restore(snap.ID, true, &reports);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Dest, kDir);
  EXPECT_EQ(r->Files, 2);
  EXPECT_EQ(r->Bytes, 10);
  EXPECT_EQ(r->Verified, 2);
  EXPECT_EQ(r->PreRestoreSnapshotID, "");
  EXPECT_FALSE(r->PreRestoreUnchanged);
  EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
  EXPECT_EQ(Read(kDir + "\\sub\\b.sav"), "bravo");
  EXPECT_EQ(fs::Stat(kDir + "\\sub\\b.sav")->mtimeSec, 1700000003);  // exact, not 2-second
  EXPECT_EQ(db->ListSnapshots(game.ID)->size(), 1u);

  std::vector<std::tuple<std::string, int64_t, int64_t>> got;
  for (const auto& p : reports) {
    EXPECT_EQ(p.SnapshotID, snap.ID);
    got.emplace_back(p.Phase, p.Done, p.Total);
  }
  std::vector<std::tuple<std::string, int64_t, int64_t>> want = {
      {"backup", 0, 0}, {"extract", 0, 10}, {"extract", 5, 10}, {"extract", 10, 10},
      {"verify", 0, 2}, {"verify", 1, 2},   {"verify", 2, 2}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(jsonout::Dump(ToJSON(reports[2])),
            "{\"snapshotId\":\"" + snap.ID + "\",\"phase\":\"extract\",\"done\":5,\"total\":10}");
}

TEST_F(RestoreTest, SafetySnapshotComesFirstAndSparesTheRestoredOne) {
  cfg.Update([](config::Config& c) { c.RetentionKeepN = 1; });
  domain::Snapshot snap = First();
  machine.File(kDir + "\\a.sav", "changed since").File(kDir + "\\extra.sav", "mine");

  bool checked = false;
  auto r =
      eng->RestoreWithProgress(Context::Background(), snap.ID, true, [&](const RestoreProgress& p) {
        if (p.Phase != "extract" || p.Done != 0) return;
        // Nothing written yet, and the safety copy is on disk.
        auto list = db->ListSnapshots(game.ID);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ(list->at(0).Trigger, "preRestore");
        EXPECT_TRUE(fs::Exists(list->at(0).ArchivePath));
        EXPECT_EQ(Read(kDir + "\\a.sav"), "changed since");
        checked = true;
      });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(r->PreRestoreUnchanged);
  ASSERT_NE(r->PreRestoreSnapshotID, "");
  // keep = 1, but the restored snapshot was spared.
  EXPECT_TRUE(db->GetSnapshot(snap.ID));
  EXPECT_TRUE(fs::Exists(snap.ArchivePath));
  EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
  EXPECT_EQ(Read(kDir + "\\extra.sav"), "mine");  // not in the archive: untouched

  // Right after a backup the content equals the newest snapshot: no safety copy.
  clock.Advance(std::chrono::seconds(5));
  domain::Snapshot latest = First();
  auto again = Restore(latest.ID);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->PreRestoreSnapshotID, "");
  EXPECT_TRUE(again->PreRestoreUnchanged);
}

TEST_F(RestoreTest, OverwriteOff) {
  domain::Snapshot snap = First();
  machine.File(kDir + "\\a.sav", "newer");
  ASSERT_TRUE(fs::Remove(kDir + "\\sub\\b.sav"));
  struct Case {
    bool overwrite;
    int64_t files;
    std::string a;
  };
  for (const Case& c : {Case{false, 1, "newer"}, Case{true, 2, "alpha"}}) {
    SCOPED_TRACE(c.overwrite);
    auto r = Restore(snap.ID, c.overwrite);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Files, c.files);
    EXPECT_EQ(r->Verified, c.files);
    EXPECT_EQ(Read(kDir + "\\a.sav"), c.a);
    EXPECT_EQ(Read(kDir + "\\sub\\b.sav"), "bravo");
  }
}

TEST_F(RestoreTest, EntriesClimbingOutAreRefused) {
  for (const std::string bad : {"../x", "sub/../../x", "..\\x"}) {
    SCOPED_TRACE(bad);
    domain::Snapshot s = Crafted({{"first.sav", "1"}, {bad, "evil"}, {"later.sav", "2"}});
    auto r = Restore(s.ID);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "zip-slip detected: " + bad);
    EXPECT_EQ(Read(kDir + "\\first.sav"), "1");  // entries before it stay written
    EXPECT_FALSE(fs::Exists(kDir + "\\later.sav"));
    EXPECT_FALSE(fs::Exists("C:\\Saves\\x"));
    ASSERT_TRUE(fs::Remove(kDir + "\\first.sav"));
  }
}

TEST_F(RestoreTest, CorruptArchiveLeavesNoTemporaryFile) {
  domain::Snapshot s = Crafted({{"a.sav", std::string(100000, 'q')}});
  // Flip bytes inside the compressed data of the entry (after its local header).
  std::string host = machine.Host(s.ArchivePath);
  std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(30 + 5 + 9 + 20);
  f.write("\xFF\x00\xFF\x00", 4);
  f.close();
  auto r = Restore(s.ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("запись " + kDir + "\\a.sav: ", 0), 0u)
      << r.error().message();
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");

  // An archive that is not one at all.
  machine.File("C:\\Backups\\crafted1.zip", "not a zip");
  auto bad = Restore(s.ID);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("архив снэпшота не открывается: ", 0), 0u);
}

TEST_F(RestoreTest, ManyEntriesInManyFoldersAreAllRestored) {
  std::vector<std::pair<std::string, std::string>> list;
  int64_t total = 0;
  for (int i = 0; i < 60; i++) {
    list.emplace_back(
        "d" + std::to_string(i % 7) + "/e" + std::to_string(i / 7) + "/f" + std::to_string(i) +
            ".sav",
        std::string(static_cast<size_t>(100 + i * 37), static_cast<char>('a' + i % 26)));
    total += static_cast<int64_t>(list.back().second.size());
  }
  domain::Snapshot s = Crafted(list);
  ASSERT_TRUE(fs::RemoveAll(kDir));
  std::vector<RestoreProgress> reports;
  auto r = Restore(s.ID, true, &reports);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Files, 60);
  EXPECT_EQ(r->Verified, 60);
  EXPECT_EQ(r->Bytes, total);
  for (const auto& [name, content] : list) {
    EXPECT_EQ(Read(winpath::Join(kDir, winpath::FromSlash(name))), content) << name;
    EXPECT_EQ(fs::Stat(winpath::Join(kDir, winpath::FromSlash(name)))->mtimeSec, 1700000000);
  }
  EXPECT_TRUE(TempFiles().empty());
  // Progress is reported in archive order whatever the threads did.
  int64_t done = 0;
  int64_t verified = 0;
  for (const auto& p : reports) {
    if (p.Phase == "extract") {
      EXPECT_GE(p.Done, done);
      done = p.Done;
    } else if (p.Phase == "verify") {
      EXPECT_EQ(p.Done, verified++);
    }
  }
  EXPECT_EQ(done, total);
  EXPECT_EQ(verified, 61);
}

TEST_F(RestoreTest, NothingIsRenamedOverASaveBeforeTheFlush) {
  domain::Snapshot snap = First();
  machine.File(kDir + "\\a.sav", "old a").File(kDir + "\\sub\\b.sav", "old b");
  // The first sync below the location is the flush of everything written.
  fs::testing::InjectFault(fs::testing::Op::Sync, kDir, Error("disk gone"));
  auto r = Restore(snap.ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "запись " + kDir + ": sync " + kDir + ": disk gone");
  EXPECT_EQ(Read(kDir + "\\a.sav"), "old a");
  EXPECT_EQ(Read(kDir + "\\sub\\b.sav"), "old b");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RestoreTest, VerifyFailureGivesThePartialResult) {
  domain::Snapshot snap = First();
  fs::testing::InjectFault(fs::testing::Op::Read, "sub\\b.sav", Error("read error"), -1);
  RestoreResult partial;
  auto r = Restore(snap.ID, true, nullptr, &partial);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "проверка не прошла: " + kDir +
                "\\sub\\b.sav не совпадает с архивом — восстановлено 1 из 2 файлов; не "
                "восстановлены: sub\\b.sav");
  EXPECT_EQ(partial.Files, 2);
  EXPECT_EQ(partial.Verified, 1);
}

// A restore that fails after some files are in place names how many are
// restored and which are not; those keep what they held.
TEST_F(RestoreTest, APartlyRestoredFolderIsNamedInTheError) {
  struct Case {
    int files;
    std::string unrestored;
  };
  const std::vector<Case> cases = {
      {4, "c.sav, d.sav"},
      {14, "c.sav, d.sav, e.sav, f.sav, g.sav, h.sav, i.sav, j.sav, k.sav, l.sav и ещё 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < c.files; i++) {
      const std::string name = std::string(1, char('a' + i)) + ".sav";
      entries.emplace_back(name, "new " + name);
      machine.File(kDir + "\\" + name, "old " + name);
    }
    domain::Snapshot snap = Crafted(entries);
    fs::testing::InjectFault(fs::testing::Op::Write, "c.sav.vtrestore.tmp", Error("disk full"));
    auto r = Restore(snap.ID);
    fs::testing::ClearFaults();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("запись {}\\c.sav: write {}\\c.sav.vtrestore.tmp: disk full — "
                          "восстановлено 2 из {} файлов; не восстановлены: {}",
                          kDir, kDir, c.files, c.unrestored));
    for (int i = 0; i < c.files; i++) {
      const std::string name = std::string(1, char('a' + i)) + ".sav";
      EXPECT_EQ(Read(kDir + "\\" + name), (i < 2 ? "new " : "old ") + name);
    }
    EXPECT_TRUE(TempFiles().empty());
  }
}

// Times the archive's MS-DOS time cannot hold come back exact: into an
// empty folder and over changed files.
TEST_F(RestoreTest, TimesOutsideTheDosRangeComeBack) {
  const std::map<std::string, int64_t> times = {
      {"a.sav", 157766400},        // 1975-01-01
      {"sub\\b.sav", 4733510400},  // 2120-01-01
      {"c.sav", 4294967295},       // the last second the archive's own field holds
  };
  machine.File(kDir + "\\c.sav", "charlie");
  for (const auto& [rel, t] : times) machine.ModTime(kDir + "\\" + rel, t);
  domain::Snapshot snap = First();
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "changed");
    if (empty) {
      ASSERT_TRUE(fs::RemoveAll(kDir));
    } else {
      for (const auto& [rel, t] : times) machine.File(kDir + "\\" + rel, "changed");
    }
    auto r = Restore(snap.ID);
    ASSERT_TRUE(r) << r.error().message();
    for (const auto& [rel, t] : times) {
      auto st = fs::Stat(kDir + "\\" + rel);
      ASSERT_TRUE(st) << rel;
      EXPECT_EQ(st->mtimeSec, t) << rel;
    }
    EXPECT_EQ(Read(kDir + "\\sub\\b.sav"), "bravo");
  }
}

TEST_F(RestoreTest, FailedSafetySnapshotTouchesNothing) {
  domain::Snapshot snap = First();
  machine.File(kDir + "\\a.sav", "current");
  fs::testing::InjectFault(fs::testing::Op::Write, ".zip.tmp", Error("no space left on device"));
  auto r = Restore(snap.ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind(
                "не удалось сохранить текущий сейв перед восстановлением — ничего не тронуто: ", 0),
            0u)
      << r.error().message();
  EXPECT_EQ(Read(kDir + "\\a.sav"), "current");
}

TEST_F(RestoreTest, MissingSingleFileLocation) {
  machine.File("C:\\Saves\\one.dat", "one");
  domain::SaveLocation single = AddLocation("sav_one", "C:\\Saves\\one.dat");
  auto made = Backup();
  domain::Snapshot snap;
  for (const auto& s : made) {
    if (s.LocationID == single.ID) snap = s;
  }
  ASSERT_FALSE(snap.ID.empty());
  ASSERT_TRUE(fs::Remove("C:\\Saves\\one.dat"));
  auto r = Restore(snap.ID);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Files, 1);
  EXPECT_EQ(Read("C:\\Saves\\one.dat"), "one");
  EXPECT_TRUE(fs::Exists("C:\\Saves\\one.dat") && !fs::IsDirectory("C:\\Saves\\one.dat"));

  // While the file exists, whatever the entry is called it goes to the file.
  machine.File("C:\\Saves\\one.dat", "changed");
  domain::Snapshot renamed = Crafted({{"renamed.dat", "from archive"}}, single.ID);
  auto over = Restore(renamed.ID);
  ASSERT_TRUE(over) << over.error().message();
  EXPECT_EQ(Read("C:\\Saves\\one.dat"), "from archive");
  EXPECT_FALSE(fs::Exists("C:\\Saves\\renamed.dat"));

  // Gone, with an entry of another name: the location's path is taken as a folder.
  ASSERT_TRUE(fs::Remove("C:\\Saves\\one.dat"));
  auto asFolder = Restore(renamed.ID);
  ASSERT_TRUE(asFolder) << asFolder.error().message();
  EXPECT_TRUE(fs::IsDirectory("C:\\Saves\\one.dat"));
  EXPECT_EQ(Read("C:\\Saves\\one.dat\\renamed.dat"), "from archive");
}

TEST_F(RestoreTest, RefusedWhileTheGameRuns) {
  domain::Snapshot snap = First();
  struct Case {
    std::string phase;  // what the game-run state reports
    std::string gameID;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"active", game.ID, true},
      {"active", "game_other", false},
      {"none", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase + " " + c.gameID);
    machine.File(kDir + "\\a.sav", "now " + c.phase + c.gameID);
    auto r = eng->RestoreSnapshot(
        Context::Background(), snap.ID, true,
        [&]() -> std::optional<ActiveGame> {
          if (c.phase == "none") return std::nullopt;
          return ActiveGame{.ID = c.gameID, .Name = "Том"};
        },
        nullptr);
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                "Том сейчас запущена — закройте игру, иначе она перезапишет восстановленный сейв");
      EXPECT_EQ(Read(kDir + "\\a.sav"), "now " + c.phase + c.gameID);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(Read(kDir + "\\a.sav"), "alpha");
    }
  }
  auto missing = eng->RestoreSnapshot(
      Context::Background(), "snap_nope", true,
      [] { return std::optional<ActiveGame>(ActiveGame{.ID = "game_any"}); }, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found");
}

}  // namespace
}  // namespace velmorant::backup
