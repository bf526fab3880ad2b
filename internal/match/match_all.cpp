// The whole-library matching pass and the choice of a game's manifest entry.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unordered_set>

#include "internal/logging/log.h"
#include "internal/match/emulator.h"
#include "internal/match/glob.h"
#include "internal/match/pass_rows.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/scan/pirate/goldberg.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/carry.h"
#include "internal/util/ids.h"
#include "internal/util/numbers.h"
#include "internal/util/parallel.h"

namespace velmorant::match {
namespace {

// The ranking record of one candidate title.
struct scored {
  const TitleInfo* key = nullptr;  // the candidate title
  const ManifestEntry* entry = nullptr;
  int pathHits = 0;
  size_t tokenDiff = 0;
  int nameMatch = 1;
};

// True when the title's Steam id is that of a "steam" installation of a
// game other than `game`: a title guessed from the name would then carry
// that game's id and be merged into it.
bool heldByOther(const TitleInfo& title, const domain::Game& game, const SteamInstalls& installed) {
  const int64_t steam = title.entry.Steam ? title.entry.Steam->ID : 0;
  if (steam <= 0 || steam == game.SteamAppID) return false;
  auto it = installed.find(steam);
  if (it == installed.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& id) { return id != game.ID; });
}

int countPathHits(const ManifestEntry& entry, const TemplateVars& vars, leadingFolders* folders) {
  int hits = 0;
  for (const auto& [tmpl, spec] : entry.Files) {
    for (const std::string& rendered : RenderEach(tmpl, vars, NamesLinux(spec))) {
      if (!mayExist(folders, rendered)) continue;
      for (const auto& p : expandGlobs(rendered))
        if (fs::Exists(p)) ++hits;
    }
  }
  return hits;
}

// Whether the entry names the game's own install folder (the folder of
// "<base>") or its Steam id.
bool pointsAtGame(const ManifestEntry& entry, const domain::Game& game, const TemplateVars& vars) {
  if (entry.Steam && game.SteamAppID > 0 && entry.Steam->ID == game.SteamAppID) return true;
  if (vars.Base.empty()) return false;
  const std::string folder = winpath::Base(winpath::Clean(vars.Base));
  return std::any_of(entry.InstallDir.begin(), entry.InstallDir.end(),
                     [&](const std::string& d) { return strutil::EqualFold(d, folder); });
}

// Whether the game's name is only its install folder's name (a game no
// launcher named: the drive scan names it after the folder).
bool namedByFolder(const domain::Game& game, const TemplateVars& vars) {
  return !vars.Base.empty() &&
         normalizeName(winpath::Base(winpath::Clean(vars.Base))) == normalizeName(game.Name);
}

// Games matched in the first transaction: a commit every few hundred games
// instead of one per row; the later batches grow while they stay short
// (runBatched).
constexpr size_t kMatchBatchGames = 256;

void emitGame(const domain::EmitFunc& emit, const domain::Game& g) {
  if (emit) emit("match:game", nlohmann::json{{"id", g.ID}, {"name", g.Name}});
}

}  // namespace

std::string matchFingerprint(const domain::Game& game,
                             const std::vector<domain::Installation>& insts, size_t titles) {
  // The leading tag names the ranking rules: a memo made under other rules
  // is ranked again once.
  std::string fp = fmt::format("r4\x1f{}\x1f{}\x1f{}", game.Name, game.SteamAppID, titles);
  for (const auto& i : insts) fp += "\x1f" + i.RootPath;
  return fp;
}

Status Service::MatchAll(const Context& ctx, const domain::EmitFunc& emit) {
  std::lock_guard lock(mu_);
  buildIndex();
  const std::shared_ptr<leadingFolders> folders = passFolders();
  const probeScope probe(folders_, *folders);
  // Whether the store changed while the pass ran (see asRead below).
  const Result<uint64_t> stampBefore = db_->ChangeStamp();
  auto games = db().ListGames();
  if (!games) return Fail(games.error());
  const std::shared_ptr<const platform::Machine> machine = machine_();
  auto rows = passRows::Read(*machine, db());
  if (!rows) return Fail(rows.error());

  ClaimedSet claimed = claimedPaths(*games, *rows);
  // The games as listed, for the name scan of the hubs below while the store
  // stays as it was read: matching may change the records in `games`.
  std::vector<domain::Game> listed = *games;
  const SteamInstalls installed = steamInstalls();

  // Storing locations creates no folders: the hubs are listed once for all
  // games.
  const HubFolderIndex hubs(listHubFolders(Context::Background(), *machine));
  bool cancelled = false;
  {
    // The games' reads are answered from `rows` until the Goldberg and hub
    // passes below, which read the store.
    const slotScope<passRows> rowsScope(rows_, *rows);
    // The plans are made on other threads while the games are walked: each
    // game waits only for its own.
    rows->ExpectPlans(*games);
    // What is claimed now stays claimed: the name scan passes those over.
    const ClaimedSet claimedBefore = claimed;
    const std::jthread planner(
        util::Carrying([&] { planGames(ctx, *games, installed, hubs, claimedBefore); }));
    runBatched(games->size(), kMatchBatchGames, [&](size_t i) {
      if (ctx.Done()) {
        cancelled = true;
        return false;
      }
      domain::Game& game = (*games)[i];
      if (auto paths = matchGame(game, installed)) {
        for (const auto& p : *paths) claimed.insert(winpath::Key(p));
      } else {
        logging::Warn("match game", {{"name", game.Name}, {"err", paths.error()}});
      }
      pirateScanGame(game, claimed, hubs);
      emitGame(emit, game);
      return true;
    });
  }
  // The memos are written apart from the rest, so that the passes below can
  // tell whether the store still holds the rows and games read above.
  const Result<uint64_t> stampWalked = db_->ChangeStamp();
  writeMemos(*rows);
  const Result<uint64_t> stampMemos = db_->ChangeStamp();
  auto asRead = [&] {
    const Result<uint64_t> now = db_->ChangeStamp();
    return stampBefore && stampWalked && *stampWalked == *stampBefore && stampMemos && now &&
           *now == *stampMemos;
  };
  if (cancelled) return Fail(ctx.Err());

  for (const pirate::GoldbergSave& save : pirate::ListGoldbergSaves(*machine)) {
    if (ctx.Done()) return Fail(ctx.Err());
    domain::Game game;
    if (auto found = db().FindGameBySteamAppID(save.AppID)) {
      game = std::move(*found);
    } else if (Is(found.error(), sqlite::ErrNotFound)) {
      std::string name = resolveSteamName(ctx, save.AppID);
      if (name.empty()) name = fmt::format("Steam AppID {}", save.AppID);
      const std::string slug = util::TitleSlug(name);
      if (auto bySlug = db().FindGameBySlug(slug)) {
        game = std::move(*bySlug);
        if (game.SteamAppID == 0) {
          game.SteamAppID = save.AppID;
          (void)db().UpsertGame(game);  // the folder is still stored for this game
        }
      } else {
        game =
            domain::Game{.ID = util::GameID(util::Slug(name), fmt::format("steam:{}", save.AppID)),
                         .Name = name,
                         .Slug = slug,
                         .SteamAppID = save.AppID};
        if (Status s = db().UpsertGame(game); !s) {
          logging::Warn("create goldberg stub", {{"appid", save.AppID}, {"err", s.error()}});
          continue;
        }
        emitGame(emit, game);
      }
    } else {
      logging::Warn("find game by appid", {{"appid", save.AppID}, {"err", found.error()}});
      continue;
    }
    const fs::DirTotals totals = saveFolderTotals(save.Path);
    (void)storeLocation(
        db(),  // a failed row is written again on the next pass
        saveLocationRow(game.ID, save.Path, "goldberg", totals, domain::SaveKindGoldberg));
    claimed.insert(winpath::Key(save.Path));
  }

  discoverOrphanSaves(ctx, claimed);
  pirateScanOrphans(ctx, claimed, asRead() ? &listed : nullptr);
  // Nothing written since the rows were read and none of them nested: the
  // de-duplication would find nothing to delete.
  if (!asRead() || std::any_of(rows->saves.begin(), rows->saves.end(),
                               [](const auto& game) { return holdsNested(game.second); }))
    dedupSaveLocationsPerGame();
  mergeDuplicatesBySteamAppID();
  freeLater(std::move(*rows), std::move(*games), std::move(claimed), std::move(listed));
  return Ok();
}

std::shared_ptr<leadingFolders> Service::passFolders() {
  const platform::FolderCacheStamp now = platform::CurrentFolderCacheStamp();
  if (now.cache == 0) {
    lastFolders_.reset();
    return std::make_shared<leadingFolders>();
  }
  if (!lastFolders_ || now != lastFoldersStamp_) {
    lastFolders_ = std::make_shared<leadingFolders>();
    lastFoldersStamp_ = now;
  }
  return lastFolders_;
}

void Service::writeMemos(passRows& rows) {
  runBatched(rows.memoWrites.size(), kMatchBatchGames, [&](size_t i) {
    const auto& [gameID, memo] = rows.memoWrites[i];
    (void)db().SetMatchMemo(gameID, memo);  // without it the next pass ranks again
    return true;
  });
  rows.memoWrites.clear();
}

ClaimedSet Service::claimedPaths(const std::vector<domain::Game>& games, const passRows& rows) {
  std::vector<const std::string*> paths;
  for (const domain::Game& g : games) {
    auto it = rows.saves.find(g.ID);
    if (it == rows.saves.end()) continue;
    for (const domain::SaveLocation& l : it->second) paths.push_back(&l.Path);
  }
  // The keys are made on all cores.
  std::vector<std::string> keys(paths.size());
  (void)util::ParallelFor(Context::Background(), paths.size(), 0,
                          [&](size_t i) { keys[i] = winpath::Key(*paths[i]); });
  ClaimedSet claimed;
  claimed.reserve(keys.size());
  for (std::string& k : keys) claimed.insert(std::move(k));
  return claimed;
}

Result<std::vector<domain::Installation>> Service::installationsOf(
    const std::string& gameID) const {
  if (rows_) return rows_->InstallationsOf(gameID);
  auto insts = db().ListInstallations(gameID);
  if (insts) launchers::SteamPlaces::Read(*machine_()).Annotate(*insts);
  return insts;
}

Result<std::vector<domain::SaveLocation>> Service::saveLocationsOf(
    const std::string& gameID) const {
  if (rows_) return rows_->SavesOf(gameID);
  return db().ListSaveLocations(gameID);
}

Result<std::string> Service::manifestPinOf(const std::string& gameID) const {
  if (!rows_) return db().GetManifestOverride(gameID);
  auto it = rows_->pins.find(gameID);
  return it == rows_->pins.end() ? std::string() : it->second;
}

Result<sqlite::MatchMemo> Service::matchMemoOf(const std::string& gameID) const {
  if (!rows_) return db().GetMatchMemo(gameID);
  auto it = rows_->memos.find(gameID);
  if (it == rows_->memos.end()) return Fail(sqlite::ErrNotFound);
  return it->second;
}

Result<bool> Service::storeRow(const std::string& gameID, std::string_view path,
                               std::string_view hint, const fs::DirTotals& totals) {
  if (!rows_) return storeLocation(db(), saveLocationRow(gameID, path, hint, totals));
  return storeLocation(db(), gameID, path, hint, totals, rows_->SavesOf(gameID));
}

TemplateVars Service::varsOf(std::string_view gameName, std::string_view baseFolder) const {
  if (!rows_) return DefaultVars(*machine_(), gameName, baseFolder);
  TemplateVars v = rows_->machine;
  v.GameName = gameName;
  v.Base = baseFolder;
  return v;
}

ClaimedSet Service::claimedPaths(const std::vector<domain::Game>& games) {
  // One read of every location instead of one per game.
  std::unordered_set<std::string_view> ids;
  for (const domain::Game& g : games) ids.insert(g.ID);
  ClaimedSet claimed;
  if (auto all = db().ListAllSaveLocations())
    for (const auto& l : *all)
      if (ids.contains(l.GameID)) claimed.insert(winpath::Key(l.Path));
  return claimed;
}

SteamInstalls Service::steamInstalls() const {
  SteamInstalls out;
  auto insts = db().ListAllInstallations();
  if (!insts) return out;
  for (const domain::Installation& inst : *insts) {
    if (inst.Source != domain::SourceSteam) continue;
    const std::optional<int64_t> id = strutil::ParseInt(inst.SourceAppID);
    if (!id || *id <= 0) continue;
    std::vector<std::string>& holders = out[*id];
    if (std::find(holders.begin(), holders.end(), inst.GameID) == holders.end())
      holders.push_back(inst.GameID);
  }
  return out;
}

Result<std::vector<std::string>> Service::matchGame(domain::Game& game) {
  return matchGame(game, steamInstalls());
}

Result<std::vector<std::string>> Service::matchGame(domain::Game& game,
                                                    const SteamInstalls& installed) {
  const ManifestIndex& idx = buildIndex();
  auto insts = installationsOf(game.ID);
  if (!insts) return Fail(insts.error());
  const TemplateVars vars = gameVars(varsOf("", ""), game.Name, *insts);

  if (auto pin = manifestPinOf(game.ID); pin && !pin->empty()) {
    if (const TitleInfo* pinned = idx.Find(*pin))
      return applyManifestEntry(game, pinned->entry, vars);
  }
  // The ranking reads many candidates' folders; a game whose name, Steam id
  // and install folders are those of its last ranking keeps that choice.
  // Its entry is still applied, so new save folders of it are found.
  const TitleInfo* best = nullptr;
  bool ranked = true;
  auto memo = matchMemoOf(game.ID);
  if (memo && memo->Fingerprint == matchFingerprint(game, *insts, idx.titles().size())) {
    best = memo->Title.empty() ? nullptr : idx.Find(memo->Title);
    ranked = !memo->Title.empty() && !best;  // a title the manifest lost: rank again
  }
  if (ranked) {
    const gamePlan* plan = rows_ ? rows_->PlanOf(game.ID) : nullptr;
    if (plan && plan->ranked && plan->rankedName == game.Name &&
        plan->rankedSteamID == game.SteamAppID)
      best = plan->best;
    else
      best = bestManifestEntry(game, vars, installed);
  }
  std::vector<std::string> paths;
  if (best) {
    paths = applyManifestEntry(game, best->entry, vars);
    if (!best->title.empty() && best->title != game.Name) renameGame(game, best->title);
  }
  const sqlite::MatchMemo now{.Fingerprint = matchFingerprint(game, *insts, idx.titles().size()),
                              .Title = best ? best->title : ""};
  // Without it the next pass ranks again; an unchanged memo is not written.
  // A pass writes its memos once its games are walked (writeMemos).
  if (!memo || *memo != now) {
    if (rows_)
      rows_->memoWrites.emplace_back(game.ID, now);
    else
      (void)db().SetMatchMemo(game.ID, now);
  }
  return paths;
}

void Service::renameGame(domain::Game& game, std::string_view name) {
  if (name.empty() || name == game.Name) return;
  game.Name = name;
  game.Slug = util::TitleSlug(name);
  // A slug held by another game leaves the stored name as it was; the next
  // pass tries again.
  (void)db().UpsertGame(game);
}

std::vector<const TitleInfo*> Service::collectCandidates(std::string_view name) {
  const ManifestIndex& idx = buildIndex();
  std::vector<const TitleInfo*> out;
  auto add = [&](const TitleInfo* t) {
    if (t && !t->title.empty() && std::find(out.begin(), out.end(), t) == out.end())
      out.push_back(t);
  };
  add(idx.ByNormalized(normalizeName(name)));
  const Tokens tokens = tokenize(name);
  if (!tokens.empty()) add(idx.ByTokenKey(nameKey(tokens)));
  if (tokens.empty()) return out;
  const size_t head = out.size();
  for (const TitleInfo* t : idx.SubsetCandidates(uniqueTokens(tokens))) {
    if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(head), t) ==
        out.begin() + static_cast<std::ptrdiff_t>(head))
      out.push_back(t);
  }
  return out;
}

const TitleInfo* Service::bestManifestEntry(const domain::Game& game, const TemplateVars& vars,
                                            const SteamInstalls& installed) {
  const ManifestIndex& idx = buildIndex();
  if (game.SteamAppID > 0) {
    if (const TitleInfo* hit = idx.BySteamID(game.SteamAppID)) return hit;
  }
  const std::vector<const TitleInfo*> cands = collectCandidates(game.Name);
  if (cands.empty()) return nullptr;
  const Tokens tokens = tokenize(game.Name);
  const Tokens unique = uniqueTokens(tokens);
  const std::string norm = normalizeName(game.Name);
  const std::string key = nameKey(tokens);

  std::vector<scored> records;
  records.reserve(cands.size());
  bool ownTitle = false;  // a title with the game's own words exists
  for (const TitleInfo* c : cands) {
    const int grade = c->normalized == norm ? 3 : c->key == key ? 2 : 1;
    // A title that only shares words with the game and carries the Steam id
    // of another installed game is that game's, not this one's.
    if (grade == 1 && heldByOther(*c, game, installed)) continue;
    ownTitle = ownTitle || grade >= 2;
    records.push_back(scored{.key = c, .entry = &c->entry, .nameMatch = grade});
  }
  // A sequel or prequel whose saves happen to be on the machine does not beat
  // the game's own title: when one exists, only titles of its own compete.
  if (ownTitle) std::erase_if(records, [](const scored& s) { return s.nameMatch < 2; });
  if (records.empty()) return nullptr;

  auto better = [](const scored& a, const scored& b) {
    if (a.pathHits != b.pathHits) return a.pathHits > b.pathHits;
    if (a.nameMatch != b.nameMatch) return a.nameMatch > b.nameMatch;
    return a.tokenDiff < b.tokenDiff;
  };
  const scored* best = nullptr;
  for (scored& s : records) {
    s.pathHits = countPathHits(s.key->entry, vars, folders_);
    s.tokenDiff = s.key->unique.size() > unique.size() ? s.key->unique.size() - unique.size()
                                                       : unique.size() - s.key->unique.size();
    if (!best || better(s, *best)) best = &s;
  }
  if (best->pathHits == 0 && best->nameMatch < 2) {
    // Several titles that only share words, tied on every measure: which one
    // is meant is not known, so none is taken.
    for (const scored& s : records)
      if (&s != best && !better(*best, s)) return nullptr;
    size_t missing = 0;
    for (const auto& t : unique)
      if (std::find(best->key->unique.begin(), best->key->unique.end(), t) ==
          best->key->unique.end())
        ++missing;
    if (missing > 1) return nullptr;
    // A one-word title that leaves out a word of the game's name ("Valley"
    // for "Valley of the Dead") is a guess on a single word: none is taken.
    if (missing == 1 && unique.size() - missing < 2) return nullptr;
    // A folder's name that is only a part of a longer title ("Runner" of
    // "Dungeon Runner") is that title only when the entry points at the game
    // itself: its install folder or its Steam id (no file rule found anything).
    const bool partOfTitle = std::any_of(
        best->key->unique.begin(), best->key->unique.end(),
        [&](const auto& t) { return std::find(unique.begin(), unique.end(), t) == unique.end(); });
    if (partOfTitle && namedByFolder(game, vars) && !pointsAtGame(best->key->entry, game, vars))
      return nullptr;
  }
  const std::string canonical = canonicalKey(best->key->title);
  if (canonical != best->key->title) {
    if (const TitleInfo* t = idx.Find(canonical)) return t;
  }
  return best->key;
}

}  // namespace velmorant::match
