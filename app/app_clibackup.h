// The running instance's side of the command-line backup: a request another
// process handed over ("--backup <target> --request-id <id>") is run here
// and answered through the result file in the data folder.
//
//   s->tasks->Start([&app, p](const Context& c) { cliBackup(app, p.target, p.requestID, &c); });
#pragma once

#include <string>

#include "internal/clibackup/clibackup.h"
#include "internal/util/context.h"

namespace velmorant::app {

class App;

// Backs up what `target` names with the application's database and engine
// (without them the result's error is "Velmorant is still starting, try again
// in a moment"), logs INFO "cli backup", writes the result file (WARN "cli
// backup: write result" when that fails) and, once the window exists, emits
// "backup:done" {"created": n} and one toast. `ctx` null means a background
// context. Blocks for the backup; call it on a task of its own.
void cliBackup(App& app, const std::string& target, const std::string& requestID,
               const Context* ctx);

// The error toast of a failed request: "Бэкап не выполнен: <error>", else
// "Бэкап <name> не выполнен: <error>" for the first failed game, else
// "Бэкап не выполнен".
std::string cliBackupFailedText(const clibackup::RequestResult& r);

}  // namespace velmorant::app
