// The one description of each record's table row: its columns in table
// order, each tied to its member and to what an insert and an upsert do with
// it. The SELECT column lists, the INSERT and UPSERT statements and the row
// readers are all made from that table (the same design as the domain
// records' JSON tables), so a column cannot be listed in one and forgotten in
// another, nor read into the wrong member. Private to the package.
//
//   static const std::string kSql = SelectFrom<domain::Game>("WHERE id = ?");
//   QueryOne<domain::Game>(c, kSql, Scan<domain::Game>, id);
//   InsertRow(c, game);  // the table's INSERT ... ON CONFLICT ... statement
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "internal/domain/domain.h"
#include "internal/storage/sqlite/conn.h"

namespace velmorant::sqlite::detail {

// How the insert writes a column.
enum class Write {
  Value,          // the member's value
  NullWhenEmpty,  // NULL for an empty text (a link that is not set)
  Skip,           // not written: the schema's default, set later by its own update
};

// What an upsert does with a column when the row's key is already stored.
enum class OnConflict {
  Keep,            // the stored value stays
  Set,             // replaced; a change counts as a change of the row
  SetUnlessEmpty,  // replaced unless the new value is '' or 0
  Stamp,           // replaced whenever the row is, but is no change by itself
};

struct Col {
  Write write = Write::Value;
  OnConflict conflict = OnConflict::Keep;
};

inline constexpr Col kKeep{};
inline constexpr Col kSet{Write::Value, OnConflict::Set};
inline constexpr Col kSetUnlessEmpty{Write::Value, OnConflict::SetUnlessEmpty};
inline constexpr Col kStamp{Write::Value, OnConflict::Stamp};
inline constexpr Col kNullWhenEmpty{Write::NullWhenEmpty, OnConflict::Keep};
inline constexpr Col kNotInserted{Write::Skip, OnConflict::Keep};

// Row<T>: kTable; kConflict, the upsert's conflict target (nullptr: a plain
// insert); kOnlyWhenChanged, whether an upsert leaves a row that would not
// change untouched; and each(r, f), which calls f(column, member, Col) for
// every column in table order. A NULL column reads as '' or 0.
template <class T>
struct Row;

template <>
struct Row<domain::Game> {
  static constexpr const char* kTable = "games";
  static constexpr const char* kConflict = "id";
  static constexpr bool kOnlyWhenChanged = true;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("name", r.Name, kSet);
    f("slug", r.Slug, kSet);
    f("igdb_id", r.IGDBID, kSetUnlessEmpty);
    f("steam_app_id", r.SteamAppID, kSetUnlessEmpty);
    f("cover_path", r.CoverPath, kSetUnlessEmpty);
    f("hero_path", r.HeroPath, kSetUnlessEmpty);
    f("icon_path", r.IconPath, kSetUnlessEmpty);
    f("genres", r.Genres, kSetUnlessEmpty);
    f("release_year", r.ReleaseYear, kSetUnlessEmpty);
    f("hidden", r.Hidden, kSet);
    f("created_at", r.CreatedAt, kKeep);
    f("updated_at", r.UpdatedAt, kStamp);
    f("last_played_at", r.LastPlayedAt, kKeep);
    f("total_play_seconds", r.TotalPlaySeconds, kKeep);
    f("video_path", r.VideoPath, kSetUnlessEmpty);
  }
};

template <>
struct Row<domain::Installation> {
  static constexpr const char* kTable = "installations";
  static constexpr const char* kConflict = "id";
  static constexpr bool kOnlyWhenChanged = true;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("game_id", r.GameID, kSet);
    f("source", r.Source, kSet);
    f("source_app_id", r.SourceAppID, kSet);
    f("root_path", r.RootPath, kSet);
    f("exe_path", r.ExePath, kSet);
    f("size_bytes", r.SizeBytes, kSet);
    f("last_seen_at", r.LastSeenAt, kSet);
    f("launch_uri", r.LaunchURI, kSet);
    // Measured apart from the scans (UpdateInstallDirSize), so a scan keeps them.
    f("install_dir_size_bytes", r.InstallDirSizeBytes, kNotInserted);
    f("install_dir_size_at", r.InstallDirSizeAt, kNotInserted);
  }
};

template <>
struct Row<domain::SaveLocation> {
  static constexpr const char* kTable = "save_locations";
  static constexpr const char* kConflict = "id";
  static constexpr bool kOnlyWhenChanged = true;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("game_id", r.GameID, kKeep);
    f("path", r.Path, kSet);
    f("kind", r.Kind, kSet);
    f("source_hint", r.SourceHint, kSet);
    f("size_bytes", r.SizeBytes, kSet);
    f("file_count", r.FileCount, kSet);
    f("mtime", r.Mtime, kSet);
    f("watch_enabled", r.WatchEnabled, kSet);
    f("is_junction", r.IsJunction, kSet);
    f("junction_target", r.JunctionTarget, kSet);
  }
};

template <>
struct Row<domain::Snapshot> {
  static constexpr const char* kTable = "snapshots";
  static constexpr const char* kConflict = nullptr;
  static constexpr bool kOnlyWhenChanged = false;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("game_id", r.GameID, kKeep);
    f("location_id", r.LocationID, kKeep);
    f("archive_path", r.ArchivePath, kKeep);
    f("created_at", r.CreatedAt, kKeep);
    f("trigger", r.Trigger, kKeep);
    f("total_bytes", r.TotalBytes, kKeep);
    f("compressed_bytes", r.CompressedBytes, kKeep);
    f("file_count", r.FileCount, kKeep);
    f("encrypted", r.Encrypted, kKeep);
    f("content_hash", r.ContentHash, kKeep);
    f("game_version", r.GameVersion, kKeep);
    f("note", r.Note, kKeep);
  }
};

template <>
struct Row<domain::PlaySession> {
  static constexpr const char* kTable = "play_sessions";
  static constexpr const char* kConflict = nullptr;
  static constexpr bool kOnlyWhenChanged = false;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("game_id", r.GameID, kKeep);
    f("installation_id", r.InstallationID, kKeep);
    f("started_at", r.StartedAt, kKeep);
    // A session starts open (ended_at NULL, no duration); CloseSession ends it.
    f("ended_at", r.EndedAt, kNotInserted);
    f("duration_seconds", r.DurationSeconds, kNotInserted);
    f("source", r.Source, kKeep);
  }
};

template <>
struct Row<domain::StoreAccount> {
  static constexpr const char* kTable = "store_accounts";
  static constexpr const char* kConflict = "id";
  static constexpr bool kOnlyWhenChanged = false;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("store", r.Store, kKeep);
    f("external_id", r.ExternalID, kKeep);
    f("display_name", r.DisplayName, kSet);
    f("avatar_url", r.AvatarURL, kSet);
    f("added_at", r.AddedAt, kKeep);
    // Written by SetAccountSyncStatus only, once the account exists.
    f("last_sync_at", r.LastSyncAt, kKeep);
    f("last_sync_error", r.LastSyncError, kKeep);
    f("enabled", r.Enabled, kSet);
  }
};

template <>
struct Row<domain::OwnedTitle> {
  static constexpr const char* kTable = "owned_titles";
  static constexpr const char* kConflict = "account_id, store_app_id";
  // Every sync moves last_seen_at, which the stale-title sweep reads.
  static constexpr bool kOnlyWhenChanged = false;
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("id", r.ID, kKeep);
    f("account_id", r.AccountID, kKeep);
    f("store", r.Store, kKeep);
    f("store_app_id", r.StoreAppID, kKeep);
    f("title", r.Title, kSet);
    f("steam_app_id", r.SteamAppID, kSet);
    // The link to a library game is set by SetOwnedGameID and kept by syncs.
    f("game_id", r.GameID, kNullWhenEmpty);
    f("playtime_min", r.PlaytimeMin, kSet);
    f("icon_url", r.IconURL, kSet);
    f("extra", r.Extra, kSet);
    f("first_seen_at", r.FirstSeenAt, kKeep);
    f("last_seen_at", r.LastSeenAt, kSet);
  }
};

template <class T>
concept Stored = requires {
  Row<T>::kTable;
};

namespace rows {

// The literal an empty value of the member's type is stored as.
template <class V>
constexpr const char* emptyLiteral() {
  return std::is_same_v<V, std::string> ? "''" : "0";
}

template <Stored T>
std::string columns() {
  std::string out;
  T probe{};
  Row<T>::each(probe, [&](const char* name, const auto&, Col) {
    if (!out.empty()) out += ", ";
    out += name;
  });
  return out;
}

template <Stored T>
std::string insertStatement() {
  using R = Row<T>;
  const std::string t = R::kTable;
  std::string cols, values, set, changed;
  T probe{};
  R::each(probe, [&](const char* name, const auto& member, Col c) {
    using V = std::remove_cvref_t<decltype(member)>;
    const std::string n = name;
    const std::string ex = "excluded." + n;
    if (c.write != Write::Skip) {
      cols += (cols.empty() ? "" : ", ") + n;
      values += values.empty() ? "?" : ", ?";
    }
    std::string assign, guard;
    switch (c.conflict) {
      case OnConflict::Keep:
        return;
      case OnConflict::Set:
        assign = ex;
        guard = t + "." + n + " IS NOT " + ex;
        break;
      case OnConflict::SetUnlessEmpty: {
        const std::string nonEmpty = ex + " != " + emptyLiteral<V>();
        assign = "CASE WHEN " + nonEmpty + " THEN " + ex + " ELSE " + t + "." + n + " END";
        guard = "(" + nonEmpty + " AND " + t + "." + n + " IS NOT " + ex + ")";
        break;
      }
      case OnConflict::Stamp:
        assign = ex;
        break;
    }
    set += (set.empty() ? "\n  " : ",\n  ") + n + " = " + assign;
    if (!guard.empty()) changed += (changed.empty() ? "" : "\n  OR ") + guard;
  });
  std::string sql = "INSERT INTO " + t + " (" + cols + ")\nVALUES (" + values + ")";
  if (R::kConflict == nullptr) return sql;
  sql += std::string("\nON CONFLICT(") + R::kConflict + ") DO UPDATE SET" + set;
  if (R::kOnlyWhenChanged) sql += "\nWHERE " + changed;
  return sql;
}

}  // namespace rows

// "SELECT <every column> FROM <table> <tail>". Callers keep the text in a
// function-local static, so it is built once.
template <Stored T>
std::string SelectFrom(std::string_view tail) {
  static const std::string head = "SELECT " + rows::columns<T>() + " FROM " + Row<T>::kTable + " ";
  return head + std::string(tail);
}

// The table's insert (an upsert when it has a conflict target).
template <Stored T>
const std::string& InsertStatement() {
  static const std::string sql = rows::insertStatement<T>();
  return sql;
}

// The record on the statement's current row, which SelectFrom<T> selected.
template <Stored T>
T Scan(const Stmt& s) {
  T out{};
  int i = 0;
  Row<T>::each(out, [&](const char*, auto& member, Col) {
    using V = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<V, std::string>) {
      member = s.Text(i);
    } else if constexpr (std::is_same_v<V, bool>) {
      member = s.Bool(i);
    } else {
      static_assert(std::is_same_v<V, int64_t>, "stored members are texts, integers or flags");
      member = s.Int(i);
    }
    ++i;
  });
  return out;
}

// Runs InsertStatement<T>() for `r` on a held connection.
template <Stored T>
Status InsertRow(Conn& c, const T& r) {
  Result<Stmt> st = c.Prepare(InsertStatement<T>());
  if (!st) return Fail(st.error());
  int i = 0;
  Status bound = Ok();
  Row<T>::each(r, [&](const char*, const auto& member, Col col) {
    if (col.write == Write::Skip || !bound) return;
    ++i;
    using V = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<V, std::string>) {
      if (col.write == Write::NullWhenEmpty) {
        bound = st->BindAt(i, nullStr(member));
        return;
      }
    }
    bound = st->BindAt(i, member);
  });
  if (!bound) return bound;
  return st->Run();
}

}  // namespace velmorant::sqlite::detail
