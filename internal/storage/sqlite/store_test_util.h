// Shared pieces of the store's tests: a store on a fresh file with a fake
// clock, seed records, and a second raw connection to look at the file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/storage/sqlite/store.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::sqlite {

// Binds the result once, so `expr` runs a single time however often the macro reads it. A failure
// returns from the enclosing function, which must therefore return void.
#define ASSERT_OK(expr)                                                      \
  do {                                                                       \
    auto&& vm_r_ = (expr);                                                   \
    ASSERT_TRUE(vm_r_.has_value()) << #expr << ": " << vm_r_.error().what(); \
  } while (0)

// Every row of `sql` on a separate connection (foreign keys on), each column
// as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> Raw(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "raw open " << path << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_exec(db, "PRAGMA foreign_keys = 1", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "raw prepare " << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // The engine owns this text and may free it at the next step, so it is copied into the row
        // at once. A null pointer means SQL NULL, which then reads the same as a stored text
        // "NULL".
        const unsigned char* t = sqlite3_column_text(s, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(std::move(row));
    }
  }
  // Statements go before the connection, since sqlite3_close refuses while one is open. After a
  // failed prepare `s` is null and this does nothing.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// One text value from `sql`, or "" when it gives no row.
inline std::string RawOne(const std::string& path, const std::string& sql) {
  auto rows = Raw(path, sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Sub("velmorant.db");
    auto r = Store::Open(path, clock);
    ASSERT_TRUE(r) << r.error().what();
    st = std::move(*r);
  }

  // The id doubles as the slug, so games with different ids never clash on it. The returned record
  // carries the times UpsertGame filled in.
  domain::Game AddGame(const std::string& id, const std::string& name = "") {
    domain::Game g{.ID = id, .Name = name.empty() ? id : name, .Slug = id};
    EXPECT_TRUE(st->UpsertGame(g));
    return g;
  }
  domain::SaveLocation AddSave(const std::string& id, const std::string& gameID,
                               const std::string& p) {
    domain::SaveLocation l{
        .ID = id, .GameID = gameID, .Path = p, .Kind = "custom", .WatchEnabled = true};
    EXPECT_TRUE(st->UpsertSaveLocation(l));
    return l;
  }
  domain::Snapshot AddSnap(const std::string& id, const std::string& gameID,
                           const std::string& locID, int64_t createdAt,
                           const std::string& archive = "") {
    // Defaults derive from the id: "s1" gives archive C:\B\s1.zip and hash h-s1. Only the row is
    // written, no archive.
    domain::Snapshot n{.ID = id,
                       .GameID = gameID,
                       .LocationID = locID,
                       .ArchivePath = archive.empty() ? "C:\\B\\" + id + ".zip" : archive,
                       .CreatedAt = createdAt,
                       .Trigger = "manual",
                       .ContentHash = "h-" + id};
    Status s = st->InsertSnapshot(n);
    EXPECT_TRUE(s) << s.error().what();
    return n;
  }

  // Members are destroyed in reverse order, so `st` closes the database while the clock it refers
  // to and `dir` still exist.
  testing::TempDir dir;
  FakeClock clock{1'700'000'000};
  std::string path;
  std::unique_ptr<Store> st;
};

}  // namespace velmorant::sqlite
