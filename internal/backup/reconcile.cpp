// Reconcile: the snapshots table brought in line with the archives and
// manifests that really lie in the backup root. Rows are imported under the
// id the snapshot writer gave them (the same inputs give the same id), so a
// run over a root whose rows exist imports nothing.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "internal/backup/content_hash.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/folders.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::backup {
namespace {

constexpr std::string_view kReconciledHint = "reconciled";
constexpr std::string_view kCustomKind = "custom";

// What the game folders of the root hold: archives by lower-cased full path,
// manifests in listing order.
struct RootContent {
  std::set<std::string> archives;
  std::vector<std::string> manifests;
};

// Collects the files lying directly in each game folder of the root. Folders
// whose names begin with "." belong to other features and are not read; a
// game folder that cannot be listed is passed over.
Result<RootContent> collect(const std::string& root) {
  auto top = fs::ReadDir(root);
  if (!top) return Fail(top.error());
  RootContent out;
  for (const fs::FileInfo& dir : *top) {
    if (!dir.isDir || dir.name.starts_with('.')) continue;
    std::string dirPath = winpath::Join(root, dir.name);
    auto entries = fs::ReadDir(dirPath);
    if (!entries) continue;
    for (const fs::FileInfo& e : *entries) {
      if (e.isDir) continue;
      std::string path = winpath::Join(dirPath, e.name);
      std::string ext = strutil::ToLowerASCII(winpath::Ext(e.name));
      if (ext == kArchiveExt) {
        out.archives.insert(strutil::ToLower(path));
      } else if (ext == kManifestExt) {
        out.manifests.push_back(std::move(path));
      }
    }
  }
  return out;
}

// The archive beside a manifest: its extension, in any letter case, replaced.
std::string archivePathFor(const std::string& manifestPath) {
  std::string ext = winpath::Ext(manifestPath);
  return manifestPath.substr(0, manifestPath.size() - ext.size()) + std::string(kArchiveExt);
}

}  // namespace

nlohmann::ordered_json ToJSON(const ReconcileResult& r) {
  return {{"scannedManifests", r.ScannedManifests}, {"importedSnapshots", r.ImportedSnaps},
          {"alreadyKnown", r.AlreadyKnown},         {"createdGames", r.CreatedGames},
          {"createdLocations", r.CreatedLocations}, {"orphanZips", r.OrphanZips},
          {"orphanManifests", r.OrphanManifests},   {"deadSnapshots", r.DeadSnapshots}};
}

std::string computeContentHashFromManifest(
    const std::optional<std::vector<domain::SnapshotFile>>& files) {
  if (!files) return ContentHash({});
  return ContentHash(*files);  // sorts a copy of the pointers; the list keeps its order
}

Result<domain::Game> Engine::findOrCreateGame(const domain::SnapshotManifest& m, bool& created) {
  created = false;
  if (!m.GameID.empty()) {
    if (auto g = db_.GetGame(m.GameID)) return *g;
  }
  if (m.SteamAppID > 0) {
    if (auto g = db_.FindGameBySteamAppID(m.SteamAppID)) return *g;
  }
  std::string slug = util::Slug(m.GameName);
  if (auto g = db_.FindGameBySlug(slug)) return *g;

  domain::Game g;
  g.ID = m.GameID.empty() ? util::GameID(slug, fmt::format("reconcile:{}", m.GameName)) : m.GameID;
  g.Name = m.GameName;
  g.Slug = slug;
  g.SteamAppID = m.SteamAppID;
  if (auto st = db_.UpsertGame(g); !st) return Fail(st.error());
  created = true;
  return g;
}

Result<domain::SaveLocation> Engine::findOrCreateLocation(const domain::Game& game,
                                                          const domain::SnapshotManifest& m,
                                                          bool& created) {
  created = false;
  std::string id = util::SaveLocationID(game.ID, m.LocationPath);
  if (auto loc = db_.GetSaveLocation(id)) return *loc;

  domain::SaveLocation loc;
  loc.ID = id;
  loc.GameID = game.ID;
  loc.Path = m.LocationPath;
  loc.Kind = m.LocationKind.empty() ? std::string(kCustomKind) : m.LocationKind;
  loc.SourceHint = std::string(kReconciledHint);
  loc.SizeBytes = m.TotalBytes;
  loc.FileCount = m.Files ? static_cast<int64_t>(m.Files->size()) : 0;
  loc.Mtime = m.CreatedAt;
  loc.WatchEnabled = false;
  loc.IsJunction = false;
  if (auto st = db_.UpsertSaveLocation(loc); !st) return Fail(st.error());
  created = true;
  return loc;
}

Result<std::vector<domain::Snapshot>> Engine::deadSnapshots() {
  auto games = db_.ListGames();
  if (!games) return Fail(games.error());
  std::vector<domain::Snapshot> dead;
  for (const domain::Game& g : *games) {
    auto snaps = db_.ListSnapshots(g.ID);
    if (!snaps) continue;
    for (domain::Snapshot& s : *snaps) {
      if (!fs::Stat(s.ArchivePath)) dead.push_back(std::move(s));
    }
  }
  return dead;
}

Result<ReconcileResult> Engine::Reconcile(const Context& ctx) {
  ReconcileResult res;
  std::string root = cfg_.Snapshot().BackupRoot;
  if (root.empty() || !util::IsDir(root)) return res;
  auto content = collect(root);
  if (!content) return Fail(content.error());

  for (const std::string& manifestPath : content->manifests) {
    if (ctx.Done()) break;
    res.ScannedManifests++;
    auto bytes = fs::ReadFile(manifestPath);
    if (!bytes) continue;
    auto m = domain::ParseSnapshotManifest(*bytes);
    if (!m) {
      logging::Warn("reconcile: bad manifest", {{"path", manifestPath}, {"err", m.error()}});
      continue;
    }
    std::string archivePath = archivePathFor(manifestPath);
    auto archive = fs::Stat(archivePath);
    if (!archive) {
      res.OrphanManifests++;
      continue;
    }
    content->archives.erase(strutil::ToLower(archivePath));

    bool gameCreated = false;
    auto game = findOrCreateGame(*m, gameCreated);
    if (!game) {
      logging::Warn("reconcile: resolve game", {{"name", m->GameName}, {"err", game.error()}});
      continue;
    }
    if (gameCreated) res.CreatedGames++;
    bool locCreated = false;
    auto loc = findOrCreateLocation(*game, *m, locCreated);
    if (!loc) {
      logging::Warn("reconcile: resolve location", {{"game", game->Name}, {"err", loc.error()}});
      continue;
    }
    if (locCreated) res.CreatedLocations++;

    std::string contentHash = computeContentHashFromManifest(m->Files);
    std::string id = snapshotID(game->ID, loc->ID, Stamp(m->CreatedAt), contentHash);
    if (db_.GetSnapshot(id)) {
      res.AlreadyKnown++;
      continue;
    }
    domain::Snapshot snap;
    snap.ID = id;
    snap.GameID = game->ID;
    snap.LocationID = loc->ID;
    snap.ArchivePath = archivePath;
    snap.CreatedAt = m->CreatedAt;
    snap.Trigger = m->Trigger;
    snap.TotalBytes = m->TotalBytes;
    snap.CompressedBytes = archive->size;
    snap.FileCount = m->Files ? static_cast<int64_t>(m->Files->size()) : 0;
    snap.Encrypted = m->Encrypted;
    snap.ContentHash = contentHash;
    if (auto st = db_.InsertSnapshot(snap); !st) {
      logging::Warn("reconcile: insert snapshot", {{"id", id}, {"err", st.error()}});
      continue;
    }
    res.ImportedSnaps++;
  }
  res.OrphanZips = static_cast<int64_t>(content->archives.size());

  if (auto dead = deadSnapshots()) {
    for (const domain::Snapshot& s : *dead) {
      if (db_.DeleteSnapshot(s.ID)) res.DeadSnapshots++;
    }
  }
  return res;
}

}  // namespace velmorant::backup
