// Package sunshine: the locally installed streaming host (Sunshine) as the
// program drives it — where it is installed and how it runs, its
// configuration backups, its releases and package, its web API, its login,
// its application list, the helper process that changes it, and the jobs
// built from them.
//
// This header is the host's contract and its detection. On this system the
// host is the native program running as the user: the systemd user unit
// "sunshine.service" starts it, the Debian package "sunshine" installs it,
// its configuration lives in "$XDG_CONFIG_HOME/sunshine", and its web API
// listens on https://127.0.0.1:<port+1>. Every path here is a host path.
//
//   sunshine::Layout l = sunshine::Layout::FromEnv();
//   sunshine::Status st = sunshine::Detect(l);
//   if (st.Installed) ... st.AppsPath ...
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::sunshine {

// Fixed names of the host.
inline constexpr const char* kUnit = "sunshine.service";
inline constexpr const char* kExeName = "sunshine";
inline constexpr const char* kPackage = "sunshine";
inline constexpr const char* kConfFile = "sunshine.conf";
inline constexpr const char* kStateFile = "sunshine_state.json";
inline constexpr const char* kAppsFile = "apps.json";
inline constexpr int kDefaultWebPort = 47990;

// Where the host and this program's files for it live (host paths). The
// program uses FromEnv; tests point every field into a temporary tree.
struct Layout {
  // The host's configuration folder.
  std::string configDir;
  // The systemd user-unit folders, searched in order for "sunshine.service".
  std::vector<std::string> unitDirs;
  // dpkg's status file and its folder of package file lists.
  std::string dpkgStatus = "/var/lib/dpkg/status";
  std::string dpkgInfoDir = "/var/lib/dpkg/info";
  // The program search path (PATH's value).
  std::string path;
  // This program's local data folder (helper files, pin, downloads, art).
  std::string dataDir;

  // From the environment: XDG_CONFIG_HOME (else ~/.config) + "/sunshine";
  // the user-unit folders of XDG_CONFIG_HOME, /etc/systemd/user,
  // XDG_DATA_HOME (else ~/.local/share), /usr/local/lib, /usr/lib and
  // /lib; PATH; XDG_DATA_HOME + "/velmorant".
  static Layout FromEnv();
};

// A path in the local data folder; the folder is created (with its parents)
// on every call, and a failure to create it leaves only the path.
std::string DataPath(const Layout& l, const std::string& name);

// What Detect reports.
struct Status {
  bool Installed = false;
  std::string AppsPath;
  int Managed = 0;
};
void to_json(nlohmann::ordered_json& j, const Status& s);

// The host's application list as read: "env" as its raw JSON text (written
// back with the same content) and the applications with every member, known
// or not.
struct appsFile {
  std::string Env;
  std::vector<nlohmann::json> Apps;
};

// The executable named by a unit's ExecStart value: the prefixes "-@+!:"
// dropped, the first word (a double-quoted one up to its closing quote)
// taken; a bare name is looked up on `pathEnv`. When that file is not
// itself "sunshine", "sunshine" is looked for in its folder and then in each
// parent up to "/". The first existing regular file, else none.
std::optional<std::string> serviceExe(const std::string& execStart, const std::string& pathEnv);

// The host's executable: the ExecStart of the first "sunshine.service" of
// the unit folders, else the "bin/sunshine" of the package's dpkg file
// list, else "sunshine" on the search path. Reads files only.
std::optional<std::string> findSunshineExe(const Layout& l);
// The folder of the found executable, "" when none is found.
std::string InstallDir(const Layout& l);

// The installed package version from dpkg's status file, without epoch and
// Debian revision ("1:0.23.1-2" gives "0.23.1"); "" when the package is not
// installed there or the file cannot be read.
std::string installedVersion(const Layout& l);
// The version part of a dpkg "Version:" value, as above.
std::string upstreamVersion(const std::string& dpkgVersion);

// Whether "sunshine_state.json" exists as a file in the configuration
// folder (also after the package was removed).
bool ConfigExists(const Layout& l);

// The web port: the last "port = N" (N > 0) of "sunshine.conf", plus 1;
// 47990 when the file cannot be read or sets no usable port.
int WebPort(const Layout& l);
// The same rule over the text of a configuration file.
int webPortFrom(const std::string& confText);

// The "file_apps" setting of a configuration file (first such line, value
// trimmed of white space and double quotes), "" when absent or unreadable.
std::string readConfFileApps(const std::string& confPath);
// The host's application list: "file_apps" (relative to the configuration
// folder) when set, else "apps.json" of the configuration folder.
std::string resolveAppsPath(const Layout& l);

// Reads the list at `path`. A missing file gives Env "\"\"" and no
// applications; a file that is not such a JSON object fails with
// "parse apps.json: <reason>"; other read errors are returned.
Result<appsFile> readApps(const std::string& path);

// Installed?, the list's path and the number of applications other than the
// desktop entry (0 when the list cannot be read).
Status Detect(const Layout& l);

}  // namespace velmorant::sunshine
