// The thin layer over the SQLite C API that every query file uses: one
// connection with its cache of prepared statements, statement binding and
// column reading, and the lock every operation takes. Private to the package.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "internal/storage/sqlite/store.h"

namespace velmorant::sqlite::detail {

// A text stored as NULL when it is empty (the game link of owned titles).
struct NullStr {
  std::string_view v;
};
constexpr NullStr nullStr(std::string_view s) { return NullStr{s}; }

// Booleans are stored as 0 or 1 and read back as true when not 0.
constexpr int64_t boolToInt(bool b) { return b ? 1 : 0; }

// A prepared statement borrowed from the connection's cache for one use: its
// destructor resets it and clears its bindings, so it is ready for the next.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds the arguments to "?1".."?n" in order. Texts are bound without a copy:
  // they must live until the statement is finished.
  template <class... A>
  Status Bind(const A&... args) {
    int i = 0;
    int rc = SQLITE_OK;
    ((rc == SQLITE_OK ? (rc = bindOne(++i, args)) : rc), ...);
    if (rc != SQLITE_OK) return Fail(Err());
    return Ok();
  }
  Status BindArg(int i, const Arg& a);
  // Binds one value to "?i", with the same rules as Bind.
  template <class A>
  Status BindAt(int i, const A& v) {
    if (bindOne(i, v) != SQLITE_OK) return Fail(Err());
    return Ok();
  }

  // Advances to the next row: true for a row, false when done.
  Result<bool> Step();
  // Steps until done (for statements that return no rows).
  Status Run();

  int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
  bool Bool(int col) const { return sqlite3_column_int64(s_, col) != 0; }
  std::string Text(int col) const;

  // The connection's last error as an Error with the engine's text.
  Error Err() const;

 private:
  int bindOne(int i, std::string_view v);
  int bindOne(int i, const std::string& v) { return bindOne(i, std::string_view(v)); }
  int bindOne(int i, const char* v) { return bindOne(i, std::string_view(v)); }
  int bindOne(int i, NullStr v);
  int bindOne(int i, std::nullptr_t) { return sqlite3_bind_null(s_, i); }
  int bindOne(int i, bool v) { return sqlite3_bind_int64(s_, i, boolToInt(v)); }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) int bindOne(int i, T v) {
    return sqlite3_bind_int64(s_, i, static_cast<int64_t>(v));
  }

  sqlite3* db_;
  sqlite3_stmt* s_;
};

// The reading side every record reader takes (Scan<T> of rows.h and the
// in-place readers of single columns): a statement positioned on a row.
// Single-row and list queries hand the reader the same kind of row, so both
// select the same columns in the same order.
using rowScanner = Stmt;

// The one connection and its statement cache. Callers hold Shared::mu.
class Conn {
 public:
  explicit Conn(sqlite3* db) : db_(db) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { (void)Close(); }  // nobody is left to hear a close error here

  // The cached statement for `sql` (prepared on first use).
  Result<Stmt> Prepare(std::string_view sql);
  // Runs a fixed text of one or more statements without parameters.
  Status ExecScript(const char* sql);
  // Finalises every statement and closes the connection; reports the close error.
  Status Close();

  bool Open() const { return db_ != nullptr; }
  bool InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  int64_t Changes() const { return sqlite3_changes64(db_); }
  Error Err() const;
  sqlite3* db() const { return db_; }

 private:
  // Looked up by string_view without building a key string on every call.
  struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*, textHash, std::equal_to<>> cache_;
};

// Copies the write-ahead log into the database file on a thread of its own
// and its own connection, so the thread that commits does not wait for the
// copy and its syncs. A commit that leaves kPages or more pages in the log
// asks for a passive checkpoint, as the engine's own automatic checkpoint
// would after that commit; the checkpoint then syncs the log and the file
// just as that one does. The log starts over only at a commit that finds it
// wholly copied, which commits in quick succession seldom do while a copy
// runs beside them: a commit that leaves kInlinePages in the log waits for
// the running copy and checkpoints the rest itself, the engine's way, so the
// log starts over at the next commit and stays within that size.
class Checkpointer {
 public:
  static constexpr int kPages = 1000;  // the engine's wal_autocheckpoint default
  static constexpr int kInlinePages = 4 * kPages;

  // Takes over the log hook of `db` (the engine's automatic checkpoint);
  // `uri` opens the same file. The thread and its connection start with the
  // first checkpoint asked for.
  Checkpointer(sqlite3* db, std::string uri);
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  // Waits for a running checkpoint and closes the thread's connection; the
  // log hook of the main connection is given back to the engine.
  ~Checkpointer();

 private:
  static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
  void run(const std::stop_token& stop);

  sqlite3* db_;
  const std::string uri_;
  std::mutex running_;  // held by the checkpoint that runs
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool asked_ = false;   // under mu_
  std::jthread thread_;  // under mu_ until started
};

struct Shared {
  std::mutex mu;
  Conn conn;
  const Clock* clock;
  // The thread inside WithTx, so a Store call from it fails instead of
  // waiting on itself.
  std::atomic<std::thread::id> txOwner{};
  // Last: stopped before the connection closes.
  std::unique_ptr<Checkpointer> checkpoints;

  Shared(sqlite3* db, const Clock& c) : conn(db), clock(&c) {}
};

// Runs `body(conn)` with the connection held: under the mutex for Store,
// directly for Tx (whose WithTx holds it).
struct Access {
  template <class F>
  static auto Run(const Ops& ops, F&& body) -> decltype(body(std::declval<Conn&>())) {
    Shared& sh = *ops.shared_;
    std::unique_lock<std::mutex> lock;
    if (!ops.inTx_) {
      if (sh.txOwner.load() == std::this_thread::get_id()) return Fail(ErrInTx);
      lock = std::unique_lock<std::mutex>(sh.mu);
    }
    if (!sh.conn.Open()) return Fail(ErrClosed);
    return body(sh.conn);
  }
  static int64_t Now(const Ops& ops) { return ops.shared_->clock->NowUnix(); }
};

// Helpers shared by the query files; all run on a held connection.

// Runs one statement that returns no rows.
template <class... A>
Status Exec(Conn& c, std::string_view sql, const A&... args) {
  Result<Stmt> st = c.Prepare(sql);
  if (!st) return Fail(st.error());
  if (Status b = st->Bind(args...); !b) return b;
  return st->Run();
}

// The first row read by `scan`, or ErrNotFound.
template <class T, class Scan, class... A>
Result<T> QueryOne(Conn& c, std::string_view sql, Scan scan, const A&... args) {
  Result<Stmt> st = c.Prepare(sql);
  if (!st) return Fail(st.error());
  if (Status b = st->Bind(args...); !b) return Fail(b.error());
  Result<bool> row = st->Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNotFound);
  return scan(*st);
}

// Every row read by `scan`, in the statement's order; empty when none.
template <class T, class Scan, class... A>
Result<std::vector<T>> QueryAll(Conn& c, std::string_view sql, Scan scan, const A&... args) {
  Result<Stmt> st = c.Prepare(sql);
  if (!st) return Fail(st.error());
  if (Status b = st->Bind(args...); !b) return Fail(b.error());
  std::vector<T> out;
  for (;;) {
    Result<bool> row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.push_back(scan(*st));
  }
}

// Runs `body` in a transaction on a held connection: BEGIN IMMEDIATE when
// none is open, else a savepoint inside the caller's transaction. Commits on
// success; rolls back on failure or exception.
Status InTransaction(Conn& c, const std::function<Status()>& body);

// Applies the schema: every table and index, then the added columns.
Status applyMigrations(Conn& c);

// Checks that every table and column this schema names is in the file (a
// table of the same name made by another program, or a damaged one, lacks
// some): "schema: table <t> of the file has no column <c>", "schema: the file
// has no table <t>". Reads only.
Status checkSchema(Conn& c);

}  // namespace velmorant::sqlite::detail
