// Package launcher: starts one installed copy of a library game, through its
// store's URI, by running its executable in its own folder (elevated when the
// system demands it), or through a store URI as the last resort. Watching
// what happens afterwards is the run monitor's job.
//
//   launcher::Service svc(store);
//   auto r = svc.Launch(gameID, "");   // Russian error text on failure
//   if (r) monitor.Begin({..., .Method = r->Method, .Cmd = r->Cmd});
#pragma once

#include <memory>
#include <string>

#include "internal/domain/domain.h"
#include "internal/util/error.h"

namespace velmorant::sqlite {
class Ops;
}
namespace velmorant::platform {
class StartedProcess;
}

namespace velmorant::launcher {

struct LaunchResult {
  domain::Installation Installation;
  std::string Method;                             // "uri", "exe" or "runas"
  std::shared_ptr<platform::StartedProcess> Cmd;  // only for "exe"
};

class Service {
 public:
  explicit Service(const sqlite::Ops& db) : db_(db) {}

  // Starts the game: the installation with `installationID`, else the one
  // with the best store priority. Blocks only while starting. Errors are the
  // Russian texts the front end shows (database errors pass unchanged).
  Result<LaunchResult> Launch(const std::string& gameID, const std::string& installationID) const;

 private:
  const sqlite::Ops& db_;
};

// The store priority used when no installation is named (lower wins).
int storePriority(const std::string& source);
// Whether the URI's scheme is a registered URL protocol.
bool protocolRegistered(const std::string& uri);

}  // namespace velmorant::launcher
