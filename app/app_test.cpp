// The application object with a fake framework context and launcher over a
// temporary machine: start-up with and without a database, the bound table,
// the desktop helpers and the before-close decision.
#include "app/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "app/app_fixture.h"
#include "app/bound_ops.h"
#include "app/entry.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/desktop/fake.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/storage/sqlite/store.h"
#include "internal/testing/test_machine.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Drives the application object and its free helpers through the members inherited from
// AppFixture: the app, the fake context and launcher, and the machine m. Results are checked on
// both sides, in the returned value or error and in the calls and events the fakes recorded. A
// test that needs a running application calls Startup with the fake context and then
// WaitStartupTasks before it reads services, the log or the events. The helpers that take only the
// desktop or the machine are called without any start-up. Expected error texts are compared whole,
// so a reworded message fails here.
class AppTest : public AppFixture {};

// Every bound operation once the database did not open: those that need it
// answer "база не открыта"; the rest answer as the table says. The table
// names every operation, so a new one has to say which kind it is.
TEST_F(AppTest, EveryOperationWithoutTheDatabase) {
  // Spelled out instead of being taken from ErrDBNotOpen, so a change to the message the page
  // receives fails this test too.
  const std::string kNoDB = "база не открыта";
  const std::string kNoSink = "GetDefaultAudioEndpoint: no default output device";
  const std::string kNoSunLogin = "Velmorant не знает логин Sunshine — введи его или сбрось";
  const std::string kNoBlueZ = "BlueZ not available: no system bus";
  // Only the tail of the expected text: the rows put the name of the refused call in front, so
  // SleepWorkstation expects "Suspend: " followed by this.
  const std::string kNoLogind =
      "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.login1 was not "
      "provided by any .service files";
  struct Row {
    // The whole argument list, one element per parameter; operations without parameters get an
    // empty array, not null. The JSON library turns a braced list into an object only when each
    // element is itself a pair starting with text. So {"game_a", "sav_a", "sav_b"} stays an array
    // of three texts, while the two pairs in the RemoveGameInstall row become one object with
    // installationId and method, and the outer braces make it the single argument.
    json args;
    std::string err;  // "" when the call succeeds
  };
  // Keyed by the bound name, so the order of the rows means nothing. The order of the calls comes
  // from BoundNames().
  const std::map<std::string, Row> rows = {
      {"AddManualSaveLocation", {{"game_a", R"(C:\Saves)"}, kNoDB}},
      {"BackupAll", {json::array(), kNoDB}},
      {"BackupGame", {{"game_a"}, kNoDB}},
      {"CancelStorageJob", {json::array(), ""}},
      {"ClearManifestOverride", {{"game_a"}, kNoDB}},
      {"Context", {json::array(), ""}},
      {"DeepScanGame", {{"game_a"}, kNoDB}},
      {"DeleteSnapshot", {{"snap_a"}, kNoDB}},
      {"FocusLauncherClient", {json::array(), kNoDB}},
      {"FocusRunningGame", {json::array(), kNoDB}},
      {"AppVersion", {json::array(), ""}},
      {"BackupSwitchSelection",
       {json::array({json::array({json{{"title", "T"}, {"profile", "P"}}})}), kNoDB}},
      {"ExtractSwitchBackupToPC", {{R"(C:\LorvenBackup\.switch\t\p\a.zip)", "sav_a"}, kNoDB}},
      {"GetSwitchStatus", {json::array(), ""}},
      {"GetSwitchTitleEntries", {{"T"}, kNoDB}},
      {"ListSwitchBackups", {json::array(), ""}},
      {"PreviewSwitchUpload", {{"sav_a", "T", "P"}, kNoDB}},
      {"RestoreSwitchBackupToConsole", {{R"(C:\LorvenBackup\.switch\t\p\a.zip)", "T", "P"}, kNoDB}},
      {"ScanSwitch", {json::array(), kNoDB}},
      {"TransferPCToSwitch", {{"sav_a", "T", "P"}, kNoDB}},
      {"TransferSwitchToPC", {{"T", "P", "sav_a"}, kNoDB}},
      {"GetConfig", {json::array(), ""}},
      {"GetBackupRootUsage", {{R"(C:\Backups)"}, ""}},
      {"GetGame", {{"game_a"}, kNoDB}},
      {"GetGamepadReport", {json::array(), ""}},
      {"GetControllerKind", {json::array(), ""}},
      {"ProbeSlotActivity", {json::array(), "контроллер не запущен"}},
      {"RemoveSunshinePads", {json::array(), "контроллер не запущен"}},
      {"RebuildPad", {{R"(USB\VID_054C&PID_05C4\1-2)"}, "контроллер не запущен"}},
      {"GetRunState", {json::array(), ""}},
      {"GetStorageOverview", {json::array(), kNoDB}},
      {"HideGame", {{"game_a", true}, kNoDB}},
      {"IsControllerConnected", {json::array(), ""}},
      {"IsScanning", {json::array(), ""}},
      {"IsWatcherEnabled", {json::array(), ""}},
      {"KillRunningGame", {json::array(), kNoDB}},
      {"LaunchGame", {{"game_a", ""}, kNoDB}},
      {"ListGames", {json::array(), kNoDB}},
      {"ListPlaySessions", {{"game_a", 5}, kNoDB}},
      {"MigrateSave", {{"game_a", "sav_a", "sav_b"}, kNoDB}},
      {"MinimizeSelf", {json::array(), ""}},
      {"MoveBackupRoot", {{R"(D:\New)", false}, kNoDB}},
      {"OpenBackupFolder", {json::array(), ""}},
      {"OpenURL", {{"file:///etc"}, "address not allowed: file:///etc"}},
      {"PickFolder", {{"Папка"}, ""}},
      {"CheckTypedFolder", {{"Backups"}, "укажите полный путь к папке: Backups"}},
      {"QuitApp", {json::array(), ""}},
      {"ReconcileBackups", {json::array(), kNoDB}},
      {"RefreshInstallSizes", {json::array(), ""}},
      {"RematchGame", {{"game_a", "Other"}, kNoDB}},
      {"RemoveGameInstall", {{{{"installationId", "inst_a"}, {"method", "delete"}}}, kNoDB}},
      {"RemoveSaveLocation", {{"sav_a"}, kNoDB}},
      {"RestoreSelf", {json::array(), ""}},
      {"RestoreSnapshot", {{"snap_a", true}, kNoDB}},
      {"ReverseScanSaves", {json::array(), kNoDB}},
      {"ScanLibrary", {json::array(), kNoDB}},
      {"SearchManifest", {{"harbor", 5}, kNoDB}},
      {"SetArchiveRoot", {{R"(D:\Archive)"}, ""}},
      {"SetBackupRoot", {{R"(C:\Backups)"}, ""}},
      {"SetLanguage", {{"en"}, ""}},
      {"SetRetentionKeepN", {{3}, ""}},
      {"SetSteamGridDBKey", {{"key"}, ""}},
      {"SetTheme", {{"dark"}, ""}},
      {"SetWatcherDebounceMinutes", {{2}, ""}},
      {"Shutdown", {json::array(), ""}},
      {"Startup", {json::array(), ""}},
      {"ShowItemInFolder", {{R"(C:\data)"}, ""}},
      {"Toast", {{"info", "hi"}, ""}},
      {"WatcherToggle", {{true}, ""}},
      {"ListStoreAccounts", {json::array(), ""}},
      {"GetStoreClients", {json::array(), ""}},
      {"OpenStoreClient", {{"itch"}, ""}},
      {"GetStoreLoginInfo", {{"gog"}, ""}},
      {"OpenStoreLoginPage", {{"gog"}, ""}},
      {"AddStoreAccount", {{"gog", "", "", "code"}, "store subsystem unavailable"}},
      {"AddSteamAccountViaLogin", {json::array(), "store subsystem unavailable"}},
      {"SetSteamWebAPIKey", {{"K"}, "store subsystem unavailable"}},
      {"RemoveStoreAccount", {{"acct_x"}, ""}},
      {"SetStoreAccountEnabled", {{"acct_x", true}, ""}},
      {"SyncStoreLibraries", {json::array(), ""}},
      {"SyncStoreAccount", {{"acct_x"}, ""}},
      {"GetAggregatedLibrary", {json::array(), ""}},
      {"ListAudioDevices", {json::array(), ""}},
      {"SetDefaultAudioDevice", {{"hdmi"}, "SetDefaultEndpoint: No such entity"}},
      {"OpenWindowsSoundSettings", {json::array(), "no sound settings program found"}},
      {"GetVolume", {json::array(), kNoSink}},
      {"VolumeStepUp", {{1}, kNoSink}},
      {"VolumeStepDown", {{1}, kNoSink}},
      {"SetVolumeMute", {{true}, kNoSink}},
      {"ListBluetoothDevices", {json::array(), kNoBlueZ}},
      {"ScanBluetoothDevices", {json::array(), ""}},
      {"PairBluetoothDevice", {{"001A7DDA7113"}, ""}},
      {"ConnectBluetoothDevice", {{"001A7DDA7113"}, kNoBlueZ}},
      {"DisconnectBluetoothDevice", {{"001A7DDA7113"}, kNoBlueZ}},
      {"OpenWindowsBluetoothSettings", {json::array(), "no Bluetooth settings program found"}},
      {"GetShellModeStatus", {json::array(), ""}},
      {"EnableShellMode",
       {json::array(), "download watchdog: query release: [no release sources]"}},
      {"DisableShellMode", {json::array(), ""}},
      {"GetAutoLoginStatus", {json::array(), ""}},
      {"OpenAutoLoginConfigurator", {json::array(), "no user-accounts settings program found"}},
      {"OpenSysinternalsAutologon",
       {json::array(), "AccountsService not available: no system bus"}},
      {"ListMonitors", {json::array(), ""}},
      {"MakeSoleMonitor", {{"DP-1"}, "no displays found"}},
      {"RestoreMonitorConfig", {json::array(), ""}},
      {"PrepareMonitorPick", {json::array(), ""}},
      {"FinishMonitorPick", {{"DP-1"}, "no displays found"}},
      {"CancelMonitorPick", {json::array(), ""}},
      {"LockWorkstation", {json::array(), "LockSession: " + kNoLogind}},
      {"SleepWorkstation", {json::array(), "Suspend: " + kNoLogind}},
      {"RebootWorkstation", {json::array(), "Reboot: " + kNoLogind}},
      {"SetTVWake", {{false, "", ""}, ""}},
      {"FindTVs", {json::array(), ""}},
      {"CheckTV", {json::array(), ""}},
      {"TestTVWake", {json::array(), "MAC телевизора не задан"}},
      {"CheckForUpdate", {json::array(), kNoDB}},
      {"GetCachedUpdate", {json::array(), kNoDB}},
      {"ApplyUpdate", {json::array(), kNoDB}},
      {"SkipUpdate", {{"v0.20.0"}, ""}},
      {"SetAutoCheckUpdates", {{false}, ""}},
      {"RestartApp", {json::array(), kNoDB}},
      {"GetStreamingStatus", {json::array(), ""}},
      {"CheckSunshineUpdate", {json::array(), ""}},
      {"GetSunshineStatus", {json::array(), ""}},
      {"InstallSunshine",
       {json::array(),
        "не удалось узнать последний релиз: request failed: Couldn't connect to server: no "
        "answer"}},
      {"SunshineResetCredentials", {json::array(), "Sunshine не установлен"}},
      {"SunshineRestart", {json::array(), "Sunshine не установлен"}},
      {"SunshineSync", {json::array(), kNoDB}},
      {"SunshineClear", {json::array(), "Sunshine не обнаружен"}},
      {"SunshineSetCredentials", {{" ", "pw"}, "нужны логин и пароль"}},
      {"SunshineRevealCredentials", {json::array(), "хранилище секретов недоступно"}},
      {"SunshineClients", {json::array(), kNoSunLogin}},
      {"SunshinePendingPairings", {json::array(), kNoSunLogin}},
      {"SunshinePair", {{"", "12", ""}, "PIN — 4 цифры"}},
      {"SunshineUnpair", {{"uuid"}, kNoSunLogin}},
      {"SunshineOpenWebUI", {json::array(), ""}},
      {"GetSunshineGamepad", {json::array(), kNoSunLogin}},
      {"SetSunshineGamepad", {{"x360"}, kNoSunLogin}},
      {"OpenNvidiaApp",
       {json::array(), "NVIDIA App не установлено (www.nvidia.com/en-us/software/nvidia-app/)"}},
      {"OpenNvidiaControlPanel", {json::array(), "start nvidia-settings: not installed"}},
  };
  // Comes before the first call, since the rows describe an application that was started and found
  // no database, not one that was never started.
  StartWithoutDatabase();
  // Walking the bound names and not the table is what makes an operation without a row fail. All
  // calls share one application, so a row must hold whatever ran before it. The Startup and
  // Shutdown rows do not disturb the others: called through the bridge, both succeed without
  // starting or closing anything.
  for (const std::string& op : BoundNames()) {
    SCOPED_TRACE(op);
    auto row = rows.find(op);
    // ASSERT and not EXPECT, because the next line reads through the iterator and end() must not
    // be dereferenced.
    ASSERT_NE(row, rows.end()) << "no row for " << op;
    // ErrOf gives an empty text for a call that succeeded, so one comparison covers both kinds of
    // row, and an unexpected success fails as surely as a wrong message.
    EXPECT_EQ(ErrOf(op, row->second.args), row->second.err);
  }
}

// A wrong kind of argument answers a plain text naming the operation and the
// argument; a null or absent one is a refused call, never read as empty.
TEST_F(AppTest, ArgumentsOfTheWrongKind) {
  const struct {
    const char* op;
    // May be something other than a list here: {{"installationId", 5}} is one pair, so the JSON
    // library builds an object from it. The rows that need a list holding a single object
    // therefore write json::array(...) around it.
    json args;
    std::string err;
  } rows[] = {
      {"GetGame", {5}, "GetGame: argument 1: expected text"},
      {"HideGame", {"game_a", "yes"}, "HideGame: argument 2: expected true or false"},
      {"ListPlaySessions",
       {"game_a", "ten"},
       "ListPlaySessions: argument 2: expected whole number"},
      {"Toast", {"info", json::object()}, "Toast: argument 2: expected text"},
      {"SetRetentionKeepN",
       {json::array()},
       "SetRetentionKeepN: argument 1: expected whole number"},
      {"SetTheme", {nullptr}, "SetTheme: argument 1: missing: invalid bridge call"},
      {"SetRetentionKeepN", json::array(),
       "SetRetentionKeepN: argument 1: missing: invalid bridge call"},
      {"HideGame", {"game_a"}, "HideGame: argument 2: missing: invalid bridge call"},
      {"SetWatcherDebounceMinutes", {2.0}, ""},
      // A record argument names the member; arguments that are not a list
      // count as none, so the record is missing.
      {"RemoveGameInstall", {5}, "RemoveGameInstall: argument 1: expected an object"},
      {"RemoveGameInstall",
       {nullptr},
       "RemoveGameInstall: argument 1: missing: invalid bridge call"},
      {"RemoveGameInstall", json::array({{{"installationId", "inst_a"}, {"method", 5}}}),
       "RemoveGameInstall: method: expected text"},
      {"RemoveGameInstall",
       {{"installationId", 5}},
       "RemoveGameInstall: argument 1: missing: invalid bridge call"},
      {"RemoveGameInstall", json::array({{{"installationId", 5}}}),
       "RemoveGameInstall: installationId: expected text"},
      {"RemoveGameInstall", json::array({{{"method", "delete"}, {"backupSaves", "yes"}}}),
       "RemoveGameInstall: backupSaves: expected true or false"},
      {"RemoveGameInstall", json::array({{{"method", "delete"}}}), "база не открыта"},
      // A list argument: null is missing, items are read leniently.
      {"BackupSwitchSelection", {"all"}, "BackupSwitchSelection: argument 1: expected a list"},
      {"BackupSwitchSelection",
       {nullptr},
       "BackupSwitchSelection: argument 1: missing: invalid bridge call"},
      {"BackupSwitchSelection", {json::array({5, {{"title", 7}}})}, "база не открыта"},
  };
  // This test does not start the application, so a row expecting "база не открыта" shows that its
  // arguments were accepted and the call got as far as needing the database. Such a row has only a
  // method in its record: an absent member is not refused, while one of the wrong kind is. The
  // number 2.0 passes as a whole number because it has no fraction.
  for (const auto& row : rows) {
    // The same operation stands in several rows, so the arguments are what tells a failing row
    // from its neighbours.
    SCOPED_TRACE(row.args.dump());
    EXPECT_EQ(ErrOf(row.op, row.args), row.err);
  }
}

// Before Startup the face holds no context. A toast is then dropped without an error, while a call
// that has to return something, such as PickFolder or need(), answers with an error.
TEST_F(AppTest, BeforeStartupNothingIsThere) {
  EXPECT_EQ(app->face().ctx(), nullptr);
  app->face().Toast("info", "dropped");
  auto picked = PickFolder(app->face(), *app->facilities().machine(), "Папка");
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), "no context");
  auto s = app->need();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "база не открыта");
  // The fixture's context exists already but has not been handed to the application, so the toast
  // above must have left no event in it.
  EXPECT_TRUE(ctx->Events().empty());
}

TEST_F(AppTest, DatabaseThatDoesNotOpenLeavesNoServices) {
  // Has to be in place before Startup, which is when the database is opened.
  m.Dir("C:\\data\\velmorant\\velmorant.db");  // a folder where the file should be
  // Created before Startup so that the lines written during it are captured.
  logging::Capture log;
  app->Startup(*ctx);
  app->WaitStartupTasks();
  EXPECT_TRUE(log.Has("open db"));
  EXPECT_FALSE(log.Has("startup complete"));
  // A failed open leaves the services null instead of half built. Callers learn of it through
  // need(), whose error is matched with Is against ErrDBNotOpen and not by its text.
  EXPECT_EQ(app->services(), nullptr);
  EXPECT_TRUE(Is(app->need().error(), ErrDBNotOpen));

  // The window and desktop operations still work.
  app->face().Toast("error", "Ошибка");
  // Exactly one event also shows that the failed start-up sent none of its own. The size is
  // asserted first because the next lines read element 0.
  ASSERT_EQ(ctx->Events().size(), 1u);
  EXPECT_EQ(ctx->Events()[0].name, "toast");
  EXPECT_EQ(ctx->Events()[0].payload, json({{"level", "error"}, {"message", "Ошибка"}}));
  app->Shutdown();
}

TEST_F(AppTest, StartupAndShutdownRunOnceWhoeverCalls) {
  webview::Bindings b;
  // Bound before Startup on purpose: Context answers null now and an empty object after the start,
  // so the binding has to look at the application at each call and not at the moment of binding.
  BindAll(*app, b);
  for (const char* op :
       {"Startup", "Shutdown", "Context", "PickFolder", "Toast", "OpenURL", "ShowItemInFolder"})
    EXPECT_TRUE(b.Has(op)) << op;
  EXPECT_EQ(*b.Call("Context", json::array()), json());

  logging::Capture log;
  app->Startup(*ctx);
  app->WaitStartupTasks();
  ASSERT_NE(app->services(), nullptr);
  // Kept to compare with the services after the repeated starts, and read again after Shutdown.
  // Shutdown must therefore close the database yet leave the object behind this pointer usable, so
  // that ListGames answers an error.
  auto first = app->services();
  EXPECT_EQ(*b.Call("Startup", json::array()), json());  // the page cannot start it again
  // A second direct call is ignored as well: the services stay the same object, and the log count
  // below stays at one.
  app->Startup(*ctx);
  app->WaitStartupTasks();
  EXPECT_EQ(app->services(), first);
  EXPECT_EQ(*b.Call("Context", json::array()), json::object());
  EXPECT_EQ(*b.Call("Shutdown", json::array()), json());  // nor close the database under it
  EXPECT_TRUE(first->db->ListGames().has_value());

  // Counts over everything logged since before the first Startup. The quotes are part of the
  // searched text, so only a line with exactly this quoted message counts, not one that merely
  // contains the words.
  size_t started = 0;
  for (const auto& l : log.Lines()) started += l.find("\"startup complete\"") != std::string::npos;
  EXPECT_EQ(started, 1u);
  app->Shutdown();
  EXPECT_FALSE(first->db->ListGames().has_value());
  // Closing twice must be harmless, since more than one path may ask for it.
  app->Shutdown();
}

TEST_F(AppTest, PickFolderGivesTheWindowsFormOfTheChoice) {
  app->Startup(*ctx);
  app->WaitStartupTasks();
  // The dialog answers with a path of the host system, and PickFolder has to turn it back into
  // C:\Saves, the form the rest of the application works with.
  ctx->SetDialogAnswer(m.Host("C:\\Saves"));
  EXPECT_EQ(*PickFolder(app->face(), *app->facilities().machine(), "Выбери папку"), "C:\\Saves");
  // An empty answer is a success with an empty path, not an error, so a caller has to check for ""
  // itself.
  ctx->SetDialogAnswer(std::string());
  EXPECT_EQ(*PickFolder(app->face(), *app->facilities().machine(), "Выбери папку"), "");
  // The whole list is compared, so a window call made during start-up would fail here too.
  EXPECT_EQ(ctx->Calls(), (std::vector<std::string>{"dialog:Выбери папку", "dialog:Выбери папку"}));
}

// Without a window the folder is typed: checked as the dialog's answer is
// (an existing folder) and given back in the Windows form.
TEST_F(AppTest, ATypedFolderIsCheckedAndGivenInTheWindowsForm) {
  m.Dir(R"(C:\Backups\Mine)");
  // An empty error marks a row that must succeed with want; otherwise want is not looked at.
  struct Case {
    std::string typed, want, error;
  } cases[] = {
      {m.Host(R"(C:\Backups\Mine)"), R"(C:\Backups\Mine)", ""},
      {R"(  c:\backups\mine\ )", R"(c:\backups\mine)", ""},
      {"", "", "укажите папку"},
      {"Backups", "", "укажите полный путь к папке: Backups"},
      {R"(C:\Backups\None)", "", R"(папка не найдена: C:\Backups\None)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = CheckTypedFolder(*app->facilities().machine(), c.typed);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(AppTest, OpenURLOpensOnlyWebAndStoreAddresses) {
  struct {
    std::string address;
    bool opened;
  } cases[] = {
      {"https://store.steampowered.com/app/620/", true},
      {"HTTP://example.org", true},
      {"steam://rungameid/620", true},
      {"com.epicgames.launcher://apps/x?action=launch", true},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The launcher's list grows over all the cases, so each case is measured against its length
    // just before the call. That is how a refused address is shown never to have reached the
    // launcher.
    size_t before = launcher->Calls().size();
    Status s = browse(*app->facilities().desktop, c.address);
    EXPECT_EQ(s.has_value(), c.opened);
    if (c.opened) {
      ASSERT_EQ(launcher->Calls().size(), before + 1);
      EXPECT_EQ(launcher->Calls().back(), "uri " + c.address);
    } else {
      EXPECT_EQ(s.error().message(), "address not allowed: " + c.address);
      EXPECT_EQ(launcher->Calls().size(), before);
    }
  }
}

TEST_F(AppTest, ShowItemInFolderPicksWhatTheFileManagerShows) {
  m.File("C:\\Games\\Foo\\save.dat", "x").Dir("C:\\Games\\Empty");
  const std::string games = m.Host("C:\\Games");
  char oldCwd[4096];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  // The "relative" row is resolved against the working directory, so C:\Games has to be the
  // current one for Foo\save.dat to be found.
  ASSERT_EQ(chdir(games.c_str()), 0);

  // An empty err marks a row that must succeed and make exactly the call given. The paths in call
  // are host paths, spelled as they are on disk.
  struct {
    std::string name, path, call, err;
  } cases[] = {
      {"folder", "C:\\Games\\Foo", "file-manager open " + m.Host("C:\\Games\\Foo"), ""},
      {"file", "C:\\Games\\Foo\\save.dat",
       "file-manager select " + m.Host("C:\\Games\\Foo\\save.dat"), ""},
      {"other letter case", "c:\\games\\foo\\SAVE.DAT",
       "file-manager select " + m.Host("C:\\Games\\Foo\\save.dat"), ""},
      {"deleted file", "C:\\Games\\Foo\\gone.dat", "file-manager open " + m.Host("C:\\Games\\Foo"),
       ""},
      {"deleted tree", "C:\\Games\\Empty\\a\\b\\c.dat",
       "file-manager open " + m.Host("C:\\Games\\Empty"), ""},
      {"relative", "Foo\\save.dat", "file-manager select " + m.Host("C:\\Games\\Foo\\save.dat"),
       ""},
      {"trailing separator", "C:\\Games\\Foo\\", "file-manager open " + m.Host("C:\\Games\\Foo"),
       ""},
      {"empty", "", "", "empty path"},
      {"missing root", "Q:\\", "", "path does not exist: Q:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = launcher->Calls().size();
    Status s = openInExplorer(*app->facilities().desktop, *app->facilities().machine(), c.path);
    if (c.err.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      ASSERT_EQ(launcher->Calls().size(), before + 1);
      EXPECT_EQ(launcher->Calls().back(), c.call);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.err);
    }
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  ASSERT_EQ(chdir(oldCwd), 0);
}

TEST_F(AppTest, FallbackOpensTheFolderAndNeverTheFile) {
  m.File("C:\\Games\\Foo\\game.exe", "MZ");
  logging::Capture log;

  // The file manager fails for a file, so the fallback opens the folder that holds it. Passing
  // game.exe itself to an opener could run it.
  launcher->FailNext("file-manager", Error("no file manager"));
  ASSERT_TRUE(openInExplorer(*app->facilities().desktop, *app->facilities().machine(),
                             "C:\\Games\\Foo\\game.exe"));
  EXPECT_TRUE(log.Has("file manager did not start, using fallback"));
  EXPECT_EQ(launcher->Calls().back(), "folder " + m.Host("C:\\Games\\Foo"));

  // A folder: the fallback would run the same opener on the same folder
  // again, so it is not run and the failure is told once.
  launcher->FailNext("file-manager", Error("no file manager"));
  // Taken after the failure is armed and before the call. The launcher records failed calls too,
  // so one more entry means the file manager was tried and nothing came after it.
  const size_t calls = launcher->Calls().size();
  Status folder =
      openInExplorer(*app->facilities().desktop, *app->facilities().machine(), "C:\\Games\\Foo\\");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "file manager: no file manager");
  EXPECT_EQ(launcher->Calls().size(), calls + 1);
  EXPECT_EQ(launcher->Calls().back(), "file-manager open " + m.Host("C:\\Games\\Foo"));

  // Kept in a variable so that Is can look for this very error in the combined one. The result has
  // to wrap the fallback's error, not just copy its text.
  const Error inner("xdg-open missing");
  // Failures are armed per kind of call, so both are needed here: one for the file manager and one
  // for the folder fallback.
  launcher->FailNext("file-manager", Error("no file manager"));
  launcher->FailNext("folder", inner);
  Status both = openInExplorer(*app->facilities().desktop, *app->facilities().machine(),
                               "C:\\Games\\Foo\\game.exe");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "file manager: no file manager; fallback: xdg-open missing");
  EXPECT_TRUE(Is(both.error(), inner));
}

TEST(BeforeClose, QuitShellAndDesktopFaces) {
  testing::TestMachine m;
  // refused is what beforeClose returns: true keeps the window from closing. A requested quit wins
  // over shell mode and lets the close through with no other effect. Without it the close is
  // refused, and shell mode decides what happens instead: an event that opens the power menu, or
  // hiding the window on the desktop.
  struct {
    bool quit, shell, refused;
    std::vector<std::string> calls;
    size_t events;
  } cases[] = {
      {true, false, false, {}, 0},
      {true, true, false, {}, 0},
      {false, true, true, {}, 1},
      {false, false, true, {"hide"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.quit) + std::to_string(c.shell));
    // A new face and context for each case, so that a quit requested in one row cannot carry over
    // to the next and the recorded calls and events start from nothing.
    Face face;
    webview::FakeContext ctx;
    if (c.quit) face.requestQuit();
    EXPECT_EQ(beforeClose(face, ctx, c.shell), c.refused);
    EXPECT_EQ(ctx.Calls(), c.calls);
    // Asserted, because the lines below read the first event whenever the row expects one.
    ASSERT_EQ(ctx.Events().size(), c.events);
    if (c.events) {
      EXPECT_EQ(ctx.Events()[0].name, "shell:open-power-menu");
      EXPECT_TRUE(ctx.Events()[0].payload.is_null());
    }
  }
}

}  // namespace
}  // namespace velmorant::app
