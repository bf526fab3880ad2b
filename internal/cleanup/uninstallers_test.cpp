/*
 * Follows an uninstall command from its registry entry to a started process. The splitting tests
 * are pure string tables, while the others put files and registry values on a TestMachine and hand
 * platform::Current() to the code under test. FakeProcesses records each start, so a test can
 * compare the program, argument vector and folder, or make the next start fail. Refusals are
 * compared by their full message, so changing a user-visible text breaks these tables too.
 */
#include <gtest/gtest.h>

#include <memory>

#include "internal/cleanup/cleanup.h"
#include "internal/platform/process/process_fake.h"
#include "internal/testing/test_machine.h"

namespace velmorant::cleanup {
namespace {

using platform::Hive;

// The CurrentUser entries below use this same subkey, so the name covers only its use under
// LocalMachine.
constexpr const char* kMachine64 = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";
constexpr const char* kMachine32 =
    R"(Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall)";

// The arguments stay one raw string here; cutting them up is left to splitArguments. An unquoted
// path with spaces is cut after ".exe" in any case, so "C:\Program Files\Foo Game\Uninstall.EXE /x
// /y" keeps both spaces in the program. Without ".exe", as in "C:\tools\remove --all", the first
// space ends the program.
TEST(SplitCommandTest, Table) {
  struct Case {
    const char* in;
    const char* program;
    const char* args;
    // With no closing quote the whole rest becomes the program and args stays empty, so "/S" in
    // the third row is not split off.
    bool unclosed;
  };
  const Case cases[] = {
      {R"("C:\Games\Foo\unins000.exe" /SILENT)", R"(C:\Games\Foo\unins000.exe)", "/SILENT", false},
      {R"(  "C:\Games\Foo\unins000.exe"  )", R"(C:\Games\Foo\unins000.exe)", "", false},
      {R"("C:\Games\Foo\unins000.exe /S)", R"(C:\Games\Foo\unins000.exe /S)", "", true},
      {R"(C:\Program Files\Foo Game\Uninstall.EXE /x /y)",
       R"(C:\Program Files\Foo Game\Uninstall.EXE)", "/x /y", false},
      {R"(MsiExec.exe /X{1234})", "MsiExec.exe", "/X{1234}", false},
      {R"(C:\tools\remove --all)", R"(C:\tools\remove)", "--all", false},
      {R"(C:\tools\remove)", R"(C:\tools\remove)", "", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    SplitCommand s = splitCommand(c.in);
    EXPECT_EQ(s.program, c.program) << c.in;
    EXPECT_EQ(s.args, c.args) << c.in;
    EXPECT_EQ(s.unclosedQuote, c.unclosed) << c.in;
  }
}

TEST(SplitArgumentsTest, WindowsRules) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {R"(/S /D=C:\x)", V{"/S", R"(/D=C:\x)"}},
      {R"("a b" c)", V{"a b", "c"}},
      {R"(a\\\"b)", V{R"(a\"b)"}},
      {R"("a\\" b)", V{R"(a\)", "b"}},
      {R"(C:\dir\ x)", V{R"(C:\dir\)", "x"}},
      {R"("say ""hi""")", V{R"(say "hi")"}},
      {"  ", V{}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(splitArguments(in), want) << in;
}

// The table is keyed by the lower-cased folder without a trailing backslash, which is how
// differently spelled entries for one folder meet.
TEST(UninstallerTableTest, PrecedenceAndFolders) {
  velmorant::testing::TestMachine m;
  // Foo64 is written between the two entries it must beat, so neither "first written wins" nor
  // "last written wins" would pass.
  m.Drive('d')
      // 64-bit view beats the 32-bit view for the same folder.
      .RegString(Hive::LocalMachine, std::string(kMachine32) + R"(\Foo32)", "DisplayName", "Foo 32")
      .RegString(Hive::LocalMachine, std::string(kMachine32) + R"(\Foo32)", "UninstallString",
                 R"(D:\Foo\unins32.exe)")
      .RegString(Hive::LocalMachine, std::string(kMachine32) + R"(\Foo32)", "InstallLocation",
                 R"(D:\Foo)")
      .RegString(Hive::LocalMachine, std::string(kMachine64) + R"(\Foo64)", "DisplayName", "Foo 64")
      .RegString(Hive::LocalMachine, std::string(kMachine64) + R"(\Foo64)", "UninstallString",
                 R"(D:\Foo\unins64.exe)")
      .RegString(Hive::LocalMachine, std::string(kMachine64) + R"(\Foo64)", "InstallLocation",
                 R"("d:\FOO\")")
      // A user entry for a folder a machine entry took is ignored; a new one counts.
      .RegString(Hive::CurrentUser, std::string(kMachine64) + R"(\FooUser)", "DisplayName", "Mine")
      .RegString(Hive::CurrentUser, std::string(kMachine64) + R"(\FooUser)", "UninstallString",
                 R"(D:\Foo\mine.exe)")
      .RegString(Hive::CurrentUser, std::string(kMachine64) + R"(\FooUser)", "InstallLocation",
                 R"(D:\Foo)")
      .RegString(Hive::CurrentUser, std::string(kMachine64) + R"(\Bar)", "DisplayName", "Bar")
      .RegString(Hive::CurrentUser, std::string(kMachine64) + R"(\Bar)", "QuietUninstallString",
                 R"("D:\Games\Bar\bin\uninstall.exe" /quiet)")
      // No folder, msiexec: not in the table. No command: not in the table.
      .RegString(Hive::LocalMachine, std::string(kMachine64) + R"(\Msi)", "UninstallString",
                 R"(MsiExec.exe /X{1})")
      .RegString(Hive::LocalMachine, std::string(kMachine64) + R"(\Empty)", "InstallLocation",
                 R"(D:\Empty)");
  auto t = LoadUninstallers(*platform::Current());
  // Foo32, Foo64 and FooUser share one folder and give one row, Bar gives the second, and Msi and
  // Empty give none.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at(R"(d:\foo)").DisplayName, "Foo 64");
  // Folder keeps the winning entry's own spelling and trailing backslash and loses only the
  // quotes, so it can't serve as a lookup key as it stands.
  EXPECT_EQ(t.at(R"(d:\foo)").Folder, R"(d:\FOO\)");
  // Foo64 has only an UninstallString; Bar's command comes from QuietUninstallString and so is
  // marked quiet below.
  EXPECT_FALSE(t.at(R"(d:\foo)").Quiet);
  // Without InstallLocation the folder is the program's own folder.
  const Uninstaller& bar = t.at(R"(d:\games\bar\bin)");
  EXPECT_EQ(bar.DisplayName, "Bar");
  EXPECT_EQ(bar.Folder, R"(D:\Games\Bar\bin)");
  EXPECT_TRUE(bar.Quiet);
  // The "bin" part is not stripped, so a lookup by the game's parent folder finds nothing.
  EXPECT_FALSE(t.contains(R"(d:\games\bar)"));
}

// Each test gets a new fixture, so recorded starts and an armed failure don't carry over to the
// next test.
class RunUninstallerTest : public ::testing::Test {
 protected:
  RunUninstallerTest() { m.Drive('d').File(R"(D:\Games\Foo\unins000.exe)", "MZ"); }

  velmorant::testing::TestMachine m;
  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
};

TEST_F(RunUninstallerTest, StartsTheProgramWithAnArgumentVector) {
  // The quotes around "/LOG=a b.txt" only group it: it arrives as one vector element without them.
  ASSERT_TRUE(RunUninstaller(*platform::Current(), *procs, "Foo",
                             R"("D:\Games\Foo\unins000.exe" /SILENT "/LOG=a b.txt")"));
  auto started = procs->StartedWithArgs();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].exe, R"(D:\Games\Foo\unins000.exe)");
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"/SILENT", "/LOG=a b.txt"}));
  EXPECT_EQ(started[0].dir, R"(D:\Games\Foo)");
}

// MsiExec.exe is refused here because this machine has no such file in its system folder;
// WindowsInstallerEntryStarts adds one and succeeds.
TEST_F(RunUninstallerTest, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "пустая команда деинсталлятора"},
      {R"("D:\Games\Foo\unins000.exe /S)",
       R"(команда деинсталлятора не разобрана (незакрытая кавычка): "D:\Games\Foo\unins000.exe /S)"},
      {"MsiExec.exe /X{1}", "деинсталлятор не найден: MsiExec.exe"},
      {R"(D:\Games\Foo\missing.exe)", R"(деинсталлятор не найден: D:\Games\Foo\missing.exe)"},
  };
  for (const auto& [cmd, want] : cases) {
    Status st = RunUninstaller(*platform::Current(), *procs, "Foo", cmd);
    ASSERT_FALSE(st) << cmd;
    EXPECT_EQ(st.error().message(), want);
  }
  // The rows share one procs, so a start made by any of them would show up here.
  EXPECT_TRUE(procs->StartedWithArgs().empty());
}

// The program exists, so both failures come from the start itself. A cancelled start gets a fixed
// text, while another code has the system's message appended.
TEST_F(RunUninstallerTest, StartFailures) {
  procs->FailNextStart(platform::kErrorCancelled, "The operation was canceled by the user.");
  Status st = RunUninstaller(*platform::Current(), *procs, "Foo", R"(D:\Games\Foo\unins000.exe)");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "запрос прав администратора отклонён");
  // The failure is armed again because it covers a single start.
  procs->FailNextStart(2, "file not found");
  st = RunUninstaller(*platform::Current(), *procs, "Foo", R"(D:\Games\Foo\unins000.exe)");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "не удалось запустить деинсталлятор: file not found");
}

// A program named without a folder is looked for where Windows looks: the
// entry's folder, the system folder, then the machine's PATH.
TEST(ResolveUninstallerTest, BareNamesAreFoundAsWindowsFindsThem) {
  velmorant::testing::TestMachine m;
  // cleaner.exe can be reached only through the quoted PATH item with spaces around it, so its
  // rows show that both are stripped. The value also holds a variable, a relative folder and an
  // empty last item.
  m.Drive('d')
      .File(R"(C:\windows\system32\msiexec.exe)", "MZ")
      .File(R"(C:\windows\system32\helper.exe)", "MZ")
      .File(R"(D:\Games\Foo\helper.exe)", "MZ")
      .File(R"(D:\Games\Foo\uninst.exe)", "MZ")
      .File(R"(C:\Tools\cleaner.exe)", "MZ")
      .Dir(R"(C:\Tools\folder.exe)")
      .RegExpandString(Hive::LocalMachine,
                       R"(System\CurrentControlSet\Control\Session Manager\Environment)", "PATH",
                       R"(%SystemRoot%\system32;relative\bin; "C:\Tools" ;)");
  struct Case {
    const char* program;
    const char* entryFolder;
    const char* want;  // the file found, or the refusal
  };
  const Case cases[] = {
      {"MsiExec.exe", "", R"(C:\windows\system32\MsiExec.exe)"},
      {"uninst.exe", R"(D:\Games\Foo)", R"(D:\Games\Foo\uninst.exe)"},
      {"helper.exe", R"(D:\Games\Foo)", R"(D:\Games\Foo\helper.exe)"},  // the entry's folder first
      {"helper.exe", "", R"(C:\windows\system32\helper.exe)"},
      {"cleaner.exe", R"(D:\Games\Foo)", R"(C:\Tools\cleaner.exe)"},
      {"cleaner", "", R"(C:\Tools\cleaner.exe)"},
      {R"(D:\Games\Foo\uninst.exe)", "", R"(D:\Games\Foo\uninst.exe)"},
      {"uninst.exe", "", "деинсталлятор не найден: uninst.exe"},
      {R"(Foo\uninst.exe)", R"(D:\Games)", R"(деинсталлятор не найден: Foo\uninst.exe)"},
      {"folder.exe", "", "деинсталлятор не найден: folder.exe"},
      {R"(D:\Games\Foo\gone.exe)", "", R"(деинсталлятор не найден: D:\Games\Foo\gone.exe)"},
  };
  for (const Case& c : cases) {
    auto got = resolveUninstaller(*platform::Current(), c.program, c.entryFolder);
    EXPECT_EQ(got ? *got : got.error().message(), c.want) << c.program << " in " << c.entryFolder;
  }
}

// The entry's folder doesn't exist on this machine, so the bare name is found in the system
// folder.
TEST(ResolveUninstallerTest, WindowsInstallerEntryStarts) {
  velmorant::testing::TestMachine m;
  m.File(R"(C:\windows\system32\msiexec.exe)", "MZ");
  auto procs = std::make_shared<platform::FakeProcesses>();
  ASSERT_TRUE(RunUninstaller(*platform::Current(), *procs, "Foo", "MsiExec.exe /X{1234-5678}",
                             R"(C:\Games\Foo)"));
  auto started = procs->StartedWithArgs();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].exe, R"(C:\windows\system32\MsiExec.exe)");
  EXPECT_EQ(started[0].args, std::vector<std::string>{"/X{1234-5678}"});
  // No start folder is passed here, unlike the program given by full path above, which starts in
  // its own folder.
  EXPECT_EQ(started[0].dir, "");
}

TEST(SteamUninstallURITest, DigitsOnly) {
  EXPECT_EQ(SteamUninstallURI("570"), "steam://uninstall/570");
  // The id becomes part of a URI, so a slash or a space could change what the link asks for; a
  // sign is refused as well.
  for (const char* bad : {"", "57a", "570/../run", "570 -x", "-1"}) {
    EXPECT_FALSE(SteamUninstallURI(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmorant::cleanup
