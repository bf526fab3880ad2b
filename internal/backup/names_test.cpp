// Save folders whose names a Linux disk allows and a backup must survive:
// names up to the file system's limit, folders that differ only in letter
// case, a folder that cannot be listed, a "\" in a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "internal/backup/engine_fixture.h"
#include "internal/backup/layout.h"

namespace velmorant::backup {
namespace {

using testtools::EngineTest;
namespace stdfs = std::filesystem;
using NameTree = std::map<std::string, std::string>;  // host rel -> content

class NamesTest : public EngineTest {
 protected:
  static void Plant(const std::string& host, const NameTree& files) {
    for (const auto& [rel, content] : files) {
      stdfs::create_directories(stdfs::path(host + "/" + rel).parent_path());
      std::ofstream(host + "/" + rel, std::ios::binary) << content;
    }
  }

  static NameTree Files(const std::string& host) {
    NameTree out;
    for (const auto& e : stdfs::recursive_directory_iterator(host))
      if (e.is_regular_file()) out[stdfs::relative(e.path(), host).string()] = ReadAll(e.path());
    return out;
  }

  static std::string ReadAll(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string repeatedText(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += piece;
  return out;
}

TEST_F(NamesTest, EverySaveRestoresOrIsNamed) {
  struct Case {
    const char* name;
    NameTree files;
    std::vector<std::string> leftOut;  // named in the note, not restored
    const char* unlistable = nullptr;  // a folder whose listing fails
  };
  const std::vector<Case> cases{
      {"a name of 240 bytes", {{std::string(236, 'a') + ".sav", "240"}, {"x.sav", "x"}}},
      {"a name of 250 bytes in Cyrillic",
       {{repeatedText("ж", 123) + ".sav", "250"}, {"x.sav", "x"}}},
      {"a name of 255 bytes", {{std::string(251, 'b') + ".sav", "255"}, {"x.sav", "x"}}},
      {"a name of 255 bytes in a folder",
       {{"slots/" + std::string(251, 'c') + ".sav", "deep"}, {"x.sav", "x"}}},
      {"folders that differ only in case",
       {{"Dir/x.sav", "upper"}, {"dir/x.sav", "lower"}, {"Dir/y.sav", "y"}}},
      {"a folder that cannot be listed",
       {{"ok.sav", "ok"}, {"locked/z.sav", "z"}},
       {"locked/"},
       "locked"},
      {"a backslash in a name", {{"ok.sav", "ok"}, {"a\\b.sav", "slash"}}, {"a\\b.sav"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "C:\\Saves\\N" + std::to_string(++n);
    machine.Dir(dir);
    const std::string host = machine.Host(dir);
    Plant(host, c.files);
    AddLocation("sav_n" + std::to_string(n), dir);
    if (c.unlistable)
      fs::testing::InjectFault(fs::testing::Op::ReadDir, c.unlistable, Error("permission denied"),
                               -1);
    NameTree kept = c.files;
    for (const std::string& rel : c.leftOut) {
      if (rel.ends_with('/')) {
        std::erase_if(kept, [&](const auto& f) { return f.first.starts_with(rel); });
      } else {
        kept.erase(rel);
      }
    }

    auto r = eng->BackupGame(Context::Background(), game.ID, "manual");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->Failed.empty()) << r->Failed[0].Error;
    // The earlier folders' last snapshots are their safety snapshots: they
    // may be written again; this folder's is the one looked at.
    auto mine = std::find_if(r->Made.begin(), r->Made.end(), [&](const domain::Snapshot& s) {
      return s.LocationID == "sav_n" + std::to_string(n);
    });
    ASSERT_NE(mine, r->Made.end());
    const domain::Snapshot snap = *mine;
    EXPECT_EQ(snap.FileCount, static_cast<int64_t>(kept.size()));
    const std::string manifest = Read(ManifestPathFor(snap.ArchivePath));
    for (const std::string& rel : c.leftOut) {
      EXPECT_NE(snap.Note.find(rel), std::string::npos) << snap.Note;
      EXPECT_NE(nlohmann::json::parse(manifest)["note"].get<std::string>().find(rel),
                std::string::npos);
    }
    if (c.leftOut.empty()) {
      EXPECT_EQ(snap.Note, "");
    }

    // Over a changed folder, then into an empty one.
    for (const auto& [rel, content] : kept) Plant(host, {{rel, content + " changed"}});
    auto over = eng->RestoreWithProgress(Context::Background(), snap.ID, true, nullptr);
    ASSERT_TRUE(over) << over.error().message();
    NameTree want = c.files;
    EXPECT_EQ(Files(host), want);

    fs::testing::ClearFaults();
    stdfs::remove_all(host);
    stdfs::create_directory(host);
    auto empty = eng->RestoreWithProgress(Context::Background(), snap.ID, true, nullptr);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(Files(host), kept);
    EXPECT_EQ(empty->Verified, static_cast<int64_t>(kept.size()));
  }
}

// A temporary name of a restore never exceeds the longest name a folder
// takes, and two long names get two temporary names.
TEST(RestoreTempNameTest, StaysWithinTheNameLimit) {
  EXPECT_EQ(RestoreTempName("a.sav"), "a.sav.vtrestore.tmp");
  const std::string longest(kMaxNameBytes, 'x'), other = std::string(kMaxNameBytes - 1, 'x') + "y";
  for (const std::string& name : {longest, other, std::string(kMaxNameBytes - 13, 'z')}) {
    EXPECT_LE(RestoreTempName(name).size(), kMaxNameBytes) << name.size();
    EXPECT_TRUE(IsRestoreTempName(RestoreTempName(name)));
  }
  EXPECT_NE(RestoreTempName(longest), RestoreTempName(other));
}

}  // namespace
}  // namespace velmorant::backup
