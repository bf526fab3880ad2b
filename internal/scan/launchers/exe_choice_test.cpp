/*
 * Checks which program the scored choice and its lenient fallback pick from an install folder. The
 * main test runs a table of folders through both functions, each on a fresh TestMachine, and
 * compares the answers as paths relative to one root. The other tests cover start folders that
 * must give nothing, native Linux programs, a FIFO and an empty hint. Many sizes sit exactly on or
 * one byte under a scoring limit, so changing a limit or a weight in the choice shows up as a
 * failed row.
 */
#include "internal/scan/launchers/exe_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/testing/launcher_fixtures.h"
#include "internal/testing/sizes.h"

namespace velmorant::launchers {
namespace {

using testing::GameFiles;

using testing::kMiB;
// A decimal unit, unlike kMiB: 700 * KB is 700,000 bytes and so falls under the 1 MiB limit
// (1,048,576), which costs a program 3 points.
constexpr uint64_t KB = 1000;
constexpr const char* kRoot = "C:\\Games\\Foo";

// One folder and the two answers expected for it. Since the lenient choice returns the scored
// answer whenever there is one, `scored` and `lenient` can differ only where `scored` is empty.
struct ExeCase {
  const char* what;
  GameFiles files;
  const char* hint;
  const char* scored;   // relative to kRoot; "" for none
  const char* lenient;  // relative to kRoot; "" for none
};

// Keeps "nothing found" as an empty text. A path with no relative form becomes a marked text that
// matches no expected value and shows the full path in the failure message.
std::string rel(const std::string& path) {
  if (path.empty()) return "";
  auto r = winpath::Rel(kRoot, path);
  return r ? *r : "<outside: " + path + ">";
}

TEST(ExeChoice, ScoresAndFallbacks) {
  const ExeCase cases[] = {
      {"big game keyword beats uninstaller",
       {{"MyGame.exe", 50 * kMiB}, {"unins000.exe", 1 * kMiB}},
       "zzz",
       "MyGame.exe",
       "MyGame.exe"},
      {"small exe named like the hint", {{"foo.exe", 700 * KB}}, "Foo", "foo.exe", "foo.exe"},
      {"small unrelated exe: only the lenient choice, setup excluded",
       {{"bar.exe", 700 * KB}, {"setup.exe", 5 * kMiB}},
       "foo",
       "",
       "bar.exe"},
      {"exactly 10 MiB gets +3", {{"x.exe", 10 * kMiB}}, "zzz", "x.exe", "x.exe"},
      {"one byte under 10 MiB gets 0", {{"x.exe", 10 * kMiB - 1}}, "zzz", "", "x.exe"},
      {"exactly 1 MiB gets 0 (keyword +2 accepts)",
       {{"game.exe", 1 * kMiB}},
       "zzz",
       "game.exe",
       "game.exe"},
      {"one byte under 1 MiB gets -3", {{"game.exe", 1 * kMiB - 1}}, "zzz", "", "game.exe"},
      {"preferred folder, hint prefix and shipping outscore a big root exe",
       {{"Other.exe", 50 * kMiB}, {"Binaries\\Win64\\FooGame-Win64-Shipping.exe", 2 * kMiB}},
       "FooGame",
       "Binaries\\Win64\\FooGame-Win64-Shipping.exe",
       "Binaries\\Win64\\FooGame-Win64-Shipping.exe"},
      {"a sub-folder of a preferred folder counts too",
       {{"bin\\x86\\tool.exe", 2 * kMiB}},
       "zzz",
       "bin\\x86\\tool.exe",
       "bin\\x86\\tool.exe"},
      {"a folder merely starting like a preferred one does not",
       {{"binx\\tool.exe", 2 * kMiB}},
       "zzz",
       "",
       "binx\\tool.exe"},
      {"redist folders in any case are never entered",
       {{"REDIST\\BigGame.exe", 50 * kMiB}, {"_CommonRedist\\game.exe", 50 * kMiB}},
       "zzz",
       "",
       ""},
      {"_retailonly: skipped by the scored choice, taken by the fallback",
       {{"_RetailOnly\\game.exe", 50 * kMiB}},
       "zzz",
       "",
       "_RetailOnly\\game.exe"},
      {"penalty word", {{"FooSetup.exe", 50 * kMiB}}, "foo", "", ""},
      {"crashhandler is a penalty but not excluded",
       {{"crashhandler.exe", 2 * kMiB}},
       "zzz",
       "",
       "crashhandler.exe"},
      {"full tie: the first in name order",
       {{"b.exe", 20 * kMiB}, {"a.exe", 20 * kMiB}},
       "zzz",
       "a.exe",
       "a.exe"},
      {"equal score: the larger",
       {{"a.exe", 20 * kMiB}, {"b.exe", 30 * kMiB}},
       "zzz",
       "b.exe",
       "b.exe"},
      {"lenient depth: three folder levels below the start",
       {{"a\\b\\c\\deep.exe", 100 * KB}},
       "zzz",
       "",
       "a\\b\\c\\deep.exe"},
      {"lenient depth: not four", {{"a\\b\\c\\d\\deeper.exe", 100 * KB}}, "zzz", "", ""},
      {"scored choice reaches deeper than the fallback",
       {{"a\\b\\c\\d\\e\\game.exe", 20 * kMiB}},
       "zzz",
       "a\\b\\c\\d\\e\\game.exe",
       "a\\b\\c\\d\\e\\game.exe"},
      {"scored choice depth: eight folder levels below the start",
       {{"a\\b\\c\\d\\e\\f\\g\\h\\game.exe", 20 * kMiB}},
       "zzz",
       "a\\b\\c\\d\\e\\f\\g\\h\\game.exe",
       "a\\b\\c\\d\\e\\f\\g\\h\\game.exe"},
      {"scored choice depth: not nine",
       {{"a\\b\\c\\d\\e\\f\\g\\h\\i\\game.exe", 20 * kMiB}},
       "zzz",
       "",
       ""},
      {"names are compared lower-cased", {{"FOO.EXE", 100 * KB}}, "foo", "FOO.EXE", "FOO.EXE"},
      {"not an executable", {{"foo.exe.bak", 50 * kMiB}, {"foo.dll", 50 * kMiB}}, "foo", "", ""},
  };
  // Each row gets its own machine, so files left by one row cannot become candidates in the next.
  for (const ExeCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestMachine m;
    testing::InstallFiles(m, kRoot, c.files);
    EXPECT_EQ(rel(findPrimaryExe(kRoot, c.hint)), c.scored);
    EXPECT_EQ(rel(findPrimaryExeLenient(kRoot, c.hint)), c.lenient);
  }
}

// The program in "Redist" would score 3 + 2 = 5 if it were reached. Both choices still give
// nothing, because the skipped names apply to the start folder too and not only to the folders
// below it.
TEST(ExeChoice, StartFolderMissingOrSkipped) {
  testing::TestMachine m;
  testing::InstallFiles(m, "C:\\Games\\Redist", {{"game.exe", 50 * kMiB}});
  EXPECT_EQ(findPrimaryExe("C:\\Games\\Missing", "x"), "");
  EXPECT_EQ(findPrimaryExeLenient("C:\\Games\\Missing", "x"), "");
  EXPECT_EQ(findPrimaryExe("C:\\Games\\Redist", "x"), "");
  EXPECT_EQ(findPrimaryExeLenient("C:\\Games\\Redist", "x"), "");
  // A whole drive is never walked, however it is written.
  testing::InstallFiles(m, "C:\\", {{"game.exe", 50 * kMiB}});
  // The game.exe put at the root of C: is large and named like the hint, so a walk of that drive
  // would find it. The empty answers therefore show that the drive root check comes first.
  for (const char* root : {"C:\\", "C:", "c:\\.\\", "\\\\srv\\share\\", ""}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(IsDriveRoot(root));
    EXPECT_EQ(findPrimaryExe(root, "game"), "");
    EXPECT_EQ(findPrimaryExeLenient(root, "game"), "");
  }
  // The counter-check: a folder directly below the root is still a valid start.
  EXPECT_FALSE(IsDriveRoot("C:\\Games"));
}

// A Linux game's folder has no Windows program: its own native program is
// chosen by the same name and size rules, and only a real one (ELF or a
// script, executable, no shared library).
TEST(ExeChoice, ANativeProgramIsChosenWhenThereIsNoWindowsOne) {
  // The literal is split because "E" is a hex digit and would be read as part of the "\x7f"
  // escape. Of the seven bytes, the choice reads only the first four.
  const std::string elf(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  struct File {
    const char* name;
    std::string content;
    bool executable;
  };
  // Every file here is tiny and starts at -3, so a program needs the +5 for its name to be
  // accepted: "foo.x86_64" is compared as "foo" and gets 2, while "tool.x86_64" stays at -3. The
  // libraries are refused by their names even though they are executable ELF files, and the data
  // file by its missing execute bit.
  struct Case {
    const char* what;
    std::vector<File> files;
    const char* hint;
    const char* chosen;  // relative to kRoot; "" for none
  } cases[] = {
      {"the game's ELF beside its libraries and data",
       {{"BSGDeadlock.x86_64", elf, true},
        {"libsteam_api.so", elf, true},
        {"libfmod.so.13", elf, true},
        {"data.pak", elf, false}},
       "BSGDeadlock",
       "BSGDeadlock.x86_64"},
      {"a launch script",
       {{"start-foo.sh", "#!/bin/sh\nexec ./foo.bin\n", true}},
       "start-foo",
       "start-foo.sh"},
      {"not executable", {{"foo.x86_64", elf, false}}, "foo", ""},
      {"executable but no program", {{"foo", "just data", true}}, "foo", ""},
      {"a Windows program wins",
       {{"foo.x86_64", elf, true}, {"foo.exe", "MZ", false}},
       "foo",
       "foo.exe"},
      {"named unlike the game and small", {{"tool.x86_64", elf, true}}, "foo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestMachine m;
    for (const File& f : c.files) {
      const std::string path = std::string(kRoot) + "\\" + f.name;
      m.File(path, f.content);
      // A native candidate needs at least one execute bit; a name ending in ".exe" is accepted
      // without one, as the "MZ" row shows.
      if (f.executable) {
        ASSERT_TRUE(fs::Chmod(path, 0755));
      }
    }
    EXPECT_EQ(rel(findPrimaryExe(kRoot, c.hint)), c.chosen);
    // The fallback's own walk looks only at "*.exe" names, so it finds native programs solely
    // through the scored choice it tries first.
    EXPECT_EQ(rel(findPrimaryExeLenient(kRoot, c.hint)), c.chosen);
  }
}

// A FIFO under a game's name would block a reader that waits for a writer:
// the choice passes over it at once.
TEST(ExeChoice, AFifoNamedLikeTheGameAnswersAtOnce) {
  testing::TestMachine m;
  // Creates the game folder, which must exist before the FIFO can be made in it.
  m.File(std::string(kRoot) + "\\readme.txt", "x");
  auto host = fs::HostPath(std::string(kRoot) + "\\foo.x86_64");
  ASSERT_TRUE(host);
  // The FIFO has execute bits and the right name, so only its file type can rule it out. No writer
  // ever opens it, and a blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(host->c_str(), 0755), 0);
  EXPECT_EQ(findPrimaryExe(kRoot, "foo"), "");
}

// Every name starts with the empty text, so an empty hint gives each program the +5 for its name.
// That lifts even a small, unrelated program over the minimum score of 1.
TEST(ExeChoice, EmptyHintMatchesEveryName) {
  testing::TestMachine m;
  testing::InstallFiles(m, kRoot, {{"tool.exe", 100 * KB}});
  EXPECT_EQ(rel(findPrimaryExe(kRoot, "")), "tool.exe");  // -3 + 5
}

}  // namespace
}  // namespace velmorant::launchers
