/*
 * Runs game removals against a fake machine and checks the answer or refusal text, what remains on
 * disk and in the store, and the events the page receives. The fixture prepares the fakes and
 * rebuilds the app around them; StartWith then starts it and stores one game with one
 * installation. Tests of whole removals go through the bound RemoveGameInstall call, while those
 * of the launcher route call OpenLauncherUninstall directly with the value of RemovalOf. Settings
 * and fakes are changed before the start where the app must see them from its beginning. Two tests
 * halt or break a job through the cleanup step hook, which outlives the app object and so has to
 * be cleared.
 */
#include "app/app_cleanup_windows.h"

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app_fixture.h"
#include "app/app_run.h"
#include "internal/cleanup/cleanup.h"
#include "internal/config/config.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/urihandler/urihandler_fake.h"
#include "internal/platform/windows/windows_fake.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

constexpr const char* kFolder = R"(D:\Play\Alpha)";
constexpr const char* kUninstall = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\Alpha)";
// The prefix's own program list, which a launcher removal without a client
// opens.
constexpr const char* kWineUninstaller = R"(C:\windows\system32\uninstaller.exe)";
// The whole answer when the program list was opened; the Steam tests expect it after a sentence
// giving the reason.
constexpr const char* kWineList =
    "Открыт список программ Wine («Установка и удаление программ») — найдите там игру и удалите.";

class AppCleanupTest : public AppFixture {
 protected:
  AppCleanupTest() : AppFixture([](config::Config& c) { c.BackupRoot = R"(C:\Backups)"; }) {
    // The folder holds 2 + 5000 + 2 = 5004 bytes. The tests of freed bytes depend on this sum, so
    // a changed file here changes their numbers.
    m.Drive('d')
        .File(std::string(kFolder) + R"(\game.exe)", "MZ")
        .File(std::string(kFolder) + R"(\data\a.pak)", std::string(5000, 'x'))
        .File(std::string(kFolder) + R"(\unins000.exe)", "MZ")
        .File(kWineUninstaller, "MZ");
    // The fakes go into the options before Remake, which builds the app anew from them; one
    // assigned later would not be in the app the tests drive.
    options.processes = procs;
    options.uriHandlers = uris;
    options.windows = std::make_shared<platform::FakeWindows>();
    Remake();
  }
  // The hook belongs to the cleanup module and not to the fixture. Left set, it would run in the
  // next test and use captured locals that no longer exist.
  ~AppCleanupTest() override { cleanup::SetStepHookForTests(nullptr); }

  // Starts the app first, because the store is reached through its services, then writes game g1
  // and its installation i1, the ids the requests below use.
  void StartWith(const std::string& source, const std::string& root = kFolder) {
    Start();
    const auto& db = *app->services()->db;
    domain::Game g{.ID = "g1", .Name = "Alpha", .Slug = "alpha"};
    ASSERT_TRUE(db.UpsertGame(g));
    domain::Installation i{.ID = "i1",
                           .GameID = "g1",
                           .Source = source,
                           .RootPath = root,
                           .ExePath = root + R"(\game.exe)"};
    ASSERT_TRUE(db.UpsertInstallation(i));
    // The stored size counts game.exe and a.pak (2 + 5000) and leaves out the uninstaller's 2
    // bytes, so it differs from the 5004 on disk and a test can tell which figure was reported.
    ASSERT_TRUE(db.UpdateInstallDirSize("i1", 5002));
  }
  // The outer array is the argument list of the bound call and holds a single object; the inner
  // braces become an object because each pair begins with a string.
  json Request(const std::string& method, bool backupSaves = false) {
    return json::array(
        {{{"installationId", "i1"}, {"method", method}, {"backupSaves", backupSaves}}});
  }
  // Reduces the recorded events to the phases and list changes of a removal, in the order sent.
  // Events with other names, such as "backup:done", are passed over.
  std::vector<std::string> EventNames() {
    std::vector<std::string> out;
    for (const auto& e : ctx->Events()) {
      if (e.name == "cleanup:progress") {
        out.push_back("progress:" + e.payload["phase"].get<std::string>());
      } else if (e.name == "storage:changed") {
        out.push_back("changed:" + e.payload["gameId"].get<std::string>());
      }
    }
    // A phase may report progress many times. Only neighbouring equals are merged: delete, delete,
    // changed becomes delete, changed, while a phase that came back later would still show twice.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Held here as well as in the app's options, so a test can script the fakes and read what they
  // recorded. The initializers run before the constructor's body, which hands them over.
  std::shared_ptr<PrefixProcesses> procs = std::make_shared<PrefixProcesses>();
  std::shared_ptr<urihandler::FakeHandlers> uris = std::make_shared<urihandler::FakeHandlers>();
};

TEST_F(AppCleanupTest, RefusalsTouchNothing) {
  struct Case {
    const char* source;
    const char* root;
    std::string method;
    std::string want;
  };
  // Each row fails for a different reason. The fixture leaves ArchiveRoot unset, which the third
  // row needs. The last two cover both directions of the folder rule: a root inside the backup
  // folder, and a root that is the user's profile itself, which counts as containing it.
  const Case cases[] = {
      {"xbox", kFolder, "delete", "игры xbox удаляются только через лаунчер"},
      {"xbox", kFolder, "archive", "архивировать можно только standalone-игры"},
      {"standalone", kFolder, "archive", "папка архива не задана в настройках"},
      {"standalone", kFolder, "launcher", "у этой игры нет лаунчера"},
      {"standalone", kFolder, "uninstaller", "деинсталлятор для этой папки не найден"},
      {"standalone", kFolder, "wipe\"all\n", R"(неизвестный способ удаления "wipe\"all\n")"},
      // Every control escaped as the store's "unknown kind" refusal escapes it.
      {"standalone", kFolder, "bell\a", R"(неизвестный способ удаления "bell\a")"},
      {"standalone", R"(C:\Backups\Alpha)", "delete",
       R"(удаление папки запрещено: папка лежит внутри C:\Backups)"},
      {"standalone", R"(C:\users\tester)", "delete",
       R"(удаление папки запрещено: внутри лежит C:\users\tester)"},
  };
  StartWith("standalone");
  const auto& db = *app->services()->db;
  // The folder has to exist, so that the refusal comes from its place and the check after the loop
  // has something to find.
  m.Dir(R"(C:\Backups\Alpha)");
  for (const Case& c : cases) {
    domain::Installation i{.ID = "i1",
                           .GameID = "g1",
                           .Source = c.source,
                           .RootPath = c.root,
                           .ExePath = std::string(c.root) + R"(\game.exe)"};
    // The same id is used in each pass, so the row is replaced and the request can stay the same
    // but for its method.
    ASSERT_TRUE(db.UpsertInstallation(i));
    EXPECT_EQ(ErrOf("RemoveGameInstall", Request(c.method)), c.want) << c.source << " " << c.method;
  }
  EXPECT_EQ(
      ErrOf("RemoveGameInstall", json::array({{{"installationId", "nope"}, {"method", "delete"}}})),
      "установка не найдена — обновите список");
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  EXPECT_TRUE(fs::Exists(R"(C:\Backups\Alpha)"));
  // Not even a first phase was announced: the refusals come before any progress is reported.
  EXPECT_TRUE(EventNames().empty());
}

TEST_F(AppCleanupTest, DeleteReportsFreedBytesAndForgetsTheRow) {
  StartWith("standalone");
  auto r = Call("RemoveGameInstall", Request("delete", /*backupSaves=*/true));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["method"], "delete");
  EXPECT_EQ((*r)["pending"], false);
  // This is the size stored by StartWith, not the 5004 bytes the files add up to.
  EXPECT_EQ((*r)["freedBytes"], 5002);
  // A backup was asked for, but the game has no save locations. That is no failure: the backup
  // phase is still announced and the removal goes on.
  EXPECT_EQ((*r)["snapshotsTaken"], 0);
  EXPECT_FALSE(r->contains("archivePath"));
  EXPECT_FALSE(fs::Lstat(kFolder));
  EXPECT_FALSE(app->services()->db->GetInstallation("i1"));
  // Only the installation is forgotten; the game's own row stays.
  EXPECT_TRUE(app->services()->db->GetGame("g1"));
  EXPECT_EQ(EventNames(),
            (std::vector<std::string>{"progress:backup", "progress:delete", "changed:g1"}));
}

// The save backup before a removal is announced as any backup is, so the
// lists of snapshots take the new ones without a reload.
TEST_F(AppCleanupTest, SaveBackupBeforeARemovalIsAnnounced) {
  StartWith("standalone");
  const auto& db = *app->services()->db;
  // Two locations with different contents give two snapshots, which lets the test tell one event
  // per backup from one event per snapshot.
  for (const char* slot : {"A", "B"}) {
    const std::string path = std::string(R"(C:\Saves\Alpha\)") + slot;
    m.File(path + R"(\save.dat)", std::string("progress ") + slot);
    ASSERT_TRUE(db.UpsertSaveLocation(domain::SaveLocation{
        .ID = std::string("sav_alpha") + slot, .GameID = "g1", .Path = path, .Kind = "custom"}));
  }
  auto r = Call("RemoveGameInstall", Request("delete", /*backupSaves=*/true));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["snapshotsTaken"], 2);
  std::vector<json> done;
  for (const auto& e : ctx->Events())
    if (e.name == "backup:done") done.push_back(e.payload);
  // One event carries the total of 2 for both locations.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (json{{"created", 2}}));
}

// The first job is held halfway on its own thread while this one tries a second removal and then
// cancels. The two promises fix the order, so no step depends on timing.
TEST_F(AppCleanupTest, OneRemovalAtATimeAndCancelDuringPacking) {
  app->facilities().cfg->Update([](config::Config& c) { c.ArchiveRoot = R"(D:\Archive)"; });
  StartWith("standalone");
  std::promise<void> reached, release;
  // Runs on the job's thread. At "walked" it reports that the job got there and then blocks it
  // until release is set; at other steps it lets the job pass.
  cleanup::SetStepHookForTests([&](std::string_view step) -> Status {
    if (step == "walked") {
      reached.set_value();
      release.get_future().wait();
    }
    return Ok();
  });
  std::string first;
  // The thread writes first, so it may be read only after join.
  std::thread job([&] { first = ErrOf("RemoveGameInstall", Request("archive")); });
  reached.get_future().wait();
  // The refusal does not wait for the held job; if it did, this call would never return, since
  // release is set further down.
  EXPECT_EQ(ErrOf("RemoveGameInstall", Request("delete")),
            "уже идёт удаление другой игры — дождитесь окончания");
  // The cancel is sent while the job is still held. Released earlier, the job could finish packing
  // before the cancel arrived.
  ASSERT_TRUE(Call("CancelStorageJob"));
  release.set_value();
  job.join();
  EXPECT_EQ(first, "архивирование отменено, игра не тронута");
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  EXPECT_TRUE(app->services()->db->GetInstallation("i1"));

  // A promise can be set and its future taken only once, so the hook would throw if the second
  // archive run reached "walked" again.
  cleanup::SetStepHookForTests(nullptr);
  auto r = Call("RemoveGameInstall", Request("archive"));
  ASSERT_TRUE(r) << r.error().message();
  // All three files are counted, 2 + 5000 + 2, unlike the delete, which answers with the stored
  // 5002.
  EXPECT_EQ((*r)["freedBytes"], 5004);
  EXPECT_TRUE(fs::Exists((*r)["archivePath"].get<std::string>()));
  EXPECT_FALSE(fs::Lstat(kFolder));
}

// A hand-over starts another program and leaves the folder and the row alone, which is why the
// answer is pending. The xbox source shows that a game whose folder may not be deleted directly
// can still go through its uninstaller.
TEST_F(AppCleanupTest, UninstallerAndLauncherHandOvers) {
  // InstallLocation ties this entry to the game's folder. The quotes round the program keep its
  // path apart from the argument /VERYSILENT.
  m.RegString(platform::Hive::LocalMachine, kUninstall, "DisplayName", "Alpha Uninstall")
      .RegString(platform::Hive::LocalMachine, kUninstall, "QuietUninstallString",
                 std::string("\"") + kFolder + R"(\unins000.exe" /VERYSILENT)")
      .RegString(platform::Hive::LocalMachine, kUninstall, "InstallLocation", kFolder);
  StartWith("xbox");
  // A quiet command removes the game without asking: it needs the user's
  // confirmation first.
  EXPECT_EQ(ErrOf("RemoveGameInstall", Request("uninstaller")),
            "деинсталлятор удалит игру без вопросов — подтвердите удаление ещё раз");
  // The refusal came before the start, so an unconfirmed request has run nothing.
  EXPECT_TRUE(procs->StartedWithArgs().empty());
  auto r = Call(
      "RemoveGameInstall",
      json::array({{{"installationId", "i1"}, {"method", "uninstaller"}, {"confirmQuiet", true}}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["pending"], true);
  EXPECT_EQ((*r)["message"],
            "Запущен деинсталлятор «Alpha Uninstall». Когда он закончит, игра пропадёт из списка.");
  ASSERT_EQ(procs->StartedWithArgs().size(), 1u);
  EXPECT_EQ(procs->StartedWithArgs()[0].args, std::vector<std::string>{"/VERYSILENT"});

  // Affects one start only. The cancelled code is answered with a sentence about the declined
  // administrator prompt instead of the system's text.
  procs->FailNextStart(platform::kErrorCancelled, "cancelled");
  EXPECT_EQ(
      ErrOf("RemoveGameInstall",
            json::array(
                {{{"installationId", "i1"}, {"method", "uninstaller"}, {"confirmQuiet", true}}})),
      "запрос прав администратора отклонён");

  r = Call("RemoveGameInstall", Request("launcher"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["message"], kWineList);
  EXPECT_TRUE(uris->Opened().empty());
  // The second entry is the start that was made to fail: the fake records attempts too. The
  // program list started through the prefix is kept in a separate record.
  ASSERT_EQ(procs->StartedWithArgs().size(), 2u);
  EXPECT_EQ(procs->StartedInPrefix(),
            (std::vector<std::vector<std::string>>{{"start", kWineUninstaller}}));
  // Both hand-overs have been made, yet nothing was removed here; the game is still on disk and in
  // the store.
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\game.exe)"));
  EXPECT_TRUE(app->services()->db->GetInstallation("i1"));
}

// A game that runs is marked so in the overview, and no way of removing it
// starts while it runs.
TEST_F(AppCleanupTest, RunningGameIsMarkedAndNotRemoved) {
  app->facilities().cfg->Update([](config::Config& c) { c.ArchiveRoot = R"(D:\Archive)"; });
  m.RegString(platform::Hive::LocalMachine, kUninstall, "UninstallString",
              std::string(kFolder) + R"(\unins000.exe)")
      .RegString(platform::Hive::LocalMachine, kUninstall, "InstallLocation", kFolder);
  StartWith("standalone");
  // Answers null when the overview fails or is empty, so the comparison fails with a message
  // instead of indexing into a missing item.
  auto running = [&]() -> json {
    auto ov = Call("GetStorageOverview");
    EXPECT_TRUE(ov) << ov.error().message();
    if (!ov || !(*ov)["items"].is_array() || (*ov)["items"].empty()) return nullptr;
    return (*ov)["items"][0]["running"];
  };
  EXPECT_EQ(running(), false);

  // The process has to be listed before adoptRunningGame looks for it; its path is the
  // installation's ExePath.
  procs->SetProcs(
      {{.pid = 4242, .name = "game.exe", .path = std::string(kFolder) + R"(\game.exe)"}});
  adoptRunningGame(app->services(), "g1");
  ASSERT_TRUE(app->services()->run->State().Active());
  EXPECT_EQ(running(), true);
  // Archive and uninstaller would be possible here, as the archive folder is set and an
  // uninstaller is registered, so the running game is the only reason left to refuse.
  for (const char* method : {"delete", "archive", "uninstaller"}) {
    EXPECT_EQ(ErrOf("RemoveGameInstall", Request(method, /*backupSaves=*/true)),
              "Alpha сейчас запущена — сначала закройте игру")
        << method;
  }
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  EXPECT_TRUE(procs->StartedWithArgs().empty());
  EXPECT_TRUE(EventNames().empty());
  // The refusal comes before the archive folder is created.
  EXPECT_FALSE(fs::Exists(R"(D:\Archive)"));
  app->Shutdown();  // ends the watch before the fakes go
}

// A cancel while the saves are being backed up stops the removal before
// anything is removed.
TEST_F(AppCleanupTest, CancelDuringTheSaveBackupLeavesTheGame) {
  // The page's stop button, pressed as soon as the backup phase is shown.
  class CancellingContext : public webview::FakeContext {
   public:
    explicit CancellingContext(std::function<void()> stop) : stop_(std::move(stop)) {}
    // The event is recorded first, then stop_ runs inside the same call. The removal is therefore
    // cancelled before it gets past announcing the backup phase.
    void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
      FakeContext::EmitEvent(name, payload);
      if (name == "cleanup:progress" && payload.value("phase", "") == "backup") stop_();
    }

   private:
    std::function<void()> stop_;
  };
  // Swapped in before StartWith, so that the app sends its events to this context from the start.
  ctx = std::make_shared<CancellingContext>([this] { ASSERT_TRUE(Call("CancelStorageJob")); });
  StartWith("standalone");
  const auto& db = *app->services()->db;
  for (const char* slot : {"A", "B"}) {
    const std::string path = std::string(R"(C:\Saves\Alpha\)") + slot;
    m.File(path + R"(\save.dat)", "progress");
    ASSERT_TRUE(db.UpsertSaveLocation(domain::SaveLocation{
        .ID = std::string("sav_alpha") + slot, .GameID = "g1", .Path = path, .Kind = "custom"}));
  }
  const std::string err = ErrOf("RemoveGameInstall", Request("delete", /*backupSaves=*/true));
  // Only the beginning is compared, because the rest is the backup's own error text.
  EXPECT_TRUE(err.starts_with("бэкап сейвов не удался, игра не тронута: ")) << err;
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  EXPECT_TRUE(db.GetInstallation("i1"));
  // Neither of the two save locations left a snapshot behind.
  EXPECT_EQ(db.ListSnapshots("g1")->size(), 0u);
  EXPECT_EQ(EventNames(), std::vector<std::string>{"progress:backup"});
  // The earlier stop does not reach the next removal.
  ASSERT_TRUE(Call("RemoveGameInstall", Request("delete")));
  EXPECT_FALSE(fs::Lstat(kFolder));
}

// The command "unins000.exe /S" has no folder, so the program is looked up under InstallLocation.
// No confirmQuiet is needed although /S is passed: the command comes from UninstallString, not
// from QuietUninstallString.
TEST_F(AppCleanupTest, UninstallerNamedWithoutAFolderIsFoundInTheEntrysFolder) {
  m.RegString(platform::Hive::LocalMachine, kUninstall, "DisplayName", "Alpha Uninstall")
      .RegString(platform::Hive::LocalMachine, kUninstall, "UninstallString", "unins000.exe /S")
      .RegString(platform::Hive::LocalMachine, kUninstall, "InstallLocation", kFolder);
  StartWith("standalone");
  ASSERT_TRUE(Call("RemoveGameInstall", Request("uninstaller")));
  auto started = procs->StartedWithArgs();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].exe, std::string(kFolder) + R"(\unins000.exe)");
  EXPECT_EQ(started[0].args, std::vector<std::string>{"/S"});
}

// The launcher route brings up the game's store client in the prefix (Wine's
// "start"): EA's client by its program, the others by their address; a
// store without a known client opens the prefix's program list.
TEST_F(AppCleanupTest, LauncherRouteStartsTheStoreClientInThePrefix) {
  constexpr const char* kEA = R"(C:\Program Files\Electronic Arts\EA Desktop\EALauncher.exe)";
  // Only EA's program exists as a file. The Epic and GOG clients are registered without one, so
  // those rows show that the scheme's registration is enough to send the address.
  m.RegString(platform::Hive::ClassesRoot, R"(link2ea\shell\open\command)", "",
              std::string("\"") + kEA + R"(" "%1")")
      .RegString(platform::Hive::ClassesRoot, R"(com.epicgames.launcher\shell\open\command)", "",
                 R"("C:\Epic\EpicGamesLauncher.exe" %1)")
      .RegString(platform::Hive::ClassesRoot, R"(goggalaxy\shell\open\command)", "",
                 R"("C:\GOG Galaxy\GalaxyClient.exe" "%1")")
      .File(kEA, "MZ");
  const std::string client =
      "Открыт лаунчер — удалите игру в его библиотеке. После этого она пропадёт из списка.";
  struct Case {
    const char* source;
    std::vector<std::string> started;
    std::string message;
  };
  // Nothing is registered for ubisoft, so that row ends at the program list.
  const Case cases[] = {
      {"ea", {kEA}, client},
      {"epic", {"com.epicgames.launcher://"}, client},
      {"gog", {"goggalaxy://"}, client},
      {"ubisoft", {kWineUninstaller}, kWineList},
  };
  // Start is enough here: the installation is passed by value of its fields and never looked up in
  // the store.
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The fake keeps its record across the rows, so each row looks only at the entries added after
    // this count.
    const size_t before = procs->StartedInPrefix().size();
    domain::Installation i{.ID = "i1", .GameID = "g1", .Source = c.source, .RootPath = kFolder};
    auto msg = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), i);
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(*msg, c.message);
    std::vector<std::string> started;
    const auto inPrefix = procs->StartedInPrefix();
    for (size_t k = before; k < inPrefix.size(); ++k) {
      ASSERT_EQ(inPrefix[k].size(), 2u);
      EXPECT_EQ(inPrefix[k][0], "start");
      started.push_back(inPrefix[k][1]);
    }
    EXPECT_EQ(started, c.started);
    // Nothing goes to the desktop: the clients live in the prefix.
    EXPECT_TRUE(launcher->Calls().empty());
    EXPECT_TRUE(uris->Opened().empty() && uris->OpenedOnDesktop().empty());
    EXPECT_TRUE(procs->Started().empty() && procs->StartedWithArgs().empty());
  }
}

// A client that cannot start (Wine's "start" fails at once, c0000135: a
// library is missing) is never reported as opened: the prefix's program
// list is tried next, and with that failing too the answer says that
// nothing started and what the user can do.
TEST_F(AppCleanupTest, LauncherRouteThatCannotStartSaysSo) {
  m.RegString(platform::Hive::ClassesRoot, R"(goggalaxy\shell\open\command)", "",
              R"("C:\GOG Galaxy\GalaxyClient.exe" "%1")");
  Start();
  // Without a target every start in the prefix fails, both the client's and the program list's.
  procs->FailPrefixStarts(0xC0000135);
  domain::Installation i{.ID = "i1", .GameID = "g1", .Source = "gog", .RootPath = kFolder};
  auto msg = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), i);
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().message(),
            "Удаление не началось: лаунчер не запустился (Wine не смог запустить goggalaxy:// "
            "(код c0000135)); Wine не смог запустить C:\\windows\\system32\\uninstaller.exe (код "
            "c0000135). Установите или почините клиент и повторите — или удалите папку игры "
            "вручную.");
  // Failed attempts are recorded as well, which proves the order: the client first, then the list.
  EXPECT_EQ(procs->StartedInPrefix(), (std::vector<std::vector<std::string>>{
                                          {"start", "goggalaxy://"}, {"start", kWineUninstaller}}));
}

// The uninstall address of Steam opens nothing without a Steam client, even
// where the prefix still registers the "steam" scheme, and a Steam that
// cannot start opens nothing either: the prefix's program list is opened
// instead and the answer says why. A Windows Steam in the prefix gets the
// address through Wine's "start".
TEST_F(AppCleanupTest, SteamRemovalNeedsASteamClientThatStarts) {
  constexpr const char* kSteam = R"(Software\Valve\Steam)";
  // The registry names a Steam folder, but no Steam.exe is in it yet. These leftovers must not
  // count as a client.
  m.RegString(platform::Hive::ClassesRoot, "steam", "URL Protocol", "")
      .RegString(platform::Hive::LocalMachine, kSteam, "InstallPath", R"(C:\Program Files\Steam)");
  const std::string none =
      "Steam не найден ни в префиксе Wine, ни в системе — окно удаления Steam открыть нечем. " +
      std::string(kWineList);
  const std::string dialog = "Steam откроет окно удаления — подтвердите там.";
  using Starts = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string message;
    Starts started;
  };
  // The order matters: the second row adds Steam.exe, and it stays for the failing starts after
  // the loop.
  const Case cases[] = {
      {"no client", [] {}, none, {{"start", kWineUninstaller}}},
      {"steam.exe in the prefix",
       [&] { m.File(R"(C:\Program Files\Steam\Steam.exe)", "MZ"); },
       dialog,
       {{"start", "steam://uninstall/620"}}},
  };
  Start();
  domain::Installation i{
      .ID = "i1", .GameID = "g1", .Source = "steam", .SourceAppID = "620", .RootPath = kFolder};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const size_t before = procs->StartedInPrefix().size();
    auto msg = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), i);
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(*msg, c.message);
    const auto inPrefix = procs->StartedInPrefix();
    // Takes only this row's starts, skipping the ones recorded by the row before.
    EXPECT_EQ(Starts(inPrefix.begin() + static_cast<long>(before), inPrefix.end()), c.started);
    EXPECT_TRUE(uris->Opened().empty());
    EXPECT_TRUE(procs->Started().empty() && procs->StartedWithArgs().empty());
  }

  // Steam there but failing at once: the list is opened, and the answer
  // names Steam's failure first.
  procs->FailPrefixStarts(0xC0000135, "steam://uninstall/620");
  auto listed = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), i);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed,
            "Steam в префиксе Wine не запустился (Wine не смог запустить steam://uninstall/620 "
            "(код c0000135)). " +
                std::string(kWineList));
  // Now the list fails too and the same call turns into an error, with Steam's failure still named
  // first.
  procs->FailPrefixStarts(0xC0000135);
  auto msg = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), i);
  ASSERT_FALSE(msg);
  EXPECT_TRUE(msg.error().message().starts_with(
      "Удаление не началось: Steam в префиксе Wine не запустился (Wine не смог запустить "
      "steam://uninstall/620 (код c0000135)); "))
      << msg.error().message();
}

// With a Windows Steam in the prefix and the native client both answering
// "steam", each installation's uninstall goes to the client that has it.
TEST_F(AppCleanupTest, SteamRemovalGoesToTheClientThatHasTheGame) {
  m.RegString(platform::Hive::ClassesRoot, "steam", "URL Protocol", "")
      .RegString(platform::Hive::LocalMachine, R"(Software\Valve\Steam)", "InstallPath",
                 R"(C:\Program Files\Steam)")
      .File(R"(C:\Program Files\Steam\Steam.exe)", "MZ");
  // Makes the desktop answer "steam" as well, so a working handler exists on both sides and only
  // the Client field can decide.
  uris->Register("steam");
  Start();
  domain::Installation native{.ID = "i1",
                              .GameID = "g1",
                              .Source = "steam",
                              .SourceAppID = "620",
                              .RootPath = kFolder,
                              .Client = domain::GameClient::NativeSteam};
  // Same app id and folder; the two installations differ in Client alone.
  domain::Installation inPrefix = native;
  inPrefix.Client = domain::GameClient::PrefixSteam;

  auto msg = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), native);
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(uris->OpenedOnDesktop(), (std::vector<std::string>{"steam://uninstall/620"}));
  EXPECT_TRUE(procs->StartedInPrefix().empty());

  msg = cleanup::OpenLauncherUninstall(RemovalOf(app->face(), *app->services()), inPrefix);
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(procs->StartedInPrefix(),
            (std::vector<std::vector<std::string>>{{"start", "steam://uninstall/620"}}));
  // Still the one address from the native removal: the prefix route added nothing on the desktop.
  EXPECT_EQ(uris->OpenedOnDesktop().size(), 1u);
}

// An archive job is broken off, then a new app object is started over the same disk, which must
// put the folder back and drop the unfinished archive.
TEST_F(AppCleanupTest, RecoveryAtStartPutsAnInterruptedArchiveBack) {
  app->facilities().cfg->Update([](config::Config& c) { c.ArchiveRoot = R"(D:\Archive)"; });
  StartWith("standalone");
  // The error at "written" ends the job there without any rollback, leaving the disk as a killed
  // program would.
  cleanup::SetStepHookForTests([](std::string_view step) -> Status {
    return step == "written" ? Fail(Error("killed")) : Ok();
  });
  EXPECT_EQ(ErrOf("RemoveGameInstall", Request("archive")), "killed");
  cleanup::SetStepHookForTests(nullptr);
  // The folder is gone from its own place although the job failed; its files are waiting under the
  // removal name.
  EXPECT_FALSE(fs::Lstat(kFolder));

  // The next start of the program finds the job's leftovers.
  app->Shutdown();
  // Start-up runs the recovery, so the app is rebuilt and started again; the hook has been cleared
  // before that.
  Remake();
  app->Startup(*ctx);
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  // The archive's subfolder is named by the game's slug. It may remain, but must hold no
  // ".partial" file.
  auto names = fs::ReadDir(R"(D:\Archive\alpha)");
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

}  // namespace
}  // namespace velmorant::app
