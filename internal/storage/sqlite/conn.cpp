// Statement cache, binding, stepping and transactions over the C API.
#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite::detail {

Stmt::~Stmt() {
  // Null only in a moved-from Stmt, so the last holder alone resets the cached statement. Clearing
  // the bindings drops the pointers to the caller's texts, which may be gone before the next use.
  if (s_ != nullptr) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

Error Stmt::Err() const { return Error(sqlite3_errmsg(db_)); }

int Stmt::bindOne(int i, std::string_view v) {
  // A null data pointer would bind NULL; empty texts are stored as ''.
  return sqlite3_bind_text64(s_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC,
                             SQLITE_UTF8);
}

int Stmt::bindOne(int i, NullStr v) {
  if (v.v.empty()) return sqlite3_bind_null(s_, i);
  return bindOne(i, v.v);
}

Status Stmt::BindArg(int i, const Arg& a) {
  int rc = std::visit([&](const auto& v) { return bindOne(i, v); }, a);
  if (rc != SQLITE_OK) return Fail(Err());
  return Ok();
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(Err());
}

Status Stmt::Run() {
  for (;;) {
    Result<bool> row = Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
  }
}

std::string Stmt::Text(int col) const {
  // The text is fetched before its length, as the fetch may convert the value and change its byte
  // count. NULL reads as an empty string.
  const unsigned char* p = sqlite3_column_text(s_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(s_, col)));
}

Error Conn::Err() const { return Error(db_ ? sqlite3_errmsg(db_) : "database is closed"); }

Result<Stmt> Conn::Prepare(std::string_view sql) {
  // The key is the exact text. Two live Stmts of the same text would share one cursor, so finish
  // one before preparing it again.
  auto it = cache_.find(sql);
  if (it != cache_.end()) return Stmt(db_, it->second);
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  int rc =
      sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, &tail);
  if (rc != SQLITE_OK) {
    // Taken before the finalize, since a later call on the connection may replace the message.
    Error err = Err();
    sqlite3_finalize(s);
    return Fail(err);
  }
  // The engine reports success with no statement for a blank or comment-only text.
  if (s == nullptr) return Fail(Error("empty statement"));
  cache_.emplace(std::string(sql), s);
  return Stmt(db_, s);
}

Status Conn::ExecScript(const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return Ok();
  Error err(msg != nullptr ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return Fail(err);
}

Status Conn::Close() {
  if (db_ == nullptr) return Ok();
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is left.
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error err(sqlite3_errmsg(db_));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return Fail(err);
  }
  db_ = nullptr;
  return Ok();
}

Status InTransaction(Conn& c, const std::function<Status()>& body) {
  const bool nested = c.InTransaction();
  const char* begin = nested ? "SAVEPOINT vm_tx" : "BEGIN IMMEDIATE";
  const char* commit = nested ? "RELEASE vm_tx" : "COMMIT";
  // ROLLBACK TO undoes the changes but keeps the savepoint open, so the RELEASE must follow.
  // Deeper levels can reuse the name because the engine picks the innermost match.
  const char* rollback = nested ? "ROLLBACK TO vm_tx; RELEASE vm_tx" : "ROLLBACK";
  if (Status s = c.ExecScript(begin); !s) return s;

  // Set only after the commit succeeds, so a failed body, a failed commit and an exception all
  // roll back. The guard comes after the begin: a failed begin has nothing to undo.
  bool done = false;
  struct Guard {
    Conn& c;
    const char* rollback;
    bool& done;
    ~Guard() {
      // The rollback's own failure is ignored: the caller gets the error that
      // caused it, and a failed rollback leaves the engine to undo the journal.
      if (!done) (void)c.ExecScript(rollback);
    }
  } guard{c, rollback, done};

  if (Status s = body(); !s) return s;
  if (Status s = c.ExecScript(commit); !s) return s;
  done = true;
  return Ok();
}

}  // namespace velmorant::sqlite::detail
