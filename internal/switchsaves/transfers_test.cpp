// Transfers between a console entry and a PC folder: temporary names, links
// and ".." never lead out of the folder, the upload plan and its case rules,
// a PC file that changes after the plan, the restore with its safety backup.
#include <zip.h>

#include <nlohmann/json.hpp>

#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"
#include "internal/switchsaves/saves_fixture.h"
#include "internal/testing/mounts.h"
#include "internal/zip/test_tools.h"

namespace velmorant::switchsaves {
namespace {

// Adds archive building, a listing of PC files and a session wrapper for plans to SavesFixture.
// The tests set up the PC through `m` and the console through `dev`, then compare whole listings
// of both, so a stray file shows as surely as a lost one.
class TransfersTest : public SavesFixture {
 protected:
  // A zip at `winPath` with the entries in order (made by libzip).
  void MakeZip(const std::string& winPath,
               const std::vector<std::pair<std::string, std::string>>& entries) {
    // libzip creates the archive file but not its folder, so the folder has to be there first.
    m.Dir(winPath.substr(0, winPath.rfind('\\')));
    int err = 0;
    // ZIP_TRUNCATE drops the entries of an archive already at this path, which lets a loop build
    // its next case under the same name.
    zip_t* za = zip_open(m.Host(winPath).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
      // The last argument 0 leaves the buffer with the caller: libzip keeps only the pointer and
      // reads the bytes in zip_close, so `entries` must stay alive until then. Binding by
      // reference matters here, since a copy made per turn would be gone by that time.
      zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
      ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    // Compression and writing happen here, so a failure to write the archive shows up at this call
    // and not at the additions above.
    ASSERT_EQ(zip_close(za), 0);
  }

  // The archive is refused with an error beginning with `why` on the way to
  // the PC (no folder made) and to the console (nothing written there, the
  // temporary folder removed).
  void ExpectRefusedOnBothWays(const std::string& zip, const std::string& why) {
    // The target lies two levels below C:\Saves. Checking that X itself is absent proves that not
    // even a parent folder of the target was made before the refusal.
    auto toPC = ExtractToDir(zip, "C:\\Saves\\X\\in");
    ASSERT_FALSE(toPC);
    EXPECT_TRUE(toPC.error().message().starts_with(why)) << toPC.error().message();
    EXPECT_FALSE(fs::Exists("C:\\Saves\\X"));

    // Taken before the attempt, so that the comparison below covers contents as well as names of
    // the files on the console.
    const auto before = dev->Files();
    auto toConsole = Run([&](switchmtp::Session& s) {
      return RestoreToConsole(s, *platform::Current(), kRoot, zip, kZelda, "Player 1", device(),
                              "v", nullptr, clock);
    });
    ASSERT_FALSE(toConsole);
    EXPECT_TRUE(toConsole.error().message().starts_with(why)) << toConsole.error().message();
    EXPECT_EQ(dev->Files(), before);
    auto temp = fs::ReadDir("C:\\users\\tester\\AppData\\Local\\Temp");
    ASSERT_TRUE(temp);
    // The name is streamed only when the expectation fails, and the list then has a front element
    // to name.
    EXPECT_TRUE(temp->empty()) << temp->front().name;
  }

  // Maps each file below `folder` to its contents, keyed by the path relative to it: with
  // "C:\Saves\X", the file "C:\Saves\X\in\ok.sav" becomes "in\ok.sav". The +1 skips the separator,
  // so `folder` must come without a trailing backslash. Folders, and entries the walk reports with
  // an error, are left out, so an empty map does not prove that the folder is absent.
  std::map<std::string, std::string> pcFiles(const std::string& folder) {
    std::map<std::string, std::string> out;
    fs::Walk(folder, [&](const std::string& p, const Result<fs::FileInfo>& i) {
      if (i && !i->isDir) out[p.substr(folder.size() + 1)] = *fs::ReadFile(p);
      return fs::WalkAction::Continue;
    });
    return out;
  }

  // Carries a plan out of a session whose callback can return only a Status. A failure of `fn`
  // stays in `out` while the callback itself reports success, so the caller sees the original
  // error.
  Result<UploadPlan> Run(const std::function<Result<UploadPlan>(switchmtp::Session&)>& fn,
                         bool writable = true) {
    // Result needs a value from the start; this one surfaces if the session opened but the
    // callback never ran.
    Result<UploadPlan> out = Fail(Error("not run"));
    Status st = With(writable, [&](switchmtp::Session& s) -> Status {
      out = fn(s);
      return Ok();
    });
    // A failure of the session goes first, because `out` would then hold only the placeholder.
    if (!st) return Fail(st.error());
    return out;
  }
};

TEST_F(TransfersTest, DownloadWritesThroughTemporaryNamesAndKeepsPCOnlyFiles) {
  Realistic();
  m.File("C:\\Saves\\Zelda\\mine.txt", "pc only");
  // A leftover under a temporary name of the kind the download uses. The exact listing below has
  // no such file, so the download must cope with the name being taken and leave nothing under it.
  m.File("C:\\Saves\\Zelda\\caption.jpg.vt-tmp", "leftover");
  Result<DownloadResult> r = Fail(Error("not run"));
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    r = DownloadTo(s, kZelda, "Player 1", "C:\\Saves\\Zelda");
    return Ok();
  }));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Files, 2);
  // "jpg" is 3 bytes and "progress-bytes" is 14, 17 together; the PC-only file does not count.
  EXPECT_EQ(r->TotalBytes, 17);
  EXPECT_EQ(pcFiles("C:\\Saves\\Zelda"),
            (std::map<std::string, std::string>{{"caption.jpg", "jpg"},
                                                {"mine.txt", "pc only"},
                                                {"slot_00\\progress.sav", "progress-bytes"}}));
}

TEST_F(TransfersTest, DownloadNeverFollowsALinkOutOfTheFolder) {
  Realistic();
  m.Dir("C:\\Outside").Dir("C:\\Saves\\Zelda");
  // The link takes the place of the folder the console's slot_00/progress.sav would be written
  // into, so a download that followed it would write into C:\Outside.
  ASSERT_TRUE(fs::Symlink("C:\\Outside", "C:\\Saves\\Zelda\\slot_00"));
  Result<DownloadResult> r = Fail(Error("not run"));
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    r = DownloadTo(s, kZelda, "Player 1", "C:\\Saves\\Zelda");
    return Ok();
  }));
  EXPECT_FALSE(r);
  // Checked apart from the error, because a download could fail and still have left a file, even a
  // temporary one, behind the link.
  EXPECT_TRUE(pcFiles("C:\\Outside").empty());
}

TEST_F(TransfersTest, ExtractStopsAtAnEntryLeadingOut) {
  const std::string zip = "C:\\Backups\\.switch\\t\\p\\x.zip";
  struct Case {
    // Four forms of escape: a plain step up, one hidden behind a folder ("a" goes down one, the
    // two ".." go up two), an absolute path, and a backslash, which separates folders on Windows
    // though the zip format uses "/".
    std::string bad;
  } cases[] = {{"../evil.sav"}, {"a/../../evil.sav"}, {"/evil.sav"}, {"..\\evil.sav"}};
  for (const Case& c : cases) {
    // The order is the point: ok.sav comes before the bad entry and is extracted, later.sav comes
    // after it and must not be. What was already written stays, as there is no rollback.
    MakeZip(zip, {{"ok.sav", "ok"}, {"dir/", ""}, {c.bad, "evil"}, {"later.sav", "late"}});
    auto r = ExtractToDir(zip, "C:\\Saves\\X\\in");
    ASSERT_FALSE(r) << c.bad;
    EXPECT_EQ(r.error().message(), "архив пытается писать вне папки: " + c.bad);
    // The listing starts one level above the target, so a file that escaped by one step would
    // appear as "evil.sav" next to "in\ok.sav". The folder from "dir/" does not show, since only
    // files are listed.
    EXPECT_EQ(pcFiles("C:\\Saves\\X"), (std::map<std::string, std::string>{{"in\\ok.sav", "ok"}}))
        << c.bad;
  }
  auto missing = ExtractToDir("C:\\Backups\\none.zip", "C:\\Saves\\X\\in");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("архив: ")) << missing.error().message();
}

TEST_F(TransfersTest, ExtractHoldsTheArchiveToTheRestoreBoundsBeforeWriting) {
  const std::string zip = "C:\\Backups\\.switch\\t\\p\\x.zip";
  // A bomb: 100 KB of data whose headers claim 4 GiB.
  MakeZip(zip, {{"a.sav", std::string(100000, '\0')}, {"b.sav", "b"}});
  // 0xFFFFFFF0 is 4294967280, 16 bytes short of 4 GiB. It stays below 0xFFFFFFFF, which a zip
  // header reserves for sizes kept in a zip64 record.
  zip::testtools::PatchDeclaredSize(m.Host(zip), 0xFFFFFFF0u);
  auto bomb = ExtractToDir(zip, "C:\\Saves\\X\\in");
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().message().starts_with("архив: архив отклонён: "))
      << bomb.error().message();
  EXPECT_FALSE(fs::Exists("C:\\Saves\\X"));

  // An archive path that is a FIFO is answered at once.
  m.Fifo("C:\\Backups\\.switch\\t\\p\\pipe.zip");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so an
  // extraction that simply opened the path would hang the test.
  auto fifo = ExtractToDir("C:\\Backups\\.switch\\t\\p\\pipe.zip", "C:\\Saves\\X\\in");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(),
            "архив: open C:\\Backups\\.switch\\t\\p\\pipe.zip: not a regular file");
  EXPECT_FALSE(fs::Exists("C:\\Saves\\X"));
}

// An entry that packs a thousand times (64 MiB of zeros) is refused by name
// before anything is written, on the way to the PC and to the console; an
// ordinary archive, zeros under 32 MiB included, still extracts.
TEST_F(TransfersTest, AnEntryThatPacksAThousandTimesIsRefusedOnEveryWay) {
  Realistic();
  const std::string zip = "C:\\Backups\\.switch\\zelda\\player-1\\bomb.zip";
  // ok.sav comes first on purpose: code that checked each entry only on reaching it would already
  // have written this one before refusing big.sav.
  MakeZip(zip, {{"slot_00/ok.sav", "ok"}, {"slot_00/big.sav", std::string(64 << 20, '\0')}});
  // 64 << 20 is 67108864. The expected text stops before the packed size, which depends on how the
  // deflate library compresses.
  ExpectRefusedOnBothWays(zip, "архив: архив отклонён: slot_00/big.sav — 67108864 Б из ");

  const std::string plain = "C:\\Backups\\.switch\\zelda\\player-1\\plain.zip";
  // These zeros pack about as tightly as the refused ones, but 1 << 20 is just 1048576 bytes, so
  // it is the size that lets them through.
  MakeZip(plain, {{"zeros.sav", std::string(1 << 20, '\0')}, {"b.sav", "b"}});
  auto ok = ExtractToDir(plain, "C:\\Saves\\Y");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(pcFiles("C:\\Saves\\Y"),
            (std::map<std::string, std::string>{{"zeros.sav", std::string(1 << 20, '\0')},
                                                {"b.sav", "b"}}));
}

// A manifest beside an archive vouches for it only when the archive holds
// what it lists: an archive of 64 MiB of zeros planted beside a made-up
// manifest (sizes that add up, hashes of zeros) or beside the manifest of
// another backup (same names and sizes, other bytes) is bound by the ratio
// and refused on both ways, with nothing written on the PC or the console;
// a backup this program made, packed as tightly, still extracts and
// restores.
TEST_F(TransfersTest, AManifestVouchesOnlyForTheArchiveItDescribes) {
  Realistic();
  const std::string zeros(64 << 20, '\0');
  // Put on the console first, so that the backup made from it is a tightly packed archive with a
  // true manifest.
  dev->Put(std::string(kZeldaP1) + "/big.sav", zeros);
  auto genuine = Back(kZelda, "Player 1");
  ASSERT_TRUE(genuine) << genuine.error().message();
  ASSERT_NE(genuine->ArchivePath, "");
  // The manifest shares the archive's name apart from the ending: dropping the 4 characters of
  // ".zip" and adding ".json" turns "x.zip" into "x.json".
  auto manifest =
      fs::ReadFile(genuine->ArchivePath.substr(0, genuine->ArchivePath.size() - 4) + ".json");
  ASSERT_TRUE(manifest);
  auto real = domain::ParseSnapshotManifest(*manifest);
  // `Files` can be absent, and both the loop below and the cases rely on its being there.
  ASSERT_TRUE(real && real->Files);
  domain::SnapshotManifest madeUp = *real;
  // Only the hashes change; names and sizes remain true. 64 hex digits are the length of a
  // SHA-256, so the manifest is well formed and wrong just in what it claims about the bytes.
  for (domain::SnapshotFile& f : *madeUp.Files) f.SHA256 = std::string(64, '0');

  struct Case {
    std::string name;
    std::string big;  // the planted archive's big.sav
    domain::SnapshotManifest manifest;
  } cases[] = {{"hashes of zeros", zeros, madeUp},
               {"another backup's manifest", std::string(64 << 20, '\1'), *real}};
  const std::string dir = genuine->ArchivePath.substr(0, genuine->ArchivePath.rfind('\\'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planted = dir + "\\planted.zip";
    // The two small entries equal those in the genuine backup, so big.sav alone decides the
    // outcome.
    MakeZip(
        planted,
        {{"caption.jpg", "jpg"}, {"slot_00/progress.sav", "progress-bytes"}, {"big.sav", c.big}});
    nlohmann::ordered_json j = c.manifest;
    // Named after the planted archive, just as the genuine manifest is named after its own; under
    // another name it would not be the manifest beside this archive.
    m.File(dir + "\\planted.json", j.dump());

    ExpectRefusedOnBothWays(planted, "архив: архив отклонён: big.sav — 67108864 Б из ");
  }

  // The counterpart to the refusals: the same zeros, equally tightly packed, pass because this
  // manifest's hashes match them.
  auto ok = ExtractToDir(genuine->ArchivePath, "C:\\Saves\\G");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(pcFiles("C:\\Saves\\G"),
            (std::map<std::string, std::string>{{"big.sav", zeros},
                                                {"caption.jpg", "jpg"},
                                                {"slot_00\\progress.sav", "progress-bytes"}}));
  // Without a change on the console, the final check would hold even if the restore wrote nothing.
  dev->Put(std::string(kZeldaP1) + "/big.sav", "changed on the console");
  auto back = Run([&](switchmtp::Session& s) {
    return RestoreToConsole(s, *platform::Current(), kRoot, genuine->ArchivePath, kZelda,
                            "Player 1", device(), "v", nullptr, clock);
  });
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(dev->Get(std::string(kZeldaP1) + "/big.sav"), zeros);
}

TEST_F(TransfersTest, ExtractRefusesEntriesLargerThanTheFreeSpace) {
  m.Dir("C:\\Small");
  testing::Mounts mounts;
  // A tmpfs of 1 MiB gives a real limit on free space. Mounting needs privileges, so a machine
  // without them skips the test instead of failing it.
  if (!mounts.Tmpfs(m.Host("C:\\Small"), 1 << 20)) GTEST_SKIP() << "no right to mount";
  // 4 MiB that deflate packs as it packs saves, well within the bounds on
  // expansion.
  std::string big(4 << 20, '\0');
  uint32_t x = 5;
  for (char& c : big) {
    // A linear congruential generator with a fixed seed, wrapping at 32 bits, so each run gets the
    // same bytes. The shift by 29 keeps the top 3 bits, 0 to 7, giving the letters 'a' to 'h':
    // about 3 bits of information in each 8, far from the ratio of a run of zeros.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 29));
  }
  const std::string zip = "C:\\Backups\\.switch\\t\\p\\x.zip";
  MakeZip(zip, {{"small.sav", "s"}, {"big.sav", big}});
  auto r = ExtractToDir(zip, "C:\\Small\\in");
  ASSERT_FALSE(r);
  // 4194304 for big.sav plus 1 for small.sav: the space is checked for the archive as a whole.
  EXPECT_TRUE(r.error().message().starts_with("архив: недостаточно места: нужно 4194305 Б"))
      << r.error().message();
  // small.sav would have fitted by itself, so its absence shows that the check precedes the first
  // write.
  EXPECT_FALSE(fs::Exists("C:\\Small\\in"));
}

TEST_F(TransfersTest, PlanMatchesByCaseAndUploadReusesFolders) {
  const std::string entry = "Saves/Installed games/Game/Player 1";
  // The console spells the names save.dat and DATA, the PC Save.dat and data, so a comparison by
  // exact case would find no match.
  dev->Put(entry + "/save.dat", "old");
  dev->Put(entry + "/console-only.dat", "keep");
  dev->Put(entry + "/DATA/old.bin", "o");
  m.File("C:\\Saves\\Game\\Save.dat", "new save");
  m.File("C:\\Saves\\Game\\data\\extra.bin", "extra");
  m.File("C:\\Saves\\Game\\fresh\\deep\\f.bin", "fresh");

  auto plan = Run(
      [&](switchmtp::Session& s) { return PlanUpload(s, "C:\\Saves\\Game", "Game", "Player 1"); },
      false);
  ASSERT_TRUE(plan) << plan.error().message();
  // Compared as JSON to pin the field names too; ordered_json also compares the order of the keys.
  // The sizes are 8 + 5 + 5 = 18, and `rel` keeps the PC's spelling even where the console's
  // folder is DATA.
  nlohmann::ordered_json j = *plan;
  EXPECT_EQ(j, nlohmann::ordered_json::parse(R"({"title": "Game", "profile": "Player 1",
    "writes": [{"rel": "Save.dat", "size": 8, "replaces": true},
               {"rel": "data/extra.bin", "size": 5, "replaces": false},
               {"rel": "fresh/deep/f.bin", "size": 5, "replaces": false}],
    "newFiles": 2, "replaced": 1, "totalBytes": 18,
    "untouched": ["DATA/old.bin", "console-only.dat"]})"));

  std::vector<std::tuple<int64_t, int64_t, std::string>> progress;
  auto up = Run([&](switchmtp::Session& s) {
    return Upload(
        s, "C:\\Saves\\Game", "Game", "Player 1",
        [&](int64_t d, int64_t t, const std::string& n) { progress.emplace_back(d, t, n); });
  });
  ASSERT_TRUE(up) << up.error().message();
  // The replaced file takes the PC's spelling, Save.dat, while the existing folder keeps the
  // console's, DATA. Neither is left in two spellings.
  EXPECT_EQ(dev->Files(),
            (std::map<std::string, std::string>{{entry + "/DATA/extra.bin", "extra"},
                                                {entry + "/DATA/old.bin", "o"},
                                                {entry + "/Save.dat", "new save"},
                                                {entry + "/console-only.dat", "keep"},
                                                {entry + "/fresh/deep/f.bin", "fresh"}}));
  using P = std::tuple<int64_t, int64_t, std::string>;
  // Progress counts files, not bytes. Each call comes before its file with the number already
  // done, and a last call with an empty name reports 3 of 3.
  EXPECT_EQ(progress, (std::vector<P>{P{0, 3, "Save.dat"}, P{1, 3, "data/extra.bin"},
                                      P{2, 3, "fresh/deep/f.bin"}, P{3, 3, ""}}));
}

TEST_F(TransfersTest, PlanRefusals) {
  Realistic();
  // A subfolder without files, so the refusal depends on finding no file at any depth, not on the
  // folder being bare.
  m.Dir("C:\\Saves\\Empty\\sub");
  auto empty = Run(
      [&](switchmtp::Session& s) { return PlanUpload(s, "C:\\Saves\\Empty", kZelda, "Player 1"); });
  // An unexpected success yields "" and fails the comparison, where calling error() on a
  // successful result would not be valid.
  EXPECT_EQ(empty ? "" : empty.error().message(), "в папке C:\\Saves\\Empty нет файлов");
  auto none = Run(
      [&](switchmtp::Session& s) { return PlanUpload(s, "C:\\Saves\\None", kZelda, "Player 1"); });
  EXPECT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), fs::ErrNotExist)) << none.error().message();
  Status bad =
      With(true, [&](switchmtp::Session& s) { return applyPlan(s, UploadPlan{}, nullptr); });
  EXPECT_EQ(bad ? "" : bad.error().message(), "некорректный план переноса");
}

TEST_F(TransfersTest, APCFileThatChangedAfterThePlanIsNotSent) {
  const std::string entry = "Saves/Installed games/Game/Player 1";
  dev->Put(entry + "/save.dat", "old");
  m.File("C:\\Saves\\Game\\save.dat", "planned");
  // The planned text has 7 bytes; the replacements have 21 and 5, so growth and shrinkage are both
  // covered.
  for (const char* now : {"planned and then some", "short"}) {
    auto plan = Run([&](switchmtp::Session& s) {
      return PlanUpload(s, "C:\\Saves\\Game", "Game", "Player 1");
    });
    ASSERT_TRUE(plan);
    m.File("C:\\Saves\\Game\\save.dat", now);
    // Planning and applying run in separate sessions, with the change made between them; the plan
    // is all that carries over.
    Status st = With(true, [&](switchmtp::Session& s) { return applyPlan(s, *plan, nullptr); });
    EXPECT_EQ(st ? "" : st.error().message(),
              "файл save.dat изменился после планирования переноса");
    EXPECT_EQ(dev->Get(entry + "/save.dat"), "old") << "the console file stays";
    // Restores the planned text, so that the second turn starts from the same state as the first.
    m.File("C:\\Saves\\Game\\save.dat", "planned");
  }
}

// A FIFO in the PC folder is refused when the upload reaches it, never
// waited on; the console file it would replace stays.
TEST_F(TransfersTest, AFifoInThePCFolderIsNotWaitedOn) {
  const std::string entry = "Saves/Installed games/Game/Player 1";
  dev->Put(entry + "/save.dat", "old");
  m.Fifo("C:\\Saves\\Game\\save.dat");
  auto plan = Run(
      [&](switchmtp::Session& s) { return PlanUpload(s, "C:\\Saves\\Game", "Game", "Player 1"); });
  // Planning succeeds, since it does not open the file; the refusal comes only when the plan is
  // applied.
  ASSERT_TRUE(plan) << plan.error().message();
  Status st = With(true, [&](switchmtp::Session& s) { return applyPlan(s, *plan, nullptr); });
  EXPECT_EQ(st ? "" : st.error().message(), "open C:\\Saves\\Game\\save.dat: not a regular file");
  EXPECT_EQ(dev->Get(entry + "/save.dat"), "old");
}

TEST_F(TransfersTest, UnpluggedMidUploadKeepsWhatWasWritten) {
  const std::string entry = "Saves/Installed games/Game/Player 1";
  dev->MakeFolder(entry);
  m.File("C:\\Saves\\Game\\a.dat", "a").File("C:\\Saves\\Game\\b.dat", "b");
  // The failure is tied to creating b.dat, after a.dat has gone through, which puts the break in
  // the middle of the upload.
  dev->Fail(mtp::FakeDevice::Op::CreateFile, "b.dat", Error("device is not attached"));
  auto up = Run([&](switchmtp::Session& s) {
    return Upload(s, "C:\\Saves\\Game", "Game", "Player 1", nullptr);
  });
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message(), "запись b.dat: device is not attached");
  EXPECT_EQ(dev->Files(), (std::map<std::string, std::string>{{entry + "/a.dat", "a"}}));
}

TEST_F(TransfersTest, RestoreBacksUpFirstAndCleansItsTemporaryFolder) {
  Realistic();
  const std::string zip = "C:\\Backups\\.switch\\zelda\\player-1\\old.zip";
  // The archive lists progress.sav first, but the titles expected below have new.sav first: the
  // upload does not follow the order of the archive.
  MakeZip(zip, {{"slot_00/progress.sav", "restored"}, {"new.sav", "n"}});
  std::vector<std::string> titles;
  auto plan = Run([&](switchmtp::Session& s) {
    return RestoreToConsole(
        s, *platform::Current(), kRoot, zip, kZelda, "Player 1", device(), "v0.19.11",
        [&](int64_t, int64_t, const std::string& t) { titles.push_back(t); }, clock);
  });
  ASSERT_TRUE(plan) << plan.error().message();
  // The backup's title comes before any file name, which shows that the safety copy precedes the
  // writes; the empty title marks the end.
  EXPECT_EQ(titles, (std::vector<std::string>{std::string("бэкап ") + kZelda + " / Player 1",
                                              "new.sav", "slot_00/progress.sav", ""}));
  EXPECT_EQ(dev->Get(std::string(kZeldaP1) + "/slot_00/progress.sav"), "restored");
  // caption.jpg is not in the archive and survives, so a restore overlays the entry instead of
  // replacing it whole.
  EXPECT_EQ(dev->Get(std::string(kZeldaP1) + "/caption.jpg"), "jpg");
  auto backups = ListBackups(kRoot);
  ASSERT_TRUE(backups && *backups);
  // Just the safety backup is listed. old.zip lies under the same root but was made without a
  // manifest and is not counted.
  EXPECT_EQ((*backups)->size(), 1u);
  EXPECT_EQ((*backups)->front().Trigger, "preRestore");
  auto temp = fs::ReadDir("C:\\users\\tester\\AppData\\Local\\Temp");
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp->empty()) << temp->front().name;
}

TEST_F(TransfersTest, RestoreRefusals) {
  Realistic();
  const std::string zip = "C:\\Backups\\.switch\\zelda\\player-1\\old.zip";
  MakeZip(zip, {{"slot_00/progress.sav", "restored"}});
  auto missing = Run([&](switchmtp::Session& s) {
    return RestoreToConsole(s, *platform::Current(), kRoot, zip, kZelda, "Nobody", device(), "v",
                            nullptr, clock);
  });
  EXPECT_EQ(missing ? "" : missing.error().message(),
            std::string("сейв не найден: ") + kZelda + " / Nobody");

  // Set only after the first refusal, which has to come from the missing profile and not from a
  // failing read.
  dev->Fail(mtp::FakeDevice::Op::Read, "", Error("IStream.Read: HRESULT 0x8007001F"));
  const auto before = dev->Files();
  auto failed = Run([&](switchmtp::Session& s) {
    return RestoreToConsole(s, *platform::Current(), kRoot, zip, kZelda, "Player 1", device(), "v",
                            nullptr, clock);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "резервная копия сейва на консоли не удалась, восстановление отменено: чтение "))
      << failed.error().message();
  EXPECT_EQ(dev->Files(), before);
  auto backups = ListBackups(kRoot);
  // The listing succeeds but holds no list, so the failed safety copy left no backup on record.
  EXPECT_TRUE(backups && !*backups);
}

TEST_F(TransfersTest, TransferToConsoleBacksTheEntryUpFirstOrWritesNothing) {
  Realistic();
  m.File("C:\\Saves\\Zelda\\slot_00\\progress.sav", "from pc");
  std::vector<std::string> announced;
  auto pre = [&](int64_t, int64_t, const std::string& t) { announced.push_back(t); };
  // Takes two callbacks: `pre` hears of the backup and the null one would follow the upload, hence
  // the single announcement expected below.
  auto plan = Run([&](switchmtp::Session& s) {
    return TransferToConsole(s, kRoot, "C:\\Saves\\Zelda", kZelda, "Player 1", device(), "v0.19.11",
                             pre, nullptr, clock);
  });
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(announced, std::vector<std::string>{std::string(kZelda) + " / Player 1"});
  EXPECT_EQ(dev->Get(std::string(kZeldaP1) + "/slot_00/progress.sav"), "from pc");
  auto backups = ListBackups(kRoot);
  ASSERT_TRUE(backups && *backups);
  ASSERT_EQ((*backups)->size(), 1u);
  EXPECT_EQ((*backups)->front().Trigger, "preRestore");

  // A console backup that cannot be read stops the transfer before it writes.
  m.File("C:\\Saves\\Zelda\\slot_00\\progress.sav", "newer from pc");
  dev->Fail(mtp::FakeDevice::Op::Read, "", Error("IStream.Read: HRESULT 0x8007001F"));
  const auto before = dev->Files();
  auto failed = Run([&](switchmtp::Session& s) {
    return TransferToConsole(s, kRoot, "C:\\Saves\\Zelda", kZelda, "Player 1", device(), "v",
                             nullptr, nullptr, clock);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "резервная копия сейва на консоли не удалась, перенос отменён: чтение "))
      << failed.error().message();
  EXPECT_EQ(dev->Files(), before);
}

// Needs no fixture, as the function under test only runs the callback it is given and words its
// failure according to the kind of write.
TEST(BackupBeforePCWriteTest, AFailedBackupIsNamedForItsTransfer) {
  const struct {
    PCWrite what;
    bool fails;
    std::string err;
  } rows[] = {
      {PCWrite::FromConsole, false, ""},
      {PCWrite::FromBackup, false, ""},
      {PCWrite::FromConsole, true, "не удалось сделать резервную копию перед переносом: disk full"},
      {PCWrite::FromBackup, true,
       "не удалось сделать резервную копию перед восстановлением: disk full"},
  };
  for (const auto& row : rows) {
    int runs = 0;
    Status st = BackupBeforePCWrite(row.what, [&]() -> Status {
      ++runs;
      if (row.fails) return Fail(Error("disk full"));
      return Ok();
    });
    // Exactly one run in each row: the backup is neither skipped for one kind of write nor tried
    // again after a failure.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(st ? "" : st.error().message(), row.err);
  }
}

}  // namespace
}  // namespace velmorant::switchsaves
