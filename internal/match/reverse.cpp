// The reverse scan: every manifest title whose save paths exist here becomes
// a game with those paths as its save locations.
#include "internal/match/reverse.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "internal/logging/log.h"
#include "internal/match/coalesce.h"
#include "internal/match/glob.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"

namespace velmorant::match {
namespace {

// Templates that need an install folder or a store root, or that name a Unix
// path, are never rendered here.
bool renderable(std::string_view tmpl) {
  if (tmpl.find("<base>") != std::string_view::npos ||
      tmpl.find("<root>") != std::string_view::npos)
    return false;
  return !tmpl.starts_with("/") && !tmpl.starts_with("~/");
}

// The paths the entry's templates reach for the title, in template order,
// globs expanded (plain paths may not exist), when one of them is not in
// `claimed`; none otherwise: such a title has nothing new. A plain path
// already claimed is not looked up in the listings unless another path is
// unclaimed.
std::vector<std::string> unclaimedReach(const ManifestEntry& entry, const TemplateVars& vars,
                                        leadingFolders& folders, const ClaimedSet& claimed) {
  struct rendering {
    std::string text;
    bool claimedPlain = false;
    std::vector<std::string> paths;
  };
  std::vector<rendering> rs;
  for (const auto& [tmpl, spec] : entry.Files) {
    if (!renderable(tmpl)) continue;
    auto rendered = Render(tmpl, vars);
    if (!rendered) continue;
    const bool known = !fs::HasGlobMeta(*rendered) && claimed.contains(winpath::Key(*rendered));
    rs.push_back({std::move(*rendered), known, {}});
  }
  bool unclaimed = false;
  for (rendering& r : rs) {
    if (r.claimedPlain || !folders.mayExist(r.text)) continue;
    r.paths = expandGlobs(r.text);
    for (const std::string& p : r.paths)
      unclaimed = unclaimed || !claimed.contains(winpath::Key(p));
  }
  std::vector<std::string> out;
  if (!unclaimed) return out;
  for (rendering& r : rs) {
    if (r.claimedPlain && folders.mayExist(r.text)) r.paths = {r.text};
    for (std::string& p : r.paths) out.push_back(std::move(p));
  }
  return out;
}

// The existing ones of `paths`, in order.
std::vector<pathCand> existingCandidates(std::vector<std::string> paths, leadingFolders& folders) {
  std::vector<pathCand> cands;
  for (std::string& p : paths) {
    auto st = folders.stat(p);
    if (st) cands.push_back(pathCand{std::move(p), st->isDir});
  }
  return cands;
}

// Titles walked per transaction: most titles write nothing, and a batch
// that creates games stays short enough for other users of the store.
constexpr size_t kReverseBatchTitles = 1024;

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

  auto games = db().ListGames();
  if (!games) return Fail(games.error());
  ClaimedSet claimed = claimedPaths(*games);
  std::unordered_map<int64_t, std::string> steamGames;
  for (const domain::Game& g : *games)
    if (g.SteamAppID > 0) steamGames[g.SteamAppID] = g.ID;

  // Only the game name differs between titles; the machine's folders are
  // read once.
  TemplateVars vars = DefaultVars("", "");
  leadingFolders folders;
  const probeScope probe(folders_, folders);
  const std::span<const TitleInfo> titles = idx.titles();
  runBatched(titles.size(), kReverseBatchTitles, [&](size_t i) {
    if (ctx.Done()) return false;
    const TitleInfo& t = titles[i];
    if (idx.AliasOf(t.title)) return true;
    ++res.EntriesChecked;
    if (emit && res.EntriesChecked % kReverseProgressEvery == 0)
      emit("reverse:progress", progress(res));
    if (t.entry.Files.empty()) return true;

    vars.GameName = t.title;
    std::vector<std::string> reached = unclaimedReach(t.entry, vars, folders, claimed);
    if (reached.empty()) return true;
    std::vector<pathCand> cands = existingCandidates(std::move(reached), folders);
    bool anyNew = false;
    for (const pathCand& c : cands) anyNew = anyNew || !claimed.contains(winpath::Key(c.path));
    if (!anyNew) return true;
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
    const std::string slug = util::TitleSlug(t.title);
    if (!game) {
      if (auto g = db().FindGameBySlug(slug)) game = std::move(*g);
    }
    if (!game) {
      domain::Game fresh{.ID = util::GameID(util::Slug(t.title), t.title),
                         .Name = t.title,
                         .Slug = slug,
                         .SteamAppID = steam};
      if (Status s = db().UpsertGame(fresh); !s) {
        logging::Warn("reverse: create game", {{"name", t.title}, {"err", s.error()}});
        return true;
      }
      ++res.NewGamesCreated;
      if (steam > 0) steamGames[steam] = fresh.ID;
      // The game was made from this title: matching takes its entry without
      // ranking the candidates again.
      (void)db().SetMatchMemo(
          fresh.ID,
          {.Fingerprint = matchFingerprint(fresh, {}, idx.titles().size()), .Title = t.title});
      game = std::move(fresh);
    }

    cands = dropDescendants(coalesceByNamespace(dropDescendants(cands)));
    for (const pathCand& c : cands) {
      std::string key = winpath::Key(c.path);
      // A claimed, empty, over-size or unstorable path is skipped alone; the
      // title's other paths are still stored.
      if (claimed.contains(key)) continue;
      auto totals = measurePath(c);
      if (!totals || totals->files <= 0 || totals->bytes > kMaxSaveBytes) continue;
      // A path inside one of the game's folders is already saved with it.
      auto stored = storeLocation(db(), saveLocationRow(game->ID, c.path, "reverse", *totals));
      if (!stored) continue;
      claimed.insert(std::move(key));
      if (*stored) ++res.NewLocationsAdded;
    }
    return true;
  });

  dedupSaveLocationsPerGame();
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
