#include "internal/match/glob.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/fs/fault_hook.h"
#include "internal/platform/fs/fs.h"
#include "internal/testing/test_machine.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

TEST(GlobTest, ExpandGlobsLeavesPlainPathsUntested) {
  testing::TestMachine m;
  m.File(R"(C:\Game\a.sav)", "a");
  EXPECT_EQ(expandGlobs(R"(C:\Missing\save.dat)"),
            std::vector<std::string>{R"(C:\Missing\save.dat)"});
  EXPECT_EQ(expandGlobs(R"(C:\Game\*.sav)"), std::vector<std::string>{R"(C:\Game\a.sav)"});
  EXPECT_TRUE(expandGlobs(R"(*\Game\*.sav)").empty());
  EXPECT_TRUE(expandGlobs(R"(C:\Game\[a-)").empty());  // a malformed pattern finds nothing
}

TEST(GlobTest, LeadingFoldersRuleOutOnlyMissingNames) {
  testing::TestMachine m;
  m.File(R"(C:\Data\Studio\Game\slot1.sav)", "1")
      .File("C:\\Data\\\u212Aeep\\k.sav", "kelvin sign")  // folds to "keep"
      .File(R"(C:\Data\notes.txt)", "n");
  struct {
    const char* path;
    bool want;
  } cases[] = {
      {R"(C:\Data\Studio\Game\slot1.sav)", true},
      {R"(c:\DATA\studio\GAME\SLOT1.SAV)", true},  // names looked up ignoring case
      {R"(C:/Data/Studio/Game)", true},
      {R"(C:\Data\keep\k.sav)", true},
      {R"(C:\Data\Studio\Game\slot2.sav)", false},
      {R"(C:\Data\Nope\Game\slot1.sav)", false},
      {R"(C:\Missing)", false},
      {R"(C:\Nope\*\slot1.sav)", false},        // the fixed part before the glob
      {R"(C:\Data\*\Game\missing.sav)", true},  // past a glob: left to the stat
      {R"(C:\Data\Nope\..\notes.txt)", true},   // relative steps: left to the stat
      {R"(C:\Data\notes.txt\inside)", true},    // a file cannot be listed
      {R"(Q:\Data)", true},                     // no such drive: left to the stat
      {R"(Data\Studio)", true},
  };
  leadingFolders folders;  // one object for all: listings are reused
  for (const auto& c : cases) {
    const bool got = folders.mayExist(c.path);
    EXPECT_EQ(got, c.want) << c.path;
    if (fs::Exists(c.path)) {
      EXPECT_TRUE(got) << c.path << " exists";
    }
  }
  // The same answers again, in the reverse order, so each path follows
  // others that share some of its leading folders.
  for (size_t i = std::size(cases); i-- > 0;)
    EXPECT_EQ(folders.mayExist(cases[i].path), cases[i].want) << "again: " << cases[i].path;
  EXPECT_TRUE(folders.mayExist(R"(C:\Data\Studio\Game\slot1.sav)"));
  EXPECT_FALSE(folders.mayExist(R"(C:\Data\Studio\Game\slot9.sav)"));
  EXPECT_FALSE(folders.mayExist(R"(C:\Data\Studio\Gone\slot1.sav)"));
  EXPECT_TRUE(folders.mayExist(R"(C:\Data\Studio\Game)"));
  EXPECT_TRUE(folders.mayExist(R"(Q:\Data\Studio\Game)"));  // no such drive: left to the stat
  EXPECT_TRUE(folders.mayExist(R"(c:\data\studio\game\slot1.sav)"));
  // Threads asking one object at once (each listing read by one of them)
  // get the same answers.
  {
    leadingFolders shared;
    std::vector<std::vector<bool>> got(4);
    std::vector<std::thread> threads;
    for (auto& answers : got)
      threads.emplace_back([&shared, &answers, &cases] {
        for (const auto& c : cases) answers.push_back(shared.mayExist(c.path));
      });
    for (auto& t : threads) t.join();
    for (const auto& answers : got)
      for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(answers[i], cases[i].want) << "threads: " << cases[i].path;
  }
  // Listings are the object's: a folder made afterwards needs a new one.
  m.Dir(R"(C:\Data\Later)");
  EXPECT_FALSE(folders.mayExist(R"(C:\Data\Later)"));
  EXPECT_TRUE(leadingFolders().mayExist(R"(C:\Data\Later)"));
}

// The listings answer a stat only where they say what the stat would: every
// path gets the answer fs::Stat gives, links followed.
TEST(GlobTest, LeadingFoldersStatAsTheFileSystemDoes) {
  testing::TestMachine m;
  m.File(R"(C:\Data\Game\slot1.sav)", "12345")
      .File(R"(C:\Data\Game\Twin)", "upper")
      .File(R"(C:\Data\Game\twin)", "lower, longer")
      .File(R"(C:\Data\Elsewhere\big.sav)", "a longer file")
      .ModTime(R"(C:\Data\Game\slot1.sav)", 1'600'000'000);
  ASSERT_TRUE(fs::Symlink(R"(C:\Data\Elsewhere\big.sav)", R"(C:\Data\Game\link.sav)"));
  ASSERT_TRUE(fs::Symlink(R"(C:\Data\Elsewhere)", R"(C:\Data\Game\linked)"));
  const char* paths[] = {
      R"(C:\Data\Game\slot1.sav)", R"(c:\data\GAME\SLOT1.sav)", R"(C:\Data\Game)",
      R"(C:\Data\Game\link.sav)",  R"(C:\Data\Game\linked)",    R"(C:\Data\Game\TWIN)",
      R"(C:\Data\Game\twin)",      R"(C:\Data\Game\gone.sav)",  R"(C:\Data\Game\*.sav)",
      R"(C:\Data\Game\..\Game)",
  };
  leadingFolders folders;
  for (const char* p : paths) (void)folders.mayExist(p);  // the listings a pass would hold
  for (const char* p : paths) {
    auto want = fs::Stat(p);
    auto got = folders.stat(p);
    ASSERT_EQ(got.has_value(), want.has_value()) << p;
    if (!got) continue;
    EXPECT_EQ(got->name, want->name) << p;
    EXPECT_EQ(got->isDir, want->isDir) << p;
    EXPECT_EQ(got->size, want->size) << p;
    EXPECT_EQ(got->mtimeSec, want->mtimeSec) << p;
  }
}

// How often each folder was listed while the hook below is installed.
std::mutex listedMu;
std::map<std::string, int> listed;

std::optional<Error> countListings(fs::testing::Op op, std::string_view path, std::string_view) {
  if (op == fs::testing::Op::ReadDir) {
    std::lock_guard lock(listedMu);
    ++listed[std::string(path)];
  }
  return std::nullopt;
}

// Threads asking one object at once, each in its own order, get the answers
// of an object asked alone, and each folder is listed once for all of them.
TEST(GlobTest, LeadingFoldersOfSeveralThreadsShareOneListingPerFolder) {
  testing::TestMachine m;
  m.File(R"(C:\Data\Studio\Game\slot1.sav)", "1")
      .File(R"(C:\Data\Studio\Other\o.sav)", "o")
      .File(R"(C:\Data\Press\Game\p.sav)", "p")
      .File(R"(C:\Data\notes.txt)", "n");
  const std::vector<std::string> paths = {
      R"(C:\Data\Studio\Game\slot1.sav)",
      R"(C:\Data\Studio\Game\slot2.sav)",
      R"(C:\Data\Studio\Other\o.sav)",
      R"(c:\data\press\GAME)",
      R"(C:\Data\Press\Gone\p.sav)",
      R"(C:\Data\Nope\Game)",
      R"(C:\Data\notes.txt)",
      R"(C:\Data\*\Game\p.sav)",
  };
  std::vector<bool> want;
  std::vector<std::optional<fs::FileInfo>> wantStat;
  {
    leadingFolders alone;
    for (const std::string& p : paths) want.push_back(alone.mayExist(p));
    for (const std::string& p : paths) wantStat.push_back(alone.stat(p));
  }

  leadingFolders shared;
  fs::testing::SetFaultHook(countListings);
  std::vector<std::string> wrong;
  std::mutex wrongMu;
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        leadingFolders& folders = shared;
        // Each thread asks in its own order, so the chains part differently.
        for (size_t round = 0; round < 5 * paths.size(); ++round) {
          const size_t k = (t * 3 + round) % paths.size();
          const bool got = folders.mayExist(paths[k]);
          auto st = folders.stat(paths[k]);
          if (got != want[k] || st.has_value() != wantStat[k].has_value() ||
              (st && st->isDir != wantStat[k]->isDir)) {
            std::lock_guard lock(wrongMu);
            wrong.push_back(paths[k]);
          }
        }
      });
    }
  }  // joined
  fs::testing::SetFaultHook(nullptr);
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  for (const auto& [folder, times] : listed) EXPECT_EQ(times, 1) << folder;
  EXPECT_TRUE(listed.contains(R"(C:\Data\Studio)"));
}

}  // namespace
}  // namespace velmorant::match
