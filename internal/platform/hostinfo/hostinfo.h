// Facts about the host system itself.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::platform {

// The kernel's machine name (uname: "x86_64", "aarch64"); "" when unknown.
std::string KernelMachine();

// A user folder by the XDG rules, the one rule of the program and its
// helpers: `value` (the variable, e.g. $XDG_DATA_HOME) when it is an absolute
// path, else `home` + "/" + `underHome`; "" when `home` is empty too. A
// relative value is ignored.
std::string XdgUserFolder(std::string_view value, std::string_view home,
                          std::string_view underHome);

}  // namespace velmorant::platform
