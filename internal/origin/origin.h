// Package origin: two facts about an installation that are computed each time
// it is shown, never stored — whether the desktop client of its store is
// installed (its URL scheme is registered), and, for a game no launcher
// claimed, which store's build its folder holds (marker files).
//
//   origin::Annotate(machine, &inst);   // fills inst.ClientPresent and, when unclaimed, inst.Build
//   bool steam = origin::ClientPresent(machine, "steam");
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/domain/domain.h"
#include "internal/util/clock.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::origin {

// Client presence per store kind, cached and emptied as a whole at most once
// per 60 s (on the next call after that). Thread-safe: one lock serialises
// every lookup past the unknown-kind test, registry reads included.
class PresenceCache {
 public:
  explicit PresenceCache(const Clock& clock = SystemClock()) : clock_(clock) {}

  // Whether the store's client is installed: one of its URL schemes is
  // registered in the machine's registry. Kinds without a client
  // (standalone, xbox, minecraft, unknown texts) count as present without
  // touching the cache. Reads the registry.
  bool ClientPresent(const platform::Machine& machine, std::string_view kind);

 private:
  const Clock& clock_;
  std::mutex mu_;
  std::optional<Clock::SteadyTime> emptiedAt_;
  std::unordered_map<std::string, bool> present_;
};

// ClientPresent of the process-wide cache (system clock).
bool ClientPresent(const platform::Machine& machine, std::string_view kind);

// Whether the machine's HKEY_CLASSES_ROOT\<scheme> has a text "URL Protocol"
// value (its content does not matter; a value of another type does not
// count).
bool protocolRegistered(const platform::Machine& machine, std::string_view scheme);

// The store whose build `root` holds: "ea" (__Installer\installerdata.xml is
// a file), "gog" (an entry matches goggame-*.info), "epic" (.egstore is a
// folder), checked in that order; "" for none or an empty root. Reads files.
std::string Build(std::string_view root);

// Whether `path` exists and is not a folder.
bool fileExists(std::string_view path);

// Fills `inst->ClientPresent` (process-wide cache) and, only for games that
// came without a launcher (source "", "pirate", "repack", "unknown",
// "standalone"), `inst->Build`. Does nothing for nullptr.
void Annotate(const platform::Machine& machine, domain::Installation* inst);
void Annotate(const platform::Machine& machine, domain::Installation* inst, PresenceCache& cache);

}  // namespace velmorant::origin
