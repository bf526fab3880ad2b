/*
 * Exercises drive and path mapping, environment lookup, known folders, registry reading and the
 * known-folder cache against prefixes built in temporary folders. Most tests build a TestMachine,
 * describe its drives, files and registry values, and read the result through Current(). The
 * others lay out dosdevices links by hand and open them with Machine::Open, which lets them choose
 * the exact links and environment. A machine never changes once opened, so a test that alters its
 * TestMachine has to call Current() again to see the change. The current machine and the
 * known-folder cache are shared by the whole process, so tests that touch them put them back.
 */
#include "internal/platform/machine/machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/logging/log.h"
#include "internal/platform/machine/test_seam.h"
#include "internal/testing/temp_dir.h"
#include "internal/testing/test_machine.h"

namespace velmorant::platform {
namespace {

using velmorant::testing::TempDir;
using velmorant::testing::TestMachine;
using velmorant::testing::TestMachineOptions;

// "/a/b" -> "\\a\\b".
std::string winpathOf(std::string host) {
  for (char& ch : host)
    if (ch == '/') ch = '\\';
  return host;
}

TEST(Machine, DrivesAndHostPaths) {
  // The host-root drive is asked for explicitly: the Z:\etc case and the 'Z' in the drive list
  // depend on it.
  TestMachine tm({.zRoot = true});
  // One letter is given in lower case and one in upper case; both have to come back as upper case
  // from Drives().
  tm.Drive('d', DriveType::Removable).Drive('E', DriveType::CDRom);
  tm.File("C:\\Games\\Foo Bar\\Save.DAT", "x").Dir("D:\\Backups");
  // Two names that differ only in letter case (the file layer itself would
  // find the first one again, so the second is made on the host).
  tm.Dir("C:\\Twin\\save");
  ASSERT_EQ(::mkdir((tm.Host("C:\\Twin") + "/Save").c_str(), 0755), 0);
  auto m = Current();
  // The list is sorted by letter, whatever order the drives were added in.
  EXPECT_EQ(m->Drives(), (std::vector<char>{'C', 'D', 'E', 'Z'}));

  const std::string c = tm.DriveHost('c');
  struct Case {
    std::string win, host;
  };
  // Each input is resolved element by element. For C:\GAMES\New\Sub, GAMES has no exact match and
  // is found as Games, New is missing in every letter case, and from there New/Sub is copied
  // unchanged. Twin holds both save and Save: asking for save hits the exact name, while SAVE has
  // to search, and Save wins because 'S' (0x53) sorts before 's' (0x73).
  const Case cases[] = {
      {"C:\\Games\\Foo Bar\\Save.DAT", c + "/Games/Foo Bar/Save.DAT"},
      {"c:/games/FOO BAR/save.dat",
       c + "/Games/Foo Bar/Save.DAT"},                // each element found ignoring case
      {"C:\\GAMES\\New\\Sub", c + "/Games/New/Sub"},  // past the first missing element: as written
      {"C:\\", c},
      {"C:\\Games\\..\\Games\\.\\Foo Bar", c + "/Games/Foo Bar"},
      {"d:\\backups", tm.DriveHost('d') + "/Backups"},
      {"Z:\\etc", "/etc"},
      {"C:\\Twin\\save", c + "/Twin/save"},  // the exact name first
      {"C:\\Twin\\SAVE", c + "/Twin/Save"},  // else the first match in byte order
  };
  for (const auto& cs : cases) {
    auto h = m->HostPath(cs.win);
    ASSERT_TRUE(h) << cs.win << ": " << h.error().message();
    EXPECT_EQ(*h, cs.host) << cs.win;
  }
  // Four forms without a fixed drive root: plain relative, relative to a drive's current folder
  // (no separator after the colon), UNC, and rooted without a drive letter.
  for (std::string bad : {"Games\\x", "C:relative", "\\\\srv\\share\\x", "\\rooted"}) {
    auto h = m->HostPath(bad);
    ASSERT_FALSE(h) << bad;
    EXPECT_TRUE(Is(h.error(), ErrNotWindowsPath)) << h.error().message();
  }
  // The path is well formed, so the error is about the drive and not the form; its message starts
  // with the path asked for.
  auto noDrive = m->HostPath("Q:\\x");
  ASSERT_FALSE(noDrive);
  EXPECT_TRUE(Is(noDrive.error(), ErrNoDrive));
  EXPECT_EQ(noDrive.error().message(), "Q:\\x: no such drive");

  // The inverse: the deepest drive wins; other host paths go through z:.
  EXPECT_EQ(m->WindowsPath(c + "/Games/Foo Bar"), "C:\\Games\\Foo Bar");
  // A drive's own folder maps to the root with its trailing backslash, "C:\", since "C:" alone
  // would be a drive-relative path.
  EXPECT_EQ(m->WindowsPath(c), "C:\\");
  // The host path is cleaned as text before it is matched to a drive: //Backups/./x/.. loses the
  // doubled slash and the dot, and x cancels with "..", leaving /Backups. No folder x has to
  // exist.
  EXPECT_EQ(m->WindowsPath(tm.DriveHost('d') + "//Backups/./x/.."), "D:\\Backups");
  EXPECT_EQ(m->WindowsPath("/home/me/Backups"), "Z:\\home\\me\\Backups");
  EXPECT_EQ(m->WindowsPath("/"), "Z:\\");

  auto d = m->Drive('d');
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->type, DriveType::Removable);
  EXPECT_EQ(d->root, "D:\\");
  EXPECT_GT(d->totalBytes, 0u);
  // Free space counts only what this user may use, so it can be below the total but not above it.
  EXPECT_LE(d->freeBytes, d->totalBytes);
  EXPECT_EQ(m->Drive('E')->type, DriveType::CDRom);
  EXPECT_TRUE(Is(m->Drive('Q').error(), ErrNoDrive));
}

TEST(Machine, DriveTypeAndLabelFromTheHost) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Sub("dosdevices").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Sub("drive_c").c_str(), 0755), 0);
  // A relative link target is resolved from the folder that holds the link, so ../drive_c seen
  // from dosdevices is the prefix's drive_c.
  ASSERT_EQ(::symlink("../drive_c", dir.Sub("dosdevices/c:").c_str()), 0);
  ASSERT_EQ(::symlink("/", dir.Sub("dosdevices/z:").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/sr0", dir.Sub("dosdevices/d::").c_str()),
            0);  // a raw device entry, not a drive
  // The label file ends in a newline, which must not become part of the label.
  std::ofstream(dir.Sub("drive_c/.windows-label")) << "SYSTEM\n";
  // The empty map replaces the process environment altogether, so no variable of the host can
  // affect the result.
  auto m = Machine::Open({.prefix = dir.path(), .env = std::map<std::string, std::string>{}});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)->Drives(), (std::vector<char>{'C', 'Z'}));
  auto c = (*m)->Drive('c');
  ASSERT_TRUE(c);
  // The drive reports the folder behind the link, with the ".." folded away, and not the path of
  // the dosdevices entry.
  EXPECT_EQ(c->hostPath, dir.Sub("drive_c"));
  EXPECT_EQ(c->label, "SYSTEM");
  EXPECT_NE(c->type,
            DriveType::Unknown);  // whatever holds /tmp here: fixed or removable, from the mount
}

TEST(Machine, OpenFailsOnlyForAMissingPrefix) {
  TempDir dir;
  auto missing = Machine::Open({.prefix = dir.Sub("nope")});
  ASSERT_FALSE(missing);
  // Only the start of the message is checked; the cause after it is left open.
  EXPECT_NE(missing.error().message().find("open machine " + dir.Sub("nope")), std::string::npos);

  // A prefix with broken registry files still opens, with a warning.
  std::ofstream(dir.Sub("system.reg")) << "garbage\n";
  // The capture has to be in place before Open, because the registry files are parsed, and the
  // warning logged, while opening.
  logging::Capture capture;
  auto m = Machine::Open(
      {.prefix = dir.path(), .env = std::map<std::string, std::string>{{"USERNAME", "u"}}});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(capture.Has("registry file unreadable"));
  // This prefix has no dosdevices folder either, which gives an empty drive list and not an error.
  EXPECT_TRUE((*m)->Drives().empty());
  // The default is built from the user name alone: it needs neither a C: drive nor a registry
  // value.
  EXPECT_EQ((*m)->Getenv("APPDATA"), "C:\\users\\u\\AppData\\Roaming");
}

TEST(Machine, EnvironmentLayers) {
  TestMachine tm;
  // GAMES is set both in the system key and in the process, so the result shows which layer wins.
  // TEMP refers to SystemRoot, which no layer here sets, so expanding it has to reach the prefix
  // defaults: %SystemRoot%\temp becomes C:\windows\temp.
  tm.RegExpandString(Hive::LocalMachine,
                     "System\\CurrentControlSet\\Control\\Session Manager\\Environment", "TEMP",
                     "%SystemRoot%\\temp")
      .RegString(Hive::LocalMachine,
                 "System\\CurrentControlSet\\Control\\Session Manager\\Environment", "GAMES",
                 "from-system")
      .RegString(Hive::CurrentUser, "Volatile Environment", "APPDATA",
                 "C:\\users\\tester\\Roaming2")
      .RegExpandString(Hive::CurrentUser, "Environment", "LOOP", "%LOOP%x")
      .Env("GAMES", "from-process");
  auto m = Current();
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"games", "from-process"},                   // the process first, name in any case
      {"APPDATA", "C:\\users\\tester\\Roaming2"},  // Wine's session values next
      {"temp", "C:\\windows\\temp"},               // expanded system value
      {"USERPROFILE", "C:\\users\\tester"},        // prefix defaults last
      {"LOCALAPPDATA", "C:\\users\\tester\\AppData\\Local"},
      {"ProgramData", "C:\\ProgramData"},
      {"PUBLIC", "C:\\users\\Public"},
      {"SystemRoot", "C:\\windows"},
      {"USERNAME", "tester"},
      {"HOMEPATH", "\\users\\tester"},
      {"NOT_SET", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(m->Getenv(c.name), c.want) << c.name;
  // Getenv gives "" for an unset name, so only LookupEnv can tell unset from empty.
  EXPECT_FALSE(m->LookupEnv("NOT_SET"));
  EXPECT_EQ(m->UserName(), "tester");
  // A self-reference ends instead of recursing forever.
  EXPECT_TRUE(m->LookupEnv("LOOP").has_value());

  EXPECT_EQ(m->ExpandEnv("%APPDATA%\\Game"), "C:\\users\\tester\\Roaming2\\Game");
  // Both an unknown name and a percent sign without a partner stay in the text.
  EXPECT_EQ(m->ExpandEnv("%NOPE%\\x %"), "%NOPE%\\x %");
  // The first two percent signs enclose a single space, which is no known name. The first one is
  // kept and the second must still be free to open %USERNAME%; consuming both would leave the name
  // unexpanded.
  EXPECT_EQ(m->ExpandEnv("100% %USERNAME%"), "100% tester");
  // The leading pair encloses nothing and its first sign is kept; the second sign then opens
  // USERNAME, and the last one is left over, which gives %tester%.
  EXPECT_EQ(m->ExpandEnv("%%USERNAME%%"), "%tester%");
}

TEST(Machine, KnownFolders) {
  {
    TestMachine tm;
    auto m = Current();
    // Nothing in the registry: defaults in the profile.
    EXPECT_EQ(m->KnownFolder(KnownFolderId::Documents), "C:\\users\\tester\\Documents");
    EXPECT_EQ(m->KnownFolder(KnownFolderId::SavedGames), "C:\\users\\tester\\Saved Games");
    EXPECT_EQ(m->KnownFolder(KnownFolderId::LocalAppDataLow),
              "C:\\users\\tester\\AppData\\LocalLow");
    EXPECT_EQ(m->KnownFolder(KnownFolderId::ProgramData), "C:\\ProgramData");
    EXPECT_EQ(m->KnownFolder(KnownFolderId::Profile), "C:\\users\\tester");

    const std::string shell =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    const std::string userShell =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    // Saved Games is set under both keys with different values, so the result shows the order.
    // Documents is set only under Shell Folders, which shows the step down to the second key.
    tm.RegString(Hive::CurrentUser, shell, "Personal", "D:\\Docs")
        .RegString(Hive::CurrentUser, shell, "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
                   "C:\\old saves")
        .RegExpandString(Hive::CurrentUser, userShell, "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
                         "%USERPROFILE%\\Saves")
        .RegString(Hive::LocalMachine, shell, "Common AppData", "E:\\Data");
    // The earlier pointer still holds the machine opened before these values were written, so it
    // would go on giving the defaults.
    m = Current();
    // The registry value is returned as it stands, although this test adds no D: drive.
    EXPECT_EQ(m->KnownFolder(KnownFolderId::Documents), "D:\\Docs");
    EXPECT_EQ(m->KnownFolder(KnownFolderId::SavedGames),
              "C:\\users\\tester\\Saves");  // User Shell Folders first
    EXPECT_EQ(m->KnownFolder(KnownFolderId::ProgramData), "E:\\Data");
  }
  {
    // No profile folder and no registry value: the shell call fails.
    TestMachine tm(TestMachineOptions{.createProfile = false});
    auto r = Current()->KnownFolder(KnownFolderId::Documents);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrKnownFolderNotFound));
  }
  EXPECT_EQ(KnownFolderGUID(KnownFolderId::SavedGames), "4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4");
  // Braces and lower case are accepted on the way in, while KnownFolderGUID gives upper case
  // without braces.
  EXPECT_EQ(KnownFolderFromGUID("{fdd39ad0-238f-46af-adb4-6c85480369c7}"),
            KnownFolderId::Documents);
  EXPECT_FALSE(KnownFolderFromGUID("00000000-0000-0000-0000-000000000000"));
}

TEST(Machine, TestMachineRegistryRoundTrip) {
  TestMachine tm;
  const std::string key = "Software\\Игры \"Q\"\\Ключ";
  // The text mixes what a registry file has to escape or encode with care: backslashes, quotes, a
  // tab, Cyrillic letters and an emoji that takes two UTF-16 units.
  const std::string text = "C:\\Путь\\\"x\" 😀\ttab";
  tm.RegString(Hive::CurrentUser, key, "Имя", text)
      .RegExpandString(Hive::CurrentUser, key, "exp", "%USERPROFILE%\\x")
      .RegDword(Hive::CurrentUser, key, "d", 0xDEADBEEF)
      .RegQword(Hive::CurrentUser, key, "q", 0x0102030405060708ull)
      .RegMulti(Hive::CurrentUser, key, "m", {"a", "б", ""})
      .RegBinary(Hive::CurrentUser, key, "b", {0, 1, 255})
      .RegString(Hive::CurrentUser, key, "", "default")
      .RegString(Hive::ClassesRoot, "proto\\shell\\open\\command", "", "run.exe")
      .RegKey(Hive::LocalMachine, "Software\\Empty");
  // The reference belongs to the current machine and does not keep it alive. Writing another value
  // through tm would open a new machine, so all writes come before this line.
  const Registry& reg = Current()->Registry();
  auto k = reg.OpenKey(Hive::CurrentUser, key);
  ASSERT_TRUE(k);
  // The value was written as "Имя", so ignoring letter case has to work beyond ASCII.
  EXPECT_EQ(k->GetString("имя"), text);
  EXPECT_EQ(k->Value("exp")->kind, RegKind::ExpandString);
  // GetString hands back the raw %USERPROFILE%\x; expanding it is a separate step for the caller.
  EXPECT_EQ(Current()->ExpandEnv(*k->GetString("exp")), "C:\\users\\tester\\x");
  // The top bit of this 32-bit value is set, so a sign extension on the way to a wider type would
  // show here.
  EXPECT_EQ(k->GetNumber("d"), 0xDEADBEEFu);
  EXPECT_EQ(k->GetNumber("q"), 0x0102030405060708ull);
  // Three strings were written, the last one empty; it does not come back as an element.
  EXPECT_EQ(k->Value("m")->multi, (std::vector<std::string>{"a", "б"}));
  EXPECT_EQ(k->Value("b")->bytes, (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(k->GetString(""), "default");
  EXPECT_EQ(reg.GetString(Hive::ClassesRoot, "PROTO\\shell\\open\\command", ""), "run.exe");
  auto empty = reg.OpenKey(Hive::LocalMachine, "software\\empty");
  // A key without values still exists and can be opened.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ValueNames().empty());
}

TEST(Machine, ProgramFolders) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Sub("dosdevices").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/", dir.Sub("dosdevices/z:").c_str()), 0);
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string config, data;  // "" = fails
  };
  // The two folders are decided separately: a relative XDG value counts as unset and falls back to
  // HOME for that folder only. With just XDG_CONFIG_HOME set, config resolves and data fails.
  const Case cases[] = {
      {{{"HOME", "/home/me"}}, "Z:\\home\\me\\.config", "Z:\\home\\me\\.local\\share"},
      {{{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "Z:\\cfg",
       "Z:\\data"},
      {{{"HOME", "/home/me"}, {"XDG_CONFIG_HOME", "rel"}},
       "Z:\\home\\me\\.config",
       "Z:\\home\\me\\.local\\share"},
      {{{"HOME", "/home/me"}, {"XDG_DATA_HOME", "rel/data"}},
       "Z:\\home\\me\\.config",
       "Z:\\home\\me\\.local\\share"},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, "Z:\\cfg", ""},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    auto m = Machine::Open({.prefix = dir.path(), .env = c.env});
    ASSERT_TRUE(m);
    auto cfg = (*m)->UserConfigHome();
    auto data = (*m)->UserDataHome();
    if (c.config.empty()) {
      EXPECT_TRUE(!cfg && Is(cfg.error(), ErrNoHome));
    } else {
      // value_or turns a failed lookup into a readable mismatch, where dereferencing it would be
      // invalid.
      EXPECT_EQ(cfg.value_or("?"), c.config);
    }
    if (c.data.empty()) {
      EXPECT_TRUE(!data && Is(data.error(), ErrNoHome));
    } else {
      EXPECT_EQ(data.value_or("?"), c.data);
    }
  }
}

// The program's own folders resolve on every prefix: through a drive that
// reaches them, else through the machine's own mapping, which no drive list
// shows.
TEST(Machine, ProgramFoldersWithoutADriveForThem) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // dosdevices entry -> target
    std::string data;                                        // UserDataHome
    std::vector<char> drives;
  };
  TempDir dir;
  const std::string home = dir.Sub("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Sub("elsewhere").c_str(), 0755), 0);
  // The host path is absolute, so this begins with a backslash and can follow "Z:" directly.
  const std::string homeWin = winpathOf(home);
  const Case cases[] = {
      {"z: is the host root", {{"c:", "../drive_c"}, {"z:", "/"}}, "Z:" + homeWin, {'C', 'Z'}},
      {"no z:", {{"c:", "../drive_c"}}, "Z:" + homeWin, {'C'}},
      {"z: elsewhere",
       {{"c:", "../drive_c"}, {"z:", dir.Sub("elsewhere")}},
       "Y:" + homeWin,
       {'C', 'Z'}},
      {"z: and y: elsewhere",
       {{"c:", "../drive_c"}, {"y:", dir.Sub("elsewhere")}, {"z:", dir.Sub("elsewhere")}},
       "X:" + homeWin,
       {'C', 'Y', 'Z'}},
      {"a drive that reaches the home", {{"c:", "../drive_c"}, {"h:", home}}, "H:\\", {'C', 'H'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir prefix;
    ASSERT_EQ(::mkdir(prefix.Sub("dosdevices").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(prefix.Sub("drive_c").c_str(), 0755), 0);
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(::symlink(target.c_str(), prefix.Sub("dosdevices/" + name).c_str()), 0);
    auto m = Machine::Open({.prefix = prefix.path(),
                            .env = std::map<std::string, std::string>{{"XDG_DATA_HOME", home}}});
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->Drives(), c.drives);
    auto data = (*m)->UserDataHome();
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(*data, c.data);
    EXPECT_EQ((*m)->HostPath(*data + "\\velmorant").value_or("?"), home + "/velmorant");
    // The own letter is missing from Drives(), yet Drive() has to answer for it, so that free
    // space can be read for the program's folders.
    auto drive = (*m)->Drive((*data)[0]);
    ASSERT_TRUE(drive) << drive.error().message();
    EXPECT_GT(drive->totalBytes, 0u);
  }
}

TEST(Machine, PrivatePrefixAndCurrent) {
  TempDir dir;
  // Neither a nor a/b exists yet, so the parent folders have to be made too.
  auto m = Machine::CreatePrivate({.prefix = dir.Sub("a/b/prefix"),
                                   .env = std::map<std::string, std::string>{{"USERNAME", "me"}}});
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ((*m)->Drives(), (std::vector<char>{'C', 'Z'}));
  // HostPath keeps missing elements as written, so this checks the mapping only; the stat below
  // shows that a user folder was really made.
  EXPECT_EQ((*m)->HostPath("C:\\users\\me\\Saved Games").value_or(""),
            dir.Sub("a/b/prefix/drive_c/users/me/Saved Games"));
  EXPECT_EQ((*m)->KnownFolder(KnownFolderId::Documents), "C:\\users\\me\\Documents");
  struct stat st {};
  EXPECT_EQ(::stat(dir.Sub("a/b/prefix/drive_c/users/me/Documents").c_str(), &st), 0);
  // Making it again keeps what is there.
  EXPECT_TRUE(Machine::CreatePrivate({.prefix = dir.Sub("a/b/prefix")}));

  // Setting a machine returns the one it replaces; the last line uses that to put the earlier one
  // back and to check that this one was in place.
  auto before = SetCurrentForTests(*m);
  EXPECT_EQ(Current(), *m);
  EXPECT_EQ(SetCurrentForTests(before), *m);
}

constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST(KnownFolderCacheTest, KnownFoldersFromMachineThenCached) {
  // The cache outlives each test, so an answer left by an earlier one would hide the values set
  // here.
  ResetKnownFolderCacheForTests();
  TestMachine m;
  m.RegString(Hive::CurrentUser, kShellFoldersKey, "Personal", "D:\\MyDocs")
      .RegString(Hive::CurrentUser, kShellFoldersKey, "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
                 "D:\\MySaves");
  // These first calls fill the cache, so they must come before the value is changed.
  EXPECT_EQ(DocumentsDir(), "D:\\MyDocs");
  EXPECT_EQ(SavedGamesDir(), "D:\\MySaves");
  // A later change is not seen: the cache answers for the rest of the process.
  m.RegString(Hive::CurrentUser, kShellFoldersKey, "Personal", "E:\\Elsewhere");
  EXPECT_EQ(DocumentsDir(), "D:\\MyDocs");
  ResetKnownFolderCacheForTests();
}

TEST(KnownFolderCacheTest, FailedLookupFallsBackAndStaysCached) {
  struct Case {
    const char* name;
    const char* userProfile;  // nullptr: the machine's own default
    const char* want;
  };
  // USERPROFILE joined with the sub-folder gives D:\Profiles\me\Saved Games. An empty USERPROFILE
  // counts as set, so it does not fall through to the prefix default, and the bare folder name is
  // left.
  const Case cases[] = {
      {"profile", "D:\\Profiles\\me", "D:\\Profiles\\me\\Saved Games"},
      {"empty profile", "", "Saved Games"},
  };
  for (const auto& c : cases) {
    ResetKnownFolderCacheForTests();
    // Without a profile folder or a registry value the machine's own lookup fails, which is what
    // brings the fallback in.
    TestMachine m(TestMachineOptions{.createProfile = false});
    m.Env("USERPROFILE", c.userProfile);
    EXPECT_EQ(SavedGamesDir(), c.want) << c.name;
    // The machine would now answer, but the fallback stays.
    m.RegString(Hive::CurrentUser, kShellFoldersKey, "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
                "D:\\Now");
    EXPECT_EQ(SavedGamesDir(), c.want) << c.name;
  }
  // Leaves no fallback answer behind for later tests in the same process.
  ResetKnownFolderCacheForTests();
}

}  // namespace
}  // namespace velmorant::platform
