// Package launcher: starts one installed copy of a library game, through its
// store's URI, by running its executable in its own folder (elevated when the
// system demands it), or through a store URI as the last resort. Watching
// what happens afterwards is the run monitor's job.
//
//   launcher::Service svc(store, {.procs = procs, .uris = uris, .machine = machine});
//   auto r = svc.Launch(gameID, "");   // Russian error text on failure
//   if (r) monitor.Begin({..., .Method = r->Method, .Cmd = r->Cmd});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/domain.h"
#include "internal/platform/machine/machine.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Ops;
}
namespace velmorant::platform {
class ProcessSystem;
class StartedProcess;
}  // namespace velmorant::platform
namespace velmorant::urihandler {
class Handlers;
}

namespace velmorant::launcher {

struct LaunchResult {
  domain::Installation Installation;
  std::string Method;                             // "uri", "exe" or "runas"
  std::shared_ptr<platform::StartedProcess> Cmd;  // only for "exe"
};

// What a launch starts games through, and the machine whose Steam places
// tell each installation's client; none may be empty.
struct Host {
  std::shared_ptr<platform::ProcessSystem> procs;
  std::shared_ptr<urihandler::Handlers> uris;
  platform::MachineSource machine;
};

class Service {
 public:
  Service(const sqlite::Ops& db, Host host) : db_(db), host_(std::move(host)) {}

  // Starts the game: the installation with `installationID`, else the one
  // with the best store priority. Blocks only while starting. Errors are the
  // Russian texts the front end shows (database errors pass unchanged).
  Result<LaunchResult> Launch(const std::string& gameID, const std::string& installationID) const;

 private:
  const sqlite::Ops& db_;
  Host host_;
};

// The store priority used when no installation is named (lower wins).
int storePriority(const std::string& source);

// The installation a launch uses: the one with `installationID`, else the
// one of the best store priority; of a game in both Steam clients, the
// native client's (an installation has that client only when the client's
// folder is there). Null for an empty list. Pure.
const domain::Installation* PickInstallation(const std::vector<domain::Installation>& insts,
                                             std::string_view installationID);

// The road an installation starts by, from its runtime fields (filled by
// launchers::SteamPlaces::Annotate): the launcher takes it, and the
// streaming host's command is built from it.
enum class Road {
  PrefixClient,  // its address to Wine's "start" in the machine's prefix (Windows Steam)
  NativeClient,  // its address to the desktop's handler (the native Steam)
  Handler,       // its address to the handler that knows the scheme
  Program,       // its executable
  None,          // nothing to start it by
};
// `exeExists`: its executable is there; `uriRegistered`: its address's
// scheme has a handler. A Steam game starts through the client that has it
// whenever it has an address; any other by its executable first. Pure.
Road RoadOf(const domain::Installation& in, bool exeExists, bool uriRegistered);
// Whether the URI's scheme is a registered URL protocol of `uris`.
bool protocolRegistered(urihandler::Handlers& uris, const std::string& uri);

}  // namespace velmorant::launcher
