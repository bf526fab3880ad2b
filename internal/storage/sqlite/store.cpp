// Opening and closing the database, the transaction scope and direct statements.
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "internal/storage/sqlite/conn.h"
#include "internal/storage/sqlite/uri.h"

namespace velmorant::sqlite {
namespace {

// How long the engine waits on another connection's lock (busy_timeout).
constexpr std::chrono::milliseconds kBusyTimeout(5000);

}  // namespace

Store::Store(std::unique_ptr<detail::Shared> shared)
    : Ops(shared.get(), false), shared_(std::move(shared)) {}

Store::~Store() {
  // Nothing is left to report to at destruction; Close reports the error.
  (void)Close();
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, const Clock& clock) {
  std::string uri = detail::FileURI(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      uri.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (rc != SQLITE_OK) {
    Error err(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);  // a failed open still hands back a handle
    return Fail(Wrap(err, "ping db"));
  }
  auto shared = std::make_unique<detail::Shared>(db, clock);
  detail::Conn& c = shared->conn;

  // The busy timeout goes first so that switching to WAL waits for another
  // process opening the same file instead of failing at once. With WAL,
  // synchronous NORMAL syncs at checkpoints rather than at every commit: a
  // commit stays atomic and survives a crash of the program; a power cut may
  // lose the last commits but never damages the file. A scan writes thousands
  // of rows, one commit each, and a sync per commit would make the disk its
  // bottleneck.
  //
  // Some lock states make the engine answer "database is locked" at once
  // instead of waiting (another process inside a write, or recovering the
  // log); those steps are tried again, with growing pauses, for as long as
  // the busy timeout would have waited.
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  auto pause = std::chrono::milliseconds(10);
  auto retry = [&](const std::function<Status()>& step) -> Status {
    for (;;) {
      Status s = step();
      const int code = sqlite3_errcode(c.db()) & 0xff;
      if (s || (code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() + pause > deadline)
        return s;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
  };
  if (Status s = retry([&] {
        return c.ExecScript(
            "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; "
            "PRAGMA foreign_keys = 1; PRAGMA synchronous = NORMAL; "
            // A scan of a large library reads and writes the same pages many
            // times: 64 MiB of page cache and a mapped file keep them out of
            // read(2) and the engine's copies.
            "PRAGMA cache_size = -65536; PRAGMA mmap_size = 268435456;");
      });
      !s) {
    return Fail(Wrap(s.error(), "ping db"));
  }
  if (Status s = retry([&] { return detail::applyMigrations(c); }); !s)
    return Fail(Wrap(s.error(), "migrate"));
  // A file this program cannot use is refused here, and left as it is,
  // rather than answering every later read with an error per row.
  if (Status s = retry([&] { return detail::checkSchema(c); }); !s) return Fail(s.error());
  // A scan's commits fill the log quickly; its checkpoints (a copy and two
  // syncs each) run beside them instead of inside them.
  shared->checkpoints = std::make_unique<detail::Checkpointer>(c.db(), uri);
  return std::unique_ptr<Store>(new Store(std::move(shared)));
}

Status Store::Close() {
  if (!shared_) return Ok();
  if (shared_->txOwner.load() == std::this_thread::get_id()) return Fail(ErrInTx);
  std::lock_guard lock(shared_->mu);
  // The checkpoint connection goes first: closing the last connection
  // checkpoints the log and removes it.
  shared_->checkpoints.reset();
  return shared_->conn.Close();
}

Status Store::WithTx(const std::function<Status(Tx&)>& fn) {
  detail::Shared& sh = *shared_;
  if (sh.txOwner.load() == std::this_thread::get_id()) return Fail(ErrInTx);
  std::lock_guard lock(sh.mu);
  if (!sh.conn.Open()) return Fail(ErrClosed);
  sh.txOwner.store(std::this_thread::get_id());
  struct Release {
    detail::Shared& sh;
    ~Release() { sh.txOwner.store(std::thread::id{}); }
  } release{sh};
  Tx tx(&sh);
  return detail::InTransaction(sh.conn, [&] { return fn(tx); });
}

Result<uint64_t> Store::ChangeStamp() const {
  return detail::Access::Run(*this, [](detail::Conn& c) -> Result<uint64_t> {
    // data_version moves with other connections' commits only; this
    // connection's own writes are counted by total_changes.
    Result<int64_t> version = detail::QueryOne<int64_t>(
        c, "PRAGMA data_version", [](const detail::Stmt& st) { return st.Int(0); });
    if (!version) return Fail(version.error());
    const auto own = static_cast<uint64_t>(sqlite3_total_changes64(c.db()));
    return (static_cast<uint64_t>(*version) << 40) ^ own;
  });
}

Result<int64_t> Tx::Exec(std::string_view sql, std::initializer_list<Arg> args) const {
  return detail::Access::Run(*this, [&](detail::Conn& c) -> Result<int64_t> {
    Result<detail::Stmt> st = c.Prepare(sql);
    if (!st) return Fail(st.error());
    int i = 0;
    for (const Arg& a : args) {
      if (Status b = st->BindArg(++i, a); !b) return Fail(b.error());
    }
    if (Status s = st->Run(); !s) return Fail(s.error());
    return c.Changes();
  });
}

}  // namespace velmorant::sqlite
