#include <sys/utsname.h>

#include "internal/platform/hostinfo/hostinfo.h"

namespace velmorant::platform {

std::string KernelMachine() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::string XdgUserFolder(std::string_view value, std::string_view home,
                          std::string_view underHome) {
  if (value.starts_with('/')) return std::string(value);
  if (home.empty()) return "";
  return std::string(home) + "/" + std::string(underHome);
}

}  // namespace velmorant::platform
