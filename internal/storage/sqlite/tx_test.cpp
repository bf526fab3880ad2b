/*
 * Checks what a transaction body run through WithTx leaves in the database: everything when it
 * returns success, nothing when it returns an error or throws. The body works through the Tx it is
 * handed, while the store's own methods, called from inside it, refuse with ErrInTx. Results are
 * read back through the store after WithTx has returned, and rows are reset or counted with raw
 * SQL on the same database. The last test runs transactions against writer threads that share one
 * store.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include "internal/storage/sqlite/store_test_util.h"

namespace velmorant::sqlite {
namespace {

TEST_F(StoreTest, WithTxCommitsOrRollsBack) {
  AddGame("game_1");
  AddSave("sav_1", "game_1", "C:\\S");
  AddSnap("snap_1", "game_1", "sav_1", 1, "D:\\Old\\a.zip");

  struct Case {
    const char* name;
    std::function<Status(Tx&)> body;
    const char* wantErr;  // nullptr: commits
    bool wantGame;
    const char* wantArchive;
  } cases[] = {
      {"success commits",
       [](Tx& tx) -> Status {
         domain::Game g{.ID = "game_tx", .Name = "T", .Slug = "t"};
         if (Status s = tx.UpsertGame(g); !s) return s;
         Result<int64_t> n = tx.RebaseSnapshotPaths("D:\\Old", "E:\\New");  // a savepoint inside
         if (!n) return Fail(n.error());
         // One snapshot lies under D:\Old, so exactly one row must be rewritten; any other count
         // turns into an error and the transaction rolls back.
         return *n == 1 ? Ok() : Fail(Error("rebase count"));
       },
       nullptr, true, "E:\\New\\a.zip"},
      {"a failure rolls back every statement, the nested rebase too",
       [](Tx& tx) -> Status {
         domain::Game g{.ID = "game_tx", .Name = "T", .Slug = "t"};
         if (Status s = tx.UpsertGame(g); !s) return s;
         if (Result<int64_t> n = tx.RebaseSnapshotPaths("D:\\Old", "E:\\New"); !n)
           return Fail(n.error());
         // Both statements have succeeded by now, so only the returned error can undo them.
         return Fail(Error("stop here"));
       },
       "stop here", false, "D:\\Old\\a.zip"},
      {"a failing statement rolls back what came before",
       [](Tx& tx) -> Status {
         domain::Game g{.ID = "game_tx", .Name = "T", .Slug = "t"};
         if (Status s = tx.UpsertGame(g); !s) return s;
         // The table does not exist, so the engine's own error ends the body after the upsert has
         // gone through.
         Result<int64_t> n = tx.Exec("UPDATE nowhere SET x = ?", {int64_t(1)});
         return n ? Ok() : Fail(n.error());
       },
       "no such table: nowhere", false, "D:\\Old\\a.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = st->WithTx(c.body);
    if (c.wantErr == nullptr) {
      ASSERT_TRUE(s) << s.error().what();
    } else {
      ASSERT_FALSE(s);
      // The message must equal the body's error exactly, so WithTx may not add text of its own.
      EXPECT_EQ(s.error().message(), c.wantErr);
    }
    EXPECT_EQ(st->GetGame("game_tx").has_value(), c.wantGame);
    EXPECT_EQ(st->GetSnapshot("snap_1").value().ArchivePath, c.wantArchive);
    // Back to the starting state for the next case.
    Raw(path, "DELETE FROM games WHERE id = 'game_tx'");
    Raw(path, "UPDATE snapshots SET archive_path = 'D:\\Old\\a.zip'");
  }
}

TEST_F(StoreTest, WithTxGuardsAgainstMisuse) {
  // An exception from the body rolls back and reaches the caller.
  EXPECT_THROW((void)st->WithTx([](Tx& tx) -> Status {
    domain::Game g{.ID = "game_x", .Name = "X", .Slug = "x"};
    if (Status s = tx.UpsertGame(g); !s) return s;
    // Thrown after the insert, so there is a row to roll back.
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(Is(st->GetGame("game_x").error(), ErrNotFound));

  // The Store itself, called from inside the body, refuses instead of waiting on itself.
  Status s = st->WithTx([&](Tx&) -> Status {
    EXPECT_TRUE(Is(st->ListGames().error(), ErrInTx));
    EXPECT_TRUE(Is(st->WithTx([](Tx&) { return Ok(); }).error(), ErrInTx));
    EXPECT_TRUE(Is(st->Close().error(), ErrInTx));
    // The three refusals leave the outer transaction usable, and it still commits.
    return Ok();
  });
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_TRUE(st->ListGames().has_value()) << "the store works after the transaction";
}

// Writers on several threads while another thread runs transactions: no write
// of another thread may land inside a transaction (it would be rolled back with
// it), and a transaction sees only its own changes from BEGIN to the end.
TEST_F(StoreTest, ConcurrentOperationsStayOutOfTransactions) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 30;
  constexpr int kMinTx = 20;
  constexpr int kMaxTx = 60;  // enough to overlap the writers; each commit costs an fsync
  std::atomic<int> finished{0};
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop variable changes while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "game_t" + std::to_string(t) + "_" + std::to_string(i);
        domain::Game g{.ID = id, .Name = id, .Slug = id};
        if (!st->UpsertGame(g)) ++failures;
        domain::SaveLocation l{
            .ID = "sav_" + id, .GameID = id, .Path = "C:\\" + id, .Kind = "custom"};
        if (!st->UpsertSaveLocation(l)) ++failures;
        if (!st->GetGame(id)) ++failures;
        if (!st->ListSaveLocations(id)) ++failures;
        if (i % 5 == 0 && !st->ListGames()) ++failures;
      }
      ++finished;
    });
  }

  int txCount = 0;
  std::atomic<int> inconsistent{0};
  // Runs until the writers finish, but at least 20 and at most 60 times; the minimum holds even if
  // the threads are done early.
  while ((finished.load() < kThreads && txCount < kMaxTx) || txCount < kMinTx) {
    const int k = txCount++;
    Status s = st->WithTx([&](Tx& tx) -> Status {
      Result<std::vector<domain::Game>> before = tx.ListGames();
      if (!before) return Fail(before.error());
      domain::Game g{
          .ID = "game_tx" + std::to_string(k), .Name = "tx", .Slug = "tx" + std::to_string(k)};
      if (Status u = tx.UpsertGame(g); !u) return u;
      // Repeated reads keep the transaction open longer, which gives the writers more chance to
      // collide with it.
      for (int r = 0; r < 10; ++r) {
        if (!tx.GetGame(g.ID)) return Fail(Error("own write not visible"));
      }
      Result<std::vector<domain::Game>> after = tx.ListGames();
      if (!after) return Fail(after.error());
      if (after->size() != before->size() + 1) ++inconsistent;
      // Commits k = 1, 5, 9 and so on, and rolls the other three of each four back.
      return k % 4 == 1 ? Ok() : Fail(Error("roll back"));
    });
    if (k % 4 == 1 && !s) ++failures;
  }
  // Destroying the jthreads joins them, so the counts below see the writers' last rows.
  threads.clear();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(inconsistent.load(), 0);
  Result<std::vector<domain::Game>> all = st->ListGames();
  ASSERT_OK(all);
  int fromThreads = 0, committed = 0;
  for (const domain::Game& g : *all) {
    if (g.ID.starts_with("game_t") && !g.ID.starts_with("game_tx")) ++fromThreads;
    if (g.ID.starts_with("game_tx")) {
      ++committed;
      // The prefix game_tx is 7 characters long, so the rest is k.
      EXPECT_EQ(std::stoi(g.ID.substr(7)) % 4, 1) << g.ID << " was rolled back";
    }
  }
  EXPECT_EQ(fromThreads, kThreads * kPerThread)
      << "no thread's write was rolled back with a transaction";
  // Counts the k below txCount with k % 4 == 1: for 20 runs (20 + 2) / 4 = 5, namely 1, 5, 9, 13
  // and 17.
  EXPECT_EQ(committed, (txCount + 2) / 4);
  EXPECT_EQ(RawOne(path, "SELECT COUNT(*) FROM save_locations"),
            std::to_string(kThreads * kPerThread));
}

}  // namespace
}  // namespace velmorant::sqlite
