/*
 * Checks the backups on a fake host folder: which files are copied and with what modes, and that a
 * failed or needless backup leaves nothing behind. The source is changed in mid-copy through the
 * AfterCopy hook, which runs between the copy and the hashing.
 */
#include "internal/sunshine/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/sunshine/sunshine_fixture.h"

namespace velmorant::sunshine {
namespace {

namespace stdfs = std::filesystem;

// Keeps only the permission bits, dropping the file type that st_mode also carries.
unsigned modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(BackupConfigTest, CopiesAllButLogsWithPrivateModes) {
  HostTree t;
  t.Conf("sunshine.conf", "port = 1\n");
  t.Conf("apps.json", "{}");
  t.Conf("sunshine.log", "noise");
  t.Conf("trace.LOG.old", "noise");
  t.Conf("credentials/cacert.pem", "cert");
  t.Conf("credentials/cakey.pem", "key");
  // 1738367999 is the last second of January 2025 in UTC, so a local-time stamp would show in the
  // name.
  const std::string dest =
      t.dir.Sub("backups/.sunshine/" + backupFolderName(1738367999, "pre-sync"));
  EXPECT_TRUE(dest.ends_with("/20250131T235959Z-pre-sync"));

  Result<int> n = backupConfig(t.layout, dest);
  ASSERT_TRUE(n) << n.error().message();
  // Four files: "sunshine.conf", "apps.json" and the two under "credentials"; both logs are left
  // out.
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(HostTree::Read(dest + "/credentials/cakey.pem"), "key");
  EXPECT_FALSE(stdfs::exists(dest + "/sunshine.log"));
  EXPECT_FALSE(stdfs::exists(dest + "/trace.LOG.old"));
  EXPECT_FALSE(stdfs::exists(dest + ".partial"));
  EXPECT_EQ(modeOf(dest), 0700u);
  EXPECT_EQ(modeOf(dest + "/credentials"), 0700u);
  EXPECT_EQ(modeOf(dest + "/credentials/cakey.pem"), 0600u);

  // The same tag in the same second: the second backup fails and leaves
  // the first one alone.
  Result<int> again = backupConfig(t.layout, dest);
  ASSERT_FALSE(again);
  EXPECT_FALSE(stdfs::exists(dest + ".partial"));
  EXPECT_EQ(HostTree::Read(dest + "/sunshine.conf"), "port = 1\n");
}

TEST(BackupConfigTest, NoConfigurationFolderSavesNothing) {
  HostTree t;
  const std::string dest = t.dir.Sub("b/x");
  Result<int> n = backupConfig(t.layout, dest);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  // Even the parent folder is not made, because the check for a configuration folder comes first.
  EXPECT_FALSE(stdfs::exists(t.dir.Sub("b")));
}

TEST(BackupConfigTest, FileChangedBetweenCopyAndHashLeavesNoFolder) {
  HostTree t;
  t.Conf("a.json", "one");
  t.Conf("sunshine.conf", "two");
  const std::string dest = t.dir.Sub("b/x");
  Result<int> n = backupConfig(t.layout, dest, [&](const std::string& rel) {
    // The copy already holds "two" when the source becomes "changed", so the two hashes differ.
    if (rel == "sunshine.conf") t.Conf("sunshine.conf", "changed");
  });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "sunshine.conf: копия не совпала с оригиналом");
  EXPECT_FALSE(stdfs::exists(dest));
  EXPECT_FALSE(stdfs::exists(dest + ".partial"));
}

TEST(BackupConfTest, CopiesTheOneFileOrNothing) {
  HostTree t;
  const std::string dest = t.dir.Sub("b/pre-gamepad");
  ASSERT_TRUE(backupConf(t.layout, dest));
  // Without a source file the call succeeds and does not create the destination folder.
  EXPECT_FALSE(stdfs::exists(dest));
  t.Conf("sunshine.conf", "gamepad = x360\n");
  ASSERT_TRUE(backupConf(t.layout, dest));
  EXPECT_EQ(HostTree::Read(dest + "/sunshine.conf"), "gamepad = x360\n");
}

}  // namespace
}  // namespace velmorant::sunshine
