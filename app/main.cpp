// The shipped program's entry. It builds the application object with its
// default facilities: nothing on the command line, in the settings or in the
// environment points the program at other services.
#include <string>
#include <vector>

#include "app/program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmorant::app::runProgram(args, {});
}
