// The running instance's side of the command-line backup: a request another
// process handed over ("--backup <target> --request-id <id>") is run here
// and answered through the result file in the data folder.
//
//   s->tasks->Start([&face, &f, s, p](const Context& c) {
//     cliBackup(face, f, s, p.target, p.requestID, &c);
//   });
#pragma once

#include <memory>
#include <string>

#include "internal/clibackup/clibackup.h"
#include "internal/util/context.h"

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// Backs up what `target` names with the database and engine of `s` (null
// or without them, the result's error is "Velmorant is still starting, try again
// in a moment"), logs INFO "cli backup", writes the result file into the
// data folder of `f`'s settings (WARN "cli backup: write result" when that
// fails) and, once the window of `face` exists, emits
// "backup:done" {"created": n} and one toast. `ctx` null means a background
// context. Blocks for the backup; call it on a task of its own.
void cliBackup(const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s,
               const std::string& target, const std::string& requestID, const Context* ctx);

// The error toast of a failed request: "Бэкап не выполнен: <error>", else
// "Бэкап <name> не выполнен: <error>" for the first failed game, else
// "Бэкап не выполнен".
std::string cliBackupFailedText(const clibackup::RequestResult& r);

}  // namespace velmorant::app
