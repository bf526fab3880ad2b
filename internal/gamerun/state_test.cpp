// The one-game-at-a-time rule over every phase of the run state.
#include "internal/gamerun/state.h"

#include <gtest/gtest.h>

namespace velmorant::gamerun {
namespace {

TEST(CanStartTest, OnlyWhileNoGameIsActive) {
  // Asking for "game_b" while "game_a" runs refuses the start yet expects active to be false: some
  // game is active, but not the one asked about.
  const struct {
    const char* phase;
    const char* asked;
    std::string err;  // "" when the start may go ahead
    bool active;      // IsActiveGame(st, asked)
  } rows[] = {
      {PhaseIdle, "game_a", "", false},
      {PhaseExited, "game_a", "", false},
      {PhaseFailed, "game_b", "", false},
      {PhaseLaunching, "game_a", "Alpha уже запущена", true},
      {PhaseRunning, "game_a", "Alpha уже запущена", true},
      {PhaseRunning, "game_b", "уже запущена другая игра: Alpha — закройте её или вернитесь в неё",
       false},
      {PhaseLaunching, "game_b",
       "уже запущена другая игра: Alpha — закройте её или вернитесь в неё", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.phase) + " " + row.asked);
    // The state holds "game_a" in every row, idle included, so the first three rows show that the
    // phase alone lifts the refusal.
    const State st{.Phase = row.phase, .GameID = "game_a", .GameName = "Alpha"};
    Status ok = CanStart(st, row.asked);
    // The error is read only on failure; success compares as the empty string.
    EXPECT_EQ(ok ? "" : ok.error().message(), row.err);
    EXPECT_EQ(IsActiveGame(st, row.asked), row.active);
  }
}

}  // namespace
}  // namespace velmorant::gamerun
