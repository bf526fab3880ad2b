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
  // The letter of the program's own mapping of the host root: host paths that
  // no drive of the prefix reaches (the settings and data folders when the
  // prefix has no z: drive, or one pointing elsewhere) are shown through it.
  // It is never one of the prefix's drives and Drives() does not list it, so
  // Windows programs and drive walks never see it. 'Z' when the prefix has no
  // z:, else the highest free letter; 0 when every letter is taken.
  char ownLetter = 0;

  // The host folder behind `letter` (upper case): a drive of the prefix, the
  // own mapping ("/"), or nullptr.
  const std::string* DriveHost(char letter) const;

  // A variable of the host process (or of the override map), exact name.
  std::optional<std::string> HostEnv(std::string_view name) const;
};

namespace detail {

// "/a/./b//c/../d/" -> "/a/b/d" (POSIX, lexical).
std::string CleanHostPath(std::string_view path);

// The entry of host folder `dir` equal to `name` ignoring case (the first in
// byte order), or "" when there is none or the folder cannot be listed.
// Answers from this thread's folder cache when a ResolveScope is active.
std::string FindFold(const std::string& dir, std::string_view name);

// This thread's folder cache's memory of host folders found missing under
// their own spelling while their parent folder was there. Without a scope:
// nothing is remembered, MissingStamp is 0 and KnownMissing false. Take the
// stamp before the look-up that found the folder missing; the folder is kept
// only when no change was noted in between.
uint64_t MissingStamp();
bool KnownMissing(const std::string& hostFolder);
void NoteMissing(const std::string& hostFolder, uint64_t stamp);
// Whether this thread's folder cache takes the paths below a folder it
// remembers missing as missing (FolderCache::kTrustMissing).
bool TrustsMissing();

// The host user's login name ($USER, else the password database, else "user").
std::string HostUserName(const Machine::State& s);

}  // namespace detail
}  // namespace velmorant::platform
