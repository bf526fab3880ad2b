/*
 * Runs the presence rules against a fake disk: a probe that answers from a fixed set of paths and
 * records each question. Every table row therefore checks the answer and also the number of probes
 * it took. The list form is tried afterwards with the same probe.
 */
#include <gtest/gtest.h>

#include <set>

#include "internal/domain/domain.h"

namespace velmorant::domain {
namespace {

TEST(OnDisk, Table) {
  // The paths the probe reports as present; everything else is missing.
  const std::set<std::string> present = {"C:\\Games\\Foo", "C:\\Games\\Foo\\foo.exe",
                                         "C:\\Games\\Foo\\bin.exe", "C:\\Games\\rootfile"};
  std::vector<std::string> asked;
  // Captures by reference, so `asked` can be cleared between checks while the same probe stays in
  // use.
  const PathExistsFn exists = [&](const std::string& p) {
    asked.push_back(p);
    return present.contains(p);
  };

  struct Case {
    const char* name;
    const char* root;
    const char* exe;
    bool want;
    int probes;  // how many paths OnDisk asks about
  } cases[] = {
      {"empty root", "", "C:\\Games\\Foo\\foo.exe", false, 0},
      {"missing root, empty exe", "C:\\Games\\Gone", "", false, 1},
      {"missing root, existing exe", "C:\\Games\\Gone", "C:\\Games\\Foo\\foo.exe", false, 1},
      {"root, empty exe", "C:\\Games\\Foo", "", true, 1},
      {"root, sentinel exe that does not exist", "C:\\Games\\Foo", "C:\\Games\\Foo\\_no_exe_", true,
       1},
      {"missing root, sentinel exe", "C:\\Games\\Gone", "C:\\Games\\Gone\\_no_exe_", false, 1},
      {"root, missing exe", "C:\\Games\\Foo", "C:\\Games\\Foo\\gone.exe", false, 2},
      {"root, existing exe", "C:\\Games\\Foo", "C:\\Games\\Foo\\foo.exe", true, 2},
      {"root that is a file", "C:\\Games\\rootfile", "", true, 1},
      {"exe that is a folder", "C:\\Games\\Foo", "C:\\Games\\Foo\\bin.exe", true, 2},
  };
  for (const Case& c : cases) {
    // The record is shared by all rows; without clearing it the counts would add up.
    asked.clear();
    Installation inst{.ID = "inst_1", .RootPath = c.root, .ExePath = c.exe};
    EXPECT_EQ(OnDisk(inst, exists), c.want) << c.name;
    EXPECT_EQ(static_cast<int>(asked.size()), c.probes) << c.name;
  }
  // Picks the pointer overload, which answers before any probe.
  EXPECT_FALSE(OnDisk(nullptr, exists));

  std::vector<Installation> list;
  EXPECT_FALSE(AnyOnDisk(list, exists));
  list.push_back({.RootPath = "C:\\Games\\Gone"});
  EXPECT_FALSE(AnyOnDisk(list, exists));
  list.push_back({.RootPath = "C:\\Games\\Foo"});
  // This one is present too, so the answer alone would not reveal whether the loop stopped at the
  // second entry; the recorded paths do.
  list.push_back({.RootPath = "C:\\Games\\rootfile"});
  asked.clear();
  EXPECT_TRUE(AnyOnDisk(list, exists));
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\Games\\Gone", "C:\\Games\\Foo"}));  // stops early
}

}  // namespace
}  // namespace velmorant::domain
