// The row tables against the schema: every column the schema gives a table
// is in its row table, and a record written by the table's insert reads back
// whole through its select and reader.
#include "internal/storage/sqlite/rows.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/storage/sqlite/store_test_util.h"

namespace velmorant::sqlite {
namespace {

using detail::Col;
using detail::Row;
using detail::Write;

template <class T>
class RowTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Sub("rows.db");
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    conn = std::make_unique<detail::Conn>(db);
    ASSERT_OK(detail::applyMigrations(*conn));
  }

  testing::TempDir dir;
  std::string path;
  sqlite3* db = nullptr;
  std::unique_ptr<detail::Conn> conn;
};

using RowTypes =
    ::testing::Types<domain::Game, domain::Installation, domain::SaveLocation, domain::Snapshot,
                     domain::PlaySession, domain::StoreAccount, domain::OwnedTitle>;
TYPED_TEST_SUITE(RowTableTest, RowTypes);

TYPED_TEST(RowTableTest, ListsEverySchemaColumnOnce) {
  std::multiset<std::string> listed;
  TypeParam probe{};
  Row<TypeParam>::each(probe, [&](const char* name, const auto&, Col) { listed.insert(name); });

  std::multiset<std::string> schema;
  for (const auto& r :
       Raw(this->path, std::string("PRAGMA table_info(") + Row<TypeParam>::kTable + ")")) {
    schema.insert(r[1]);
  }
  EXPECT_EQ(listed, schema);
}

TYPED_TEST(RowTableTest, RowRoundTripsThroughInsertAndScan) {
  // Every stored member gets a value no other member has, so a column read
  // into the wrong member, or bound to the wrong place, shows.
  TypeParam in{};
  TypeParam want{};
  int n = 0;
  auto fill = [&](TypeParam& rec, bool asStored) {
    n = 0;
    Row<TypeParam>::each(rec, [&](const char*, auto& member, Col c) {
      using V = std::remove_cvref_t<decltype(member)>;
      ++n;
      // Columns the insert leaves out read as the schema's default.
      const bool written = !asStored || c.write != Write::Skip;
      if constexpr (std::is_same_v<V, std::string>) {
        member = written ? "v" + std::to_string(n) : "";
      } else if constexpr (std::is_same_v<V, bool>) {
        member = written;
      } else {
        member = written ? 1000 + n : 0;
      }
    });
  };
  fill(in, false);
  fill(want, true);

  ASSERT_OK(detail::InsertRow(*this->conn, in));
  static const std::string kSql = detail::SelectFrom<TypeParam>("WHERE id = ?");
  auto got = detail::QueryOne<TypeParam>(*this->conn, kSql, detail::Scan<TypeParam>, in.ID);
  ASSERT_OK(got);
  EXPECT_EQ(*got, want);
}

TEST(RowTables, AbsentLinkIsStoredAsNullAndReadsAsEmpty) {
  testing::TempDir dir;
  const std::string path = dir.Sub("rows.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  detail::Conn conn(db);
  ASSERT_OK(detail::applyMigrations(conn));
  domain::OwnedTitle t{.ID = "own_1", .AccountID = "acct_1", .Store = "steam", .StoreAppID = "1"};
  ASSERT_OK(detail::InsertRow(conn, t));
  EXPECT_EQ(RawOne(path, "SELECT game_id FROM owned_titles"), "NULL");
  static const std::string kSql = detail::SelectFrom<domain::OwnedTitle>("WHERE id = ?");
  auto got =
      detail::QueryOne<domain::OwnedTitle>(conn, kSql, detail::Scan<domain::OwnedTitle>, t.ID);
  ASSERT_OK(got);
  EXPECT_EQ(*got, t);
}

}  // namespace
}  // namespace velmorant::sqlite
