#include <gtest/gtest.h>

#include "internal/domain/domain.h"
#include "internal/testing/test_machine.h"

namespace velmorant::domain {
namespace {

TEST(OnDisk, Table) {
  testing::TestMachine m;
  m.File("C:\\Games\\Foo\\foo.exe", "MZ")
      .Dir("C:\\Games\\Foo\\bin.exe")
      .File("C:\\Games\\rootfile", "x");

  struct Case {
    const char* name;
    const char* root;
    const char* exe;
    bool want;
  } cases[] = {
      {"empty root", "", "C:\\Games\\Foo\\foo.exe", false},
      {"missing root, empty exe", "C:\\Games\\Gone", "", false},
      {"missing root, existing exe", "C:\\Games\\Gone", "C:\\Games\\Foo\\foo.exe", false},
      {"root, empty exe", "C:\\Games\\Foo", "", true},
      {"root, sentinel exe that does not exist", "C:\\Games\\Foo", "C:\\Games\\Foo\\_no_exe_",
       true},
      {"missing root, sentinel exe", "C:\\Games\\Gone", "C:\\Games\\Gone\\_no_exe_", false},
      {"root, missing exe", "C:\\Games\\Foo", "C:\\Games\\Foo\\gone.exe", false},
      {"root, existing exe", "C:\\Games\\Foo", "C:\\Games\\Foo\\foo.exe", true},
      {"root and exe in other letter case", "c:\\games\\FOO", "C:\\GAMES\\foo\\Foo.Exe", true},
      {"root that is a file", "C:\\Games\\rootfile", "", true},
      {"exe that is a folder", "C:\\Games\\Foo", "C:\\Games\\Foo\\bin.exe", true},
      {"root on a missing drive", "Q:\\Games\\Foo", "", false},
  };
  for (const Case& c : cases) {
    Installation inst{.ID = "inst_1", .RootPath = c.root, .ExePath = c.exe};
    EXPECT_EQ(OnDisk(inst), c.want) << c.name;
  }
  EXPECT_FALSE(OnDisk(nullptr));

  std::vector<Installation> list;
  EXPECT_FALSE(AnyOnDisk(list));
  list.push_back({.RootPath = "C:\\Games\\Gone"});
  EXPECT_FALSE(AnyOnDisk(list));
  list.push_back({.RootPath = "C:\\Games\\Foo"});
  EXPECT_TRUE(AnyOnDisk(list));
}

}  // namespace
}  // namespace velmorant::domain
