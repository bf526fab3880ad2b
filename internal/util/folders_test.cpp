#include "internal/util/folders.h"

#include <gtest/gtest.h>

#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"

namespace velmorant::util {
namespace {

using platform::Hive;
using velmorant::testing::TestMachine;

constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(FoldersTest, IsDirAndPathExists) {
  TestMachine m;
  m.File("C:\\Games\\Foo\\save.dat", "x").Dir("C:\\Games\\Empty");
  ASSERT_TRUE(fs::Symlink("C:\\Games\\Foo", "C:\\Games\\FooLink"));
  ASSERT_TRUE(fs::Symlink("C:\\Games\\Nowhere", "C:\\Games\\Dangling"));
  struct Case {
    const char* path;
    bool isDir;
    bool exists;
  };
  const Case cases[] = {
      {"C:\\Games\\Foo", true, true},        {"c:\\games\\foo\\SAVE.DAT", false, true},
      {"C:\\Games\\FooLink", true, true},  // links are followed
      {"C:\\Games\\Dangling", false, false}, {"C:\\Games\\Missing", false, false},
      {"Q:\\NoDrive", false, false},         {"relative\\path", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDir(c.path), c.isDir) << c.path;
    EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
  }
}

TEST(FoldersTest, DirSizeAndCount) {
  TestMachine m;
  m.File("C:\\G\\a.bin", "12345")
      .File("C:\\G\\sub\\b.bin", "123")
      .File("C:\\G\\sub\\deep\\c.bin", "")
      .SparseFile("C:\\G\\big.bin", 3ull << 30)
      .ModTime("C:\\G\\a.bin", 1'600'000'000)
      .ModTime("C:\\G\\sub\\b.bin", 1'700'000'000)
      .ModTime("C:\\G\\sub\\deep\\c.bin", 1'650'000'000)
      .ModTime("C:\\G\\big.bin", 1'500'000'000)
      .Dir("C:\\Empty")
      .File("C:\\Old\\a", "ab")
      .ModTime("C:\\Old\\a", -86400)
      .File("C:\\Single.txt", "hello")
      .ModTime("C:\\Single.txt", 1'234'567'890);
  // A folder that cannot be listed is skipped with its contents.
  m.File("C:\\G\\locked\\hidden.bin", std::string(77, 'h'));
  fs::testing::InjectFault(fs::testing::Op::ReadDir, "locked", Error("permission denied"), -1);

  struct Case {
    const char* root;
    DirTotals want;
  };
  const Case cases[] = {
      {"C:\\G", {5 + 3 + 0 + (3ll << 30), 4, 1'700'000'000}},
      {"C:\\Empty", {0, 0, 0}},
      {"C:\\Old", {2, 1, 0}},  // times before 1970 never lower the start value 0
      {"C:\\Single.txt", {5, 1, 1'234'567'890}},
      {"C:\\Missing", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(DirSizeAndCount(c.root), c.want) << c.root;
  fs::testing::ClearFaults();
}

TEST(FoldersTest, DirSizeAndCountDoesNotFollowLinks) {
  TestMachine m;
  m.File("C:\\L\\a.bin", "12345")
      .Dir("C:\\L\\sub")
      .File("C:\\Other\\x.bin", std::string(1000, 'x'));
  // A link is one entry of its own (its size is the length of its target
  // text) and is never entered, so a loop ends and C:\Other is not counted.
  ASSERT_TRUE(fs::Symlink("..\\Other", "C:\\L\\toOther"));
  ASSERT_TRUE(fs::Symlink("..", "C:\\L\\sub\\loop"));
  ASSERT_TRUE(fs::Symlink("C:\\L", "C:\\LLink"));
  DirTotals t = DirSizeAndCount("C:\\L");
  EXPECT_EQ(t.files, 3);
  EXPECT_EQ(t.bytes, 5 + 8 /* "../Other" */ + 2 /* ".." */);
  // The root itself being a link: not followed, counted as one entry.
  DirTotals root = DirSizeAndCount("C:\\LLink");
  EXPECT_EQ(root.files, 1);
  EXPECT_LT(root.bytes, 1000);
  EXPECT_GT(root.newestUnix, 0);
}

TEST(FoldersTest, KnownFoldersFromMachineThenCached) {
  testing::ResetKnownFolderCache();
  TestMachine m;
  m.RegString(Hive::CurrentUser, kShellFolders, "Personal", "D:\\MyDocs")
      .RegString(Hive::CurrentUser, kShellFolders, "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
                 "D:\\MySaves");
  EXPECT_EQ(DocumentsDir(), "D:\\MyDocs");
  EXPECT_EQ(SavedGamesDir(), "D:\\MySaves");
  // A later change is not seen: the cache answers for the rest of the process.
  m.RegString(Hive::CurrentUser, kShellFolders, "Personal", "E:\\Elsewhere");
  EXPECT_EQ(DocumentsDir(), "D:\\MyDocs");
  testing::ResetKnownFolderCache();
}

TEST(FoldersTest, FailedLookupFallsBackAndStaysCached) {
  struct Case {
    const char* name;
    const char* userProfile;  // nullptr: the machine's own default
    const char* want;
  };
  const Case cases[] = {
      {"profile", "D:\\Profiles\\me", "D:\\Profiles\\me\\Saved Games"},
      {"empty profile", "", "Saved Games"},
  };
  for (const auto& c : cases) {
    testing::ResetKnownFolderCache();
    TestMachine m(velmorant::testing::TestMachineOptions{.createProfile = false});
    m.Env("USERPROFILE", c.userProfile);
    EXPECT_EQ(SavedGamesDir(), c.want) << c.name;
    // The machine would now answer, but the fallback stays.
    m.RegString(Hive::CurrentUser, kShellFolders, "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
                "D:\\Now");
    EXPECT_EQ(SavedGamesDir(), c.want) << c.name;
  }
  testing::ResetKnownFolderCache();
}

}  // namespace
}  // namespace velmorant::util
