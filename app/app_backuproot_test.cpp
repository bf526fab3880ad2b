// The backup-root operations from the application object: the usage count,
// the move through the engine built at start-up with its progress events,
// and the thinning of those events to one per 100 ms.
#include "app/app_backuproot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "internal/config/config.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/process/process_fake.h"
#include "internal/platform/webview/webview.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class AppBackupRootTest : public AppFixture {
 protected:
  // `procs` is a member of this class and does not exist yet while the base constructor runs, so
  // the options are filled in here and the application is built again to take them up.
  AppBackupRootTest() : AppFixture([](config::Config& c) { c.BackupRoot = "C:\\Backups"; }) {
    options.processes = procs;
    Remake();
    // Two files of 7 and 2 bytes: the 9 bytes that the usage, the move and the last progress event
    // are checked against.
    m.File("C:\\Backups\\game\\a.zip", "archive").File("C:\\Backups\\game\\a.json", "{}");
  }
  ~AppBackupRootTest() override {
    app->Shutdown();  // before the process list goes; the fixture's second call does nothing
  }

  std::vector<json> progressEvents() const {
    std::vector<json> out;
    for (const auto& e : ctx->Events()) {
      if (e.name == "backuproot:progress") out.push_back(e.payload);
    }
    return out;
  }

  std::shared_ptr<platform::FakeProcesses> procs = std::make_shared<platform::FakeProcesses>();
};

TEST_F(AppBackupRootTest, UsageAndMoveWithProgress) {
  // Before Startup there are no published services, so the move is refused, while the usage count
  // below already answers.
  auto none = Call("MoveBackupRoot", {"C:\\Moved", false});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "база не открыта");

  auto usage = Call("GetBackupRootUsage", {"C:\\Backups"});
  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(*usage, json::parse(R"({"path":"C:\\Backups","files":2,"bytes":9})"));

  app->Startup(*ctx);
  // The start-up reconcile works on the same backup root; the move waits for it so that the two do
  // not overlap.
  app->WaitStartupTasks();
  ASSERT_NE(app->services(), nullptr);
  auto moved = Call("MoveBackupRoot", {"C:\\Moved", true});
  ASSERT_TRUE(moved) << moved.error().message();
  // With `deleteOld` on, both copied files are also removed from the old root, hence 2 for
  // `copied` and for `removedOld`.
  EXPECT_EQ(
      *moved,
      json::parse(R"({"oldRoot":"C:\\Backups","newRoot":"C:\\Moved","copied":2,"alreadyThere":0,)"
                  R"("bytes":9,"rebased":0,"removedOld":2,"leftInOld":0})"));
  // The move also switches the configured root, so later backups go to the new folder.
  EXPECT_EQ(app->facilities().cfg->Snapshot().BackupRoot, "C:\\Moved");
  EXPECT_FALSE(fs::Exists("C:\\Backups"));
  std::vector<json> events = progressEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json::parse(R"({"done":2,"total":2,"doneBytes":9,"totalBytes":9})"));
}

TEST_F(AppBackupRootTest, ProgressIsThinnedToOneEventPer100ms) {
  FakeClock clock;
  auto report = [](int64_t done) {
    return backup::RelocateProgress{
        .Done = done, .Total = 10, .DoneBytes = done * 10, .TotalBytes = 100};
  };
  relocateEmit(app->face(), clock)(report(1));  // no framework context yet: dropped
  app->Startup(*ctx);
  app->WaitStartupTasks();
  backup::RelocateProgressFunc emit = relocateEmit(app->face(), clock);
  // All four come at the same instant: the first is sent because no time is noted yet, 2 to 4 are
  // dropped.
  for (int64_t done = 1; done <= 4; done++) emit(report(done));
  clock.Advance(std::chrono::milliseconds(99));
  // 99 ms after report 1, still too early. The drop notes no time, so 1 ms more is enough for
  // report 6.
  emit(report(5));
  clock.Advance(std::chrono::milliseconds(1));
  emit(report(6));
  // Same instant as report 6, so it is dropped; report 10 shares that instant but reaches the
  // total and is sent regardless.
  emit(report(7));
  emit(report(10));
  std::vector<int64_t> sent;
  for (const json& e : progressEvents()) sent.push_back(e["done"].get<int64_t>());
  EXPECT_EQ(sent, (std::vector<int64_t>{1, 6, 10}));
}

}  // namespace
}  // namespace velmorant::app
