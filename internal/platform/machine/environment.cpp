// Environment variables as a Windows program sees them under Wine.
#include <map>

#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/machine/machine_internal.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

extern char** environ;

namespace velmorant::platform {
namespace {

// Limits nested LookupEnv calls on one thread, not the number of variables in a text.
constexpr int kMaxExpandDepth = 8;
constexpr std::string_view kSessionEnv =
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The process variable named `name` ignoring case (an exact match first).
std::optional<std::string> hostLookupFold(const Machine::State& s, std::string_view name) {
  // The exact spelling goes first, so where both "Path" and "PATH" exist, the one asked for wins
  // over the one listed earlier.
  if (auto v = s.HostEnv(name)) return v;
  if (s.opts.env) {
    for (const auto& [k, v] : *s.opts.env)
      if (strutil::EqualFold(k, name)) return v;
    // A given environment replaces the process's own entirely; a name absent from it must not be
    // found in `environ`.
    return std::nullopt;
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos && strutil::EqualFold(kv.substr(0, eq), name))
      return std::string(kv.substr(eq + 1));
  }
  return std::nullopt;
}

// The prefix-derived default of a variable, with `self` to refer to others.
std::optional<std::string> defaultValue(const Machine& self, const std::string& user,
                                        std::string_view name) {
  const std::string upper = strutil::ToUpperASCII(name);
  // Goes back through the full lookup, so a USERPROFILE set in the host environment or the
  // registry also moves APPDATA, LOCALAPPDATA and TEMP. It is a lambda so that the lookup only
  // happens for names that need it.
  auto profile = [&] { return self.Getenv("USERPROFILE"); };
  static const std::map<std::string, std::string, std::less<>> fixed = {
      {"SYSTEMDRIVE", "C:"},
      {"SYSTEMROOT", "C:\\windows"},
      {"WINDIR", "C:\\windows"},
      {"PROGRAMDATA", "C:\\ProgramData"},
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"PUBLIC", "C:\\users\\Public"},
      {"PROGRAMFILES", "C:\\Program Files"},
      {"PROGRAMW6432", "C:\\Program Files"},
      {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
      {"COMMONPROGRAMFILES", "C:\\Program Files\\Common Files"},
      {"COMMONPROGRAMFILES(X86)", "C:\\Program Files (x86)\\Common Files"},
      {"HOMEDRIVE", "C:"},
      {"OS", "Windows_NT"},
  };
  // The table is keyed in upper case, which is why the name was folded first: "SystemRoot" and
  // "SYSTEMROOT" give the same entry.
  if (auto it = fixed.find(upper); it != fixed.end()) return it->second;
  if (upper == "USERNAME") return user;
  if (upper == "USERPROFILE") return "C:\\users\\" + user;
  if (upper == "HOMEPATH") return "\\users\\" + user;
  if (upper == "APPDATA") return winpath::Join(profile(), "AppData\\Roaming");
  if (upper == "LOCALAPPDATA") return winpath::Join(profile(), "AppData\\Local");
  if (upper == "TEMP" || upper == "TMP") return winpath::Join(profile(), "AppData\\Local\\Temp");
  return std::nullopt;
}

}  // namespace

// Asks the host environment first, then the registry from the user's volatile key to the machine's
// session key, and last the built-in defaults. Calls itself indirectly through ExpandEnv and
// defaultValue.
std::optional<std::string> Machine::LookupEnv(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  if (auto v = hostLookupFold(*s_, name)) return v;
  // Per thread, because the recursion stays on one thread and concurrent lookups must not use up
  // each other's depth.
  thread_local int depth = 0;
  // With A="%B%" and B="%A%" as expandable values, eight lookups nest and the ninth gives nullopt;
  // ExpandEnv then keeps that reference as text and the calls unwind.
  if (depth >= kMaxExpandDepth) return std::nullopt;  // a reference loop in the prefix's variables
  ++depth;
  // Undoes the increment on every way out from here, exceptions included. The refusal above
  // returns before the increment, so the count stays balanced.
  struct Leave {
    ~Leave() { --depth; }
  } leave;
  for (auto [hive, key] : {std::pair{Hive::CurrentUser, std::string_view("Volatile Environment")},
                           std::pair{Hive::CurrentUser, std::string_view("Environment")},
                           std::pair{Hive::LocalMachine, kSessionEnv}}) {
    auto k = s_->registry.OpenKey(hive, key);
    if (!k) continue;
    auto v = k->Value(name);
    // A value that is not text does not end the search; the next key is still asked.
    if (!v || !v->IsText()) continue;
    // Only the expandable kind has its references replaced; a percent sign in any other text value
    // is literal.
    return v->kind == RegKind::ExpandString ? ExpandEnv(v->text) : v->text;
  }
  return defaultValue(*this, s_->userName, name);
}

// Callers cannot tell an unset variable from an empty one here; LookupEnv keeps the difference.
std::string Machine::Getenv(std::string_view name) const { return LookupEnv(name).value_or(""); }

// Replaces %name% from left to right; inserted values are not scanned again here. In "50% of %OS%"
// the first pair encloses " of ", which is no variable, so "% of " is copied and the scan resumes
// at the second percent sign, where %OS% is found. With the default for OS, the result is "50% of
// Windows_NT".
std::string Machine::ExpandEnv(std::string_view text) const {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out += text.substr(i, open - i);
    std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> v;
    // "%%" encloses an empty name and so stays as written.
    if (!name.empty()) v = LookupEnv(name);
    if (v) {
      out += *v;
      i = close + 1;
    } else {
      // Not a known variable: keep it as written and try again from the closing '%'.
      out += text.substr(open, close - open);
      i = close;
    }
  }
  // Copies what follows the last reference, including a percent sign that has no partner.
  out += text.substr(i);
  return out;
}

// The folder is worked out as a host path from the host's own variables and only then translated
// to a Windows path, so values from the prefix's registry play no part.
Result<std::string> Machine::UserConfigHome() const {
  const std::string host = XdgUserFolder(s_->HostEnv("XDG_CONFIG_HOME").value_or(""),
                                         s_->HostEnv("HOME").value_or(""), ".config");
  if (host.empty()) return Fail(Wrap(ErrNoHome, "user config folder"));
  return WindowsPath(host);
}

Result<std::string> Machine::UserDataHome() const {
  const std::string host = XdgUserFolder(s_->HostEnv("XDG_DATA_HOME").value_or(""),
                                         s_->HostEnv("HOME").value_or(""), ".local/share");
  if (host.empty()) return Fail(Wrap(ErrNoHome, "user data folder"));
  return WindowsPath(host);
}

Result<std::string> Machine::UserHome() const {
  const std::string home = s_->HostEnv("HOME").value_or("");
  // A relative HOME is refused like a missing one, as it names no fixed folder.
  if (!home.starts_with('/')) return Fail(Wrap(ErrNoHome, "user home folder"));
  return WindowsPath(home);
}

}  // namespace velmorant::platform
