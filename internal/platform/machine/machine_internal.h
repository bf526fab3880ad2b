// The state behind a Machine (private to vm_machine).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/machine/machine.h"

namespace velmorant::platform {

struct Machine::State {
  MachineOptions opts;
  std::string prefix;                      // absolute host folder, no trailing '/'
  std::map<char, std::string> drives;      // 'C' -> host folder (lexically clean, absolute)
  std::map<char, std::string> realDrives;  // 'C' -> the same folder with links resolved
  platform::Registry registry;
  std::string userName;

  // A variable of the host process (or of the override map), exact name.
  std::optional<std::string> HostEnv(std::string_view name) const;
};

namespace detail {

// "/a/./b//c/../d/" -> "/a/b/d" (POSIX, lexical).
std::string CleanHostPath(std::string_view path);

// The host user's login name ($USER, else the password database, else "user").
std::string HostUserName(const Machine::State& s);

}  // namespace detail
}  // namespace velmorant::platform
