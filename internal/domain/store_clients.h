// The store clients, listed once: their own programs, which the scanners use
// so that a client is never taken for a game (or its folder for a game's
// folder) and the run monitor to recognise a client's processes and name the
// client to the user; and the URL schemes their installers register, from
// which the program tells whether a client is installed, opens it and limits
// the addresses it hands to the system. Fixed tables; no I/O.
//
//   for (const domain::StoreClientExe& e : domain::StoreClientExes())
//     if (e.roles & domain::kClientMain) ...
//   for (const domain::StoreClientSchemes& c : domain::StoreClientSchemeTable()) ...
#pragma once

#include <array>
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

struct StoreClientSchemes {
  std::string_view kind;                    // the SourceKind of the client's games
  std::array<std::string_view, 3> schemes;  // tried in this order; empty texts pad the row
  std::string_view openUri;                 // opens the client; "" = the scheme found + "://"
  // The client's download page; "" for the clients that the list of desktop
  // clients (stores::DetectClients) does not show.
  std::string_view downloadUrl;
};

// Steam, GOG, Epic and EA (the desktop clients the program lists, in that
// order), then Ubisoft, Battle.net and Riot.
std::span<const StoreClientSchemes> StoreClientSchemeTable();

// Whether `scheme` (lower case) is one of the table's.
bool IsStoreClientScheme(std::string_view scheme);

}  // namespace velmorant::domain
