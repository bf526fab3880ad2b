// Backups of console entries on the PC: the archive and manifest bytes, the
// unchanged skip, retention, titles that slug alike, the listing, failures.
#include <zip.h>

#include <nlohmann/json.hpp>

#include "internal/backup/content_hash.h"
#include "internal/domain/domain.h"
#include "internal/platform/fs/fs.h"
#include "internal/switchsaves/saves_fixture.h"
#include "internal/util/jsonout.h"
#include "internal/util/sha256.h"

namespace velmorant::switchsaves {
namespace {

// These tests fill a fake console with saves, run backups through the fixture's Back, and check
// the outcome from three sides: the returned result, the files left in the entry's backup folder,
// and what ListBackups reports. The clock moves only when a test advances it, so archive names and
// creation times can be predicted to the second. Tests that need several backups of one entry
// advance it between them. Failure cases are set up on the fake device or planted on the file
// system before the call, and the folder is checked afterwards.
std::string sha(std::string_view s) {
  util::Sha256 h;
  h.Update(s);
  return h.HexDigest();
}

class BackupsTest : public SavesFixture {
 protected:
  // The names of the files in the entry's backup folder.
  std::vector<std::string> folderFiles(const std::string& title, const std::string& entry) {
    // A folder that cannot be read gives an empty list, so an empty result means either no folder
    // or no files in it. Tests that care about the difference check fs::Exists instead.
    std::vector<std::string> out;
    auto list = fs::ReadDir(backupDir(kRoot, title, entry));
    if (list) {
      for (const auto& f : *list) out.push_back(f.name);
    }
    return out;
  }
};

// The expected hash, names and manifest text are built here from the four files, so a change to
// the order, spelling or layout of the output shows up as a failure.
TEST_F(BackupsTest, ArchiveAndManifestHaveTheirExactForm) {
  const std::string title = "Zelda <Tears> & Co";
  const std::string base = "Saves/Installed games/" + title + "/Player 1/";
  dev->Put(base + "z.sav", "zz");
  dev->Put(base + "sub/b.sav", "world");
  dev->Put(base + "a.sav", "hello");
  dev->Put(base + "B.sav", "upper");
  // The names are passed in lower case although the console has capitals. The look-up ignores
  // case; the result repeats the caller's spelling, while the manifest below carries the
  // console's.
  auto r = Back("zelda <tears> & co", "player 1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->Skipped);
  EXPECT_EQ(r->FileCount, 4);
  EXPECT_EQ(r->TotalBytes, 17);
  EXPECT_EQ(r->Title, "zelda <tears> & co");  // as the caller spelled it

  // Byte order puts capitals before small letters, so B.sav comes before a.sav. The files were put
  // on the device in another order, which shows that the backup sorts them. The sizes 5 + 5 + 5 +
  // 2 give the 17 bytes expected above.
  const std::vector<std::string> order = {"B.sav", "a.sav", "sub/b.sav", "z.sav"};
  const std::vector<std::string> content = {"upper", "hello", "world", "zz"};
  std::vector<domain::SnapshotFile> files;
  for (size_t i = 0; i < order.size(); i++) {
    files.push_back({order[i], int64_t(content[i].size()), sha(content[i]), 0});
  }
  // The first eight digits of this hash end the archive's name, after the UTC time of the backup:
  // 1706745600 is written as 20240201T000000Z.
  const std::string hash = backup::ContentHash(files);
  const std::string dir = "C:\\Backups\\.switch\\zelda-tears-co\\player-1";
  EXPECT_EQ(r->ArchivePath, dir + "\\20240201T000000Z__" + hash.substr(0, 8) + ".zip");
  EXPECT_EQ(folderFiles(title, "Player 1"),
            (std::vector<std::string>{"20240201T000000Z__" + hash.substr(0, 8) + ".json",
                                      "20240201T000000Z__" + hash.substr(0, 8) + ".zip"}));

  std::string want = R"({
  "gameName": "Zelda \u003cTears\u003e \u0026 Co",
  "gameId": "",
  "locationPath": "mtp://XKW10012345678/Saves/Zelda \u003cTears\u003e \u0026 Co/Player 1",
  "locationKind": "custom",
  "createdAt": 1706745600,
  "trigger": "manual",
  "files": [)";
  for (size_t i = 0; i < order.size(); i++) {
    // Doubled braces are how fmt prints a single one. The comma is written before each file except
    // the first, so none trails after the last.
    want += fmt::format(R"({}
    {{
      "rel": "{}",
      "size": {},
      "sha256": "{}",
      "mtime": 0
    }})",
                        i ? "," : "", order[i], content[i].size(), sha(content[i]));
  }
  want += R"(
  ],
  "totalBytes": 17,
  "encrypted": false,
  "appVersion": "v0.19.11",
  "platform": "switch",
  "switchTitle": "Zelda \u003cTears\u003e \u0026 Co",
  "switchProfile": "Player 1",
  "switchSerial": "XKW10012345678"
})";
  auto manifest = fs::ReadFile(dir + "\\20240201T000000Z__" + hash.substr(0, 8) + ".json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, want);
  auto info = fs::Stat(dir + "\\20240201T000000Z__" + hash.substr(0, 8) + ".json");
  EXPECT_EQ(info->mode & 0777, 0644u);

  // An independent reader (libzip) sees the entries in byte order, Deflate,
  // the backup's moment in the MS-DOS fields and the extended timestamp.
  auto host = fs::HostPath(r->ArchivePath);
  int err = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so a mismatch
  // between the two fails at opening.
  zip_t* za = zip_open(host->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << err;
  ASSERT_EQ(zip_get_num_entries(za, 0), 4);
  for (zip_uint64_t i = 0; i < 4; i++) {
    zip_stat_t sb;
    ASSERT_EQ(zip_stat_index(za, i, 0, &sb), 0);
    EXPECT_EQ(sb.name, order[i]);
    EXPECT_EQ(sb.comp_method, ZIP_CM_DEFLATE);
    // MS-DOS times count in steps of two seconds. The fixed moment is an even second, so it
    // survives the round trip exactly.
    EXPECT_EQ(sb.mtime, 1'706'745'600);  // the local-time fields read back
    zip_uint16_t len = 0;
    // ZIP_FL_LOCAL asks for the copy in the local header rather than the one in the central
    // directory.
    const zip_uint8_t* ext = zip_file_extra_field_get_by_id(za, i, 0x5455, 0, &len, ZIP_FL_LOCAL);
    ASSERT_NE(ext, nullptr);
    // One flag byte and a four-byte time are read below, so a shorter field must stop the test
    // here. Bit 0 of the flags says that the modification time is present, and the time is stored
    // low byte first.
    ASSERT_GE(len, 5);
    EXPECT_EQ(ext[0] & 1, 1);
    EXPECT_EQ(
        uint32_t(ext[1]) | uint32_t(ext[2]) << 8 | uint32_t(ext[3]) << 16 | uint32_t(ext[4]) << 24,
        1'706'745'600u);
    std::string data(sb.size, '\0');
    zip_file_t* zf = zip_fopen_index(za, i, 0);
    ASSERT_EQ(zip_fread(zf, data.data(), sb.size), zip_int64_t(sb.size));
    zip_fclose(zf);
    EXPECT_EQ(data, content[i]);
  }
  // Discarding closes the archive without writing anything back.
  zip_discard(za);
}

TEST_F(BackupsTest, UnchangedEntryIsSkippedAndRenamesCount) {
  Realistic();
  ASSERT_TRUE(Back(kZelda, "Player 1"));
  // A new second would give a second archive a new name, so finding just two files below proves
  // that nothing was written, not that one file replaced another.
  clock.Advance(std::chrono::seconds(60));
  auto again = Back(kZelda, "Player 1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Skipped);
  // A skipped backup has no archive path but still reports the count and size of what it found on
  // the console.
  EXPECT_EQ(again->ArchivePath, "");
  EXPECT_EQ(again->FileCount, 2);
  EXPECT_EQ(again->TotalBytes, 17);
  EXPECT_EQ(folderFiles(kZelda, "Player 1").size(), 2u);  // one zip, one manifest

  // Same bytes under another name: the paths take part in the hash.
  dev->Put(std::string(kZeldaP1) + "/caption2.jpg", "jpg");
  // The copy is already in place, so deleting the old name completes a rename: the entry again has
  // two files and 17 bytes, and only a path differs.
  ASSERT_TRUE(With(true, [&](switchmtp::Session& s) -> Status {
    auto e = FindEntry(s, kZelda, "Player 1");
    auto old = s.Child(e->ID, "caption.jpg");
    return s.Delete({(*old)->ID});
  }));
  auto renamed = Back(kZelda, "Player 1");
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(renamed->Skipped);
  // Two archives with a manifest each.
  EXPECT_EQ(folderFiles(kZelda, "Player 1").size(), 4u);
}

// The entry holds a folder but no file, so there is nothing to archive. Skipped therefore also
// covers the empty case, and FileCount 0 tells it from an unchanged entry. Not even the title's
// folder is created.
TEST_F(BackupsTest, EmptyEntryLeavesNothingOnThePC) {
  dev->MakeFolder("Saves/Installed games/Tetris 99/Player 1/empty");
  auto r = Back("Tetris 99", "Player 1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Skipped);
  EXPECT_EQ(r->FileCount, 0);
  EXPECT_FALSE(fs::Exists("C:\\Backups\\.switch\\tetris-99"));
}

TEST_F(BackupsTest, RetentionKeepsTheNewestOfItsOwnTitle) {
  // Two titles without Latin letters share the folder unknown/unknown.
  const std::string a = "ゼルダ", b = "マリオ";
  dev->Put("Saves/Installed games/" + a + "/ユーザー/s.bin", "same");
  dev->Put("Saves/Installed games/" + b + "/ユーザー/s.bin", "same");
  ASSERT_EQ(backupDir(kRoot, a, "ユーザー"), backupDir(kRoot, b, "ユーザー"));
  ASSERT_TRUE(Back(a, "ユーザー"));
  // The first title is backed up at second 0 and the other at second 1; the loop below then fills
  // seconds 2 to 22. Distinct times keep the order of age clear.
  clock.Advance(std::chrono::seconds(1));
  auto other = Back(b, "ユーザー");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Skipped) << "the same bytes of another title are no reason to skip";

  // Each round writes new content, v0 to v20, so none is skipped. With the first backup that makes
  // 22 for this title.
  for (int i = 0; i < 21; i++) {
    clock.Advance(std::chrono::seconds(1));
    dev->Put("Saves/Installed games/" + a + "/ユーザー/s.bin", "v" + std::to_string(i));
    ASSERT_TRUE(Back(a, "ユーザー"));
  }
  auto count = [&](const std::string& title) {
    auto all = ListBackups(kRoot);
    int n = 0;
    // Adds one for each backup whose title matches, which separates the two titles although their
    // files lie in one folder.
    for (const Backup& x : **all) n += x.Title == title;
    return n;
  };
  EXPECT_EQ(count(a), 22);
  // A limit of zero turns retention off and does not mean "keep none".
  ApplyRetention(kRoot, a, "ユーザー", 0);
  EXPECT_EQ(count(a), 22);
  // Twenty of 22 stay, so the backups of seconds 0 and 2 go. The other title's, from second 1, is
  // older than most of those kept and must still survive.
  ApplyRetention(kRoot, a, "ユーザー", 20);
  EXPECT_EQ(count(a), 20);
  EXPECT_EQ(count(b), 1) << "retention of one title never removes another's archive";
  auto all = ListBackups(kRoot);
  for (const Backup& x : **all) {
    // Only the first backup was made at exactly this second, so its absence shows that the oldest
    // were chosen.
    EXPECT_NE(x.CreatedAt, 1'706'745'600) << "the oldest of " << a << " is gone";
  }
}

TEST_F(BackupsTest, ListingNewestFirstWithDefaults) {
  // A root without backups is a success with no list, which differs from a failure.
  auto none = ListBackups(kRoot);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  Realistic();
  ASSERT_TRUE(Back(kZelda, "Player 1"));
  clock.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(Back("Metroid Dread", "Samus", "preRestore"));
  // A manifest without platform, and one whose zip is gone.
  const std::string dir = "C:\\Backups\\.switch\\old\\p";
  // Without a platform key the listing reports windows, and a missing trigger becomes an empty
  // string. Its createdAt of 1 puts it last.
  m.File(dir + "\\20200101T000000Z__00000000.json",
         R"({"gameName":"Old","switchTitle":"Old","switchProfile":"P","createdAt":1,"files":[]})");
  // Two bytes are no readable archive, yet the backup is listed: the zip has to exist, but its
  // content is not checked.
  m.File(dir + "\\20200101T000000Z__00000000.zip", "PK");
  m.File(dir + "\\20200101T000001Z__11111111.json", R"({"gameName":"Lost","createdAt":2})");
  m.File("C:\\Backups\\.switch\\stray.txt", "x");

  auto list = ListBackups(kRoot);
  ASSERT_TRUE(list && *list);
  std::vector<std::string> seen;
  for (const Backup& x : **list) seen.push_back(x.Title + "|" + x.Platform + "|" + x.Trigger);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Metroid Dread|switch|preRestore",
                                      std::string(kZelda) + "|switch|manual", "Old|windows|"}));
  const Backup& dread = (*list)->front();
  EXPECT_EQ(dread.Serial, "XKW10012345678");
  EXPECT_EQ(dread.FileCount, 1);
  // The size on disk is that of the zip alone, without its manifest.
  EXPECT_EQ(dread.SizeOnDisk, fs::Stat(dread.ArchivePath)->size);
}

// Every odd manifest gets an archive beside it, so a missing zip cannot be the reason it is left
// out.
TEST_F(BackupsTest, ListingPassesOverManifestsThatAreNoFiles) {
  Realistic();
  ASSERT_TRUE(Back(kZelda, "Player 1"));
  // Beside the real backup: a FIFO, a 100 MiB file (sparse), a link loop and
  // a link to a real manifest, each with its archive.
  const std::string dir = "C:\\Backups\\.switch\\odd\\p";
  const std::string good = R"({"switchTitle":"Odd","switchProfile":"P","createdAt":1})";
  // Opening a FIFO for reading can block until a writer comes, so the listing has to look at the
  // file's kind before reading it.
  m.Fifo(dir + "\\1__fifo.json").SparseFile(dir + "\\2__huge.json", 100ull << 20);
  m.File(dir + "\\real\\x.json", good);
  ASSERT_TRUE(fs::Symlink(dir + "\\3__loop.json", dir + "\\3__loop.json"));
  // The target is a valid manifest, so only its being a link excludes it. The target itself lies
  // one folder deeper and has no zip.
  ASSERT_TRUE(fs::Symlink(dir + "\\real\\x.json", dir + "\\4__link.json"));
  for (const char* base : {"1__fifo", "2__huge", "3__loop", "4__link"}) {
    m.File(dir + "\\" + base + ".zip", "PK");
  }
  auto list = ListBackups(kRoot);
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((*list)->front().Title, kZelda);
}

TEST_F(BackupsTest, FailuresLeaveNoPartialArchive) {
  Realistic();
  // One object without a name fails the whole backup, since an archive lacking it would look
  // complete. The id in the message is the device's, so only the text before it is compared.
  dev->AddNode(std::string(kZeldaP1), mtp::Node{.Name = ""}, "hidden");
  auto nameless = Back(kZelda, "Player 1");
  ASSERT_FALSE(nameless);
  EXPECT_TRUE(nameless.error().message().starts_with("обход сейва: объект "))
      << nameless.error().message();

  dev->Fail(mtp::FakeDevice::Op::Read, "", Error("IStream.Read: HRESULT 0x8007001F"));
  auto unreadable = Back("animal Crossing", "Player 1");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "чтение main.dat: IStream.Read: HRESULT 0x8007001F");

  // Unplugged in the middle of the archive.
  dev->UnplugAfter(8);
  auto gone = Back("Metroid Dread", "Samus");
  ASSERT_FALSE(gone);
  // Each of the three failures struck at a different stage, and none may leave an archive, a
  // manifest or a temporary file behind.
  for (const char* t : {kZelda, "animal Crossing"}) {
    EXPECT_TRUE(folderFiles(t, "Player 1").empty()) << t;
  }
  EXPECT_TRUE(folderFiles("Metroid Dread", "Samus").empty());
}

TEST_F(BackupsTest, SameSecondBackupsNeverShareATemporaryFile) {
  Realistic();
  // Another writer of this entry holds this second's temporary name.
  const std::string held = backupDir(kRoot, kZelda, "Player 1") + "\\20240201T000000Z.zip.tmp";
  m.File(held, "another writer's bytes");
  auto r = Back(kZelda, "Player 1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->Skipped);
  EXPECT_EQ(*fs::ReadFile(held), "another writer's bytes");
  // The held file, the new zip and its manifest; the backup's own temporary file is gone.
  EXPECT_EQ(folderFiles(kZelda, "Player 1").size(), 3u);
}

TEST_F(BackupsTest, BackupRootAndArchivePathsAreChecked) {
  Realistic();
  // If the callback never ran, this text would appear in place of the expected message.
  Result<BackupResult> r = Fail(Error("not run"));
  ASSERT_TRUE(With(false, [&](switchmtp::Session& s) -> Status {
    r = BackupEntry(s, "", kZelda, "Player 1", "manual", device(), "v", clock);
    return Ok();
  }));
  EXPECT_EQ(r ? "" : r.error().message(), "папка бэкапов не задана");
  // A root made of blanks is refused like an empty one.
  EXPECT_FALSE(ListBackups(" "));

  // Letter case does not matter in the folder or the extension. The refused paths cover a climb
  // out through "..", a folder that merely begins with .switch, a wrong extension, a relative path
  // and another drive.
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"C:\\Backups\\.switch\\zelda\\player-1\\20240201T000000Z__0a1b2c3d.zip", true},
      {"c:\\backups\\.SWITCH\\zelda\\p\\x.ZIP", true},
      {"C:\\Backups\\.switch\\..\\game\\x.zip", false},
      {"C:\\Backups\\game\\x.zip", false},
      {"C:\\Backups\\.switchx\\x.zip", false},
      {"C:\\Backups\\.switch\\zelda\\p\\x.json", false},
      {".switch\\zelda\\p\\x.zip", false},
      {"D:\\other\\x.zip", false},
  };
  for (const Case& c : cases) {
    Status st = checkArchivePath(kRoot, c.path);
    EXPECT_EQ(st ? "" : st.error().message(),
              c.ok ? "" : std::string("архив вне папки .switch: ") + c.path);
  }
}

}  // namespace
}  // namespace velmorant::switchsaves
