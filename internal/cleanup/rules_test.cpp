/*
 * Runs tables of inputs through the removal rules and compares the exact text, list order or label
 * that comes back. The refusal cases share a fixture that builds a small Windows-like disk with
 * environment variables, real folders and links, then derives the protected folders from it. Each
 * refusal case works on its own copy of that input and is asked twice, with paths resolved on the
 * spot and from the prepared cache. The remaining tables need no disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "internal/cleanup/cleanup.h"
#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"

namespace velmorant::cleanup {
namespace {

// blockReason reads only the ID, GameID and RootPath of a row, so the fixed Source has no effect
// on the refusal cases.
domain::Installation inst(std::string id, std::string game, std::string root) {
  return domain::Installation{.ID = std::move(id),
                              .GameID = std::move(game),
                              .Source = "standalone",
                              .RootPath = std::move(root)};
}

class RulesTest : public ::testing::Test {
 protected:
  RulesTest() {
    m.Drive('d')
        .Env("WINDIR", R"(C:\windows)")
        .Env("USERPROFILE", R"(C:\users\tester)")
        .Env("ProgramFiles", R"(C:\Program Files)")
        .Env("ProgramData", R"(C:\ProgramData)")
        .Dir(R"(C:\windows\Temp\Game)")
        .Dir(R"(C:\LorvenBackup)")
        .Dir(R"(D:\Lib\steamapps)")
        .Dir(R"(D:\Link)")
        .Dir(R"(D:\Play\Clean)");
    // Links come before the folder made through one: D:\Into\Foo has to land in
    // C:\LorvenBackup\Foo, so that only its resolved form lies inside the backup root.
    EXPECT_TRUE(fs::Symlink(R"(C:\LorvenBackup)", R"(D:\Into)"));
    EXPECT_TRUE(fs::Symlink(R"(C:\windows)", R"(D:\Lnk)"));
    m.Dir(R"(D:\Into\Foo)");
    // Built by the real function because blockReason tells by position which folders also protect
    // what lies below them. The lower-case backup root shows that keys ignore case while the
    // message keeps the configured spelling.
    in.protectedPaths = protectedPaths(*m.machine(), {.backupRoot = R"(c:\lorvenbackup)",
                                                      .archiveRoot = R"(D:\Stuff\Archive)",
                                                      .userDataDir = R"(C:\data\velmorant)"});
    in.games = {{"g_a", {.ID = "g_a", .Name = "Alpha"}}, {"g_b", {.ID = "g_b", .Name = "Bravo"}}};
  }

  velmorant::testing::TestMachine m;
  RuleInput in;
};

// The first rule that matches gives the text, so D:\Lnk is refused as a link before its target
// C:\windows is compared.
TEST_F(RulesTest, RefusalTable) {
  struct Case {
    const char* folder;
    std::vector<domain::Installation> others;  // besides the folder's own row
    std::vector<SaveRef> saves;
    // Empty means the folder may be removed.
    std::string want;
  };
  // Nesting counts only between different games: D:\Same holding D:\Same\Sub passes since both
  // belong to g_a. The id g_gone has no entry in the games map, so its message falls back to the
  // path.
  const Case cases[] = {
      {R"(Games\Foo)", {}, {}, "путь установки не абсолютный"},
      {R"(D:\)", {}, {}, "папка установки — корень диска"},
      {R"(D:\Games)", {}, {}, "папка установки — общая папка «Games»"},
      {R"(D:\Packages)", {}, {}, "папка установки — общая папка «Packages»"},
      {R"(C:\windows\Temp\Game)", {}, {}, R"(папка лежит внутри C:\windows)"},
      {R"(C:\users\tester)", {}, {}, R"(внутри лежит C:\users\tester)"},
      {R"(C:\USERS\Tester\)", {}, {}, R"(внутри лежит C:\users\tester)"},
      {R"(C:\users\tester\MyGame)", {}, {}, ""},
      {R"(C:\LorvenBackup\alpha)", {}, {}, R"(папка лежит внутри c:\lorvenbackup)"},
      {R"(D:\Stuff)", {}, {}, R"(внутри лежит D:\Stuff\Archive)"},
      {R"(C:\data)", {}, {}, R"(внутри лежит C:\data\velmorant)"},
      {R"(D:\Lib)", {}, {}, "внутри библиотека Steam"},
      {R"(D:\Play\Foo)", {}, {{"g_b", R"(d:\play\foo\saves)"}}, "внутри сейвы другой игры: Bravo"},
      {R"(D:\Play\Foo\Bin)",
       {},
       {{"g_b", R"(D:\Play\Foo)"}},
       "папка лежит внутри сейвов другой игры: Bravo"},
      {R"(D:\Play\Foo)", {}, {{"g_a", R"(D:\Play\Foo\saves)"}}, ""},
      {R"(D:\Shared\Pack)",
       {inst("i2", "g_b", R"(d:\shared\PACK\)")},
       {},
       "внутри установка другой игры: Bravo"},
      {R"(D:\Big\Sub)",
       {inst("i2", "g_b", R"(D:\Big)")},
       {},
       "папка лежит внутри установки другой игры: Bravo"},
      {R"(D:\Big)",
       {inst("i2", "g_gone", R"(D:\Big\Other)")},
       {},
       R"(внутри установка другой игры: D:\Big\Other)"},
      {R"(D:\Same)", {inst("i2", "g_a", R"(D:\Same\Sub)")}, {}, ""},
      {R"(D:\Into\Foo)", {}, {}, R"(папка лежит внутри c:\lorvenbackup)"},
      {R"(D:\Lnk)", {}, {}, "папка установки — ссылка (junction/symlink)"},
      {R"(D:\Play\Clean)", {}, {}, ""},
  };
  for (const Case& c : cases) {
    RuleInput r = in;
    r.installs = c.others;
    // The judged row goes last so that back() finds it, and it is in the list because Prepare
    // indexes rows by ID.
    r.installs.push_back(inst("i1", "g_a", c.folder));
    r.saves = c.saves;
    EXPECT_EQ(blockReason(r.installs.back(), r), c.want) << c.folder;
    // Must follow the last change to installs and saves, since the cached paths and keys are
    // matched to them by index.
    r.Prepare();  // the prepared form must give the same answer
    EXPECT_EQ(blockReason(r.installs.back(), r), c.want) << c.folder << " (prepared)";
  }
}

TEST(MethodsTest, Table) {
  using V = std::vector<std::string>;
  struct Case {
    const char* kind;
    bool standalone, uninstaller, blocked, archiveRoot;
    V want;
  };
  // Order matters in the comparison. Steam drops a registered uninstaller, and xbox gets no
  // "delete" even when unblocked, because only standalone games and gog allow it.
  const Case cases[] = {
      {"steam", false, true, false, true, V{"launcher"}},
      {"steam", true, false, false, false, V{"delete"}},
      {"steam", true, false, false, true, V{"delete", "archive"}},
      {"gog", false, true, false, true, V{"launcher", "uninstaller", "delete"}},
      {"gog", false, true, true, true, V{"launcher", "uninstaller"}},
      {"xbox", false, true, false, false, V{"launcher", "uninstaller"}},
      {"standalone", true, false, true, true, V{}},
      {"standalone", true, true, false, true, V{"uninstaller", "delete", "archive"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(methodsFor(c.kind, c.standalone, c.uninstaller, c.blocked, c.archiveRoot), c.want)
        << c.kind << c.standalone << c.uninstaller << c.blocked << c.archiveRoot;
  }
}

TEST(HumanTest, Table) {
  // Both sides of the first unit step are covered, and the largest value, just under 2^63, over
  // 2^60 rounds to 8.0.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},       {1023, "1023 B"},       {1024, "1.0 KB"},
      {1536, "1.5 KB"}, {1073741824, "1.0 GB"}, {std::numeric_limits<int64_t>::max(), "8.0 EB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(human(n), want) << n;
}

TEST(KeysTest, Drive) {
  EXPECT_EQ(driveOf(R"(d:\x)"), "D:");
  // A relative path has no volume name, which gives an empty drive and not an error.
  EXPECT_EQ(driveOf(R"(x\y)"), "");
}

}  // namespace
}  // namespace velmorant::cleanup
