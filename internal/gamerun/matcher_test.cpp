/*
 * Checks the matcher, the exit texts, the client lookups and the JSON form of State on hand-made
 * data, so no real process is needed. inst and proc build the inputs, newMatcher turns an
 * installation into a matcher, and the resulting pids are compared with the expected ones. The
 * table-driven tests run their cases independently, while the JSON tests compare whole dumped
 * strings, which makes key order part of the contract.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/domain/domain.h"
#include "internal/gamerun/monitor.h"

namespace velmorant::gamerun {
namespace {

// Sets just the two fields newMatcher reads; the rest keep their defaults.
domain::Installation inst(std::string root, std::string exe) {
  domain::Installation i;
  i.RootPath = std::move(root);
  i.ExePath = std::move(exe);
  return i;
}

// The parent pid is fixed at 1 because matching does not look at it. The launcher case writes its
// entries out in full to vary it.
platform::ProcEntry proc(uint32_t pid, std::string name, std::string path) {
  return {pid, 1, std::move(name), std::move(path)};
}

TEST(MatcherTest, ScopeAndSelection) {
  struct Case {
    const char* what;
    domain::Installation in;
    std::vector<platform::ProcEntry> procs;
    // Expected pids in snapshot order, since find keeps the order of its input and the vectors are
    // compared element by element.
    std::vector<uint32_t> want;
  };
  // The broad root case shows the fallback: C:\Games is refused as a folder, so dirs is empty and
  // names decide. Pid 10 matches as foo.exe although it runs from D:\Elsewhere, and pid 11 is left
  // out although it sits in C:\Games.
  const Case cases[] = {
      {"inside the root, other letter case",
       inst("C:\\Games\\Foo", "C:\\Games\\Foo\\bin\\Foo.exe"),
       {proc(10, "Foo.exe", "c:\\games\\foo\\bin\\foo.exe"),
        proc(11, "x.exe", "C:\\GAMES\\FOO\\x.exe")},
       {10, 11}},
      {"same exe name outside the folder does not match while its path is known",
       inst("C:\\Games\\Foo", "C:\\Games\\Foo\\foo.exe"),
       {proc(10, "foo.exe", "D:\\Other\\foo.exe"), proc(11, "foo.exe", "C:\\Games\\Foo\\foo.exe")},
       {11}},
      {"unknown path matches by name",
       inst("C:\\Games\\Foo", "C:\\Games\\Foo\\foo.exe"),
       {proc(10, "FOO.EXE", ""), proc(11, "bar.exe", "")},
       {10}},
      {"a broad root gives the exe name only",
       inst("C:\\Games", "C:\\Games\\foo.exe"),
       {proc(10, "foo.exe", "D:\\Elsewhere\\foo.exe"), proc(11, "bar.exe", "C:\\Games\\bar.exe")},
       {10}},
      {"exe outside its root: the exe's folder counts",
       inst("C:\\Games\\Foo", "D:\\Bin\\Foo\\foo.exe"),
       {proc(10, "x.exe", "D:\\Bin\\Foo\\x.exe"), proc(11, "y.exe", "C:\\Games\\Foo\\y.exe")},
       {10}},
      {"sentinel exe: the root folder only",
       inst("C:\\Games\\Foo", "C:\\Games\\Foo\\_no_exe_"),
       {proc(10, "_no_exe_", ""), proc(11, "a.exe", "C:\\Games\\Foo\\a.exe")},
       {11}},
      {"a launcher stub's children: by their folder, never by parentage",
       inst("C:\\Games\\Foo", "C:\\Games\\Foo\\launcher.exe"),
       {proc(10, "launcher.exe", "C:\\Games\\Foo\\launcher.exe"),
        platform::ProcEntry{11, 10, "Foo-Win64.exe", "C:\\Games\\Foo\\Binaries\\Foo-Win64.exe"},
        platform::ProcEntry{12, 10, "crashpad.exe", "C:\\Tools\\crashpad.exe"},
        platform::ProcEntry{13, 99, "launcher.exe", "D:\\Other\\launcher.exe"}},
       {10, 11}},
      {"drive root is too broad",
       inst("D:\\", "D:\\game.exe"),
       {proc(10, "game.exe", "E:\\game.exe"), proc(11, "z.exe", "D:\\z.exe")},
       {10}},
  };
  for (const auto& c : cases) {
    // A fresh matcher with one installation, so no folder or name carries over from an earlier
    // case.
    matcher m = newMatcher({c.in});
    std::vector<uint32_t> got;
    for (const auto& p : m.find(c.procs)) got.push_back(p.pid);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// With C:\Games refused as too broad, all three processes match by name in find. Only pid 11 has
// the exe's own path, differing in letter case; pid 10 runs elsewhere and pid 12 has no path.
TEST(MatcherTest, KillableNeverIncludesNameOnlyMatches) {
  matcher m = newMatcher({inst("C:\\Games", "C:\\Games\\foo.exe")});
  std::vector<platform::ProcEntry> procs = {proc(10, "foo.exe", "D:\\Other\\foo.exe"),
                                            proc(11, "foo.exe", "C:\\Games\\FOO.exe"),
                                            proc(12, "foo.exe", "")};
  // Establishes that the name matches exist; without this, a short killable list would not show
  // that they were held back.
  ASSERT_EQ(m.find(procs).size(), 3u);
  auto k = m.killable(procs);
  // Must be an ASSERT: it ends the test before k[0] is read from an empty vector.
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].pid, 11u);
}

TEST(MatcherTest, TooBroad) {
  EXPECT_TRUE(tooBroad("C:\\"));
  // The last path component decides, not the depth: steamapps is refused two levels down, while
  // Foo inside Games is accepted.
  EXPECT_TRUE(tooBroad("D:\\SteamLibrary\\steamapps"));
  EXPECT_TRUE(tooBroad("C:\\Program Files (x86)"));
  EXPECT_FALSE(tooBroad("C:\\Games\\Foo"));
}

TEST(ExitTest, DescribeAndHexCode) {
  struct Case {
    uint32_t code;
    bool crash;
    std::string cause;
    std::string hex;
  };
  // The codes sit on both sides of each limit. 0x80000003 is a crash because the table lists it,
  // its neighbour 0x80000004 is not. 65535 is the last value hexCode prints in decimal and 65536
  // becomes 0x00010000, while the cause text of an ordinary exit stays decimal for both.
  const Case cases[] = {
      {0xC0000005, true, "игра упала (нарушение доступа к памяти)", "0xC0000005"},
      {0xC0001234, true, "аварийное завершение (код 0xC0001234)", "0xC0001234"},
      {0x80000003, true, "сработала точка останова (assert) внутри игры", "0x80000003"},
      {0x80000004, false, "процесс завершился с кодом 2147483652", "0x80000004"},
      {1, false, "процесс завершился с кодом 1", "1"},
      {65535, false, "процесс завершился с кодом 65535", "65535"},
      {65536, false, "процесс завершился с кодом 65536", "0x00010000"},
  };
  for (const auto& c : cases) {
    exitInfo e = describeExit(c.code);
    EXPECT_EQ(e.crash, c.crash) << c.code;
    EXPECT_EQ(e.cause, c.cause) << c.code;
    EXPECT_EQ(hexCode(c.code), c.hex);
  }
  // Vector equality checks the order too: the main client comes before its helper, and the names
  // are lower case.
  EXPECT_EQ(clientExes("steam"), (std::vector<std::string>{"steam.exe", "steamwebhelper.exe"}));
  EXPECT_EQ(clientExes("ea"), (std::vector<std::string>{"eadesktop.exe"}));
  EXPECT_EQ(clientExes("gog"),
            (std::vector<std::string>{"galaxyclient.exe", "galaxyclient helper.exe"}));
  EXPECT_EQ(clientExes("ubisoft"), (std::vector<std::string>{"upc.exe"}));
  EXPECT_EQ(clientDisplayName("battlenet"), "Battle.net");
  // No main client is registered for this source, so there is no name to show.
  EXPECT_EQ(clientDisplayName("xbox"), "");
  EXPECT_TRUE(clientExes("standalone").empty());
}

// Empty strings, zero numbers and a false killed are left out, but the two window flags are
// written even when false, so a reader of the JSON can rely on them.
TEST(StateTest, JSONOmitsEmptyButKeepsWindowFlags) {
  State s;
  EXPECT_EQ(ToJSON(s).dump(), R"({"phase":"idle","hasWindow":false,"notResponding":false})");
  s.Phase = PhaseRunning;
  s.GameID = "game_1";
  s.ProcessCount = 2;
  s.Killed = true;
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"phase":"running","gameId":"game_1","processCount":2,"hasWindow":false,)"
            R"("notResponding":false,"killed":true})");
}

// Each field set here has a non-default value, so none is omitted and the whole sequence can be
// checked. Designated initializers must follow declaration order, so reordering these members of
// State stops this test from compiling.
TEST(StateTest, JSONOfAFilledStateKeepsFieldOrder) {
  const State s{.Phase = PhaseFailed,
                .GameID = "g",
                .GameName = "N",
                .InstallationID = "i",
                .Source = "steam",
                .Method = "uri",
                .LaunchedAt = 1,
                .StartedAt = 2,
                .EndedAt = 3,
                .ProcessCount = 4,
                .ExeName = "n.exe",
                .HasWindow = true,
                .WindowTitle = "W",
                .NotResponding = true,
                .Killed = true,
                .Reason = "crash",
                .Message = "m",
                .Hint = "h",
                .ExitCode = "0x1",
                .ClientName = "Steam",
                .ClientRunning = true};
  // The expected keys are not alphabetical, which the default nlohmann::json object would make
  // them; ToJSON has to keep insertion order.
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"phase":"failed","gameId":"g","gameName":"N","installationId":"i",)"
            R"("source":"steam","method":"uri","launchedAt":1,"startedAt":2,"endedAt":3,)"
            R"("processCount":4,"exeName":"n.exe","hasWindow":true,"windowTitle":"W",)"
            R"("notResponding":true,"killed":true,"reason":"crash","message":"m","hint":"h",)"
            R"("exitCode":"0x1","clientName":"Steam","clientRunning":true})");
}

}  // namespace
}  // namespace velmorant::gamerun
