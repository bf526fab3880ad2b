/*
 * Runs Load, Save and Encode against a TestMachine and checks both the returned record and the
 * files left on disk. Expected records start from defaultConfig() or fullRecord(), and expected
 * bytes come from golden files under testdata. Paths are resolved through platform::Current(), so
 * a test sets up its machine's environment, drives and files before it asks for a path or calls
 * Load. Injected file faults cover the failure paths; they are cleared before the results are read
 * back. The last test shares one record between threads to check the two locks, the record's own
 * and the one around Save.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/fs_fake.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/testing/test_machine.h"

namespace velmorant::config {
namespace {

using velmorant::testing::TestMachine;

// Reads an expected file byte for byte from the source tree, or from the working directory when
// VELMORANT_SOURCE_DIR is unset. A file that cannot be opened gives "", which shows up as a failed
// comparison in the calling test.
std::string golden(const char* name) {
  const char* src = std::getenv("VELMORANT_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/internal/config/testdata/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The path for the current machine, worked out anew on each call. SettingsPath also creates the
// folder, so a test can write its file there at once. A failure is recorded but does not stop the
// test, and the path is then "".
std::string settingsPath() {
  Result<std::string> p = SettingsPath(*platform::Current());
  EXPECT_TRUE(p) << p.error().message();
  return p.value_or("");
}

// Names in the settings folder that start with "settings.json.bad-".
std::vector<std::string> badFiles() {
  std::vector<std::string> out;
  auto list = fs::ReadDir(winpath::Dir(settingsPath()));
  if (!list) return out;
  // With a start position of 0, rfind can match only at the beginning of the name, so this is a
  // prefix test.
  for (const auto& e : *list)
    if (e.name.rfind("settings.json.bad-", 0) == 0) out.push_back(e.name);
  return out;
}

// The record behind full.golden.json, used in both directions: LoadTable reads that file into it
// and SaveGoldenAndMode writes it out. Changing a value here means changing the golden file too.
// Fields not set here stay empty and, being optional keys, are left out of the file.
Config fullRecord() {
  Config c;
  // No key exists for this field, so if it were ever written, the comparison with the golden file
  // would fail.
  c.UserDataDir = "Z:\\never\\written";
  // The "&", "<" and ">" make the golden file cover the escaping that Encode applies.
  c.BackupRoot = "D:\\Saves & <More>";
  c.SteamGridDBKey = "k3y";
  c.Language = "ru";
  c.Theme = "light";
  c.ExtraScanRoots = {"E:\\Games", "F:\\\xD0\x91\xD0\xBE\xD0\xBB\xD0\xB5\xD0\xB5"};
  c.ExcludeScanRoots = {"E:\\Games\\Tmp"};
  c.WatcherEnabled = true;
  c.WatcherDebounceMs = 1500;
  c.RetentionKeepN = 3;
  c.AutostartTray = true;
  c.ArchiveRoot = "G:\\Archive";
  c.TVWakeOnController = true;
  c.TVWakeMAC = "aa:bb:cc:dd:ee:ff";
  c.TVWakeIP = "192.168.1.50";
  c.AutoCheckUpdates = false;
  c.SkippedUpdateVer = "v0.20.0";
  c.LastUpdateCheckUnix = 1765000000;
  c.GogClientSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  c.EpicClientSecret = "fedcba9876543210fedcba9876543210";
  return c;
}

// Each case puts one settings file on a fresh machine, loads it and compares the whole record, so
// a key that changes an unexpected field fails as well.
TEST(ConfigTest, LoadTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;    // nullopt: no settings.json
    // Applied last, on top of the machine's data folder and default backup root, so a case lists
    // only the fields its file changes.
    std::function<void(Config&)> want;  // changes to the defaults
    bool setAside = false;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, [](Config&) {}},
      {"only retention", R"({"retentionKeepN": 5})", [](Config& c) { c.RetentionKeepN = 5; }},
      {"text debounce", R"({"watcherDebounceMs": "soon", "retentionKeepN": 3})",
       [](Config& c) { c.RetentionKeepN = 3; }},
      {"other capitals", R"({"BackupRoot": "D:\\B", "RETENTIONKEEPN": 7, "tvwakemac": "m"})",
       [](Config& c) {
         // None of the three keys matches exactly, so each is found in overlay's second pass, the
         // one that folds case.
         c.BackupRoot = "D:\\B";
         c.RetentionKeepN = 7;
         c.TVWakeMAC = "m";
       }},
      // Keys fold as Unicode does: the Kelvin sign matches "k".
      {"kelvin sign key",
       "{\"retentionKeepN\": 1, \"retention\xE2\x84\xAA"
       "eepN\": 9}",
       [](Config& c) { c.RetentionKeepN = 9; }},
      {"nulls keep defaults", R"({"backupRoot": null, "theme": null, "extraScanRoots": null})",
       [](Config&) {}},
      {"whole file null", "null", [](Config&) {}},
      {"unknown keys ignored",
       R"({"userDataDir": "X:\\", "futureKey": {"a": 1}, "theme": "light"})",
       [](Config& c) { c.Theme = "light"; }},
      {"wrong types keep only their field",
       R"({"watcherEnabled": "yes", "retentionKeepN": 5.0, "lastUpdateCheckUnix": 1e3,
           "watcherDebounceMs": 99999999999999999999, "extraScanRoots": ["a", 1],
           "excludeScanRoots": "C:\\", "theme": 7, "language": ["en"],
           "autoCheckUpdates": false, "tvWakeIp": "10.0.0.2"})",
       [](Config& c) {
         // Only these two values have the right type. The list ["a", 1] is refused whole instead
         // of keeping "a", and 99999999999999999999 does not fit 64 bits, so the debounce stays at
         // 600000.
         c.AutoCheckUpdates = false;
         c.TVWakeIP = "10.0.0.2";
       }},
      {"no clamping", R"({"retentionKeepN": -4, "watcherDebounceMs": 0})",
       [](Config& c) {
         // Load checks the type and not the range, so a negative count and a zero delay reach the
         // record as written.
         c.RetentionKeepN = -4;
         c.WatcherDebounceMs = 0;
       }},
      {"escapes read back", R"({"backupRoot": "D:\\A \u0026 B", "archiveRoot": "E:\\<x>"})",
       [](Config& c) {
         // Both spellings must load: the escaped form that Encode writes and the bare "<" and ">"
         // a user may type.
         c.BackupRoot = "D:\\A & B";
         c.ArchiveRoot = "E:\\<x>";
       }},
      {"invalid UTF-8 in a text reads as U+FFFD", "{\"theme\": \"d\xFFrk\"}",
       [](Config& c) { c.Theme = "d\xEF\xBF\xBDrk"; }},
      {"every field", golden("full.golden.json"),
       [](Config& c) {
         // The golden file cannot carry the data folder, so the machine's own is kept in place of
         // fullRecord's.
         Config f = fullRecord();
         f.UserDataDir = c.UserDataDir;
         c = f;
       }},
      {"truncated file", R"({"backupRoot": "D:\\Mine", "retentionKeepN": )", [](Config&) {}, true},
      {"empty file", "", [](Config&) {}, true},
      {"not an object", R"(["backupRoot", "D:\\Mine"])", [](Config&) {}, true},
      // Nesting this deep would overflow the stack when the tree is copied.
      {"nested ten thousand deep",
       R"({"theme": "light", "futureKey": )" + std::string(10000, '[') + std::string(10000, ']') +
           "}",
       [](Config&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so a file set aside by one case is not counted by badFiles() in
    // the next.
    TestMachine m;
    std::string path = settingsPath();
    if (c.file) {
      ASSERT_TRUE(fs::WriteFile(path, *c.file, 0600));
    }

    LoadReport report;
    Result<Config> got = Load(*platform::Current(), &report);
    ASSERT_TRUE(got) << got.error().message();

    Config want = defaultConfig();
    // Taken from the result because it depends on the machine; FirstStartMakesTheFolders checks
    // its actual value.
    want.UserDataDir = got->UserDataDir;
    want.BackupRoot = DefaultBackupRoot(got->UserDataDir);  // a fresh machine holds no backups
    c.want(want);
    EXPECT_EQ(*got, want) << Encode(*got);

    if (c.setAside) {
      // The unusable file is kept, byte for byte, under the name Load reports.
      EXPECT_FALSE(fs::Exists(path));
      ASSERT_EQ(badFiles().size(), 1u);
      EXPECT_EQ(winpath::Dir(report.setAside), winpath::Dir(path));
      // The fallback "?" differs from every case's text, including the empty file's, so a failed
      // read cannot pass as a match.
      EXPECT_EQ(fs::ReadFile(report.setAside).value_or("?"), *c.file);
      EXPECT_FALSE(report.reason.empty());
    } else {
      EXPECT_EQ(report.setAside, "");
      EXPECT_TRUE(badFiles().empty());
      // Load never writes the settings file.
      EXPECT_EQ(fs::Exists(path), c.file.has_value());
      if (c.file) {
        EXPECT_EQ(fs::ReadFile(path).value_or("?"), *c.file);
      }
    }
  }
}

TEST(ConfigTest, FirstStartMakesTheFolders) {
  TestMachine m;
  // The XDG variables hold host paths, hence Host(); the expectations below are in Windows form
  // again. They must be set before the first path is resolved.
  m.Env("XDG_CONFIG_HOME", m.Host("C:\\xdg\\conf")).Env("XDG_DATA_HOME", m.Host("C:\\xdg\\data"));
  Result<Config> c = Load(*platform::Current());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(settingsPath(), "C:\\xdg\\conf\\velmorant\\settings.json");
  EXPECT_EQ(c->UserDataDir, "C:\\xdg\\data\\velmorant");
  EXPECT_EQ(c->DBPath(), "C:\\xdg\\data\\velmorant\\velmorant.db");
  EXPECT_EQ(c->LogsDir(), "C:\\xdg\\data\\velmorant\\logs");
  EXPECT_EQ(c->CoversDir(), "C:\\xdg\\data\\velmorant\\cache\\covers");
  // Backups go to the data folder, outside the Wine prefix.
  EXPECT_EQ(c->BackupRoot, "C:\\xdg\\data\\velmorant\\backups");
  for (const std::string& dir : {c->LogsDir(), c->CoversDir(), c->BackupRoot})
    EXPECT_TRUE(fs::IsDirectory(dir)) << dir;
  // Load swaps the root before it creates any folder, so the prefix folder is never made on the
  // way.
  EXPECT_FALSE(fs::Exists("C:\\LorvenBackup"));
  EXPECT_FALSE(fs::Exists(settingsPath()));
  EXPECT_FALSE(fs::Exists(settingsPath() + ".tmp"));
}

// An install that already keeps its backups somewhere keeps that root: a
// root the settings name, and the prefix folder of the record's default
// once a game folder in it holds a snapshot (settings file or none).
// Without snapshots there, the prefix folder is given up for the data folder.
TEST(ConfigTest, AnExistingBackupRootIsKept) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::function<void(TestMachine&)> before;
    std::string want;  // "" = DefaultBackupRoot
  };
  // The ".switch" case sits exactly at holdsBackups' limit of four levels: the root, ".switch",
  // "t" and "p" are listed, and "a.json" is found in the last. A file directly in the root, such
  // as "x.txt", does not count. A kept root keeps the spelling of the settings file, as
  // "c:\lorvenbackup" shows.
  const std::vector<Case> cases{
      {"a root of the user's", R"({"backupRoot": "D:\\Mine"})", nullptr, "D:\\Mine"},
      // A new home beside another install's snapshots never takes them over
      // (its retention would delete them).
      {"the prefix folder holding snapshots, a new home", std::nullopt,
       [](TestMachine& m) {
         m.File("C:\\LorvenBackup\\game\\20250101T000000Z__00000000.zip", "z");
       },
       ""},
      {"the prefix folder holding snapshots, an upgrade without settings file", std::nullopt,
       [](TestMachine& m) {
         m.File("C:\\LorvenBackup\\game\\20250101T000000Z__00000000.zip", "z");
         // The database alone marks this as an upgrade; without it the case would equal the one
         // before and lose the prefix folder.
         m.File("C:\\home\\tester\\.local\\share\\velmorant\\velmorant.db", "db");
       },
       "C:\\LorvenBackup"},
      {"the prefix folder holding snapshots, an upgrade with a settings file",
       R"({"language": "ru"})",
       [](TestMachine& m) {
         m.File("C:\\LorvenBackup\\game\\20250101T000000Z__00000000.zip", "z");
       },
       "C:\\LorvenBackup"},
      {"the prefix folder holding snapshots, named by the settings",
       R"({"backupRoot": "c:\\lorvenbackup"})",
       [](TestMachine& m) { m.File("C:\\LorvenBackup\\.switch\\t\\p\\a.json", "{}"); },
       "c:\\lorvenbackup"},
      {"the prefix folder with empty game folders", R"({"backupRoot": "C:\\LorvenBackup"})",
       [](TestMachine& m) { m.Dir("C:\\LorvenBackup\\game").File("C:\\LorvenBackup\\x.txt", "x"); },
       ""},
      // Steam deletes a game's Proton prefix with the game: a root there never stays.
      {"a root in a game's Proton prefix, holding snapshots",
       R"({"backupRoot": "D:\\Lib\\SteamApps\\compatdata\\620\\pfx\\drive_c\\B"})",
       [](TestMachine& m) {
         // The settings spell the folder "SteamApps" and the disk "steamapps", so the match must
         // ignore case. The snapshot inside does not help: the game prefix rule applies whatever
         // the root holds.
         m.Drive('d').File("D:\\Lib\\steamapps\\compatdata\\620\\pfx\\drive_c\\B\\g\\a.zip", "z");
       },
       ""},
      {"a compatdata folder outside a Steam library", R"({"backupRoot": "D:\\compatdata\\B"})",
       [](TestMachine& m) { m.Drive('d'); }, "D:\\compatdata\\B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    if (c.before) c.before(m);
    if (c.file) {
      ASSERT_TRUE(fs::WriteFile(settingsPath(), *c.file, 0600));
    }
    Result<Config> got = Load(*platform::Current());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->BackupRoot, c.want.empty() ? DefaultBackupRoot(got->UserDataDir) : c.want);
  }
}

// A root the user chose whose disk is not mounted now: the load leaves its
// path alone (the bare mount point stays bare), while the data folder's own
// root of a first start is made.
TEST(ConfigTest, ARootThatIsAwayIsNotMadeAgain) {
  TestMachine m;
  m.Drive('d').Dir("D:\\Ext");  // the mount point, its disk away
  ASSERT_TRUE(fs::WriteFile(settingsPath(), R"({"backupRoot": "D:\\Ext\\Backups"})", 0600));
  Result<Config> got = Load(*platform::Current());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->BackupRoot, "D:\\Ext\\Backups");
  EXPECT_FALSE(fs::Exists("D:\\Ext\\Backups"));
  // The fallback list has one element, so a folder that cannot be read fails the check instead of
  // looking empty.
  EXPECT_TRUE(fs::ReadDir("D:\\Ext").value_or(std::vector<fs::FileInfo>{{}}).empty());
}

TEST(ConfigTest, LoadFailsWithoutHome) {
  TestMachine m;
  // All three are emptied, since an XDG variable alone would still name a home. Load stops at the
  // settings path, and the error must keep its identity for Is() to match.
  m.Env("HOME", "").Env("XDG_CONFIG_HOME", "").Env("XDG_DATA_HOME", "");
  Result<Config> c = Load(*platform::Current());
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), platform::ErrNoHome)) << c.error().message();
}

TEST(ConfigTest, UnreadableFileIsSetAside) {
  TestMachine m;
  std::string path = settingsPath();
  ASSERT_TRUE(fs::WriteFile(path, R"({"backupRoot": "D:\\Mine"})", 0600));
  fs::testing::InjectFault(fs::testing::Op::Read, "settings.json", Error("I/O error"));
  LoadReport report;
  Result<Config> c = Load(*platform::Current(), &report);
  // Cleared before the first ASSERT, which may leave the test early and would otherwise carry the
  // fault into later tests.
  fs::testing::ClearFaults();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->BackupRoot, DefaultBackupRoot(c->UserDataDir));
  ASSERT_FALSE(report.setAside.empty());
  EXPECT_NE(report.reason.find("I/O error"), std::string::npos) << report.reason;
  // The next Save writes a new file and leaves the user's old one alone.
  ASSERT_TRUE(Save(*platform::Current(), *c));
  EXPECT_EQ(fs::ReadFile(report.setAside).value_or(""), R"({"backupRoot": "D:\\Mine"})");
  std::string want = golden("defaults.golden.json");
  // The golden file holds the record's built-in root, but this record went through Load, which
  // replaced it. The expected text therefore gets the new root in its JSON form, with quotes and
  // doubled backslashes.
  const std::string oldRoot = R"("C:\\LorvenBackup")";
  ASSERT_NE(want.find(oldRoot), std::string::npos);
  want.replace(want.find(oldRoot), oldRoot.size(),
               nlohmann::json(DefaultBackupRoot(c->UserDataDir)).dump());
  EXPECT_EQ(fs::ReadFile(path).value_or(""), want);
}

TEST(ConfigTest, SaveGoldenAndMode) {
  struct Case {
    const char* name;
    Config record;
    const char* golden;
  };
  const Case cases[] = {
      {"defaults", defaultConfig(), "defaults.golden.json"},
      {"every field", fullRecord(), "full.golden.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    ASSERT_TRUE(Save(*platform::Current(), c.record));
    std::string path = settingsPath();
    EXPECT_EQ(fs::ReadFile(path).value_or(""), golden(c.golden));
    struct stat st {};
    // stat needs the host path, not the Windows form.
    ASSERT_EQ(::stat(fs::HostPath(path).value().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::Exists(path + ".tmp"));
  }
}

// A temporary file left by a crash (here readable by everyone) is replaced:
// the saved file still gets the private mode and nothing is left behind.
TEST(ConfigTest, SaveReplacesALeftoverTemporaryFile) {
  TestMachine m;
  const std::string tmp = settingsPath() + ".tmp";
  ASSERT_TRUE(fs::MkdirAll(winpath::Dir(tmp), 0755));
  ASSERT_TRUE(fs::WriteFile(tmp, "half a record", 0666));
  ASSERT_TRUE(Save(*platform::Current(), defaultConfig()));
  EXPECT_EQ(fs::ReadFile(settingsPath()).value_or(""), golden("defaults.golden.json"));
  struct stat st {};
  ASSERT_EQ(::stat(fs::HostPath(settingsPath()).value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::Exists(tmp));
}

TEST(ConfigTest, SaveLoadRoundTripDropsUnknownKeys) {
  TestMachine m;
  ASSERT_TRUE(fs::WriteFile(settingsPath(),
                            R"({"backupRoot": "D:\\A & B", "extraScanRoots": ["E:\\X", "F:\\Y"],
                                "mystery": true})",
                            0600));
  Result<Config> c = Load(*platform::Current());
  ASSERT_TRUE(c);
  ASSERT_TRUE(Save(*platform::Current(), *c));
  std::string bytes = fs::ReadFile(settingsPath()).value_or("");
  EXPECT_NE(bytes.find(R"("backupRoot": "D:\\A \u0026 B")"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("mystery"), std::string::npos) << bytes;
  // The file names its own backup root because the default one lies in the data folder and would
  // bring "velmorant" into the text legitimately.
  EXPECT_EQ(bytes.find("velmorant"), std::string::npos) << "data folder leaked: " << bytes;
  Result<Config> again = Load(*platform::Current());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
  EXPECT_EQ(again->ExtraScanRoots, (std::vector<std::string>{"E:\\X", "F:\\Y"}));
}

TEST(ConfigTest, FailedWritesKeepTheOldFile) {
  struct Case {
    const char* name;
    fs::testing::Op op;
  };
  const Case cases[] = {
      {"rename", fs::testing::Op::Rename}, {"write", fs::testing::Op::Write},
      {"open", fs::testing::Op::Open},     {"sync", fs::testing::Op::Sync},
      {"close", fs::testing::Op::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    Config first = defaultConfig();
    ASSERT_TRUE(Save(*platform::Current(), first));
    Config second = first;
    second.Theme = "light";
    fs::testing::InjectFault(c.op, "settings.json", Error("injected"));
    Status st = Save(*platform::Current(), second);
    // Cleared before the old file is read back, so the fault can only affect the Save under test.
    fs::testing::ClearFaults();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("injected"), std::string::npos) << st.error().message();
    EXPECT_EQ(fs::ReadFile(settingsPath()).value_or(""), Encode(first));
    EXPECT_FALSE(fs::Exists(settingsPath() + ".tmp"));
  }
}

// Settings operations change the shared record from several threads, each
// followed by Save: the file must always be one whole record, and the last
// Save must leave the last state.
TEST(ConfigTest, ConcurrentUpdatesAndSaves) {
  TestMachine m;
  Config shared = defaultConfig();
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  {
    // Declared in an inner block: jthread joins on destruction, so every worker has finished
    // before the final Save.
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&shared, t] {
        for (int i = 0; i < kRounds; ++i) {
          shared.Update([&](Config& c) {
            c.RetentionKeepN += 1;
            c.ExtraScanRoots.push_back("D:\\T" + std::to_string(t));
          });
          // Called after Update has returned: Save takes a snapshot under the same non-recursive
          // lock, so calling it inside the change would deadlock.
          ASSERT_TRUE(Save(*platform::Current(), shared));
        }
      });
    }
  }
  ASSERT_TRUE(Save(*platform::Current(), shared));
  Result<Config> loaded = Load(*platform::Current());
  ASSERT_TRUE(loaded);
  // Four threads of 25 rounds add 100 to the default 20, giving 120, and 100 list entries; a lost
  // update would leave fewer.
  EXPECT_EQ(loaded->RetentionKeepN, 20 + kThreads * kRounds);
  EXPECT_EQ(loaded->ExtraScanRoots.size(), static_cast<size_t>(kThreads * kRounds));
  // Compared with the shared record, not the loaded one, whose backup root Load has replaced in
  // memory.
  EXPECT_EQ(fs::ReadFile(settingsPath()).value_or(""), Encode(shared.Snapshot()));
}

}  // namespace
}  // namespace velmorant::config
