/*
 * Finds the installed streaming host from unit files, dpkg's records and the search path, and
 * reads the few settings of it that the program needs. Layout::FromEnv gathers the folders, and
 * the lookups take that Layout, so they share no state and need no fixed order. Detect ties them
 * together: findSunshineExe decides whether the host is there, resolveAppsPath picks the list file
 * and readApps loads it. The parsing rules sit in functions over plain text, such as webPortFrom
 * and upstreamVersion, which can be checked without a file.
 */
#include "internal/sunshine/host.h"

#include <cstdlib>
#include <sstream>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/sunshine/formats.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

namespace {

// A variable set to the empty string counts as unset, so the fallback applies to both.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The "ExecStart=" value of a unit file, "" when it has none.
std::string execStartOf(const std::string& unitText) {
  std::string found;
  std::istringstream in(unitText);
  for (std::string line; std::getline(in, line);) {
    std::string t = strutil::TrimSpace(line);
    if (!t.starts_with("ExecStart")) continue;
    size_t eq = t.find('=');
    // "ExecStartPre=/bin/x" also passes the prefix test, but leaves "Pre" between position 9 and
    // the "=", so it is skipped; "ExecStart = /bin/x" leaves only a blank there and is kept.
    if (eq == std::string::npos || strutil::TrimSpace(t.substr(9, eq - 9)) != "") continue;
    std::string v = strutil::TrimSpace(t.substr(eq + 1));
    if (!v.empty()) found = v;  // a later line wins, as for systemd's single ExecStart
  }
  return found;
}

std::optional<std::string> onPath(const std::string& name, const std::string& pathEnv) {
  for (const std::string& dir : strutil::Split(pathEnv, ":")) {
    if (dir.empty()) continue;
    std::string p = dir + "/" + name;
    if (hostfs::IsRegularFile(p)) return p;
  }
  return std::nullopt;
}

}  // namespace

Layout Layout::FromEnv() {
  const std::string home = envOr("HOME", "/");
  // The program's own rule: a relative value is ignored.
  const std::string config = platform::XdgUserFolder(envOr("XDG_CONFIG_HOME", ""), home, ".config");
  const std::string data =
      platform::XdgUserFolder(envOr("XDG_DATA_HOME", ""), home, ".local/share");
  // The two dpkg paths are not touched here and keep the defaults of Layout.
  Layout l;
  l.configDir = config + "/sunshine";
  // The order matters: findSunshineExe stops at the first folder that holds the unit, so a unit in
  // the user's configuration must come before the system's.
  l.unitDirs = {config + "/systemd/user",      "/etc/systemd/user",     data + "/systemd/user",
                "/usr/local/lib/systemd/user", "/usr/lib/systemd/user", "/lib/systemd/user"};
  l.path = envOr("PATH", "/usr/local/bin:/usr/bin:/bin");
  l.dataDir = data + "/velmorant";
  return l;
}

std::string DataPath(const Layout& l, const std::string& name) {
  (void)hostfs::MkdirAll(l.dataDir);
  return l.dataDir + "/" + name;
}

void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = {{"installed", s.Installed}, {"appsPath", s.AppsPath}, {"managed", s.Managed}};
}

std::optional<std::string> serviceExe(const std::string& execStart, const std::string& pathEnv) {
  std::string v = strutil::TrimSpace(execStart);
  size_t skip = v.find_first_not_of("-@+!:");
  if (skip == std::string::npos) return std::nullopt;
  v = v.substr(skip);
  std::string word;
  if (v.starts_with('"')) {
    size_t close = v.find('"', 1);
    if (close == std::string::npos || close == 1) return std::nullopt;
    word = v.substr(1, close - 1);
  } else {
    // Without a blank find_first_of gives npos and the whole value is taken. A blank right after
    // the prefixes gives an empty word, which the check below turns into "none".
    word = v.substr(0, v.find_first_of(" \t"));
  }
  if (word.empty()) return std::nullopt;
  std::string program;
  if (word.find('/') == std::string::npos) {
    auto found = onPath(word, pathEnv);
    if (!found) return std::nullopt;
    program = *found;
  } else {
    program = word;
  }
  if (hostfs::Base(program) == kExeName && hostfs::IsRegularFile(program)) return program;
  // For "/opt/sun/tools/run" this tries "/opt/sun/tools/sunshine", "/opt/sun/sunshine",
  // "/opt/sunshine" and "/sunshine". The root is written as "" to avoid "//sunshine", and the
  // break after it is needed because the root has no parent to go on to.
  for (std::string dir = hostfs::Dir(program); dir != ".";) {
    std::string candidate = (dir == "/" ? "" : dir) + "/" + kExeName;
    if (hostfs::IsRegularFile(candidate)) return candidate;
    if (dir == "/") break;
    dir = hostfs::Dir(dir);
  }
  return std::nullopt;
}

std::optional<std::string> findSunshineExe(const Layout& l) {
  for (const std::string& dir : l.unitDirs) {
    Result<std::string> unit = hostfs::ReadFile(dir + "/" + kUnit);
    if (!unit) continue;
    // A unit whose program leads to no host ends the unit search too: the lookup goes on with the
    // package list, not with the next folder.
    if (auto exe = serviceExe(execStartOf(*unit), l.path)) return exe;
    break;  // the first unit file is the one systemd uses
  }
  if (Result<std::string> list = hostfs::ReadFile(l.dpkgInfoDir + "/" + kPackage + ".list")) {
    std::istringstream in(*list);
    for (std::string line; std::getline(in, line);) {
      // The list only says what the package brought along, so the file must also still exist.
      if (line.ends_with(std::string("/bin/") + kExeName) && hostfs::IsRegularFile(line))
        return line;
    }
  }
  return onPath(kExeName, l.path);
}

std::string InstallDir(const Layout& l) {
  auto exe = findSunshineExe(l);
  return exe ? hostfs::Dir(*exe) : "";
}

std::string upstreamVersion(const std::string& dpkgVersion) {
  std::string v = strutil::TrimSpace(dpkgVersion);
  if (size_t colon = v.find(':'); colon != std::string::npos) v = v.substr(colon + 1);
  // The epoch ends at the first colon, the revision starts at the last dash: "1:0.23.1-rc1-3"
  // becomes "0.23.1-rc1-3" and then "0.23.1-rc1".
  if (size_t dash = v.rfind('-'); dash != std::string::npos) v = v.substr(0, dash);
  return v;
}

std::string installedVersion(const Layout& l) {
  Result<std::string> status = hostfs::ReadFile(l.dpkgStatus, 256 << 20);
  if (!status) return "";
  // Paragraphs are separated by blank lines; the package's own one counts
  // only when dpkg marks it installed.
  std::istringstream in(*status + "\n\n");
  std::string package, state, version;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A paragraph is judged at its closing blank line, when its fields have been read in whatever
    // order they came. The newlines added to the text above close a last paragraph that has no
    // blank line of its own.
    if (line.empty()) {
      // The space in " installed" matters: without it "purge ok not-installed" would match as
      // well.
      if (package == kPackage && state.ends_with(" installed")) return upstreamVersion(version);
      package.clear(), state.clear(), version.clear();
      continue;
    }
    if (line.starts_with("Package:")) package = strutil::TrimSpace(line.substr(8));
    if (line.starts_with("Status:")) state = strutil::TrimSpace(line.substr(7));
    if (line.starts_with("Version:")) version = strutil::TrimSpace(line.substr(8));
  }
  return "";
}

bool ConfigExists(const Layout& l) { return hostfs::IsRegularFile(l.configDir + "/" + kStateFile); }

int webPortFrom(const std::string& confText) {
  // The configured port is one below the web port, so the starting value is 47989 and an unset
  // port ends at 47990.
  int base = kDefaultWebPort - 1;
  for (const std::string& raw : strutil::Split(confText, "\n")) {
    std::string line = strutil::TrimSpace(raw);
    size_t eq = line.find('=');
    if (eq == std::string::npos || strutil::TrimSpace(line.substr(0, eq)) != "port") continue;
    std::string value = strutil::TrimSpace(line.substr(eq + 1));
    // Nine digits give at most 999999999, which fits an int, so std::stoi cannot throw. A refused
    // line leaves the value of an earlier one in place.
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos)
      continue;
    int n = std::stoi(value);
    if (n > 0) base = n;
  }
  return base + 1;
}

int WebPort(const Layout& l) {
  Result<std::string> text = hostfs::ReadFile(l.configDir + "/" + kConfFile);
  return text ? webPortFrom(*text) : kDefaultWebPort;
}

std::string readConfFileApps(const std::string& confPath) {
  Result<std::string> text = hostfs::ReadFile(confPath);
  if (!text) return "";
  for (const std::string& raw : strutil::Split(*text, "\n")) {
    std::string line = strutil::TrimSpace(raw);
    size_t eq = line.find('=');
    if (!line.starts_with("file_apps") || eq == std::string::npos) continue;
    std::string v = strutil::TrimSpace(line.substr(eq + 1));
    // For "mine/list.json" in double quotes a is 1 and b is 14, so 14 characters remain. A value
    // of nothing but quotes has no such position and counts as empty.
    size_t a = v.find_first_not_of('"'), b = v.find_last_not_of('"');
    return a == std::string::npos ? "" : v.substr(a, b - a + 1);
  }
  return "";
}

std::string resolveAppsPath(const Layout& l) {
  std::string v = readConfFileApps(l.configDir + "/" + kConfFile);
  if (!v.empty()) return v.starts_with('/') ? v : l.configDir + "/" + v;
  return l.configDir + "/" + kAppsFile;
}

Result<appsFile> readApps(const std::string& path) {
  Result<std::string> text = hostfs::ReadFile(path);
  if (!text) {
    if (hostfs::IsMissing(text.error())) return appsFile{"\"\"", {}};
    return Fail(text.error());
  }
  Result<nlohmann::json> parsed = parseAppsJson(*text);
  if (!parsed) return Fail(Wrap(parsed.error(), "parse apps.json"));
  appsFile out;
  // The text of "env" is cut from the file instead of being dumped from the parsed value, which
  // would lose its spacing.
  Result<std::string> env = rawMember(*text, "env");
  out.Env = env && !env->empty() ? *env : "\"\"";
  if (parsed->contains("apps"))
    for (const auto& a : (*parsed)["apps"]) out.Apps.push_back(a);
  return out;
}

Status Detect(const Layout& l) {
  Status st;
  if (!findSunshineExe(l)) return st;
  st.Installed = true;
  st.AppsPath = resolveAppsPath(l);
  if (Result<appsFile> list = readApps(st.AppsPath)) {
    for (const auto& a : list->Apps) {
      const auto name = a.find("name");
      // An entry without a name, or with one that is not a string, is not the desktop and
      // therefore counts.
      bool desktop = name != a.end() && name->is_string() &&
                     strutil::EqualFold(name->get<std::string>(), "Desktop");
      if (!desktop) ++st.Managed;
    }
  }
  return st;
}

}  // namespace velmorant::sunshine
