// The uninstallers that games registered with Windows, and the hand-overs to
// a launcher's own removal.
#include <algorithm>
#include <cctype>

#include "internal/cleanup/cleanup.h"
#include "internal/origin/origin.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/process/process.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::cleanup {
namespace {

constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Wine keeps the 32-bit view of HKLM\Software under Wow6432Node.
constexpr std::string_view kUninstallKey32 =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Where Windows keeps the machine-wide environment, the system PATH among it.
constexpr std::string_view kSessionEnv =
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// The folders of the machine's PATH: the system PATH of the prefix's
// registry, %VAR% references expanded. This process's own PATH is the
// host's, not the Windows machine's. Entries that are not absolute Windows
// folders are left out.
std::vector<std::string> machinePath(const platform::Machine& m) {
  std::vector<std::string> out;
  auto text = m.Registry().GetString(platform::Hive::LocalMachine, kSessionEnv, "PATH");
  if (!text) return out;
  for (const std::string& part : strutil::Split(m.ExpandEnv(*text), ";")) {
    const std::string folder = trimQuotes(strutil::TrimSpace(part));
    if (winpath::IsAbs(folder)) out.push_back(folder);
  }
  return out;
}

bool isRegularFile(const std::string& path) {
  auto info = fs::Stat(path);
  return info && info->isRegular;
}

}  // namespace

Result<std::string> resolveUninstaller(const platform::Machine& machine, std::string_view program,
                                       std::string_view entryFolder) {
  const std::string name(program);
  auto notFound = [&] { return Fail(Errorf("деинсталлятор не найден: {}", name)); };
  if (winpath::IsAbs(name)) {
    if (!isRegularFile(name)) return notFound();
    return name;
  }
  // Only a bare name is searched for; a relative path with folders in it
  // has no folder it could be relative to.
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return notFound();
  std::vector<std::string> folders;
  if (winpath::IsAbs(entryFolder)) folders.emplace_back(entryFolder);
  const std::string systemRoot = machine.Getenv("SystemRoot");
  if (winpath::IsAbs(systemRoot)) folders.push_back(winpath::Join(systemRoot, "system32"));
  for (std::string& f : machinePath(machine)) folders.push_back(std::move(f));
  // As Windows starts a program named without an extension: as ".exe".
  std::vector<std::string> names{name};
  if (winpath::Ext(name).empty()) names.push_back(name + ".exe");
  for (const std::string& folder : folders) {
    for (const std::string& n : names) {
      std::string candidate = winpath::Join(folder, n);
      if (isRegularFile(candidate)) return candidate;
    }
  }
  return notFound();
}

SplitCommand splitCommand(std::string_view command) {
  const std::string c = strutil::TrimSpace(command);
  SplitCommand out;
  if (c.empty()) return out;
  if (c.front() == '"') {
    size_t close = c.find('"', 1);
    if (close == std::string::npos) {
      out.program = trimQuotes(c);
      out.unclosedQuote = true;
      return out;
    }
    out.program = c.substr(1, close - 1);
    out.args = strutil::TrimSpace(std::string_view(c).substr(close + 1));
    return out;
  }
  const std::string lower = strutil::ToLowerASCII(c);
  if (size_t exe = lower.find(".exe"); exe != std::string::npos) {
    out.program = c.substr(0, exe + 4);
    out.args = strutil::TrimSpace(std::string_view(c).substr(exe + 4));
    return out;
  }
  if (size_t sp = c.find(' '); sp != std::string::npos) {
    out.program = c.substr(0, sp);
    out.args = strutil::TrimSpace(std::string_view(c).substr(sp + 1));
    return out;
  }
  out.program = c;
  return out;
}

std::vector<std::string> splitArguments(std::string_view args) {
  // The rules Windows programs apply to their command line: blanks separate
  // arguments outside quotes; 2n backslashes before a quote give n and the
  // quote toggles quoting, 2n+1 give n and a literal quote; "" inside quotes
  // is a literal quote; other backslashes are literal.
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = args.size();
  while (i < n) {
    while (i < n && (args[i] == ' ' || args[i] == '\t')) ++i;
    if (i >= n) break;
    std::string cur;
    bool quoted = false;
    for (; i < n; ++i) {
      char ch = args[i];
      if (!quoted && (ch == ' ' || ch == '\t')) break;
      if (ch == '\\') {
        size_t k = i;
        while (k < n && args[k] == '\\') ++k;
        const size_t count = k - i;
        if (k < n && args[k] == '"') {
          cur.append(count / 2, '\\');
          if (count % 2 == 1) {
            cur.push_back('"');
            i = k;
          } else {
            i = k - 1;
          }
        } else {
          cur.append(count, '\\');
          i = k - 1;
        }
        continue;
      }
      if (ch == '"') {
        if (quoted && i + 1 < n && args[i + 1] == '"') {
          cur.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      cur.push_back(ch);
    }
    out.push_back(std::move(cur));
  }
  return out;
}

std::map<std::string, Uninstaller> LoadUninstallers(const platform::Machine& machine) {
  std::map<std::string, Uninstaller> table;
  const platform::Registry& reg = machine.Registry();
  const std::pair<platform::Hive, std::string_view> places[] = {
      {platform::Hive::LocalMachine, kUninstallKey},
      {platform::Hive::LocalMachine, kUninstallKey32},
      {platform::Hive::CurrentUser, kUninstallKey},
  };
  for (const auto& [hive, path] : places) {
    auto key = reg.OpenKey(hive, path);
    if (!key) continue;
    for (const std::string& name : key->SubKeyNames()) {
      auto sub = key->OpenSubKey(name);
      if (!sub) continue;
      auto text = [&](std::string_view v) { return sub->GetString(v).value_or(""); };
      const std::string quiet = text("QuietUninstallString");
      const std::string normal = text("UninstallString");
      Uninstaller u{.DisplayName = text("DisplayName"),
                    .Command = normal.empty() ? quiet : normal,
                    .Quiet = normal.empty()};
      if (u.Command.empty()) continue;
      std::string folder = text("InstallLocation");
      if (folder.empty()) {
        const SplitCommand sc = splitCommand(u.Command);
        if (!sc.program.empty() &&
            !strutil::Contains(strutil::ToLowerASCII(sc.program), "msiexec")) {
          folder = winpath::Dir(sc.program);
        }
      }
      if (folder.empty()) continue;
      u.Folder = trimQuotes(strutil::TrimSpace(folder));
      const std::string key = winpath::Key(u.Folder);
      table.emplace(key, std::move(u));
    }
  }
  return table;
}

Status RunUninstaller(const platform::Machine& machine, platform::ProcessSystem& procs,
                      std::string_view displayName, std::string_view command,
                      std::string_view entryFolder) {
  (void)displayName;  // shown by the caller; the start does not need it
  const SplitCommand sc = splitCommand(command);
  if (sc.program.empty()) return Fail(Error("пустая команда деинсталлятора"));
  if (sc.unclosedQuote) {
    return Fail(Errorf("команда деинсталлятора не разобрана (незакрытая кавычка): {}", command));
  }
  auto program = resolveUninstaller(machine, sc.program, entryFolder);
  if (!program) return Fail(program.error());
  // A program named by its path runs in its own folder; one found by its
  // name keeps the working folder it is given.
  const std::string dir = winpath::IsAbs(sc.program) ? winpath::Dir(sc.program) : "";
  auto started = procs.StartWithArgs(*program, splitArguments(sc.args), dir);
  if (!started) {
    if (started.error().code() == platform::kErrorCancelled)
      return Fail(Error("запрос прав администратора отклонён"));
    return Fail(Wrap(started.error(), "не удалось запустить деинсталлятор"));
  }
  return Ok();
}

bool ProtocolRegistered(const platform::Machine& machine, std::string_view scheme) {
  return origin::protocolRegistered(machine, scheme);
}

std::optional<std::string> SteamUninstallURI(std::string_view appID) {
  if (appID.empty() || appID.size() > 20) return std::nullopt;
  if (!std::all_of(appID.begin(), appID.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return "steam://uninstall/" + std::string(appID);
}

}  // namespace velmorant::cleanup
