// The settings setters save the whole record with the new value (clamped or
// trimmed where the rule says), GetConfig answers the file's keys, and the
// own-window operations do nothing before start-up and follow their call
// order after it.
#include "app/app_settings.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bound_ops.h"
#include "internal/config/config.h"
#include "internal/platform/webview/bridge.h"
#include "internal/platform/webview/fake_context.h"
#include "internal/testing/test_machine.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

// Drives the settings and window operations by name through the bound table, as the page would,
// over a test machine with a default config. Each test gets a new application object that has not
// been started, so the setters run without a watcher, and tests that need the window hand the fake
// context to Startup first. Results are checked in the record held in memory, in the file as
// loaded again and in the fake context's list of calls. The table-driven tests take their rows
// from SettingKeys, so a new one-value setter is covered without being named here.
class AppSettingsTest : public ::testing::Test {
 protected:
  AppSettingsTest() {
    config::Config c = config::defaultConfig();
    c.UserDataDir = "C:\\data\\velmorant";
    m.Dir("C:\\data\\velmorant");
    app = std::make_unique<App>(std::make_shared<config::Config>(c));
    BindAll(*app, b);
  }
  // Reads the settings back from disk, not from the application's record. A failed load marks the
  // test as failed and yields an empty config, so the caller's comparison still runs.
  config::Config saved() {
    auto r = config::Load(*platform::Current());
    EXPECT_TRUE(r);
    return r ? std::move(*r) : config::Config{};
  }

  // Members are destroyed in reverse order, so the application goes first and the machine it was
  // built over goes last.
  testing::TestMachine m;
  webview::Bindings b;
  std::shared_ptr<webview::FakeContext> ctx = std::make_shared<webview::FakeContext>();
  std::unique_ptr<App> app;
};

TEST_F(AppSettingsTest, SettersSaveTheirFieldWithItsRule) {
  // The backup root keeps its outer spaces because its check only judges the place, while the key
  // is trimmed. Minutes are clamped before conversion: 0 and -7 become 1, giving 60000 ms, and
  // 5000 becomes 1440, giving 86400000 ms.
  struct Case {
    const char* op;
    json arg;
    std::function<json(const config::Config&)> field;
    json want;
  } cases[] = {
      {"SetBackupRoot", " D:\\Saves ", [](auto& c) { return json(c.BackupRoot); }, " D:\\Saves "},
      {"SetSteamGridDBKey", "  abc123 \t", [](auto& c) { return json(c.SteamGridDBKey); },
       "abc123"},
      {"SetSteamGridDBKey", "   ", [](auto& c) { return json(c.SteamGridDBKey); }, ""},
      {"SetLanguage", "en", [](auto& c) { return json(c.Language); }, "en"},
      {"SetTheme", "light", [](auto& c) { return json(c.Theme); }, "light"},
      {"SetWatcherDebounceMinutes", 0, [](auto& c) { return json(c.WatcherDebounceMs); }, 60000},
      {"SetWatcherDebounceMinutes", -7, [](auto& c) { return json(c.WatcherDebounceMs); }, 60000},
      {"SetWatcherDebounceMinutes", 15, [](auto& c) { return json(c.WatcherDebounceMs); }, 900000},
      {"SetWatcherDebounceMinutes", 5000, [](auto& c) { return json(c.WatcherDebounceMs); },
       86400000},
      {"SetRetentionKeepN", -3, [](auto& c) { return json(c.RetentionKeepN); }, 0},
      {"SetRetentionKeepN", 1001, [](auto& c) { return json(c.RetentionKeepN); }, 1000},
      {"SetRetentionKeepN", 7, [](auto& c) { return json(c.RetentionKeepN); }, 7},
      {"WatcherToggle", true, [](auto& c) { return json(c.WatcherEnabled); }, true},
  };
  for (const auto& c : cases) {
    auto r = b.Call(c.op, json::array({c.arg}));
    ASSERT_TRUE(r) << c.op << ": " << r.error().message();
    // Memory and file are checked separately because a setter changes the record before saving it,
    // so a failed save would leave only memory correct.
    EXPECT_EQ(c.field(app->facilities().cfg->Snapshot()), c.want) << c.op << " " << c.arg;
    EXPECT_EQ(c.field(saved()), c.want) << c.op << " " << c.arg << " (file)";
  }
  // The watcher service does not exist, so it never runs.
  EXPECT_EQ(*b.Call("IsWatcherEnabled", json::array()), json(false));
  EXPECT_EQ(*b.Call("IsControllerConnected", json::array()), json(false));
}

// Each row of the settings table changes exactly the file key it names.
TEST_F(AppSettingsTest, EverySettingRowChangesOnlyItsFileKey) {
  const std::vector<SettingKey> rows = SettingKeys();
  // Keeps the loop below from passing on an empty or cut-down table; the table now has ten
  // one-value rows.
  ASSERT_GE(rows.size(), 9u);
  for (const SettingKey& row : rows) {
    SCOPED_TRACE(row.op);
    const json before = *b.Call("GetConfig", json::array());
    // The value must differ from the current one or the change could not be seen. Flags are
    // inverted, and a key absent from the JSON counts as false. Texts are built from the
    // operation's name, which also keeps the archive folder outside the backup root set earlier in
    // the loop.
    const json given = row.kind == SettingKey::Number ? json(7)
                       : row.kind == SettingKey::Flag
                           ? json(!before.value(row.key, json(false)).get<bool>())
                           : json("D:\\" + row.op);
    auto r = b.Call(row.op, json::array({given}));
    ASSERT_TRUE(r) << r.error().message();
    const json after = *b.Call("GetConfig", json::array());
    EXPECT_NE(after.value(row.key, json()), before.value(row.key, json()));
    json rest = after;
    rest.erase(row.key);
    json restBefore = before;
    restBefore.erase(row.key);
    EXPECT_EQ(rest, restBefore);
  }
}

// A setter called without its value, or with null for it, is a refused
// call that changes nothing: never read as "", 0 or false.
TEST_F(AppSettingsTest, ASetterWithoutItsValueIsRefusedAndChangesNothing) {
  // Puts in values unlike "", 0 and false, so that a missing argument read as one of those would
  // alter the record.
  ASSERT_TRUE(b.Call("SetTVWake", json::array({true, "aa:bb:cc:dd:ee:ff", "192.168.1.5"})));
  ASSERT_TRUE(b.Call("WatcherToggle", json::array({true})));
  ASSERT_TRUE(b.Call("SetAutoCheckUpdates", json::array({true})));
  ASSERT_TRUE(b.Call("SetRetentionKeepN", json::array({4})));
  const json before = *b.Call("GetConfig", json::array());

  std::vector<std::pair<std::string, json>> calls;
  for (const SettingKey& row : SettingKeys())
    for (const json& args : {json::array(), json::array({nullptr})})
      calls.emplace_back(row.op, args);
  // Calls with some valid arguments carry values other than the stored ones, so storing just part
  // of the group would show up in the comparison.
  for (const json& args : {json::array(), json::array({nullptr}), json::array({true}),
                           json::array({true, nullptr, "192.168.1.6"}),
                           json::array({false, "aa:bb:cc:dd:ee:01", nullptr}),
                           json::array({nullptr, "aa:bb:cc:dd:ee:01", "192.168.1.6"})})
    calls.emplace_back("SetTVWake", args);
  // Ten rows with two argument lists each, plus the six wake calls, make 26.
  ASSERT_GE(calls.size(), 20u);
  for (const auto& [op, args] : calls) {
    SCOPED_TRACE(op + " " + args.dump());
    auto r = b.Call(op, args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), webview::ErrInvalidCall)) << r.error().message();
    EXPECT_EQ(*b.Call("GetConfig", json::array()), before);
  }
  // The MAC was given in lower case and is stored in upper case; the refused calls left the file
  // alone too.
  EXPECT_EQ(saved().TVWakeMAC, "AA:BB:CC:DD:EE:FF");
  EXPECT_TRUE(saved().WatcherEnabled);
}

TEST_F(AppSettingsTest, GetConfigAnswersTheFileKeysWithoutTheDataFolder) {
  ASSERT_TRUE(b.Call("SetRetentionKeepN", json::array({3})));
  json got = *b.Call("GetConfig", json::array());
  EXPECT_EQ(got, json::parse(config::Encode(app->facilities().cfg->Snapshot())));
  EXPECT_EQ(got["retentionKeepN"], 3);
  EXPECT_EQ(got["backupRoot"], "C:\\LorvenBackup");
  // JSON text doubles each backslash, so the search is for the folder's escaped form.
  EXPECT_EQ(got.dump().find("data\\\\velmorant"), std::string::npos);
  EXPECT_FALSE(got.contains("userDataDir"));
}

TEST_F(AppSettingsTest, WindowOperationsWaitForStartupThenKeepTheirOrder) {
  for (const char* op : {"QuitApp", "MinimizeSelf", "RestoreSelf"})
    ASSERT_TRUE(b.Call(op, json::array())) << op;
  // Without a context QuitApp returns before it marks the quit, so an early call leaves no request
  // behind.
  EXPECT_FALSE(app->face().quitRequested());

  app->Startup(*ctx);
  app->WaitStartupTasks();
  ASSERT_TRUE(b.Call("MinimizeSelf", json::array()));
  ASSERT_TRUE(b.Call("RestoreSelf", json::array()));
  ASSERT_TRUE(b.Call("QuitApp", json::array()));
  EXPECT_TRUE(app->face().quitRequested());
  EXPECT_EQ(ctx->Calls(), (std::vector<std::string>{"minimise", "unminimise", "show", "top:on",
                                                    "top:off", "quit"}));
  app->Shutdown();
}

TEST_F(AppSettingsTest, ToggleHotkeyDoesNothingWhileNoGameRuns) {
  app->Startup(*ctx);
  app->WaitStartupTasks();
  // Not running is checked first, so neither the window nor the in-front flag is touched.
  toggleForegroundGame(app->face(), app->facilities(), app->services());
  EXPECT_TRUE(ctx->Calls().empty());
  EXPECT_FALSE(app->facilities().runs->game.inFront());

  // With a game running and no game window known, the program goes to the
  // back and the game is meant to be in front; a second press brings it back.
  app->facilities().runs->game.setRunning(true);
  toggleForegroundGame(app->face(), app->facilities(), app->services());
  EXPECT_TRUE(app->facilities().runs->game.inFront());
  toggleForegroundGame(app->face(), app->facilities(), app->services());
  EXPECT_FALSE(app->facilities().runs->game.inFront());
  EXPECT_EQ(ctx->Calls(),
            (std::vector<std::string>{"minimise", "unminimise", "show", "top:on", "top:off"}));
  app->Shutdown();
}

}  // namespace
}  // namespace velmorant::app
