/*
 * Loads the store's rows in bulk, groups them by game id, and passes finished plans from the
 * planning threads to the pass. Read fills the tables, ExpectPlans then sizes the plan slots and
 * their flags, and Done releases one slot to whoever waits in PlanOf. That wait ends only with
 * Done, so each expected game needs the call even when its plan failed.
 */
#include "internal/match/pass_rows.h"

#include "internal/platform/machine/machine.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::match {

Result<passRows> passRows::Read(const platform::Machine& machine, const sqlite::Ops& db) {
  passRows rows;
  auto insts = db.ListInstallationsByGame();
  if (!insts) return Fail(insts.error());
  launchers::SteamPlaces::Read(machine).Annotate(*insts);
  for (domain::Installation& i : *insts) rows.installs[i.GameID].push_back(std::move(i));
  auto saves = db.ListAllSaveLocations();
  if (!saves) return Fail(saves.error());
  for (domain::SaveLocation& l : *saves) rows.saves[l.GameID].push_back(std::move(l));
  auto memos = db.ListMatchMemos();
  if (!memos) return Fail(memos.error());
  for (auto& [id, memo] : *memos) rows.memos.emplace(std::move(id), std::move(memo));
  auto pins = db.ListManifestOverrides();
  if (!pins) return Fail(pins.error());
  for (auto& [id, title] : *pins) rows.pins.emplace(std::move(id), std::move(title));
  rows.machine = DefaultVars(machine, "", "");
  return rows;
}

void passRows::ExpectPlans(const std::vector<domain::Game>& games) {
  plans.assign(games.size(), gamePlan{});
  // make_unique value-initialises the array, so each flag starts false and PlanOf waits from the
  // outset.
  ready = std::make_unique<std::atomic<bool>[]>(games.size());
  planOf.clear();
  planOf.reserve(games.size());
  for (size_t i = 0; i < games.size(); ++i) {
    planOf.emplace(games[i].ID, i);
    (void)saves[games[i].ID];
  }
}

void passRows::Done(size_t i, bool made) {
  plans[i].made = made;
  // The release store comes after the plan is written and pairs with PlanOf's acquire, so a reader
  // that sees the flag also sees the whole plan.
  ready[i].store(true, std::memory_order_release);
  ready[i].notify_all();
}

const gamePlan* passRows::PlanOf(const std::string& gameID) const {
  auto it = planOf.find(gameID);
  if (it == planOf.end()) return nullptr;
  ready[it->second].wait(false, std::memory_order_acquire);
  const gamePlan& plan = plans[it->second];
  return plan.made ? &plan : nullptr;
}

const std::vector<domain::Installation>& passRows::InstallationsOf(
    const std::string& gameID) const {
  static const std::vector<domain::Installation> kNone;
  auto it = installs.find(gameID);
  return it == installs.end() ? kNone : it->second;
}

}  // namespace velmorant::match
