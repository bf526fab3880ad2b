// The helper of the helper tests: the program's process modes over a host
// tree whose root is $STUB_ROOT, with file-backed services, the elevator
// "$STUB_ROOT/elevate" and the package manager "$STUB_ROOT/apt-get".
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/sunshine/fake_host.h"
#include "internal/sunshine/helper.h"
#include "internal/sunshine/sunshine_fixture.h"

int main(int argc, char** argv) {
  using namespace velmorant::sunshine;
  const char* root = std::getenv("STUB_ROOT");
  if (!root || argc < 2) return 99;
  HelperEnv env;
  env.layout = treeLayout(root);
  env.self = argv[0];
  env.elevator = {std::string(root) + "/elevate"};
  env.directWhenRoot = false;  // the stand-in elevator runs even for root
  env.aptGet = std::string(root) + "/apt-get";
  env.installTemp = root;
  env.services = [r = std::string(
                      root)]() -> velmorant::Result<std::unique_ptr<velmorant::service::Services>> {
    return std::unique_ptr<velmorant::service::Services>(std::make_unique<FileServices>(r));
  };
  env.endLeftovers = [] {};
  std::vector<std::string> rest(argv + 2, argv + argc);
  const std::string mode = argv[1];
  if (mode == "--sunshine-helper") return RunHelper(rest, env);
  if (mode == "--sunshine-install") return RunInstall(rest, env);
  if (mode == "--rebuild-pad") {
    std::puts(("removed " + rest.at(0)).c_str());
    std::puts("scanned");
    return 0;
  }
  return 98;
}
