#include "internal/sunshine/apps.h"

#include <fmt/format.h>

#include "internal/logging/log.h"
#include "internal/platform/hostfs/hostfs.h"
#include "internal/sunshine/formats.h"
#include "internal/util/context.h"
#include "internal/util/jsonin.h"
#include "internal/util/parallel.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

using nlohmann::json;

std::string hostCoversDir(const Layout& l) { return l.configDir + "/covers"; }

std::string artCacheDir(const Layout& l) {
  (void)hostfs::RemoveAll(l.dataDir + "/cache/sunshine-art");
  return l.dataDir + "/cache/sunshine-art-v2";
}

bool safeForCommand(const std::string& s) {
  return s.find_first_of("\"'\\$`\n\r") == std::string::npos;
}

std::string prepCmd(const std::string& exe, const std::string& id) {
  // No shell and no single quotes: the host splits this text either only at
  // double quotes or as a shell does, and both give the same three
  // arguments. The program ends 0 for "--stream-launch" whether or not the
  // hand-off arrived, so a failed hand-off never stops the stream.
  return fmt::format("\"{}\" --stream-launch \"{}\"", exe, id);
}

json desktopEntry(const std::vector<json>& current) {
  for (const json& a : current) {
    auto name = a.find("name");
    if (name != a.end() && name->is_string() &&
        strutil::EqualFold(name->get<std::string>(), "Desktop"))
      return a;
  }
  return json{{"name", "Desktop"}, {"image-path", "desktop.png"}};
}

namespace {

// A Windows path in double quotes means the same to a shell as it does
// unsplit: what safeForCommand refuses except a single backslash between
// two names (never doubled, never last, which a shell would read).
bool safeWindowsPath(const std::string& s) {
  return s.find_first_of("\"'$`\n\r") == std::string::npos && s.find("\\\\") == std::string::npos &&
         !s.ends_with('\\');
}

}  // namespace

json buildEntry(const SyncGame& g, const std::string& image, std::string* refused) {
  auto refuse = [&](const std::string& why) {
    if (refused) *refused = why;
    return json();
  };
  std::string cmd, workDir;
  if (!g.LaunchURI.empty()) {
    if (!safeForCommand(g.LaunchURI) || (g.UriViaWine && !safeForCommand(g.WinePrefix)))
      return refuse("launch address not usable in a command: " + g.LaunchURI);
    cmd = g.UriViaWine
              ? fmt::format("env \"WINEPREFIX={}\" wine start \"{}\"", g.WinePrefix, g.LaunchURI)
              : fmt::format("xdg-open \"{}\"", g.LaunchURI);
  } else if (!g.Exe.empty()) {
    const bool wine = !g.WindowsExe.empty();
    if (!safeForCommand(g.Exe) || !safeForCommand(g.WorkingDir) ||
        (wine && (!safeForCommand(g.WinePrefix) || !safeWindowsPath(g.WindowsExe))))
      return refuse("path not usable in a command: " + g.Exe);
    cmd = wine ? fmt::format("env \"WINEPREFIX={}\" wine \"{}\"", g.WinePrefix, g.WindowsExe)
               : fmt::format("\"{}\"", g.Exe);
    workDir = g.WorkingDir;
  } else {
    return refuse("no executable and no launch address");
  }
  json e = {{"auto-detach", "true"}, {"cmd", cmd},
            {"elevated", "false"},   {"exclude-global-prep-cmd", "false"},
            {"exit-timeout", "5"},   {"name", g.Name},
            {"output", ""},          {"wait-all", "true"}};
  if (!image.empty()) e["image-path"] = image;
  if (!g.NotifyExe.empty() && !g.GameID.empty()) {
    if (!safeForCommand(g.NotifyExe) || !safeForCommand(g.GameID))
      return refuse("program path or game id not usable in a command");
    e["prep-cmd"] = json::array(
        {{{"do", prepCmd(g.NotifyExe, g.GameID)}, {"elevated", "false"}, {"undo", ""}}});
  }
  if (!workDir.empty()) e["working-dir"] = workDir;
  return e;
}

std::string marshalApps(const std::string& envRaw, const std::vector<json>& apps) {
  auto indent = [](const std::string& text) { return strutil::ReplaceAll(text, "\n", "\n    "); };
  std::string env = "\"\"";
  if (Result<nlohmann::ordered_json> parsed = util::ParseOrderedJson(envRaw))
    env = parsed->dump(4, ' ', false, json::error_handler_t::replace);
  json list = json::array();
  for (const json& a : apps) list.push_back(a);
  return "{\n    \"env\": " + indent(env) +
         ",\n    \"apps\": " + indent(list.dump(4, ' ', false, json::error_handler_t::replace)) +
         "\n}\n";
}

Result<StagedApps> buildApps(const Layout& l, const std::vector<SyncGame>& games,
                             const Emit& emit) {
  appsFile current{"{}", {}};
  if (findSunshineExe(l)) {
    if (Result<appsFile> read = readApps(resolveAppsPath(l))) current = *read;
  }
  std::vector<json> apps = {desktopEntry(current.Apps)};
  if (emit) emit(fmt::format("Готовлю список игр ({}) и обложки…", games.size()));
  StagedApps out;
  out.artDir = artCacheDir(l);
  if (Result<void> made = hostfs::MkdirAll(out.artDir); !made) return Fail(made.error());
  // The covers are decoded and encoded on every core (a thousand covers take
  // minutes on one); the entries then follow in the games' order.
  std::vector<std::string> pngs(games.size());
  (void)util::ParallelFor(Context::Background(), games.size(), 0, [&](size_t i) {
    if (!games[i].Name.empty()) pngs[i] = ensureCoverPNG(games[i].CoverAbsPath, out.artDir);
  });  // a background context never ends, so every cover is tried
  for (size_t i = 0; i < games.size(); ++i) {
    const SyncGame& g = games[i];
    if (g.Name.empty()) continue;
    const std::string& png = pngs[i];
    std::string image = png.empty() ? "" : hostCoversDir(l) + "/" + png;
    std::string refused;
    json e = buildEntry(g, image, &refused);
    if (e.is_null()) {
      logging::Warn("sunshine: game not published", {{"game", g.GameID}, {"reason", refused}});
      continue;
    }
    apps.push_back(std::move(e));
  }
  out.bytes = marshalApps(current.Env, apps);
  return out;
}

}  // namespace velmorant::sunshine
