// Package sqlite: the persistent catalogue — one SQLite database file holding
// games, installations, save locations, snapshots, manifest overrides, play
// sessions, store accounts and owned titles. `Store::Open` opens (or creates)
// the file, brings the schema up to date and returns the one handle every
// service shares.
//
//   Result<std::unique_ptr<sqlite::Store>> st = sqlite::Store::Open(hostPath);
//   if (!st) return Fail(Wrap(st.error(), "open db"));
//   domain::Game g{.ID = id, .Name = "Foo", .Slug = "foo"};
//   if (Status s = (*st)->UpsertGame(g); !s) ...
//   Status s = (*st)->WithTx([&](sqlite::Tx& tx) -> Status {
//     if (auto r = tx.Exec("UPDATE snapshots SET game_id = ? WHERE game_id = ?", {to, from}); !r)
//       return Fail(r.error());
//     if (auto r = tx.Exec("DELETE FROM games WHERE id = ?", {from}); !r) return Fail(r.error());
//     return Ok();
//   });
//
// Threads: every operation may be called from any thread. The store has one
// connection behind one mutex; each operation holds it for its whole span and
// reads its rows into memory before releasing it, so nothing ever runs while
// another operation's cursor is open. `WithTx` holds the mutex from BEGIN to
// COMMIT, so no other thread's statement lands inside the transaction.
// Operations block on database I/O (and on another process's lock for up to
// 5 s, the busy timeout); none can be cancelled.
//
// Errors: database errors come back with the engine's own text ("UNIQUE
// constraint failed: games.slug"); single-row reads give ErrNotFound for a
// missing row. Lists are empty (never an error) when nothing matches. Times the
// store writes itself are the clock's current Unix seconds, taken once per call.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/util/clock.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {

// A missing row ("not found"); compare with Is(err, ErrNotFound).
inline const Error ErrNotFound = Error::Sentinel("not found");
// An operation on a store that was closed.
inline const Error ErrClosed = Error::Sentinel("database is closed");
// A Store operation called on the thread that is inside WithTx (it would wait
// on itself); use the Tx handed to the callback instead.
inline const Error ErrInTx = Error::Sentinel("store operation inside a transaction; use the Tx");
// RebaseSnapshotPaths with an old root that is empty once its trailing
// separators are removed (it would match every path that begins with one).
inline const Error ErrEmptyOldRoot = Error::Sentinel("old root is empty");

// The game a scan's group of items was last written to, and the title the
// scan gave it then (table scan_keys, keyed by the group's candidate id).
struct ScanKey {
  std::string GameID;
  std::string Title;
  bool operator==(const ScanKey&) const = default;
};

// What matching chose for a game (the manifest title, "" for none) and the
// inputs it chose from, so that an unchanged game is not ranked again (table
// match_memos).
struct MatchMemo {
  std::string Fingerprint;
  std::string Title;
  bool operator==(const MatchMemo&) const = default;
};

// A game's id and Steam app id (table games).
struct GameSteamID {
  std::string ID;
  int64_t SteamAppID = 0;
  bool operator==(const GameSteamID&) const = default;
};

// A save location's game and path (table save_locations).
struct SavePath {
  std::string GameID;
  std::string Path;
  bool operator==(const SavePath&) const = default;
};

namespace detail {
struct Shared;
struct Access;
}  // namespace detail

// Every query of the store. Store runs each under the connection mutex; Tx
// runs them inside its transaction.
class Ops {
 public:
  // ---- games ----

  // Inserts the game, or updates the row with the same id when that changes
  // something (updated_at is left alone otherwise): name, slug, hidden and
  // updated_at follow the record; igdb_id, steam_app_id and
  // release_year only when not 0; cover, hero, icon, video and genres only when
  // not empty; created_at, last_played_at and total_play_seconds are kept.
  // Sets g.CreatedAt (when 0) and g.UpdatedAt to now. A slug taken by another
  // game fails with the engine's constraint error and changes nothing.
  Status UpsertGame(domain::Game& g) const;
  // The game with that id, or ErrNotFound.
  Result<domain::Game> GetGame(std::string_view id) const;
  // Some game with that Steam app id (no order), or ErrNotFound.
  Result<domain::Game> FindGameBySteamAppID(int64_t steamAppID) const;
  // The game with exactly that slug (case-sensitive), or ErrNotFound.
  Result<domain::Game> FindGameBySlug(std::string_view slug) const;
  // All games by name, byte-wise ("Z" before "a").
  Result<std::vector<domain::Game>> ListGames() const;
  // The games whose Steam app id (above 0) another game holds too, in the
  // order of ListGames: what a merge of duplicates reads instead of every game.
  Result<std::vector<domain::Game>> ListGamesSharingSteamAppID() const;
  // The id and Steam app id of every game, in the order of ListGames: what a
  // pass that only needs those reads instead of every game.
  Result<std::vector<GameSteamID>> ListGameSteamIDs() const;
  // hidden = flag, updated_at = now.
  Status SetGameHidden(std::string_view id, bool hidden) const;
  // Sets each picture file name that is not empty, keeps the others;
  // updated_at = now.
  Status UpdateGameCovers(std::string_view id, std::string_view cover, std::string_view hero,
                          std::string_view icon, std::string_view video) const;
  // last_played_at = max(stored, playedAt), total_play_seconds += seconds,
  // updated_at = now.
  Status UpdateGamePlayStats(std::string_view id, int64_t playedAt, int64_t seconds) const;
  // last_played_at = max(stored, playedAt), updated_at = now.
  Status MarkGamePlaying(std::string_view id, int64_t playedAt) const;
  // The game and title stored under a scan group's key, or ErrNotFound. The
  // row goes with its game.
  Result<ScanKey> GetScanKey(std::string_view key) const;
  // Stores (or replaces) the game and title of a scan group's key.
  Status SetScanKey(std::string_view key, std::string_view gameID, std::string_view title) const;
  // The game's match memo, or ErrNotFound. The row goes with its game.
  Result<MatchMemo> GetMatchMemo(std::string_view gameID) const;
  // Stores (or replaces) the game's match memo.
  Status SetMatchMemo(std::string_view gameID, const MatchMemo& memo) const;
  // Every game's match memo, by game id (one read for a whole pass).
  Result<std::vector<std::pair<std::string, MatchMemo>>> ListMatchMemos() const;

  // ---- installations ----

  // Inserts, or on the same id replaces every stored column except the
  // measured folder size and its time. Sets inst.LastSeenAt to now when 0.
  // Another id with the same (game, root path) fails with a constraint error.
  Status UpsertInstallation(domain::Installation& inst) const;
  // install_dir_size_bytes = size, install_dir_size_at = now.
  Status UpdateInstallDirSize(std::string_view id, int64_t sizeBytes) const;
  // The game's installations by source, then root path.
  Result<std::vector<domain::Installation>> ListInstallations(std::string_view gameID) const;
  // The installation with that id, or ErrNotFound.
  Result<domain::Installation> GetInstallation(std::string_view id) const;
  // Every installation (insertion order).
  Result<std::vector<domain::Installation>> ListAllInstallations() const;
  // Every installation, grouped by game id and within a game in the order
  // ListInstallations gives (source, then root path).
  Result<std::vector<domain::Installation>> ListInstallationsByGame() const;
  Status DeleteInstallation(std::string_view id) const;

  // ---- save locations ----

  // Inserts, or on the same id updates every column except game_id (a row
  // that already holds those values is left untouched). Another id with the
  // same (game, path) fails with a constraint error.
  Status UpsertSaveLocation(const domain::SaveLocation& loc) const;
  // The game's save locations by path, byte-wise.
  Result<std::vector<domain::SaveLocation>> ListSaveLocations(std::string_view gameID) const;
  // The save location with that id, or ErrNotFound.
  Result<domain::SaveLocation> GetSaveLocation(std::string_view id) const;
  // Deletes the row and its snapshot rows; archive files are not touched.
  Status DeleteSaveLocation(std::string_view id) const;
  // Deletes the row only when no snapshot row points at it, in one
  // statement: true when it was deleted, false when it holds snapshots (or
  // is not stored). What a scan's tidying uses, so that it never takes
  // backups with it.
  Result<bool> DeleteSaveLocationWithoutSnapshots(std::string_view id) const;
  // Every save location by game id, each game's by path (both byte-wise):
  // ListSaveLocations of every game in one read.
  Result<std::vector<domain::SaveLocation>> ListAllSaveLocations() const;
  // The game id and path of every save location, in the order of
  // ListAllSaveLocations.
  Result<std::vector<SavePath>> ListAllSavePaths() const;

  // ---- manifest overrides ----

  // The manifest key pinned to the game; "" when none.
  Result<std::string> GetManifestOverride(std::string_view gameID) const;
  // Every game's pinned manifest title that is not empty, as (game id, title).
  Result<std::vector<std::pair<std::string, std::string>>> ListManifestOverrides() const;
  // Pins `key` to the game (updated_at = now); an empty key removes the pin.
  Status SetManifestOverride(std::string_view gameID, std::string_view key) const;

  // ---- snapshots ----

  // Inserts the row; an existing id fails with a constraint error.
  Status InsertSnapshot(const domain::Snapshot& snap) const;
  Status DeleteSnapshot(std::string_view id) const;
  // The snapshot with that id, or ErrNotFound.
  Result<domain::Snapshot> GetSnapshot(std::string_view id) const;
  // The game's snapshots, newest first (equal times: latest inserted first).
  Result<std::vector<domain::Snapshot>> ListSnapshots(std::string_view gameID) const;
  // Every snapshot by game id (byte-wise), each game's in ListSnapshots order:
  // ListSnapshots of every game in one read.
  Result<std::vector<domain::Snapshot>> ListAllSnapshots() const;
  // content_hash of the newest snapshot of that game and location (equal
  // times: the latest inserted); "" when there is none.
  Result<std::string> LatestSnapshotHash(std::string_view gameID,
                                         std::string_view locationID) const;
  // Number of snapshots of the location (any game).
  Result<int64_t> CountSnapshots(std::string_view locationID) const;
  // The location's snapshots oldest first (equal times: first inserted first),
  // at most n; n <= 0 gives an empty list.
  Result<std::vector<domain::Snapshot>> OldestSnapshots(std::string_view locationID,
                                                        int64_t n) const;
  // Moves every archive path under `oldRoot` to `newRoot` in one transaction
  // (trailing separators of both removed; the old root matched without regard
  // to case and only up to a "\" or "/" that follows it; that separator kept).
  // Returns the number of rows rewritten. Any failure rolls back every row.
  // Fails with ErrEmptyOldRoot when the trimmed old root is empty.
  Result<int64_t> RebaseSnapshotPaths(std::string_view oldRoot, std::string_view newRoot) const;

  // ---- play sessions ----

  // Inserts an open session (no end, duration 0); a repeated id fails.
  Status InsertSession(const domain::PlaySession& s) const;
  // Sets the session's end time and duration.
  Status CloseSession(std::string_view id, int64_t endedAt, int64_t durationSeconds) const;
  // The game's sessions newest first, at most `limit` (<= 0 means 50).
  Result<std::vector<domain::PlaySession>> ListSessions(std::string_view gameID,
                                                        int64_t limit) const;
  // Closes every open session: duration = now - start clamped to [0, 14400],
  // end = start + duration. No transaction: sessions closed before a failure
  // stay closed. Game play statistics are not changed.
  Status CloseDanglingSessions(int64_t now) const;

  // ---- store accounts ----

  // Inserts (AddedAt set to now when 0), or on the same id updates only the
  // display name, avatar and enabled flag.
  Status UpsertStoreAccount(domain::StoreAccount& a) const;
  // All accounts by store, then display name.
  Result<std::vector<domain::StoreAccount>> ListStoreAccounts() const;
  // The account with that id; every failure (not only a missing row) gives
  // ErrNotFound, the real cause is logged.
  Result<domain::StoreAccount> GetStoreAccount(std::string_view id) const;
  // Deletes the account and its owned titles.
  Status DeleteStoreAccount(std::string_view id) const;
  Status SetStoreAccountEnabled(std::string_view id, bool enabled) const;
  // last_sync_at = at, last_sync_error = text ("" after a good sync).
  Status SetAccountSyncStatus(std::string_view id, int64_t at, std::string_view errorText) const;

  // ---- owned titles ----

  // Sets t.FirstSeenAt (when 0) and t.LastSeenAt to now, then inserts; on the
  // same (account, store app id) updates title, Steam app id, play minutes,
  // icon, extra and last-seen time and keeps id, store, game link and
  // first-seen time.
  Status UpsertOwnedTitle(domain::OwnedTitle& t) const;
  // Links the title to a game; "" unlinks (stores NULL).
  Status SetOwnedGameID(std::string_view id, std::string_view gameID) const;
  // Deletes the account's titles last seen strictly before `t`.
  Status DeleteOwnedTitlesOlderThan(std::string_view accountID, int64_t t) const;
  // Owned titles of an account, of a game, or all, in table (insertion) order.
  Result<std::vector<domain::OwnedTitle>> ListOwnedTitles(std::string_view accountID) const;
  Result<std::vector<domain::OwnedTitle>> ListOwnedTitlesForGame(std::string_view gameID) const;
  Result<std::vector<domain::OwnedTitle>> ListAllOwnedTitles() const;

 protected:
  Ops(detail::Shared* shared, bool inTx) : shared_(shared), inTx_(inTx) {}
  ~Ops() = default;
  Ops(const Ops&) = delete;
  Ops& operator=(const Ops&) = delete;

 private:
  friend struct detail::Access;
  detail::Shared* shared_;
  bool inTx_;
};

// A value bound to a "?" of a direct statement.
using Arg = std::variant<std::nullptr_t, int64_t, std::string>;

// The store's operations inside a running transaction (see Store::WithTx).
// Valid only during the callback and only on its thread.
class Tx : public Ops {
 public:
  // Runs one statement with positional "?" parameters and returns the number
  // of rows it changed. For statements beyond the operations above (moving a
  // game's rows to another game, deleting the game).
  Result<int64_t> Exec(std::string_view sql, std::initializer_list<Arg> args = {}) const;

 private:
  friend class Store;
  explicit Tx(detail::Shared* shared) : Ops(shared, true) {}
};

class Store : public Ops {
 public:
  // Opens or creates the database file at the host path `path` (map Windows
  // paths through the machine layer first). The path is given to the engine as
  // an escaped file: URI, so " ", "#", "?" and "%" name exactly that file.
  // Sets journal_mode WAL (synchronous NORMAL), busy_timeout 5000 ms,
  // foreign_keys on, a 64 MiB page cache and a 256 MiB file mapping, then
  // brings the schema up to date inside BEGIN IMMEDIATE (another process may
  // be opening the same file) when the file's user_version shows it is not; a current file is
  // opened without a write, so another process's write lock does not stop it. A step that meets a
  // lock is tried again with growing pauses for up to the busy timeout. Fails with
  // "ping db: <engine error>" when the file cannot be opened (e.g. its folder
  // is missing), "migrate: <engine error>" when the schema steps fail, and
  // "schema: ..." (checkSchema) when the file lacks a table or column this
  // store reads; the file is then left as it is.
  // `clock` gives the times the store writes and must outlive the store.
  static Result<std::unique_ptr<Store>> Open(const std::string& path,
                                             const Clock& clock = SystemClock());

  // Closes the connection (waits for a running operation); later operations
  // fail with ErrClosed. Closing twice does nothing.
  Status Close();
  ~Store();

  // Runs `fn` in one transaction (BEGIN IMMEDIATE) holding the connection the
  // whole time: commits when it returns success, rolls back when it fails (its
  // error is returned) or throws. Inside, use only `tx`: Store operations on
  // this thread fail with ErrInTx. Not reentrant.
  Status WithTx(const std::function<Status(Tx&)>& fn);

  // A stamp that differs from an earlier one whenever the file's contents may
  // have changed since: a change made through this connection or a commit of
  // another (another process's). Reads no table, only the engine's change
  // counters (PRAGMA data_version). Fails with ErrClosed or ErrInTx.
  Result<uint64_t> ChangeStamp() const;

 private:
  explicit Store(std::unique_ptr<detail::Shared> shared);
  std::unique_ptr<detail::Shared> shared_;
};

}  // namespace velmorant::sqlite
