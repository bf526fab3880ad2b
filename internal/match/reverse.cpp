// The reverse scan: every manifest title whose save paths exist here becomes
// a game with those paths as its save locations.
#include "internal/match/reverse.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "internal/logging/log.h"
#include "internal/match/coalesce.h"
#include "internal/match/glob.h"
#include "internal/match/pass_rows.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/carry.h"
#include "internal/util/ids.h"
#include "internal/util/numbers.h"
#include "internal/util/parallel.h"

namespace velmorant::match {
namespace {

// The candidates template `tmpl` gives through its rendering `text` from the
// existing paths it reaches, globs expanded, as matching a game to the title
// would give them.
std::vector<pathCand> existingPaths(std::string_view tmpl, const std::string& text,
                                    leadingFolders& folders, const ClaimedSet& claimed) {
  std::vector<pathCand> out;
  if (!folders.mayExist(text)) return out;
  for (std::string& p : expandGlobs(text))
    if (auto st = folders.stat(p)) out.push_back({std::move(p), st->isDir});
  return templateCandidates(isPattern(tmpl, text), std::move(out), &claimed);
}

// The existing paths the entry's templates reach for the title, in template
// order (each rendered with `vars`, then inside each of its Prefixes), globs
// expanded, when one of them is not in `claimed`; none otherwise:
// such a title has nothing new. A plain path already claimed is not looked up
// unless another path is unclaimed, and a rendering that is not an absolute
// path is not looked up at all: no stat finds it and the glob never expands it.
std::vector<pathCand> reachedPaths(const ManifestEntry& entry, const TemplateVars& vars,
                                   leadingFolders& folders, const ClaimedSet& claimed) {
  struct rendering {
    std::string_view tmpl;
    std::string text;
    bool claimedPlain = false;
    std::vector<pathCand> found;
  };
  std::vector<rendering> rs;
  bool unclaimed = false;
  std::vector<std::string> texts;  // of one template, with Prefixes only
  for (const auto& [tmpl, spec] : entry.Files) {
    if (!rendersWithoutInstall(tmpl)) continue;
    texts.clear();
    for (size_t set = 0; set <= vars.Prefixes.size(); ++set) {
      auto rendered = Render(tmpl, set == 0 ? vars : vars.Prefixes[set - 1]);
      if (!rendered || !winpath::IsAbs(*rendered)) continue;
      if (!vars.Prefixes.empty()) {
        std::string key = winpath::Key(*rendered);
        if (std::find(texts.begin(), texts.end(), key) != texts.end()) continue;
        texts.push_back(std::move(key));
      }
      rendering r{.tmpl = tmpl, .text = std::move(*rendered)};
      r.claimedPlain =
          !claimed.empty() && !fs::HasGlobMeta(r.text) && claimed.contains(winpath::Key(r.text));
      if (!r.claimedPlain) {
        r.found = existingPaths(r.tmpl, r.text, folders, claimed);
        for (const pathCand& c : r.found)
          unclaimed = unclaimed || !claimed.contains(winpath::Key(c.path));
      }
      rs.push_back(std::move(r));
    }
  }
  std::vector<pathCand> out;
  if (!unclaimed) return out;
  for (rendering& r : rs) {
    if (r.claimedPlain) r.found = existingPaths(r.tmpl, r.text, folders, claimed);
    for (pathCand& c : r.found) out.push_back(std::move(c));
  }
  return out;
}

// What the walk found for a title with an existing path that was not claimed
// when the pass began: everything the store's side needs that the disk
// decides. Claims only grow during a pass, so a title without such a path
// has nothing new, and a path claimed then is never stored.
struct finding {
  std::vector<std::string> keys;  // of the existing paths reached
  std::string slug;               // of the title
  std::string freshID;            // of a game made from the title
  struct location {
    std::string path;
    std::string key;
    std::optional<fs::DirTotals> totals;  // not measured when claimed at the start
    // The path's row for the game made from the title (freshID), when
    // measured: made here, on the walk's threads, instead of by the store's.
    domain::SaveLocation row;
  };
  // The paths to store, nested ones dropped and siblings under one save
  // namespace folded into their parent.
  std::vector<location> locations;
};

std::unique_ptr<finding> findNew(std::string_view title, std::vector<pathCand> cands,
                                 const ClaimedSet& claimed) {
  auto f = std::make_unique<finding>();
  bool anyNew = false;
  for (const pathCand& c : cands) {
    f->keys.push_back(winpath::Key(c.path));
    anyNew = anyNew || !claimed.contains(f->keys.back());
  }
  if (!anyNew) return nullptr;
  f->slug = util::TitleSlug(title);
  f->freshID = util::GameID(util::Slug(title), title);
  for (pathCand& c : dropDescendants(coalesceByNamespace(dropDescendants(cands)))) {
    std::string key = winpath::Key(c.path);
    std::optional<fs::DirTotals> totals;
    domain::SaveLocation row;
    if (!claimed.contains(key)) {
      totals = measurePath(c);
      row = saveLocationRow(f->freshID, c.path, "reverse", *totals, classifySaveKind(c.path));
    }
    f->locations.push_back({std::move(c.path), std::move(key), totals, std::move(row)});
  }
  return f;
}

// The claims a pass starts from: the path keys of the listed games' stored
// locations (none when they cannot be read), and whether some game holds a
// location inside another of its own, which the de-duplication removes.
struct startingClaims {
  ClaimedSet claimed;
  bool read = false;
  bool nested = false;
};

startingClaims claimsOf(const sqlite::Ops& db, const std::vector<sqlite::GameSteamID>& games) {
  startingClaims out;
  auto all = db.ListAllSavePaths();  // grouped by game
  if (!all) return out;
  out.read = true;
  std::unordered_set<std::string_view> ids;
  for (const sqlite::GameSteamID& g : games) ids.insert(g.ID);
  std::vector<pathCand> ofGame;
  auto endGame = [&] {
    out.nested = out.nested || holdsNested(ofGame);
    ofGame.clear();
  };
  for (size_t i = 0; i < all->size(); ++i) {
    sqlite::SavePath& l = (*all)[i];
    if (i > 0 && l.GameID != (*all)[i - 1].GameID) endGame();
    if (ids.contains(l.GameID)) out.claimed.insert(winpath::Key(l.Path));
    ofGame.push_back({std::move(l.Path), true});
  }
  endGame();
  return out;
}

// The template values inside the Proton prefixes of the store's Steam games,
// by Steam app id: the reverse scan looks for a title's saves in the prefixes
// of the game it is stored to, and only in those.
using prefixesBySteamID = std::unordered_map<int64_t, std::vector<TemplateVars>>;

// prefixVarsOf the installations of each game of `steamGames` (Steam app id
// -> game id) that has a prefix, and the values inside every other prefix
// under a library's compatdata folder by the app id it is named for: a
// prefix Steam left behind when its game was uninstalled still holds that
// title's saves. Empty when the installations cannot be read.
prefixesBySteamID steamPrefixes(const platform::Machine& pc, const sqlite::Ops& db,
                                const TemplateVars& machine,
                                const std::unordered_map<int64_t, std::string>& steamGames) {
  prefixesBySteamID out;
  auto insts = db.ListInstallationsByGame();
  if (!insts) return out;
  const launchers::SteamPlaces steam = launchers::SteamPlaces::Read(pc);
  steam.Annotate(*insts);
  std::unordered_map<std::string, std::vector<domain::Installation>> byGame;
  for (domain::Installation& i : *insts)
    if (i.Source == domain::SourceSteam) byGame[i.GameID].push_back(std::move(i));
  for (const auto& [id, gameID] : steamGames) {
    auto it = byGame.find(gameID);
    if (it == byGame.end()) continue;
    std::vector<TemplateVars> vars = prefixVarsOf(machine, it->second);
    if (!vars.empty()) out.emplace(id, std::move(vars));
  }
  for (const launchers::SteamLibrary& lib : steam.Libraries()) {
    for (const std::string& appid : lib.prefixes) {
      const std::optional<int64_t> id = strutil::ParseInt(appid);
      if (!id || *id <= 0 || out.contains(*id)) continue;
      const std::string pfx = winpath::Join(lib.path, launchers::kSteamApps, launchers::kCompatData,
                                            appid, launchers::kProtonPfx);
      out[*id].push_back(PrefixVars(machine, pfx, launchers::kProtonUser));
    }
  }
  return out;
}

// Titles the walk hands to a thread at a time: neighbouring titles share
// leading folders, which each thread's chain of listings then reuses.
constexpr size_t kWalkBlockTitles = 64;

// The disk's side of the pass, on every core, while the calling thread stores
// what it finds: for each title, whether it is an alias and what it has that
// was new when the pass began. The walk reads only the file system and the
// starting claims, which must not change while it runs; it ends early with
// `ctx`. The destructor waits for it.
class titleWalk {
 public:
  // `machine` is DefaultVars("", ""); `prefixes` and `folders` must outlive the
  // walk.
  titleWalk(const Context& ctx, const ManifestIndex& idx, const ClaimedSet& claimed,
            TemplateVars machine, const prefixesBySteamID& prefixes, leadingFolders& folders)
      : folders_(folders),
        base_(std::move(machine)),
        prefixes_(prefixes),
        titles_(idx.titles()),
        alias_(titles_.size(), 0),
        found_(titles_.size()),
        done_((titles_.size() + kWalkBlockTitles - 1) / kWalkBlockTitles, 0) {
    thread_ = std::jthread(util::Carrying([this, ctx, &idx, &claimed] { run(ctx, idx, claimed); }));
  }
  titleWalk(const titleWalk&) = delete;
  titleWalk& operator=(const titleWalk&) = delete;

  // Waits until title `i` has been walked: false when the walk ended
  // without it (its context ended, or a title threw).
  bool ready(size_t i) {
    const size_t b = i / kWalkBlockTitles;
    if (b == known_) return true;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_[b] || ended_; });
    if (!done_[b]) return false;
    known_ = b;
    return true;
  }
  bool alias(size_t i) const { return alias_[i] != 0; }
  const finding* found(size_t i) const { return found_[i].get(); }
  // The findings, taken once the walk has ended, so that the caller frees
  // them where it likes.
  std::vector<std::unique_ptr<finding>> takeFindings() { return std::move(found_); }
  // Rethrows what a title threw, once the walk has ended.
  void rethrow() {
    thread_.join();
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  void run(const Context& ctx, const ManifestIndex& idx, const ClaimedSet& claimed) {
    // Only the game name (and a Steam title's prefixes) differs between
    // titles; the machine's folders are read once for all threads.
    leadingFolders& folders = folders_;
    auto walkBlock = [&](size_t b) {
      TemplateVars vars = base_;
      const size_t end = std::min(titles_.size(), (b + 1) * kWalkBlockTitles);
      for (size_t i = b * kWalkBlockTitles; i < end; ++i) {
        const TitleInfo& t = titles_[i];
        // Only a title whose own entry names an alias can lead to another
        // title: the rest (nearly all of them) are not looked up.
        if (t.isAlias && idx.AliasOf(t.title)) {
          alias_[i] = 1;
          continue;
        }
        if (t.entry.Files.empty()) continue;
        vars.GameName = t.title;
        vars.Prefixes.clear();
        if (t.entry.Steam && t.entry.Steam->ID > 0) {
          if (auto it = prefixes_.find(t.entry.Steam->ID); it != prefixes_.end()) {
            vars.Prefixes = it->second;
            for (TemplateVars& p : vars.Prefixes) p.GameName = t.title;
          }
        }
        std::vector<pathCand> cands = reachedPaths(t.entry, vars, folders, claimed);
        if (!cands.empty()) found_[i] = findNew(t.title, std::move(cands), claimed);
      }
      std::lock_guard lock(mu_);
      done_[b] = 1;
      cv_.notify_all();
    };
    try {
      // An ended context leaves blocks out; the counting stops before them.
      (void)util::ParallelFor(ctx, done_.size(), 0, walkBlock);
    } catch (...) {
      thrown_ = std::current_exception();
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  leadingFolders& folders_;
  const TemplateVars base_;
  const prefixesBySteamID& prefixes_;
  const std::span<const TitleInfo> titles_;
  std::vector<char> alias_;
  std::vector<std::unique_ptr<finding>> found_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> done_;  // per block, under mu_
  bool ended_ = false;      // under mu_
  std::exception_ptr thrown_;
  size_t known_ = SIZE_MAX;  // a block the caller has seen done
  std::jthread thread_;      // last: started once the rest is built
};

// Titles with findings stored in the first transaction; the later ones grow
// while they stay short (runBatched).
constexpr size_t kReverseBatchTitles = 2048;

nlohmann::json progress(const ReverseScanResult& r) {
  return {
      {"checked", r.EntriesChecked}, {"matched", r.EntriesMatched}, {"created", r.NewGamesCreated}};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ReverseScanResult& r) {
  j = nlohmann::ordered_json{{"entriesChecked", r.EntriesChecked},
                             {"entriesMatched", r.EntriesMatched},
                             {"newGamesCreated", r.NewGamesCreated},
                             {"newLocationsAdded", r.NewLocationsAdded},
                             {"durationMs", r.DurationMS}};
}

Result<ReverseScanResult> Service::ReverseScan(const Context& ctx, const domain::EmitFunc& emit) {
  std::lock_guard lock(mu_);
  const ManifestIndex& idx = buildIndex();
  const Clock::SteadyTime start = ctx.clock().Steady();
  ReverseScanResult res;

  auto games = db().ListGameSteamIDs();
  if (!games) return Fail(games.error());
  startingClaims initial = claimsOf(db(), *games);
  // Whether a game this pass stored a path for now holds a location inside
  // another of its own (a path stored around one it had).
  bool storedNested = false;
  // The games in the store when the pass began (a game this pass creates
  // under another id holds no locations yet), and those with Steam ids.
  std::unordered_set<std::string_view> listed;
  std::unordered_map<int64_t, std::string> steamGames;
  for (const sqlite::GameSteamID& g : *games) {
    listed.insert(g.ID);
    if (g.SteamAppID > 0) steamGames[g.SteamAppID] = g.ID;
  }

  const std::span<const TitleInfo> titles = idx.titles();
  const size_t n = titles.size();
  // Paths stored by this pass; the starting claims stay as the walk saw them.
  ClaimedSet added;
  auto claimed = [&](const std::string& key) {
    return initial.claimed.contains(key) || added.contains(key);
  };
  // A title's saves in a game's Proton prefix go to that game: the one its
  // Steam app id finds below.
  const std::shared_ptr<const platform::Machine> pc = machine_();
  TemplateVars machine = DefaultVars(*pc, "", "");
  const prefixesBySteamID prefixes = steamPrefixes(*pc, db(), machine, steamGames);
  // The matching pass just before, in the same scan, has listed most of the
  // folders the titles lead to.
  std::shared_ptr<leadingFolders> folders = passFolders();
  titleWalk walk(ctx, idx, initial.claimed, std::move(machine), prefixes, *folders);

  // Titles are counted, reported and stopped at in order, as if each were
  // examined when its turn came; only those with findings reach the store.
  // Counts up to the next title with findings and returns it (n when none
  // is left or the pass stops).
  size_t next = 0;
  auto advance = [&]() -> size_t {
    for (; next < n; ++next) {
      if (ctx.Done() || !walk.ready(next)) return next = n;
      if (walk.alias(next)) continue;
      ++res.EntriesChecked;
      if (emit && res.EntriesChecked % kReverseProgressEvery == 0)
        emit("reverse:progress", progress(res));
      if (walk.found(next)) return next++;
    }
    return n;
  };
  // Stores what title `i` has that is still new: finds or creates its game
  // and stores the paths no game holds.
  auto storeFinding = [&](size_t i) {
    const TitleInfo& t = titles[i];
    const finding& f = *walk.found(i);
    bool anyNew = false;
    for (const std::string& key : f.keys) anyNew = anyNew || !claimed(key);
    if (!anyNew) return;
    ++res.EntriesMatched;

    const int64_t steam = t.entry.Steam ? t.entry.Steam->ID : 0;
    std::optional<domain::Game> game;
    if (steam > 0) {
      if (auto it = steamGames.find(steam); it != steamGames.end()) {
        if (auto g = db().GetGame(it->second)) game = std::move(*g);
      }
      if (!game) {
        if (auto g = db().FindGameBySteamAppID(steam)) {
          steamGames[steam] = g->ID;
          game = std::move(*g);
        }
      }
    }
    const std::string& slug = f.slug;
    if (!game) {
      if (auto g = db().FindGameBySlug(slug)) game = std::move(*g);
    }
    // The game's rows, read once for all its new paths and kept in step
    // with what is stored.
    std::optional<std::vector<domain::SaveLocation>> rows;
    if (!game) {
      domain::Game fresh{.ID = f.freshID, .Name = t.title, .Slug = slug, .SteamAppID = steam};
      if (Status s = db().UpsertGame(fresh); !s) {
        logging::Warn("reverse: create game", {{"name", t.title}, {"err", s.error()}});
        return;
      }
      ++res.NewGamesCreated;
      if (steam > 0) steamGames[steam] = fresh.ID;
      // The game was made from this title: matching takes its entry without
      // ranking the candidates again.
      (void)db().SetMatchMemo(
          fresh.ID,
          {.Fingerprint = matchFingerprint(fresh, {}, idx.titles().size()), .Title = t.title});
      // Each title makes an id of its own: one no game had when the pass
      // began has no rows to read.
      if (!listed.contains(fresh.ID)) rows.emplace();
      game = std::move(fresh);
    }

    for (const finding::location& l : f.locations) {
      // A claimed, empty, over-size or unstorable path is skipped alone; the
      // title's other paths are still stored.
      if (claimed(l.key)) continue;
      if (!l.totals || l.totals->files <= 0 || l.totals->bytes > kMaxSaveBytes) continue;
      if (!rows) {
        auto read = db().ListSaveLocations(game->ID);
        if (!read) continue;
        rows = std::move(*read);
      }
      domain::SaveLocation row = l.row;
      if (game->ID != f.freshID) {
        row.ID = util::SaveLocationID(game->ID, row.Path);
        row.GameID = game->ID;
      }
      // A path inside one of the game's folders is already saved with it.
      auto stored = storeLocation(db(), std::move(row), *rows);
      if (!stored) continue;
      added.insert(l.key);
      if (*stored) ++res.NewLocationsAdded;
    }
    storedNested = storedNested || (rows && holdsNested(*rows));
  };

  size_t i = advance();
  // A batch holds the store while the walk moves on to its next title with
  // findings, so it begins only at one.
  if (i < n) {
    runBatched(n, kReverseBatchTitles, [&](size_t) {
      storeFinding(i);
      i = advance();
      return i < n;
    });
  }
  walk.rethrow();
  // The scan's last pass: its listings go with it, and the findings, on
  // another thread.
  lastFolders_.reset();
  freeLater(std::move(folders), walk.takeFindings());

  // Nothing nested at the start nor by what the pass stored: the
  // de-duplication would find nothing to delete.
  if (storedNested || initial.nested || !initial.read) dedupSaveLocationsPerGame();
  mergeDuplicatesBySteamAppID();
  res.DurationMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock().Steady() - start).count();
  if (emit) {
    nlohmann::ordered_json done = res;
    emit("reverse:done", nlohmann::json(done));
  }
  return res;
}

}  // namespace velmorant::match
