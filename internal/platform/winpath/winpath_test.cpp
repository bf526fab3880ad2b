#include "internal/platform/winpath/winpath.h"

#include <gtest/gtest.h>

namespace velmorant::winpath {
namespace {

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
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(WinPath, JoinDirBaseExt) {
  EXPECT_EQ(Join("C:\\Games", "Foo", "save.dat"), "C:\\Games\\Foo\\save.dat");
  EXPECT_EQ(Join("C:", "f"), "C:f");
  EXPECT_EQ(Join("C:", "\\f"), "C:\\f");
  EXPECT_EQ(Join("C:\\", "\\\\x"), "C:\\x");  // never a UNC path from joining
  EXPECT_EQ(Join("", "a", "", "b/"), "a\\b");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(JoinAll({"C:\\a", "..", "b"}), "C:\\b");

  struct Case {
    std::string in, dir, base, ext;
  };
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
    EXPECT_EQ(TrimTrailingSeparators(c.in), c.trimmed) << c.in;
  }
}

TEST(WinPath, FoldComparisons) {
  EXPECT_TRUE(EqualFold("C:\\Games\\Foo\\", "c:/games/FOO"));
  EXPECT_TRUE(EqualFold("C:\\Игры", "c:\\игры"));
  EXPECT_FALSE(EqualFold("C:\\Games", "D:\\Games"));

  struct Case {
    std::string path, prefix;
    bool want;
  };
  const Case cases[] = {
      {"C:\\Games\\Foo", "C:\\Games", true},
      {"c:\\games\\foo", "C:\\GAMES\\", true},
      {"C:\\Games", "C:\\Games", true},
      {"C:\\GamesX", "C:\\Games", false},
      {"C:\\Games\\Foo", "C:\\", true},
      {"C:\\Games\\..\\Other", "C:\\Games", false},
      {"D:\\Games", "C:\\Games", false},
      {"C:Games", "C:\\", false},  // drive-relative is not under the root
      {"\\\\srv\\share\\a", "\\\\SRV\\Share", true},
      {"C:\\x", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasPrefixFold(c.path, c.prefix), c.want) << c.path << " under " << c.prefix;
}

TEST(WinPath, LexicalContainmentAndFullTrim) {
  struct Case {
    std::string path, dir;
    bool within, below;
  };
  const Case cases[] = {
      {"c:\\games\\foo", "c:\\games", true, true},
      {"C:\\Games\\Foo", "c:\\GAMES", true, true},
      {"c:\\games", "c:\\games", true, false},
      {"c:\\games\\", "c:\\games", true, true},
      {"c:\\gamesx", "c:\\games", false, false},
      {"c:\\game", "c:\\games", false, false},
      {"c:/games/foo", "c:\\games", true, true},
      {"c:\\x", "c:\\", true, true},
      {"c:\\x", "c:", true, true},
      {"c:x", "c:", false, false},
      {"c:\\", "c:\\", true, false},
      {"d:\\games\\foo", "c:\\games", false, false},
      {"c:\\games\\..\\other", "c:\\games", true, true},  // lexical: no cleaning
      {"c:\\x", "", false, false},
      {"", "", false, false},
      {"binaries\\win64", "binaries", true, true},
      {"binaries", "binaries", true, false},
      {"D:\\Бэкап\\x.zip", "d:\\бэкап", true, true},
      {"D:\\Бэкапы\\x.zip", "d:\\бэкап", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWithin(c.path, c.dir), c.within) << c.path << " within " << c.dir;
    EXPECT_EQ(IsBelow(c.path, c.dir), c.below) << c.path << " below " << c.dir;
  }

  const std::pair<std::string, std::string> trims[] = {
      {"C:\\", "C:"},     {"\\", ""}, {"C:\\a\\/\\", "C:\\a"},
      {"C:\\a", "C:\\a"}, {"", ""},   {"\\\\srv\\share\\", "\\\\srv\\share"},
  };
  for (const auto& [in, want] : trims) EXPECT_EQ(TrimAllTrailingSeparators(in), want) << in;
}

TEST(WinPath, SplitSlashRel) {
  EXPECT_EQ(Split("C:\\Games\\Foo\\"), (std::vector<std::string>{"Games", "Foo"}));
  EXPECT_EQ(Split("..\\a"), (std::vector<std::string>{"..", "a"}));
  EXPECT_TRUE(Split("C:\\").empty());
  EXPECT_EQ(ToSlash("C:\\a\\b"), "C:/a/b");
  EXPECT_EQ(FromSlash("C:/a/b"), "C:\\a\\b");

  struct Case {
    std::string base, target, want;  // want "" = an error
  };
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
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
    }
  }
}

}  // namespace
}  // namespace velmorant::winpath
