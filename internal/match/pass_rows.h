// Package match: the rows a whole-library matching pass reads for every game,
// read in one query each instead of once or twice per game.
//
//   passRows rows = passRows::Read(db());   // before the games are walked
//   const std::vector<domain::Installation>& insts = rows.InstallationsOf(game.ID);
//
// The pass keeps `saves` in step with what it writes (storeLocation's
// overload), so each game's rows stay those the store would list. One pass,
// one thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/match/glob.h"
#include "internal/match/save_rows.h"
#include "internal/match/templates.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/context.h"

namespace velmorant::match {

struct passRows {
  // Installations by game id, each game's in the store's order (source, root
  // folder); a game without any is absent.
  std::unordered_map<std::string, std::vector<domain::Installation>> installs;
  // Save locations by game id, each game's ordered by path as the store lists them.
  std::unordered_map<std::string, std::vector<domain::SaveLocation>> saves;
  // Match memos and pinned titles (not empty) by game id.
  std::unordered_map<std::string, sqlite::MatchMemo> memos;
  std::unordered_map<std::string, std::string> pins;
  // DefaultVars("", ""): the machine's part of every game's template values.
  TemplateVars machine;
  // saveFolderTotals of every stored location that is a folder, measured by
  // MeasureStored: an unchanged library is measured on every core at once.
  folderTotals measured;

  // Every installation, save location, memo and pin of the store, and the
  // machine's template values. Fails with the store's error.
  static Result<passRows> Read(const sqlite::Ops& db);
  // Fills `measured` for the stored locations of `games` on several threads
  // (each path once), fewer once `ctx` ends. Reads the file system.
  void MeasureStored(const Context& ctx, const std::vector<domain::Game>& games);

  const std::vector<domain::Installation>& InstallationsOf(const std::string& gameID) const;
  // The game's rows; an entry is made for a game that has none yet.
  std::vector<domain::SaveLocation>& SavesOf(const std::string& gameID) { return saves[gameID]; }
};

// The folders measured ahead by the pass `rows` (null: none runs).
inline const folderTotals* measuredIn(const passRows* rows) {
  return rows ? &rows->measured : nullptr;
}

}  // namespace velmorant::match
