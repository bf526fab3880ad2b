// Package match: the save-location matcher and its hold on the manifest.
//
// One `Service` per process, made at start-up with the database store. The
// built-in manifest is decoded on first use by `buildIndex` (every operation
// that reads the manifest calls it first) and kept for the life of the
// process; a decoding failure logs "parse ludusavi manifest" and leaves the
// manifest empty until restart.
//
//   auto svc = std::make_shared<match::Service>(store, machine);
//   const match::ManifestIndex& idx = svc->buildIndex();
//   std::string title = svc->canonicalKey("Some Alias Title");
//
// The whole-library passes live in their own files as further members of
// this class; they take `mu_` for their whole span.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/match/deepscan.h"
#include "internal/match/manifest_index.h"
#include "internal/match/reverse.h"
#include "internal/match/save_paths.h"
#include "internal/match/search.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/util/context.h"

namespace velmorant::sqlite {
class Ops;
class Store;
struct MatchMemo;
}  // namespace velmorant::sqlite

namespace velmorant::match {

struct TemplateVars;
struct HubFolder;
struct passRows;
struct pirateOffers;
class HubFolderIndex;
class leadingFolders;

// What the choice of a game's manifest entry is made from, besides the files
// on disk: its name, Steam id and install folders, and the manifest's size.
std::string matchFingerprint(const domain::Game& game,
                             const std::vector<domain::Installation>& insts, size_t titles);

// Those of one game's locations `locs` that lie inside another of them (every
// location counts as a folder, file locations included): the rows the
// de-duplication of a whole-library pass deletes unless they hold snapshots.
std::vector<const domain::SaveLocation*> nestedLocations(
    std::span<const domain::SaveLocation> locs);
// Whether nestedLocations(locs) holds any: a check that builds no list.
bool holdsNested(std::span<const domain::SaveLocation> locs);

// Steam app id -> ids of the games holding a "steam" installation of it.
using SteamInstalls = std::unordered_map<int64_t, std::vector<std::string>>;

class Service {
 public:
  // The matcher over the manifest linked into the program, reading the
  // machine `machine` gives at each use. `db` is not owned and must outlive
  // the service.
  Service(sqlite::Store* db, platform::MachineSource machine);
  // The same over `document` instead of the linked manifest (tests, benchmarks).
  Service(sqlite::Store* db, std::string document, platform::MachineSource machine);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Loads the manifest the first time it is called (callers that arrive
  // meanwhile wait for it), then returns the loaded tables, which never change
  // afterwards. Never fails or throws: a bad document gives empty tables.
  const ManifestIndex& buildIndex();

  // The title reached from `title` through at most kMaxAliasHops rows of
  // aliasOf; `title` itself when it has no row. Loads the manifest first.
  std::string canonicalKey(std::string_view title);

  // ---- Whole-library matching (match_all.cpp) ----

  // Gives every game its save locations: its manifest entry (pin, Steam id or
  // best-ranked name), the per-game emulator scan, the Goldberg folders (games
  // created for unknown app ids), the hub and orphan passes, then the removal
  // of nested locations and the merge of games sharing a Steam app id. Emits
  // "match:game" {"id","name"} per game and per Goldberg game created. Fails
  // only when the games cannot be listed or `ctx` ends before the next game or
  // Goldberg folder (what was written stays). Holds `mu_`; blocks on file,
  // database and (for unknown app ids) network I/O.
  Status MatchAll(const Context& ctx, const domain::EmitFunc& emit);
  // Matches one game (renaming it to the manifest title found unless pinned)
  // and returns the save paths written for it. The choice is remembered with
  // the game's name, Steam id and install folders; while those stay, the
  // remembered entry is applied without ranking the candidates again. Fails
  // only when the game's installations cannot be listed. Takes no lock.
  Result<std::vector<std::string>> matchGame(domain::Game& game);
  // The same with the Steam installations of the library read beforehand
  // (one read for a whole pass).
  Result<std::vector<std::string>> matchGame(domain::Game& game, const SteamInstalls& installed);
  // The Steam app id of every "steam" installation with the id of the game
  // holding it; a failing read gives an empty table.
  SteamInstalls steamInstalls() const;
  // Sets the record's name and slug and upserts it; an empty or equal name
  // does nothing; an upsert error is ignored.
  void renameGame(domain::Game& game, std::string_view name);
  // The entry a game should use: its Steam id's title, else the best-ranked
  // candidate by existing paths, name grade and token difference, resolved
  // through aliases; nullptr when nothing qualifies. When titles of the
  // game's own name exist (same words or exact), only they compete; a title
  // that merely shares words never wins a tie on every measure, and never
  // wins when its Steam id belongs to another game's Steam installation in
  // `installed`.
  const TitleInfo* bestManifestEntry(const domain::Game& game, const TemplateVars& vars,
                                     const SteamInstalls& installed = {});
  // Candidate titles for a name: the normalised-name hit, the token-key hit,
  // then titles whose unique tokens contain or lie within the name's.
  std::vector<const TitleInfo*> collectCandidates(std::string_view name);
  // The Steam store's name for an app id, or "" on any failure (6 s limit,
  // cancelled with `ctx`). Blocks on the network.
  std::string resolveSteamName(const Context& ctx, int64_t appID);
  // Where resolveSteamName sends "/api/appdetails" (scheme, host and port;
  // tests point it at a loopback server). Call before any pass runs.
  void SetSteamStoreBase(std::string base) { steamStoreBase_ = std::move(base); }

  // ---- Reverse scan (reverse.cpp) ----

  // Walks every manifest title (aliases left out) and stores its existing,
  // not yet claimed save paths for the game with its Steam id or slug,
  // creating that game when there is none; then removes nested locations and
  // merges games sharing a Steam app id. Emits "reverse:progress" every
  // kReverseProgressEvery titles and "reverse:done" with the result. Fails
  // only when the games cannot be listed (nothing emitted); cancellation
  // stops the walk and still returns the counts. Holds `mu_`; blocks on file
  // and database I/O.
  Result<ReverseScanResult> ReverseScan(const Context& ctx, const domain::EmitFunc& emit);

  // ---- Deep scan of one game (deepscan.cpp) ----

  // Folders in the user's save areas (deepScanRoots, then the protonSaveRoots
  // of the game's own installations; four levels below each)
  // whose names share words with the game's name, not already its save
  // locations: the best kDeepScanLimit by score, then file count. nullopt when
  // the name has no tokens. Fails only with the store's error for the game
  // (ErrNotFound for an unknown id). Stores nothing; takes no lock; blocks on
  // file and database I/O.
  Result<std::optional<std::vector<DeepScanResult>>> DeepScanGame(std::string_view gameID);

  // ---- Fixing one game by hand (search.cpp, rematch.cpp); no lock ----

  // The manifest titles (aliases included) scored against the trimmed query:
  // 1000 for the same title ignoring case, else 250 minus the title's length
  // (at most 50) when it contains the query, plus 30 per distinct query token
  // among the title's; an empty query scores 1. Best first, equal scores by
  // title; at most `limit` hits (kSearchDefaultLimit outside 1..kSearchMaxLimit).
  // Never fails. Loads the manifest first; reads nothing else.
  std::vector<ManifestSearchResult> SearchManifest(std::string_view query, int limit);
  // Pins `title` to the game (an empty title removes the pin); a title other
  // than the game's name becomes its name and slug, and its entry's Steam id
  // (when above 0) the game's. Then deletes the game's locations not added by
  // hand and holding no snapshots, and matches it again. Store errors ("not found" for an unknown
  // game) and the matching's error come back unchanged; what was done stays.
  Status RematchGame(std::string_view gameID, std::string_view title);
  // Stores `path` (exactly as given) as a location of the game with hint
  // "manual", measured now; the same path in any letter case updates that
  // row. Fails with the store's error for an unknown game, the platform's
  // when the path cannot be queried. Logs INFO "manual save location added".
  Result<domain::SaveLocation> AddManualSaveLocation(std::string_view gameID,
                                                     std::string_view path);
  // Deletes the location row and its snapshot rows (archives and the folder
  // stay); an unknown id succeeds.
  Status RemoveSaveLocation(std::string_view locationID);

  // ---- Applying an entry (apply.cpp) ----

  // Writes the entry's save locations for the game (source hint "ludusavi",
  // then "mirror" twins under the other AppData roots) and copies the entry's
  // Steam id to a game without one. Returns the paths written. Never fails;
  // never deletes.
  std::vector<std::string> applyManifestEntry(domain::Game& game, const ManifestEntry& entry,
                                              const TemplateVars& vars);
  // The twins of `paths` under the other two AppData roots of `vars` that
  // exist with files (at most 2 GiB), stored with hint "mirror".
  std::vector<std::string> mirrorAppDataRoots(const domain::Game& game,
                                              const std::vector<std::string>& paths,
                                              const TemplateVars& vars);

  // ---- Duplicates (duplicates.cpp); callers hold mu_ ----

  // Deletes every save location lying inside another location of the same game.
  void dedupSaveLocationsPerGame();
  // Folds games sharing a Steam app id into one winner, each loser in one
  // transaction (rolled back and logged when a statement fails).
  void mergeDuplicatesBySteamAppID();

  // ---- Name-based scans (emulator.cpp, hub.cpp) ----

  // Stores hub folders named like the game and save sub-folders of its
  // installations (hint "pirate"), skipping and extending `claimed`.
  void pirateScanGame(const domain::Game& game, ClaimedSet& claimed);
  // The same over hub folders listed beforehand (one listing for many games).
  void pirateScanGame(const domain::Game& game, ClaimedSet& claimed, const HubFolderIndex& hubs);
  // The paths pirateScanGame stores for a game of that name and those
  // installations: hub folders named like it that are not in `claimed` and
  // that no other manifest title owns (hubFolderOwner), then those named like
  // it in its own Proton prefixes (protonSaveRoots), then its
  // installations' save sub-folders (claimed ones included). Reads the file
  // system; any thread.
  pirateOffers pirateCandidates(std::string_view name,
                                const std::vector<domain::Installation>& insts,
                                const HubFolderIndex& hubs, const ClaimedSet& claimed);
  // The manifest title other than the game's own (`gameName` through
  // aliases) holding every token the folder shares with the game name whose
  // rendered save paths (those needing no install folder) are the folder or
  // lie inside it, read from the paths alone; null when the game's own title
  // renders into it, or none does. The first such title in document order.
  // Reads only the manifest and the environment; any thread.
  const TitleInfo* hubFolderOwner(const HubFolder& folder, std::string_view gameName);
  // The manifest title a folder name stands for (normalised name, else token
  // key for more than one token), through aliases; only entries with files.
  const TitleInfo* lookupByNameStrict(std::string_view name);
  // Saved Games and My Games, two levels: folders named like a manifest title
  // become "orphan" locations of that title's game (found or created). The
  // same in every Proton prefix Steam left behind (leftoverPrefixHubs).
  void discoverOrphanSaves(const Context& ctx, ClaimedSet& claimed);
  // Saved Games and Documents\My Games of the Proton user in each prefix
  // under a library's compatdata folder whose app id no stored Steam
  // installation has. Reads the store and the Steam places.
  std::vector<std::string> leftoverPrefixHubs() const;
  void discoverHub(std::string_view folder, ClaimedSet& claimed, int depth);
  // Direct sub-folders of every save hub named like a known game, or like a
  // manifest title that one of its rendered paths confirms (hint "pirate").
  // A Proton prefix is no hub here: its folders are only ever its own game's.
  void pirateScanOrphans(const Context& ctx, ClaimedSet& claimed);
  // The same with the store's games as ListGames gives them now (null: read them).
  void pirateScanOrphans(const Context& ctx, ClaimedSet& claimed,
                         const std::vector<domain::Game>* listed);
  void attachOrphanToGame(std::string_view gameID, std::string_view path, std::string_view hint,
                          ClaimedSet& claimed);

 private:
  Service(sqlite::Store* db, std::string_view document, std::string owned,
          platform::MachineSource machine);

  // The store's operations: those of the batch transaction this service runs
  // on the calling thread, else the store's own (another thread waits for the
  // batch's commit). Every query of the matcher goes through it, so a batch
  // writes in one commit.
  const sqlite::Ops& db() const;
  // Calls `step(i)` for each i below `n` until one returns false, in
  // transactions: the first of `firstSteps` steps, each next one sized by
  // detail::NextBatchSteps from how long the last held the store. A pass
  // commits once per batch instead of once per row, and other users of the
  // store wait at most one batch. A batch whose transaction cannot begin runs
  // without one; a failed commit is logged and the next pass writes the rows
  // again. Not nested; the merge of duplicates runs outside.
  void runBatched(size_t n, size_t firstSteps, const std::function<bool(size_t)>& step);
  // Writes the pass's memoWrites (in batches) and empties them.
  void writeMemos(passRows& rows);
  // The path keys of every stored location of `games`, read in batches.
  ClaimedSet claimedPaths(const std::vector<domain::Game>& games);
  // The same from the rows of a pass.
  static ClaimedSet claimedPaths(const std::vector<domain::Game>& games, const passRows& rows);

  // The reads and writes of one game that the pass answers from its rows
  // (rows_) when one runs on this thread, else through the store.
  Result<std::vector<domain::Installation>> installationsOf(const std::string& gameID) const;
  Result<std::vector<domain::SaveLocation>> saveLocationsOf(const std::string& gameID) const;
  Result<std::string> manifestPinOf(const std::string& gameID) const;
  Result<sqlite::MatchMemo> matchMemoOf(const std::string& gameID) const;
  // The save candidates of the entry's templates for a game holding `stored`:
  // globs expanded, files grouped by folder, nested and namespace-mates
  // folded. Reads the file system; any thread.
  std::vector<pathCand> entryCandidates(const ManifestEntry& entry, const TemplateVars& vars,
                                        const std::vector<domain::SaveLocation>& stored);
  // Works out every game's plan (passRows::plans, made room for by
  // ExpectPlans) on several threads, marking each done as it is: its ranking
  // when its memo does not hold, its entry's candidates and their twins, its
  // name scan, each measured. Runs beside the pass's walk of the games, which
  // reads a game's plan once it is done. Needs rows_ and folders_.
  // `claimed`: paths claimed before the walk (never measured for the name scan).
  void planGames(const Context& ctx, const std::vector<domain::Game>& games,
                 const SteamInstalls& installed, const HubFolderIndex& hubs,
                 const ClaimedSet& claimed);
  // storeLocation of the game's saveLocationRow, against the pass's rows of
  // the game when a pass runs (the row then made only for a new path).
  Result<bool> storeRow(const std::string& gameID, std::string_view path, std::string_view hint,
                        const fs::DirTotals& totals);
  // DefaultVars of the game, the machine's part read once per pass.
  TemplateVars varsOf(std::string_view gameName, std::string_view baseFolder) const;
  // Frees what a pass read (its rows, games, claimed paths) on another thread,
  // so that the pass's caller goes on meanwhile; the last such freeing is
  // waited for first, and by the destructor.
  template <typename... T>
  void freeLater(T... held) {
    if (freeing_.joinable()) freeing_.join();
    freeing_ = std::jthread([... kept = std::move(held)] { (void)sizeof...(kept); });
  }

  // The folder listings for a whole-library pass beginning now: the last
  // pass's while this thread's folder cache is the one that pass began under
  // and fs has noted no change in it since (each listing would be read again
  // from that cache as it was), else new ones. Without a folder cache the
  // listings are read afresh and not kept. Under mu_.
  std::shared_ptr<leadingFolders> passFolders();

  // Fills the tables from the document once; logs "loaded ludusavi manifest"
  // or the warning "parse ludusavi manifest".
  void loadManifest() noexcept;

  sqlite::Store* db_;
  platform::MachineSource machine_;
  std::once_flag once_;
  std::mutex mu_;        // held by the whole-library passes
  ManifestIndex index_;  // manifest, byNormalized, byTokenKey, bySteamID, indexByToken, aliasOf
  std::string ownedDocument_;
  std::string_view document_;
  // The folder listings of the whole-library pass running under mu_, else
  // null: that pass creates no folders, so a listing holds for its span.
  leadingFolders* folders_ = nullptr;
  // The listings of the last whole-library pass and the folder cache's stamp
  // when they were made (passFolders), under mu_; dropped by the reverse
  // scan, the last pass of a library scan.
  std::shared_ptr<leadingFolders> lastFolders_;
  platform::FolderCacheStamp lastFoldersStamp_;
  // The installations and locations of the whole-library matching pass
  // running under mu_, read once for all games, else null.
  passRows* rows_ = nullptr;
  std::string steamStoreBase_ = "https://store.steampowered.com";
  // freeLater's thread; last, so that it ends before the rest goes.
  std::jthread freeing_;
};

}  // namespace velmorant::match
