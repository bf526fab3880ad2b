/*
 * Answers questions about the host and this process from the kernel, the password database and the
 * environment, and changes a few process-wide settings. The functions keep no state of their own;
 * what they change belongs to the whole process. Failed lookups give a plain fallback such as an
 * empty string, the number as text or -1, so callers have no error object to check.
 */
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/util/numbers.h"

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

int ProcessID() { return static_cast<int>(::getpid()); }

int64_t UserID() { return static_cast<int64_t>(::getuid()); }

int64_t EffectiveUserID() { return static_cast<int64_t>(::geteuid()); }

int64_t RequestingUserID() {
  const char* given = std::getenv("PKEXEC_UID");
  // The variable counts only under effective user 0, since an ordinary user can set it to
  // anything. With "1000" the result is 1000; text that does not parse falls through to the real
  // user.
  if (given != nullptr && ::geteuid() == 0) {
    // (uid_t)-1 names no user.
    if (std::optional<uint32_t> v = strutil::ParseUint<uint32_t>(given); v && *v != UINT32_MAX)
      return static_cast<int64_t>(*v);
  }
  return UserID();
}

std::string HomeOf(int64_t uid) {
  if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid)); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string UserName(int64_t uid) {
  if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid))) return pw->pw_name;
  return std::to_string(uid);
}

bool SessionNamesDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

void SetProcessEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

int SessionOf(int pid) { return static_cast<int>(::getsid(pid)); }

bool DescriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

void EnsureStandardDescriptors() {
  // Goes upward because open returns the lowest free number: with 0 open and 1 closed, /dev/null
  // lands on 1 directly and needs no dup2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (DescriptorOpen(fd)) continue;
    int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nul < 0) return;  // nothing better to do
    if (nul != fd) {
      ::dup2(nul, fd);
      ::close(nul);
    }
  }
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

// With flags 0 the call waits until the kernel's random source is initialised, and it may return
// fewer bytes than asked.
std::ptrdiff_t RandomBytesCall(void* buf, size_t len) { return ::getrandom(buf, len, 0); }

}  // namespace velmorant::platform
