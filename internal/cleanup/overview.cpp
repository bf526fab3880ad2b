// The storage overview: drives, installed games, their saves and backups,
// and the removal methods each may be offered.
#include <algorithm>
#include <set>

#include "internal/backup/layout.h"
#include "internal/cleanup/cleanup.h"
#include "internal/origin/origin.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::cleanup {
namespace {

// Only the path is lowered, so the constant has to be lower case itself. A stored path ending in
// "_NO_EXE_" then matches as well as one ending in "_no_exe_".
bool isSentinel(const domain::Installation& i) {
  return strutil::ToLowerASCII(i.ExePath).ends_with(domain::NoExeSentinel);
}

// Other errors, such as a denied access, do not count as gone; a folder that failed that way stays
// listed.
bool vanished(const Error& e) { return Is(e, fs::ErrNotExist) || Is(e, platform::ErrNoDrive); }

// The saves of every game in `ids`, read once per game; a read error gives
// an empty list.
std::map<std::string, std::vector<domain::SaveLocation>> savesOf(const sqlite::Store& db,
                                                                 const std::set<std::string>& ids) {
  std::map<std::string, std::vector<domain::SaveLocation>> out;
  for (const std::string& id : ids) {
    auto s = db.ListSaveLocations(id);
    // The entry is made even when the read fails, so a later `at()` with one of these ids cannot
    // throw.
    out[id] = s ? std::move(*s) : std::vector<domain::SaveLocation>{};
  }
  return out;
}

// Flattens the map into pairs of game id and path, which lets the rules tell a game's own saves
// from those of another game.
void addSaves(RuleInput& in,
              const std::map<std::string, std::vector<domain::SaveLocation>>& saves) {
  for (const auto& [id, list] : saves) {
    for (const auto& s : list) in.saves.push_back({id, s.Path});
  }
}

}  // namespace

// Gives one entry per disk, and through `cardOf` maps each accepted letter to the letter of its
// entry. A skipped drive is missing from that map too, which keeps Build from pruning the rows on
// it.
std::vector<Drive> ListDrives(const platform::Machine& machine,
                              std::map<std::string, std::string>* cardOf) {
  std::vector<Drive> out;
  // disks[i] is the disk number of out[i]; the two must grow together.
  std::vector<uint64_t> disks;  // beside `out`
  // Brought to the form of Drive::Letter, so that " c: " compares equal to "C:".
  std::string sys = strutil::ToUpperASCII(strutil::TrimSpace(machine.Getenv("SystemDrive")));
  if (sys.empty()) sys = "C:";
  std::map<std::string, std::string> cards;
  for (char letter : machine.Drives()) {
    auto d = machine.Drive(letter);
    if (!d) continue;
    if (d->type != platform::DriveType::Fixed && d->type != platform::DriveType::Removable)
      continue;
    if (d->totalBytes == 0) continue;  // unreadable, or a card reader without a card
    Drive dr;
    dr.Letter = std::string(1, d->letter) + ":";
    dr.Root = dr.Letter + "\\";
    dr.Label = d->label;
    dr.FileSystem = d->fileSystem;
    dr.Removable = d->type == platform::DriveType::Removable;
    dr.System = dr.Letter == sys;
    dr.TotalBytes = static_cast<int64_t>(d->totalBytes);
    dr.FreeBytes = static_cast<int64_t>(d->freeBytes);
    // A second letter on a disk already listed: one disk, one entry. The
    // system drive takes the place of the letter that came first.
    auto same = d->disk == 0 ? disks.end() : std::find(disks.begin(), disks.end(), d->disk);
    // A disk number of 0 matches nothing, so drives reporting 0 each keep an entry of their own.
    if (same != disks.end()) {
      Drive& kept = out[static_cast<size_t>(same - disks.begin())];
      if (dr.System) {
        // Letters that pointed at the old entry must follow it, and this has to happen while
        // `kept` still holds the old letter. With B: listed first and C: the system drive on the
        // same disk, B→B becomes B→C.
        for (auto& [from, to] : cards) {
          if (to == kept.Letter) to = dr.Letter;
        }
        kept = std::move(dr);
      }
      // Uses d->letter because `dr` may have been moved from just above. `kept` is a reference, so
      // it already names the winning letter.
      cards[std::string(1, d->letter) + ":"] = kept.Letter;
      continue;
    }
    cards[dr.Letter] = dr.Letter;
    disks.push_back(d->disk);
    out.push_back(std::move(dr));
  }
  if (cardOf) *cardOf = std::move(cards);
  return out;
}

Result<int64_t> FreeBytesFor(std::string_view path) {
  // C-style path calls stop at the first NUL and would measure a different, shorter path.
  if (path.find('\0') != std::string_view::npos) return Fail(Errorf("path with NUL: {}", path));
  auto n = fs::FreeBytes(path);
  if (!n) return Fail(n.error());
  return static_cast<int64_t>(*n);
}

// Loads games and installations, drops rows whose folder is gone, builds one item per remaining
// row, then adds up the drive totals. Failing to list games or installations fails the call, while
// unreadable saves or snapshots count as none. Though const, it deletes rows from the store.
Result<Overview> Service::Build(const Paths& paths, std::string_view runningGameID) const {
  // One pass over many paths: each folder is searched for other spellings
  // once (the origin markers, "steamapps", the save folders' parents).
  platform::FolderCache folders;
  // Declared after the cache it refers to, so it is destroyed first.
  platform::ResolveScope scope(folders);
  auto games = db->ListGames();
  if (!games) return Fail(games.error());
  std::map<std::string, domain::Game> byID;
  for (const auto& g : *games) byID.emplace(g.ID, g);
  auto insts = db->ListAllInstallations();
  if (!insts) return Fail(insts.error());

  Overview ov;
  std::map<std::string, std::string> cardOf;
  ov.Drives = ListDrives(*machine_, &cardOf);
  ov.ArchiveRoot = paths.archiveRoot;
  // Holds all accepted letters, not just those with an entry, so a row on D: is still pruned when
  // D: is shown under C:.
  std::set<std::string> letters;
  for (const auto& [letter, card] : cardOf) letters.insert(letter);

  std::vector<domain::Installation> listed;
  for (const auto& inst : *insts) {
    // Skipped before the folder is looked at, so these rows are neither listed nor pruned.
    if (inst.RootPath.empty() || isSentinel(inst)) continue;
    auto st = fs::Stat(inst.RootPath);
    if (!st && vanished(st.error())) {
      // A missing folder is proof of removal only while its drive is present. On an absent drive
      // the row is kept but not listed, and Pruned counts only deletions that succeeded.
      if (letters.contains(driveOf(inst.RootPath)) && db->DeleteInstallation(inst.ID)) ov.Pruned++;
      continue;
    }
    listed.push_back(inst);
  }

  const auto uninstallers = LoadUninstallers(*machine_);
  std::set<std::string> gameIDs;
  for (const auto& i : listed) gameIDs.insert(i.GameID);
  const auto saves = savesOf(*db, gameIDs);
  std::map<std::string, std::vector<domain::Snapshot>> snaps;
  for (const std::string& id : gameIDs) {
    auto s = db->ListSnapshots(id);
    snaps[id] = s ? std::move(*s) : std::vector<domain::Snapshot>{};
  }
  RuleInput rules{
      .installs = listed, .games = byID, .protectedPaths = protectedPaths(*machine_, paths)};
  addSaves(rules, saves);
  // Runs once the installations and saves are in place, before the loop below asks blockReason for
  // each item.
  rules.Prepare();

  // A copy, because Annotate edits it; `listed` and the rules keep the stored values.
  for (domain::Installation inst : listed) {
    origin::Annotate(*machine_, &inst);
    auto g = byID.find(inst.GameID);
    if (g == byID.end()) continue;
    const domain::Game& game = g->second;
    Item it;
    it.InstallationID = inst.ID;
    it.GameID = game.ID;
    it.GameName = game.Name;
    it.CoverPath = game.CoverPath;
    it.IconPath = game.IconPath;
    it.SteamAppID = game.SteamAppID;
    it.Source = inst.Source;
    it.ClientPresent = inst.ClientPresent;
    it.Build = inst.Build;
    it.Group = groupOf(inst.Source);
    it.RootPath = inst.RootPath;
    it.Drive = driveOf(inst.RootPath);
    // Only the drive shown changes: D:\Play\Bravo may be filed under C:, while RootPath keeps its
    // D:.
    if (auto card = cardOf.find(it.Drive); card != cardOf.end()) it.Drive = card->second;
    it.SizeBytes = inst.InstallDirSizeBytes;
    // Judged by the time of measuring, so a folder measured at 0 bytes still counts as known.
    it.SizeKnown = inst.InstallDirSizeAt > 0;
    it.LastPlayedAt = game.LastPlayedAt;
    it.TotalPlaySeconds = game.TotalPlaySeconds;
    it.Running = !runningGameID.empty() && runningGameID == game.ID;
    for (const auto& s : saves.at(game.ID)) {
      // Saves on an MTP device are not drive folders, so they are left out of the count, the bytes
      // and the list.
      if (s.Path.starts_with(backup::kMtpPrefix)) continue;
      it.SaveCount++;
      it.SaveBytes += s.SizeBytes;
      const bool inside = winpath::IsWithin(winpath::Key(s.Path), winpath::Key(inst.RootPath));
      it.SavesInsideInstall = it.SavesInsideInstall || inside;
      it.Saves.push_back({s.Path, s.SizeBytes, s.FileCount, s.Mtime, inside});
    }
    std::stable_sort(it.Saves.begin(), it.Saves.end(),
                     [](const SaveFolder& a, const SaveFolder& b) { return a.Mtime > b.Mtime; });
    const auto& gs = snaps.at(game.ID);
    it.SnapshotCount = static_cast<int64_t>(gs.size());
    // Relies on the store returning the newest snapshot first.
    it.LastBackupAt = gs.empty() ? 0 : gs.front().CreatedAt;
    for (const auto& o : listed) {
      if (o.GameID == game.ID && o.ID != inst.ID) it.OtherInstalls.push_back(o.RootPath);
    }
    it.Blocked = blockReason(inst, rules);
    // A shared folder holds more than this game, so its measured size would mislead. It is
    // reported as unknown here and skipped in the drive totals below.
    if (isSharedFolder(inst.RootPath)) {
      it.SharedFolder = true;
      it.SizeBytes = 0;
      it.SizeKnown = false;
    }
    auto u = uninstallers.find(winpath::Key(inst.RootPath));
    // With its client gone, a launcher's game is handled like a standalone one.
    const bool standalone = IsStandalone(inst.Source) || !inst.ClientPresent;
    it.Methods = methodsFor(inst.Source, standalone, u != uninstallers.end(), !it.Blocked.empty(),
                            !paths.archiveRoot.empty());
    // `u` may be the end iterator. Reading it relies on methodsFor offering "uninstaller" only
    // when it was told that an entry exists.
    if (std::find(it.Methods.begin(), it.Methods.end(), "uninstaller") != it.Methods.end()) {
      it.UninstallerName = u->second.DisplayName;
    }
    ov.Items.push_back(std::move(it));
  }

  // Drive totals: outermost folders first, so that a nested folder or a
  // folder shared by two items is counted once. The sort is stable, so equal
  // lengths keep the items' order and the totals do not vary between runs.
  struct root {
    std::string key;
    int64_t size;
    std::string drv;
  };
  std::vector<root> roots;
  for (const auto& it : ov.Items) {
    if (!it.SharedFolder) roots.push_back({winpath::Key(it.RootPath), it.SizeBytes, it.Drive});
  }
  std::stable_sort(roots.begin(), roots.end(),
                   [](const root& a, const root& b) { return a.key.size() < b.key.size(); });
  std::vector<std::string> counted;
  for (const auto& r : roots) {
    // The backslash check keeps siblings apart: Alpha2 starts with Alpha but does not lie inside
    // it, while Alpha\Addon does.
    const bool nested = std::any_of(counted.begin(), counted.end(), [&](const std::string& k) {
      return r.key == k ||
             (r.key.starts_with(k) && r.key.size() > k.size() && r.key[k.size()] == '\\');
    });
    if (nested) continue;
    counted.push_back(r.key);
    for (auto& d : ov.Drives) {
      if (d.Letter == r.drv) {
        d.GamesBytes += r.size;
        d.GamesCount++;
      }
    }
  }
  return ov;
}

// Stricter than the list: it weighs all stored installations, including those Build leaves out,
// and the saves of all games. Success gives the resolved folder path, a block gives an error
// carrying the reason.
Result<std::string> Service::CheckRemovable(const domain::Installation& inst,
                                            const Paths& paths) const {
  auto insts = db->ListAllInstallations();
  if (!insts) return Fail(insts.error());
  auto games = db->ListGames();
  if (!games) return Fail(games.error());
  RuleInput rules{.installs = std::move(*insts),
                  .protectedPaths = protectedPaths(*machine_, paths)};
  std::set<std::string> ids;
  for (const auto& g : *games) {
    rules.games.emplace(g.ID, g);
    ids.insert(g.ID);
  }
  addSaves(rules, savesOf(*db, ids));
  const std::string reason = blockReason(inst, rules);
  if (!reason.empty()) return Fail(BlockedError(reason));
  return resolved(inst.RootPath);
}

// Reads the uninstall entries afresh on each call and returns a copy, or nullopt when none matches
// the folder's key.
std::optional<Uninstaller> Service::Uninstaller(std::string_view installFolder) const {
  auto table = LoadUninstallers(*machine_);
  auto it = table.find(winpath::Key(installFolder));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace velmorant::cleanup
