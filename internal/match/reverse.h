// Package match: the outcome of the reverse scan (`Service::ReverseScan`),
// which works from the save side: for every manifest title whose save files
// exist on this machine and are not stored yet, it finds or creates the game
// and stores those paths as its save locations (hint "reverse").
//
//   auto r = matcher->ReverseScan(ctx, emit);   // "reverse:progress" ..., "reverse:done"
//   if (r) logging::Info("reverse", {{"created", r->NewGamesCreated}});
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace velmorant::match {

// JSON keys "entriesChecked", "entriesMatched", "newGamesCreated",
// "newLocationsAdded", "durationMs".
struct ReverseScanResult {
  int64_t EntriesChecked = 0;     // titles examined (alias titles are not)
  int64_t EntriesMatched = 0;     // titles with an existing save path not yet stored
  int64_t NewGamesCreated = 0;    // games created by the run
  int64_t NewLocationsAdded = 0;  // save locations stored by the run
  int64_t DurationMS = 0;         // whole milliseconds of the run
  bool operator==(const ReverseScanResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ReverseScanResult& r);

// A "reverse:progress" event is sent each time this many titles were examined.
inline constexpr int64_t kReverseProgressEvery = 500;

}  // namespace velmorant::match
