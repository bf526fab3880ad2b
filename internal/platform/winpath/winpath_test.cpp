/*
 * Checks the winpath functions on tables of literal paths, most rows pairing an input with the
 * exact text or answer expected. Each loop prints its input on a mismatch, so a failing row can be
 * told from its neighbours. The tests share no state and touch no files, and may run in any order.
 * Backslashes are doubled in the literals: "C:\\" is three characters.
 */
#include "internal/platform/winpath/winpath.h"

#include <gtest/gtest.h>

namespace velmorant::winpath {
namespace {

// Results are compared exactly, so letter case counts too: "c:\a\..\..\b" must keep its small
// "c:".
TEST(WinPath, Clean) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"c:\\a\\..\\..\\b", "c:\\b"},  // ".." above the root is dropped
      {"C:a\\..\\..", "C:.."},        // a drive-relative path keeps its ".."
      {"C:/Games//Foo/./Bar/", "C:\\Games\\Foo\\Bar"},
      {"..\\a\\..\\..\\b", "..\\..\\b"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv\\share\\", "\\\\srv\\share\\"},
      {"//srv/share/a/../b", "\\\\srv\\share\\b"},
      {"\\\\srv\\share\\..", "\\\\srv\\share\\"},
      {"\\a\\\\b\\", "\\a\\b"},
      {"a:b", "a:b"},  // a drive letter "a:" then "b"
      {"x\\a:b", "x\\a:b"},
      {"\\\\?\\C:\\x\\..", "\\\\?\\C:\\"},
      // Drive paths that are already clean come back as they are; one step
      // short of that form is still cleaned.
      {"C:\\Games\\.hidden\\..x\\...", "C:\\Games\\.hidden\\..x\\..."},
      {"C:\\Games\\.", "C:\\Games"},
      {"C:\\Games\\a\\..", "C:\\Games"},
      {"C:\\Games\\.\\a", "C:\\Games\\a"},
      {"C:\\Games\\..\\a", "C:\\a"},
      {"C:\\Games\\", "C:\\Games"},
      {"C:\\Games\\\\a", "C:\\Games\\a"},
      {"C:\\Games/a", "C:\\Games\\a"},
      {"/:\\a", "\\:\\a"},
  };
  // EXPECT rather than ASSERT, so one bad row does not hide the ones after it.
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(WinPath, JoinDirBaseExt) {
  EXPECT_EQ(Join("C:\\Games", "Foo", "save.dat"), "C:\\Games\\Foo\\save.dat");
  // A separator here would change the meaning from the drive's current folder to its root.
  EXPECT_EQ(Join("C:", "f"), "C:f");
  EXPECT_EQ(Join("C:", "\\f"), "C:\\f");
  // b already ends in a separator, so both leading ones of the second element are stripped.
  EXPECT_EQ(Join("C:\\", "\\\\x"), "C:\\x");  // never a UNC path from joining
  // The empty elements add nothing, and the final Clean removes the trailing '/'.
  EXPECT_EQ(Join("", "a", "", "b/"), "a\\b");
  // The braces pick the initializer_list overload directly. The result is "", although Clean("")
  // is ".".
  EXPECT_EQ(Join({"", ""}), "");
  // The ".." element removes "a", which came from a different element.
  EXPECT_EQ(JoinAll({"C:\\a", "..", "b"}), "C:\\b");

  struct Case {
    std::string in, dir, base, ext;
  };
  // Dir and Base treat a trailing separator differently: for "C:\a\" Dir only drops the empty last
  // element and gives "C:\a", while Base ignores the separator and gives "a". Where nothing
  // follows the volume, Base gives "\".
  const Case cases[] = {
      {"C:\\a\\b.tar.gz", "C:\\a", "b.tar.gz", ".gz"},
      {"C:\\", "C:\\", "\\", ""},
      {"C:", "C:.", "\\", ""},
      {"C:a", "C:.", "a", ""},
      {"a", ".", "a", ""},
      {"", ".", ".", ""},
      {"C:\\a\\", "C:\\a", "a", ""},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\", "x", ""},
      {"\\\\srv\\share", "\\\\srv\\share", "\\", ""},
      {"C:\\a.b\\c", "C:\\a.b", "c", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
}

TEST(WinPath, VolumeAbsTrim) {
  struct Case {
    std::string in, vol;
    bool abs;
    std::string trimmed;
  };
  // "c:x\" has a volume and still is not absolute, since no root follows the drive. In
  // "//srv/share" the volume comes back with backslashes, while trimming leaves the slashes as
  // they were.
  const Case cases[] = {
      {"C:\\x", "C:", true, "C:\\x"},
      {"c:x\\", "c:", false, "c:x"},
      {"C:", "C:", false, "C:"},
      {"C:\\\\", "C:", true, "C:\\"},
      {"\\x\\", "", false, "\\x"},
      {"\\", "", false, "\\"},
      {"x/y//", "", false, "x/y"},
      {"\\\\srv\\share\\a", "\\\\srv\\share", true, "\\\\srv\\share\\a"},
      {"//srv/share", "\\\\srv\\share", true, "//srv/share"},
      {"\\\\?\\C:\\x", "\\\\?\\C:", true, "\\\\?\\C:\\x"},
      {"\\\\.\\UNC\\srv\\share\\x", "\\\\.\\UNC\\srv\\share", true, "\\\\.\\UNC\\srv\\share\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeName(c.in), c.vol) << c.in;
    EXPECT_EQ(IsAbs(c.in), c.abs) << c.in;
    // Only Root::Keep is checked here; TrimAndKey covers both modes.
    EXPECT_EQ(TrimTrailingSeparators(c.in, Root::Keep), c.trimmed) << c.in;
  }
}

TEST(WinPath, FoldComparisons) {
  EXPECT_TRUE(EqualFold("C:\\Games\\Foo\\", "c:/games/FOO"));
  // Passes only if letter case is folded beyond ASCII.
  EXPECT_TRUE(EqualFold("C:\\Игры", "c:\\игры"));
  EXPECT_FALSE(EqualFold("C:\\Games", "D:\\Games"));
}

// The one containment check, in both readings and with the folder itself
// counted or not. `written`/`below` read the text as it stands (keys, cleaned
// paths), `cleaned`/`cleanedBelow` clean both first.
TEST(WinPath, Containment) {
  struct Case {
    std::string path, dir;
    bool written, below, cleaned, cleanedBelow;
  };
  // The flags are written, below, cleaned, cleanedBelow. "c:\games\" is one character longer than
  // "c:\games", so it is below it as written, but cleaning makes the two equal. The Kelvin sign
  // takes three bytes in UTF-8 and 'k' one, so the same-length prefix of the written form cannot
  // match, while the cleaned form compares whole elements.
  const Case cases[] = {
      {"c:\\games\\foo", "c:\\games", true, true, true, true},
      {"C:\\Games\\Foo", "c:\\GAMES", true, true, true, true},
      {"c:\\games\\foo", "C:\\GAMES\\", true, true, true, true},
      {"c:\\games", "c:\\games", true, false, true, false},
      {"c:\\games\\", "c:\\games", true, true, true, false},
      {"c:\\games", "c:\\games\\", false, false, true, false},
      {"c:\\gamesx", "c:\\games", false, false, false, false},
      {"c:\\game", "c:\\games", false, false, false, false},
      {"c:/games/foo", "c:\\games", true, true, true, true},
      {"c:\\x", "c:\\", true, true, true, true},
      {"c:\\x", "c:", true, true, false, false},  // "C:" is the drive's current folder
      {"c:x", "c:", false, false, true, true},
      {"c:\\", "c:\\", true, false, true, false},
      {"C:Games", "C:\\", false, false, false, false},  // drive-relative is not under the root
      {"d:\\games\\foo", "c:\\games", false, false, false, false},
      // "..": the text as written holds it, the cleaned path lies elsewhere.
      {"c:\\games\\..\\other", "c:\\games", true, true, false, false},
      {"c:\\games\\foo\\..", "c:\\games", true, true, true, false},
      {"c:\\games\\x\\..\\..\\games\\y", "c:\\games", true, true, true, true},
      {"c:\\x", "", false, false, false, false},
      {"C:\\x", "", false, false, false, false},
      {"C:\\Games\\Foo", "C:\\Games", true, true, true, true},
      {"C:\\Games", "C:\\Games", true, false, true, false},
      {"C:\\GamesX", "C:\\Games", false, false, false, false},
      {"C:\\Games\\Foo", "C:\\", true, true, true, true},
      {"C:\\Games\\..\\Other", "C:\\Games", true, true, false, false},
      {"D:\\Games", "C:\\Games", false, false, false, false},
      {"", "", false, false, false, false},
      {"binaries\\win64", "binaries", true, true, true, true},
      {"binaries", "binaries", true, false, true, false},
      {"\\\\srv\\share\\a", "\\\\SRV\\Share", true, true, true, true},
      {"\\\\srv\\share", "\\\\srv\\share\\", false, false, true, false},
      // Letter case past ASCII: simple case folding.
      {"D:\\Бэкап\\x.zip", "d:\\бэкап", true, true, true, true},
      {"D:\\Бэкапы\\x.zip", "d:\\бэкап", false, false, false, false},
      {"C:\\\u212Aeep\\x", "c:\\keep", false, false, true, true},  // Kelvin sign folds to k
  };
  for (const auto& c : cases) {
    // Names the pair in a failure of any of the four checks below, which would otherwise look
    // alike.
    SCOPED_TRACE(c.path + " within " + c.dir);
    EXPECT_EQ(IsWithin(c.path, c.dir), c.written);
    EXPECT_EQ(IsWithin(c.path, c.dir, {.self = false}), c.below);
    EXPECT_EQ(IsWithin(c.path, c.dir, {.clean = true}), c.cleaned);
    EXPECT_EQ(IsWithin(c.path, c.dir, {.self = false, .clean = true}), c.cleanedBelow);
  }
}

TEST(WinPath, TrimAndKey) {
  struct Trim {
    std::string in, keep, drop;
  };
  // In the share row Drop also removes the separator after the volume. Separators of both kinds
  // are trimmed in one run, as in "C:\a\/\".
  const Trim trims[] = {
      {"C:\\", "C:\\", "C:"},
      {"\\", "\\", ""},
      {"C:\\a\\/\\", "C:\\a", "C:\\a"},
      {"C:\\a", "C:\\a", "C:\\a"},
      {"", "", ""},
      {"\\\\srv\\share\\", "\\\\srv\\share\\", "\\\\srv\\share"},
      {"C:\\\\", "C:\\", "C:"},
      {"x/y//", "x/y", "x/y"},
      {"C:\\a\\..\\", "C:\\a\\..", "C:\\a\\.."},  // trimmed, not cleaned
  };
  for (const auto& t : trims) {
    EXPECT_EQ(TrimTrailingSeparators(t.in, Root::Keep), t.keep) << t.in;
    EXPECT_EQ(TrimTrailingSeparators(t.in, Root::Drop), t.drop) << t.in;
  }

  // The second and third rows spell one folder in two ways and must give the same key. An empty
  // path gives ".", because Key cleans first.
  const std::pair<std::string, std::string> keys[] = {
      {"D:/Games//Foo\\..\\Bar\\", "d:\\games\\bar"},
      {"C:\\Saves\\Game\\", "c:\\saves\\game"},
      {"C:/Saves//Game/./x/..", "c:\\saves\\game"},
      {"C:/Games/Foo//", "c:\\games\\foo"},
      {"C:\\", "c:"},
      {"D:\\ÉTÉ\\Save", "d:\\été\\save"},
      {"\\\\SRV\\Share\\", "\\\\srv\\share"},
      {"", "."},
  };
  for (const auto& [in, want] : keys) EXPECT_EQ(Key(in), want) << in;
  // A key continues its folder's key after a '\': the containment of keys.
  EXPECT_TRUE(IsWithin(Key("d:\\games\\bar\\x"), Key("D:\\Games\\Bar\\")));
  EXPECT_TRUE(IsWithin(Key("D:\\GAMES\\BAR"), Key("d:\\games\\bar")));
  // The keys are "d:\games\barx" and "d:\games\bar": the prefix matches, but an 'x' follows where
  // a separator is needed.
  EXPECT_FALSE(IsWithin(Key("D:\\Games\\BarX"), Key("D:\\Games\\Bar")));
  // The root's key is "c:", so "c:\x" continues it with a separator at index 2.
  EXPECT_TRUE(IsWithin(Key("C:\\x"), Key("C:\\"), {.self = false}));
}

TEST(WinPath, SplitSlashRel) {
  EXPECT_EQ(Split("C:\\Games\\Foo\\"), (std::vector<std::string>{"Games", "Foo"}));
  EXPECT_EQ(Split("..\\a"), (std::vector<std::string>{"..", "a"}));
  EXPECT_TRUE(Split("C:\\").empty());
  // The ".." stays and "a" with it, because Elements does not clean; Split would give only "b".
  EXPECT_EQ(Elements("C:\\a\\..\\\\b/"), (std::vector<std::string_view>{"a", "..", "b"}));
  EXPECT_EQ(Elements("\\\\srv\\share\\x"), (std::vector<std::string_view>{"x"}));
  EXPECT_EQ(Elements("a/b"), (std::vector<std::string_view>{"a", "b"}));
  // Split would give "." here, since it cleans "C:" to "C:." first.
  EXPECT_TRUE(Elements("C:").empty());
  EXPECT_EQ(ToSlash("C:\\a\\b"), "C:/a/b");
  EXPECT_EQ(FromSlash("C:/a/b"), "C:\\a\\b");

  struct Case {
    std::string base, target, want;  // want "" = an error
  };
  // In the last row the base is cleaned to "C:\x" before the comparison, so one ".." is enough. An
  // empty want can stand for an error because equal paths give ".", not "".
  const Case cases[] = {
      {"C:\\a", "c:\\A\\b\\c", "b\\c"},
      {"C:\\a\\b", "C:\\a\\c", "..\\c"},
      {"C:\\a", "C:\\a", "."},
      {"C:\\a", "D:\\a", ""},
      {"C:\\a", "a", ""},
      {"C:\\..\\x", "C:\\y", "..\\y"},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.target);
    if (c.want.empty()) {
      EXPECT_FALSE(r) << c.base << " -> " << c.target;
    } else {
      // ASSERT, because the next line dereferences r and must not run on an error.
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
    }
  }
}

}  // namespace
}  // namespace velmorant::winpath
