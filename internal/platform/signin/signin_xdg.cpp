// The autostart entry on an XDG desktop, written with POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/signin/signin.h"
#include "internal/util/strings.h"

namespace velmorant::platform::signin {
namespace {

// An autostart entry is a few lines; anything longer is not one of ours.
constexpr size_t kEntryCap = 1 << 20;

using strutil::EqualFold;
using strutil::ReplaceAll;
using strutil::TrimSpace;

constexpr std::string_view kFileName = "velmorant-shell.desktop";

// An unset variable reads as "", so EntryPath treats unset and empty alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Error sysError(std::string_view what, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

// mkdir -p for a host folder.
int makeFolders(const std::string& dir) {
  // Stops at each '/' after the first character and at the end, so "/a/b" makes "/a" and then
  // "/a/b". A folder that already exists is passed over.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Writes `data` under a fresh temporary name in `dir`, syncs it and renames
// it to `path`, then syncs the folder. 0 or the errno of the failing step.
int writeAtomic(const std::string& dir, const std::string& path, const std::string& data) {
  // In the same folder as the entry, since rename can replace a file atomically only within one
  // file system. mkstemp fills in the X's in place.
  std::string tmp = dir + "/.velmorant-shell.desktop.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return errno;
  int err = 0;
  // A write may take just part of the data, so `off` moves on by what was taken; an interrupted
  // one is tried again.
  for (size_t off = 0; off < data.size() && err == 0;) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) off += size_t(n);
  }
  // mkstemp creates the file as 0600. fchmod, unlike a mode given to open, isn't narrowed by the
  // umask.
  if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
  // The data must be on disk before the rename, or a power loss could leave the entry's name on an
  // empty file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closes on failure too, but keeps the first error when there already is one.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);  // the entry is in place; a lost folder sync only risks a power loss
    ::close(dfd);
  }
  return 0;
}

// The value of `key` in the [Desktop Entry] group (raw, escapes kept), and
// whether it was there.
bool entryValue(const std::string& text, std::string_view key, std::string* out) {
  std::istringstream in(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    std::string t = TrimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      // Any other group header ends the search area, so an Exec in a desktop action's group is not
      // taken for the entry's own.
      inGroup = t == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    size_t eq = t.find('=');
    // The whole key must match, so "TryExec" doesn't pass for "Exec". The first match is the one
    // returned.
    if (eq == std::string::npos || TrimSpace(t.substr(0, eq)) != key) continue;
    *out = TrimSpace(t.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace

// Only an absolute XDG_CONFIG_HOME counts; with a relative or empty one the path is built from
// HOME, which must then be set.
Result<std::string> EntryPath() {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    std::string home = env("HOME");
    if (home.empty()) return Fail(Error("neither $HOME nor $XDG_CONFIG_HOME is set"));
    base = home + "/.config";
  }
  return EntryIn(base);
}

std::string EntryIn(const std::string& configHome) {
  std::string base = configHome;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/autostart/" + std::string(kFileName);
}

// Works in two layers, and the order matters because ExecArgs removes them in reverse. The path $x
// first becomes "\$x" with its quotes, then "\\$x" once the backslash is escaped again. A single
// backslash in the path ends up as four.
std::string ExecValue(std::string_view program) {
  // The argument's quoting.
  std::string arg = "\"";
  for (char c : program) {
    // The backslash goes before the character it escapes, while '%' is doubled after itself.
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    arg += c;
    if (c == '%') arg += '%';
  }
  arg += '"';
  // The string-value escapes, applied over the quoting.
  std::string out;
  for (char c : arg) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The first pass undoes the string-value escapes over the whole text, the second splits it into
// arguments and removes the quoting. Splitting first would misread the quotes, as their
// backslashes are still doubled.
std::vector<std::string> ExecArgs(std::string_view value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == value.size()) {
      s += c;
      continue;
    }
    switch (char n = value[++i]) {
      case 's':
        s += ' ';
        break;
      case 'n':
        s += '\n';
        break;
      case 't':
        s += '\t';
        break;
      case 'r':
        s += '\r';
        break;
      case '\\':
        s += '\\';
        break;
      default:
        // An unknown escape keeps both characters, so a hand-written "\$x" reaches the second pass
        // unchanged and is unquoted there.
        s += '\\', s += n;
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // `inArg` is kept apart from `cur` so that "" yields an empty argument. Quotes may also open
  // inside an argument: a"b c"d is the one argument ab cd. An unclosed quote runs to the end of
  // the value.
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '\\' && i + 1 < s.size() && std::strchr("\"`$\\", s[i + 1])) {
        cur += s[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inArg) args.push_back(std::exchange(cur, {}));
      inArg = false;
      continue;
    }
    inArg = true;
    if (c == '"')
      quoted = true;
    else
      cur += c;
  }
  if (inArg) args.push_back(cur);
  // Done after the splitting, on finished arguments; a single '%', as in %f, is left alone.
  for (auto& a : args) a = ReplaceAll(a, "%%", "%");
  return args;
}

std::string EntryText(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmorant shell mode\n"
         "Comment=Starts Velmorant in its console face and keeps it running\n"
         "Exec=" +
         ExecValue(program) +
         "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// `entry` needs a folder part, since the text before its last '/' is the folder that is made and
// written to. The first step that fails stops the rest and gives the reason.
Status Register(const std::string& entry, const std::string& program) {
  std::string dir = entry.substr(0, entry.rfind('/'));
  int err = makeFolders(dir);
  if (err == 0) err = writeAtomic(dir, entry, EntryText(program));
  if (err != 0) return Fail(sysError("write autostart entry", entry, err));
  return Ok();
}

Result<bool> IsRegistered(const std::string& entry, const std::string& program) {
  // Capped, and never waiting on a FIFO or reading a device planted there.
  Result<std::string> text = hostfs::ReadFile(entry, kEntryCap);
  if (!text) {
    // Only a missing file means "not registered"; any other read error is passed on, so the caller
    // can tell the two apart.
    if (hostfs::IsMissing(text.error())) return false;
    return Fail(Wrapf(text.error(), "read autostart entry {}", entry));
  }
  std::string hidden, exec;
  // Just the exact value "true" hides the entry; "false" or any other value leaves the answer to
  // Exec.
  if (entryValue(*text, "Hidden", &hidden) && hidden == "true") return false;
  if (!entryValue(*text, "Exec", &exec)) return false;
  auto args = ExecArgs(exec);
  // Trimmed after unquoting, so spaces inside the quotes don't matter either. Further arguments
  // are not looked at, and an empty Exec is false.
  return !args.empty() && EqualFold(TrimSpace(args[0]), program);
}

Status Unregister(const std::string& entry) {
  // ENOENT means the entry is already gone, which is the state asked for, so a second call
  // succeeds as well.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
    return Fail(sysError("remove autostart entry", entry, errno));
  return Ok();
}

}  // namespace velmorant::platform::signin
