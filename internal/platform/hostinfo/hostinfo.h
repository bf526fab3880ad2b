// Facts about the host system and this process, and the few process-wide
// calls of the program's entry points (standard descriptors, broken pipes).
#pragma once

#include <cstddef>
#include <cstdint>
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

// ---- This process ----

// Standard error's descriptor.
inline constexpr int kStandardErrorFd = 2;

// This process's id, and its real user's id.
int ProcessID();
int64_t UserID();

// This process's effective user's id (root's 0 in an elevated step).
int64_t EffectiveUserID();
// The user who asked for this elevated process: the elevator's record of
// them (pkexec's PKEXEC_UID) when the process runs as root, else this
// process's real user.
int64_t RequestingUserID();
// The home folder of user `uid` (the password database); "" when it has
// no entry.
std::string HomeOf(int64_t uid);

// The login name of user `uid` (the password database); its number as text
// when it has no entry.
std::string UserName(int64_t uid);

// Whether this process's session names a display: DISPLAY or
// WAYLAND_DISPLAY set and not empty in its environment. Says nothing of
// whether that display answers.
bool SessionNamesDisplay();

// Sets `name` to `value` in this process's environment (setenv), so the
// programs it starts later inherit it. Only while no other thread reads or
// changes the environment (at an entry point's start).
void SetProcessEnv(const std::string& name, const std::string& value);

// The session id of process `pid` (getsid); -1 when it cannot be told.
int SessionOf(int pid);

// Whether the descriptor `fd` is open.
bool DescriptorOpen(int fd);

// Descriptors 0-2 that are closed get /dev/null, so that no file opened
// later is handed out as standard error and receives its copies. Best
// effort: when /dev/null cannot be opened they stay closed.
void EnsureStandardDescriptors();

// A write to a pipe or socket whose reader is gone fails with EPIPE instead
// of ending the process (SIGPIPE ignored).
void IgnoreBrokenPipes();

// Fills up to `len` bytes of `buf` from the kernel's random source
// (getrandom): the count given, or -1 with errno set.
std::ptrdiff_t RandomBytesCall(void* buf, size_t len);

}  // namespace velmorant::platform
