// The program as one function, so that the shipped entry (main.cpp) and the
// test build share every step: the first argument picks the process mode; an
// ordinary start loads the settings, sets up logging, builds the application
// object and runs the window framework until the user quits.
#pragma once

#include <string>
#include <vector>

#include "app/app_options.h"

namespace velmorant::app {

// Runs the program with `args` (the command line without the program's own
// name) and the application object's options (the shipped entry gives the
// defaults); gives the exit code: 0 after a normal quit, 1 when the settings,
// logging or the window framework fail, the command-line backup's codes for
// "--backup". Blocks until the program ends; call once, from main.
int runProgram(const std::vector<std::string>& args, AppOptions opts);

}  // namespace velmorant::app
