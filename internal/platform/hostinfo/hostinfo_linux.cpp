#include <sys/utsname.h>

#include "internal/platform/hostinfo/hostinfo.h"

namespace velmorant::platform {

std::string KernelMachine() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

}  // namespace velmorant::platform
