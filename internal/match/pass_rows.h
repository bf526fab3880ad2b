// Package match: the rows a whole-library matching pass reads for every game,
// read in one query each instead of once or twice per game, and the plans it
// works out for its games ahead of walking them.
//
//   passRows rows = passRows::Read(machine, db());   // before the games are walked
//   const std::vector<domain::Installation>& insts = rows.InstallationsOf(game.ID);
//
// The pass keeps `saves` in step with what it writes (storeLocation's
// overload), so each game's rows stay those the store would list. Threads
// working out plans only read the rows; everything else is the pass's thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/match/emulator.h"
#include "internal/match/glob.h"
#include "internal/match/manifest_index.h"
#include "internal/match/save_paths.h"
#include "internal/match/save_rows.h"
#include "internal/match/templates.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/context.h"

namespace velmorant::match {

// What matching one game finds on disk, worked out ahead of the game's turn
// on another thread (Service::planGames). Each part holds only while the
// inputs it names are still the game's; the pass checks them before use.
struct gamePlan {
  bool made = false;  // false: the game is matched without a plan
  // The ranking's choice (ranked: the game was ranked) for this name and Steam id.
  bool ranked = false;
  std::string rankedName;
  int64_t rankedSteamID = 0;
  const TitleInfo* best = nullptr;
  // The save candidates of `entry` for the game's stored rows, each with its
  // measurePath, and the twins of those under the other AppData roots:
  // folder -> its totals, nullopt when it is ruled out or not a folder.
  const ManifestEntry* entry = nullptr;
  std::vector<pathCand> cands;
  std::vector<std::optional<fs::DirTotals>> candTotals;
  std::unordered_map<std::string, std::optional<fs::DirTotals>> twins;
  // twinFolders of each candidate that may be stored, by its path.
  std::unordered_map<std::string, std::vector<std::string>> twinsOf;
  // The name scan's paths for the name the game has after matching, each
  // with its measurePath.
  bool named = false;
  std::string pirateName;
  pirateOffers pirate;
  std::vector<std::optional<fs::DirTotals>> pirateTotals;
};

struct passRows {
  // Installations by game id, each game's in the store's order (source, root
  // folder); a game without any is absent.
  std::unordered_map<std::string, std::vector<domain::Installation>> installs;
  // Save locations by game id, each game's ordered by path as the store lists them.
  std::unordered_map<std::string, std::vector<domain::SaveLocation>> saves;
  // Match memos and pinned titles (not empty) by game id.
  std::unordered_map<std::string, sqlite::MatchMemo> memos;
  std::unordered_map<std::string, std::string> pins;
  // The plans of the pass's games, in the games' order, and where each
  // game's is (by game id). Service::planGames makes them on other threads
  // while the pass walks the games: a plan is read only once `ready` says it
  // is done, and only its own game's rows change meanwhile.
  std::vector<gamePlan> plans;
  std::unique_ptr<std::atomic<bool>[]> ready;
  std::unordered_map<std::string, size_t> planOf;
  // The match memos the pass's games need written (matchGame), by game id,
  // in the games' order: written once the games are walked, so that the
  // pass's checks of what it wrote see only location and game rows.
  std::vector<std::pair<std::string, sqlite::MatchMemo>> memoWrites;
  // DefaultVars("", ""): the machine's part of every game's template values.
  TemplateVars machine;

  // Every installation (its runtime filled from one read of the Steam
  // places), save location, memo and pin of the store, and the machine's
  // template values. Fails with the store's error.
  static Result<passRows> Read(const platform::Machine& machine, const sqlite::Ops& db);

  const std::vector<domain::Installation>& InstallationsOf(const std::string& gameID) const;
  // Makes room for a plan per game (none made yet) and a rows entry per
  // game, so that the tables the planning threads read never grow.
  void ExpectPlans(const std::vector<domain::Game>& games);
  // Marks plan `i` done (`made`: it holds what the game's matching needs).
  void Done(size_t i, bool made);
  // The game's plan once it is done; null when none was made or none is expected.
  const gamePlan* PlanOf(const std::string& gameID) const;
  // The game's rows; an entry is made for a game that has none yet (never
  // for a game of ExpectPlans, so the planning threads can go on reading).
  std::vector<domain::SaveLocation>& SavesOf(const std::string& gameID) {
    auto it = saves.find(gameID);
    return it != saves.end() ? it->second : saves[gameID];
  }
};

// The folders under the other two of `roots` (the three AppData roots) that
// mirror `path`: the same folder and its parent, in the order they are tried.
std::vector<std::string> twinFolders(std::string_view path, const std::string (&roots)[3]);
// twinFolders under the AppData roots of `vars`, then of each of its Prefixes.
std::vector<std::string> twinFolders(std::string_view path, const TemplateVars& vars);

// `machine`'s values inside the Proton prefix of each installation among
// `insts` that has one (PrefixVars for its Windows user), each prefix once, in
// the installations' order. The installations' runtimes must be filled
// (launchers::SteamPlaces::Annotate). Reads whether the prefixes' Documents exist.
std::vector<TemplateVars> prefixVarsOf(const TemplateVars& machine,
                                       const std::vector<domain::Installation>& insts);

// The template values of one game from the machine's: its name, the first
// installation's folder as "<base>", and in Prefixes the user folders of the
// Proton prefix of each installation that has one (saves of a game run
// through Proton are in its own prefix). Reads as prefixVarsOf does.
TemplateVars gameVars(TemplateVars machine, std::string_view gameName,
                      const std::vector<domain::Installation>& insts);

}  // namespace velmorant::match
