// Reconcile: the snapshots table brought in line with the archives and
// manifests that really lie in the backup root. Rows are imported under the
// id the snapshot writer gave them (the same inputs give the same id), so a
// run over a root whose rows exist imports nothing.
#include <fmt/format.h>

#include <set>

#include "internal/backup/content_hash.h"
#include "internal/backup/engine.h"
#include "internal/backup/layout.h"
#include "internal/backup/tree.h"
#include "internal/backup/vouch.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/clock.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::backup {
namespace {

constexpr std::string_view kReconciledHint = domain::SourceHintReconciled;
constexpr std::string_view kCustomKind = "custom";

// What the game folders of the root hold: archives by lower-cased full path,
// manifests in listing order.
struct RootContent {
  std::set<std::string> archives;
  std::vector<std::string> manifests;
  std::vector<std::string> tempArchives;  // "<base>.zip.tmp", finished or not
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
      if (IsArchiveTempName(e.name) && e.isRegular) {
        out.tempArchives.push_back(std::move(path));
      } else if (ext == kArchiveExt) {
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

// Removes the temporary archives that no writer holds: a writer keeps its
// ".zip.tmp" locked until it is renamed or removed, so one that can be locked
// here was left by a writer that was killed.
void removeStaleTempArchives(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto f = fs::File::Open(path, fs::kRead | fs::kNonBlock);
    if (!f) continue;
    auto free = f->TryLock();
    if (!free || !*free) continue;
    if (fs::Remove(path)) logging::Info("reconcile: removed unfinished archive", {{"path", path}});
  }
}

// The program's own folders, which no imported save location may name or
// hold: the backup root, the settings folder and the data folder.
std::vector<std::string> ownFolders(const platform::Machine& machine, const config::Config& cfg) {
  std::vector<std::string> out{cfg.BackupRoot, cfg.UserDataDir};
  for (auto home : {machine.UserConfigHome(), machine.UserDataHome()}) {
    if (home) out.push_back(winpath::Join(*home, "velmorant"));
  }
  return out;
}

// Whether a manifest's save location may become a save location here. A
// manifest in the backup root is outside input, and a restore writes into
// the location it names, so only a folder that could hold a game's saves is
// taken: a clean absolute path on a drive, below the drive's root, neither in
// nor around the program's own folders, not the home folder or one holding
// it, and in the home not a dot-file or dot-folder other than the data and
// settings areas (".local\share\<x>", ".config\<x>") where native games
// keep their saves.
Status importableLocation(const platform::Machine& machine, const std::string& path,
                          const config::Config& cfg) {
  auto refuse = [&](std::string_view why) {
    return Fail(Errorf("location {} not taken: {}", path, why));
  };
  std::string volume = winpath::VolumeName(path);
  if (volume.size() != 2 || volume[1] != ':' || !winpath::IsAbs(path)) {
    return refuse("not a path on a drive");
  }
  if (winpath::Clean(path) != winpath::TrimTrailingSeparators(path, winpath::Root::Keep)) {
    return refuse("not a clean path");
  }
  if (winpath::Split(path).empty()) return refuse("a drive root");
  if (!fs::HostPath(path)) return refuse("on no drive of this machine");
  for (const std::string& own : ownFolders(machine, cfg)) {
    if (own.empty()) continue;
    if (winpath::IsWithin(path, own, {.clean = true}) ||
        winpath::IsWithin(own, path, {.clean = true})) {
      return refuse("a folder of the program itself");
    }
  }
  std::optional<std::string> hostHome = machine.LookupEnv("HOME");
  if (!hostHome || hostHome->empty()) return Ok();
  std::string home = machine.WindowsPath(*hostHome);
  if (winpath::IsWithin(home, path, {.clean = true}))
    return refuse("the home folder or one holding it");
  if (!winpath::IsWithin(path, home, {.clean = true})) return Ok();
  auto rel = winpath::Rel(home, path);
  if (!rel) return Ok();
  std::vector<std::string> parts = winpath::Split(*rel);
  if (parts.empty() || !parts[0].starts_with('.')) return Ok();
  bool dataArea = strutil::EqualFold(parts[0], ".local") && parts.size() >= 3 &&
                  strutil::EqualFold(parts[1], "share");
  bool configArea = strutil::EqualFold(parts[0], ".config") && parts.size() >= 2;
  if (!dataArea && !configArea) return refuse("a dot-file of the home");
  return Ok();
}

}  // namespace

std::string computeContentHashFromManifest(
    const std::optional<std::vector<domain::SnapshotFile>>& files) {
  if (!files) return ContentHash({});
  return ContentHash(*files);  // sorts a copy of the pointers; the list keeps its order
}

// The game a manifest names, when one exists: by id, by Steam app id, by the
// title slug of its name. The title slug keeps titles without Latin letters or
// digits apart (all of them share the plain slug "unknown").
std::optional<domain::Game> Engine::findGame(const domain::SnapshotManifest& m) {
  if (!m.GameID.empty()) {
    if (auto g = db_.GetGame(m.GameID)) return *g;
  }
  if (m.SteamAppID > 0) {
    if (auto g = db_.FindGameBySteamAppID(m.SteamAppID)) return *g;
  }
  if (auto g = db_.FindGameBySlug(util::TitleSlug(m.GameName))) return *g;
  return std::nullopt;
}

std::string Engine::gameIDFor(const domain::SnapshotManifest& m) {
  if (auto g = findGame(m)) return g->ID;
  if (!m.GameID.empty()) return m.GameID;
  return util::GameID(util::TitleSlug(m.GameName), fmt::format("reconcile:{}", m.GameName));
}

Result<domain::Game> Engine::findOrCreateGame(const domain::SnapshotManifest& m, bool& created) {
  created = false;
  if (auto g = findGame(m)) return *g;
  std::string slug = util::TitleSlug(m.GameName);

  domain::Game g;
  g.ID = gameIDFor(m);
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
  if (root.empty()) return res;
  // A root that is away (a disk not mounted) holds no archives one could
  // call gone: its rows stay as they are until it is back.
  if (Status st = RootReachable(root); !st) return Fail(st.error());
  auto content = collect(root);
  if (!content) return Fail(content.error());
  // The archives that rows already name: one archive is one row, whatever
  // game id the manifest would give it now (a renamed install folder, a
  // merge of games) and whatever spelling of the root a row holds (the file
  // on the host decides).
  const std::vector<std::string> detachedList = cfg_.Snapshot().DetachedLocations;
  const std::set<std::string> detached(detachedList.begin(), detachedList.end());
  const std::shared_ptr<const platform::Machine> machine = machine_();
  std::set<std::string> named;
  if (auto rows = db_.ListAllSnapshots()) {
    for (const domain::Snapshot& s : *rows) named.insert(detail::archiveIdentity(s.ArchivePath));
  }

  for (const std::string& manifestPath : content->manifests) {
    if (ctx.Done()) break;
    res.ScannedManifests++;
    auto m = ReadManifest(manifestPath);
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
    if (named.contains(detail::archiveIdentity(archivePath))) {
      res.AlreadyKnown++;
      continue;
    }
    if (auto st = importableLocation(*machine, m->LocationPath, cfg_); !st) {
      logging::Warn("reconcile: resolve location", {{"game", m->GameName}, {"err", st.error()}});
      res.RefusedArchives++;
      continue;
    }

    std::string contentHash = computeContentHashFromManifest(m->Files);
    std::string stamp = UTCStamp(m->CreatedAt);
    std::string idStamp = IDStamp(stamp, CounterOf(winpath::Base(archivePath), stamp));
    auto idOf = [&](const std::string& gameID) {
      return snapshotID(gameID, util::SaveLocationID(gameID, m->LocationPath), idStamp,
                        contentHash);
    };
    if (auto known = findGame(*m); known && db_.GetSnapshot(idOf(known->ID))) {
      res.AlreadyKnown++;
      continue;
    }
    // A location the user detached keeps its archives, never its row.
    if (detached.contains(util::SaveLocationID(gameIDFor(*m), m->LocationPath))) {
      logging::Info("reconcile: archive of a detached location left alone",
                    {{"path", archivePath}});
      continue;
    }
    // The row's hash, count and sizes come from the manifest: only an
    // archive that holds exactly those files is imported.
    if (auto st = detail::checkArchiveAgainst(
            ctx, archivePath, m->Files.value_or(std::vector<domain::SnapshotFile>{}),
            m->TotalBytes);
        !st) {
      if (ctx.Done()) break;  // cut short: neither checked nor imported
      logging::Warn("reconcile: archive disagrees with its manifest",
                    {{"path", archivePath}, {"err", st.error()}});
      res.RefusedArchives++;
      continue;
    }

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

    std::string id = snapshotID(game->ID, loc->ID, idStamp, contentHash);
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
    snap.Note = m->Note;
    if (auto st = db_.InsertSnapshot(snap); !st) {
      logging::Warn("reconcile: insert snapshot", {{"id", id}, {"err", st.error()}});
      continue;
    }
    named.insert(detail::archiveIdentity(archivePath));
    res.ImportedSnaps++;
  }
  res.OrphanZips = static_cast<int64_t>(content->archives.size());
  removeStaleTempArchives(content->tempArchives);

  if (auto dead = deadSnapshots()) {
    for (const domain::Snapshot& s : *dead) {
      if (db_.DeleteSnapshot(s.ID)) res.DeadSnapshots++;
    }
  }
  return res;
}

}  // namespace velmorant::backup
