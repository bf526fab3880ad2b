// The portable-device layer of the test build: a scripted backend and the
// clock of the Switch features, with the console that the command line
// describes attached to it.
#pragma once

#include <string>
#include <vector>

#include "app/app_options.h"
#include "internal/util/error.h"

namespace velmorant::e2e {

// The argument that attaches a console: "--console=<host path>" of a JSON
// script of its storages, folders and files (internal/platform/mtp/mtp_script.h).
inline constexpr std::string_view kConsoleArg = "--console=";

// Sets the Switch options of `o` (the scripted device layer and its clock)
// and takes the console argument out of `args`: with it, the console it
// describes is attached from the start; without it, none is. A script that
// cannot be read is an error. What lives behind the options lasts for the
// whole process.
Status addSwitch(app::AppOptions& o, std::vector<std::string>& args);

}  // namespace velmorant::e2e
