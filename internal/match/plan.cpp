// Working out the whole-library pass's games ahead, on several threads: what
// each game's matching reads from the file system, so that the pass itself
// is left with the comparisons and the stores.
#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "internal/logging/log.h"
#include "internal/match/pass_rows.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/parallel.h"

namespace velmorant::match {

void Service::planGames(const Context& ctx, const std::vector<domain::Game>& games,
                        const SteamInstalls& installed, const HubFolderIndex& hubs,
                        const ClaimedSet& claimed) {
  const ManifestIndex& idx = buildIndex();
  const passRows& rows = *rows_;
  passRows& out = *rows_;
  auto planOne = [&](size_t i) {
    const domain::Game& game = games[i];
    gamePlan& plan = out.plans[i];
    const std::vector<domain::Installation>& insts = rows.InstallationsOf(game.ID);
    const TemplateVars vars = gameVars(rows.machine, game.Name, insts);

    // The choice matchGame makes, and the name the game has after it.
    const TitleInfo* best = nullptr;
    std::string name = game.Name;
    if (auto pin = rows.pins.find(game.ID); pin != rows.pins.end() && idx.Find(pin->second)) {
      best = idx.Find(pin->second);
    } else {
      bool ranked = true;
      if (auto memo = rows.memos.find(game.ID);
          memo != rows.memos.end() &&
          memo->second.Fingerprint == matchFingerprint(game, insts, idx.titles().size())) {
        best = memo->second.Title.empty() ? nullptr : idx.Find(memo->second.Title);
        ranked = !memo->second.Title.empty() && !best;
      }
      if (ranked) {
        best = bestManifestEntry(game, vars, installed);
        plan.ranked = true;
        plan.rankedName = game.Name;
        plan.rankedSteamID = game.SteamAppID;
        plan.best = best;
      }
      if (best && !best->title.empty()) name = best->title;
    }

    if (best) {
      plan.entry = &best->entry;
      static const std::vector<domain::SaveLocation> kNone;
      auto stored = rows.saves.find(game.ID);
      plan.cands =
          entryCandidates(best->entry, vars, stored == rows.saves.end() ? kNone : stored->second);
      for (const pathCand& c : plan.cands) {
        std::optional<fs::DirTotals> totals = measurePath(c);
        plan.candTotals.push_back(totals);
        if (!totals || totals->files == 0 || totals->bytes > kMaxSaveBytes) continue;
        std::vector<std::string>& folders = plan.twinsOf[c.path];
        if (!folders.empty()) continue;
        folders = twinFolders(c.path, vars);
        for (const std::string& folder : folders) {
          if (plan.twins.contains(folder)) continue;
          std::optional<fs::DirTotals>& twin = plan.twins[folder];
          if (mayExist(folders_, folder) && fs::IsDirectory(folder))
            twin = saveFolderTotals(folder);
        }
      }
    }

    plan.named = true;
    plan.pirateName = name;
    plan.pirate = pirateCandidates(name, insts, hubs, claimed);
    // A claimed path is passed over unmeasured, as the name scan does.
    for (const std::string& path : plan.pirate.paths)
      plan.pirateTotals.push_back(claimed.contains(winpath::Key(path)) ? std::nullopt
                                                                       : measurePath(path));
  };
  // A game left without a plan (the context ended, or a step threw) is
  // worked out in its turn.
  try {
    // One core fewer than the machine has: the pass's own thread walks the
    // games meanwhile and waits for each plan.
    const size_t width = std::max(2u, std::thread::hardware_concurrency()) - 1;
    (void)util::ParallelFor(ctx, games.size(), width, [&](size_t i) {
      try {
        planOne(i);
        out.Done(i, true);
      } catch (...) {
        out.Done(i, false);
        throw;
      }
    });
  } catch (const std::exception& e) {
    logging::Warn("plan games", {{"err", e.what()}});
  } catch (...) {
    logging::Warn("plan games", {{"err", "unknown exception"}});
  }
  for (size_t i = 0; i < games.size(); ++i)
    if (!out.ready[i].load(std::memory_order_acquire)) out.Done(i, false);
}

}  // namespace velmorant::match
