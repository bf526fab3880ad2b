// The store clients' own programs, listed once: the scanners use it so that
// a client is never taken for a game (or its folder for a game's folder), and
// the run monitor to recognise a client's processes and name the client to
// the user. A fixed table; no I/O.
//
//   for (const domain::StoreClientExe& e : domain::StoreClientExes())
//     if (e.roles & domain::kClientMain) ...
#pragma once

#include <span>
#include <string_view>

namespace velmorant::domain {

// What an executable is to its client (combine with |).
enum StoreClientRole : unsigned {
  kClientProgram = 1,    // one of the client executables the scanners skip
  kClientDirMarker = 2,  // its presence marks the client's own folder
  kClientMain = 4,       // the process the run monitor waits for
  kClientHelper = 8,     // the helper process the run monitor also counts
};

struct StoreClientExe {
  std::string_view fileName;     // as the client installs it ("Steam.exe")
  std::string_view source;       // the SourceKind of its games, "" for none
  std::string_view displayName;  // the client's name, on the kClientMain row only
  unsigned roles;
};

// Every row, grouped by client in a fixed order.
std::span<const StoreClientExe> StoreClientExes();

}  // namespace velmorant::domain
