// Facts about the host system itself.
#pragma once

#include <string>

namespace velmorant::platform {

// The kernel's machine name (uname: "x86_64", "aarch64"); "" when unknown.
std::string KernelMachine();

}  // namespace velmorant::platform
