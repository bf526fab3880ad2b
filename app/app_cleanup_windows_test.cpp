#include <future>
#include <thread>

#include "app/app_fixture.h"
#include "internal/cleanup/cleanup.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/urihandler/urihandler_fake.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using json = nlohmann::json;

constexpr const char* kFolder = R"(D:\Play\Alpha)";
constexpr const char* kUninstall = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\Alpha)";

class AppCleanupTest : public AppFixture {
 protected:
  AppCleanupTest() : AppFixture([](config::Config& c) { c.BackupRoot = R"(C:\Backups)"; }) {
    m.Drive('d')
        .File(std::string(kFolder) + R"(\game.exe)", "MZ")
        .File(std::string(kFolder) + R"(\data\a.pak)", std::string(5000, 'x'))
        .File(std::string(kFolder) + R"(\unins000.exe)", "MZ");
    platform::SetProcesses(procs);
    urihandler::SetSystem(uris);
  }
  ~AppCleanupTest() override {
    cleanup::SetStepHookForTests(nullptr);
    urihandler::SetSystem(nullptr);
    platform::SetProcesses(nullptr);
  }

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
    ASSERT_TRUE(db.UpdateInstallDirSize("i1", 5002));
  }
  json Request(const std::string& method, bool backupSaves = false) {
    return json::array(
        {{{"installationId", "i1"}, {"method", method}, {"backupSaves", backupSaves}}});
  }
  std::vector<std::string> EventNames() {
    std::vector<std::string> out;
    for (const auto& e : ctx->Events()) {
      if (e.name == "cleanup:progress") {
        out.push_back("progress:" + e.payload["phase"].get<std::string>());
      } else if (e.name == "storage:changed") {
        out.push_back("changed:" + e.payload["gameId"].get<std::string>());
      }
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<urihandler::FakeHandlers> uris = std::make_shared<urihandler::FakeHandlers>();
};

TEST_F(AppCleanupTest, RefusalsTouchNothing) {
  struct Case {
    const char* source;
    const char* root;
    std::string method;
    std::string want;
  };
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
  m.Dir(R"(C:\Backups\Alpha)");
  for (const Case& c : cases) {
    domain::Installation i{.ID = "i1",
                           .GameID = "g1",
                           .Source = c.source,
                           .RootPath = c.root,
                           .ExePath = std::string(c.root) + R"(\game.exe)"};
    ASSERT_TRUE(db.UpsertInstallation(i));
    EXPECT_EQ(ErrOf("RemoveGameInstall", Request(c.method)), c.want) << c.source << " " << c.method;
  }
  EXPECT_EQ(
      ErrOf("RemoveGameInstall", json::array({{{"installationId", "nope"}, {"method", "delete"}}})),
      "установка не найдена — обновите список");
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  EXPECT_TRUE(fs::Exists(R"(C:\Backups\Alpha)"));
  EXPECT_TRUE(EventNames().empty());
}

TEST_F(AppCleanupTest, DeleteReportsFreedBytesAndForgetsTheRow) {
  StartWith("standalone");
  auto r = Call("RemoveGameInstall", Request("delete", /*backupSaves=*/true));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["method"], "delete");
  EXPECT_EQ((*r)["pending"], false);
  EXPECT_EQ((*r)["freedBytes"], 5002);
  EXPECT_EQ((*r)["snapshotsTaken"], 0);
  EXPECT_FALSE(r->contains("archivePath"));
  EXPECT_FALSE(fs::Lstat(kFolder));
  EXPECT_FALSE(app->services()->db->GetInstallation("i1"));
  EXPECT_TRUE(app->services()->db->GetGame("g1"));
  EXPECT_EQ(EventNames(),
            (std::vector<std::string>{"progress:backup", "progress:delete", "changed:g1"}));
}

TEST_F(AppCleanupTest, OneRemovalAtATimeAndCancelDuringPacking) {
  app->cfg()->Update([](config::Config& c) { c.ArchiveRoot = R"(D:\Archive)"; });
  StartWith("standalone");
  std::promise<void> reached, release;
  cleanup::SetStepHookForTests([&](std::string_view step) -> Status {
    if (step == "walked") {
      reached.set_value();
      release.get_future().wait();
    }
    return Ok();
  });
  std::string first;
  std::thread job([&] { first = ErrOf("RemoveGameInstall", Request("archive")); });
  reached.get_future().wait();
  EXPECT_EQ(ErrOf("RemoveGameInstall", Request("delete")),
            "уже идёт удаление другой игры — дождитесь окончания");
  ASSERT_TRUE(Call("CancelStorageJob"));
  release.set_value();
  job.join();
  EXPECT_EQ(first, "архивирование отменено, игра не тронута");
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  EXPECT_TRUE(app->services()->db->GetInstallation("i1"));

  cleanup::SetStepHookForTests(nullptr);
  auto r = Call("RemoveGameInstall", Request("archive"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["freedBytes"], 5004);
  EXPECT_TRUE(fs::Exists((*r)["archivePath"].get<std::string>()));
  EXPECT_FALSE(fs::Lstat(kFolder));
}

TEST_F(AppCleanupTest, UninstallerAndLauncherHandOvers) {
  m.RegString(platform::Hive::LocalMachine, kUninstall, "DisplayName", "Alpha Uninstall")
      .RegString(platform::Hive::LocalMachine, kUninstall, "QuietUninstallString",
                 std::string("\"") + kFolder + R"(\unins000.exe" /VERYSILENT)")
      .RegString(platform::Hive::LocalMachine, kUninstall, "InstallLocation", kFolder);
  StartWith("xbox");
  // A quiet command removes the game without asking: it needs the user's
  // confirmation first.
  EXPECT_EQ(ErrOf("RemoveGameInstall", Request("uninstaller")),
            "деинсталлятор удалит игру без вопросов — подтвердите удаление ещё раз");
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

  procs->FailNextStart(platform::kErrorCancelled, "cancelled");
  EXPECT_EQ(
      ErrOf("RemoveGameInstall",
            json::array(
                {{{"installationId", "i1"}, {"method", "uninstaller"}, {"confirmQuiet", true}}})),
      "запрос прав администратора отклонён");

  r = Call("RemoveGameInstall", Request("launcher"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["message"],
            "Открыты «Приложения и возможности» Windows — найдите там игру и удалите.");
  EXPECT_EQ(uris->Opened(), std::vector<std::string>{"ms-settings:appsfeatures"});
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\game.exe)"));
  EXPECT_TRUE(app->services()->db->GetInstallation("i1"));
}

TEST_F(AppCleanupTest, RecoveryAtStartPutsAnInterruptedArchiveBack) {
  app->cfg()->Update([](config::Config& c) { c.ArchiveRoot = R"(D:\Archive)"; });
  StartWith("standalone");
  cleanup::SetStepHookForTests([](std::string_view step) -> Status {
    return step == "written" ? Fail(Error("killed")) : Ok();
  });
  EXPECT_EQ(ErrOf("RemoveGameInstall", Request("archive")), "killed");
  cleanup::SetStepHookForTests(nullptr);
  EXPECT_FALSE(fs::Lstat(kFolder));

  // The next start of the program finds the job's leftovers.
  app->Shutdown();
  Remake();
  app->Startup(*ctx);
  EXPECT_TRUE(fs::Exists(std::string(kFolder) + R"(\data\a.pak)"));
  auto names = fs::ReadDir(R"(D:\Archive\alpha)");
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

}  // namespace
}  // namespace velmorant::app
