// The write-ahead log's checkpoints, run off the committing thread.
#include <exception>
#include <utility>

#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite::detail {

Checkpointer::Checkpointer(sqlite3* db, std::string uri) : db_(db), uri_(std::move(uri)) {
  sqlite3_wal_hook(db_, &Checkpointer::onCommit, this);
}

Checkpointer::~Checkpointer() {
  // Commits after this (none but the close's) checkpoint the engine's way.
  sqlite3_wal_autocheckpoint(db_, kPages);
  std::jthread stopping;
  {
    std::lock_guard lock(mu_);
    stopping = std::move(thread_);
  }
  // The jthread asks its loop to stop and waits for a running checkpoint.
}

int Checkpointer::onCommit(void* self, sqlite3* db, const char* schema, int pages) {
  auto& me = *static_cast<Checkpointer*>(self);
  bool here = pages >= kInlinePages;
  if (!here && pages >= kPages) {
    try {
      std::lock_guard lock(me.mu_);
      me.asked_ = true;
      if (!me.thread_.joinable())
        me.thread_ = std::jthread([&me](const std::stop_token& stop) { me.run(stop); });
      me.cv_.notify_one();
    } catch (const std::exception&) {
      here = true;  // no thread: the commit checkpoints, as the engine's hook would
    }
  }
  if (here) {
    // As the engine's own hook does; a failed checkpoint is tried again by
    // a later commit, the commit itself succeeded.
    std::lock_guard running(me.running_);
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

void Checkpointer::run(const std::stop_token& stop) {
  sqlite3* ck = nullptr;
  // The file exists (its connection just committed); a connection that
  // cannot open leaves the checkpoints to the inline path above.
  if (sqlite3_open_v2(uri_.c_str(), &ck, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) !=
          SQLITE_OK ||
      // The syncs of a checkpoint follow the connection that runs it: the
      // same as the store's own.
      sqlite3_exec(ck, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The ended thread is not started again: the commits checkpoint inline
    // once the log reaches kInlinePages.
    sqlite3_close(ck);
    return;
  }
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return asked_; })) break;
      asked_ = false;
    }
    // Passive: never waits for the store's connection nor blocks it; frames
    // committed meanwhile are copied by the next checkpoint.
    std::lock_guard running(running_);
    (void)sqlite3_wal_checkpoint_v2(ck, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close(ck);
}

}  // namespace velmorant::sqlite::detail
