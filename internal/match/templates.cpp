/*
 * Turns manifest path templates into backslash-separated path patterns, where "*" stands for
 * whatever is not known. DefaultVars collects the machine's folders into a TemplateVars, and
 * PrefixVars derives another set from it for one Wine prefix. RenderEach runs a template through
 * the main set, its Prefixes and, where they apply, its Linux sets, calling Render for each and
 * dropping repeated paths. Render substitutes the placeholders of the table, then hands leftover
 * angle-bracket spans to simpleRegex. No state is shared between calls; apart from
 * rendersWithoutInstall, which looks only at the template text, everything depends on the sets
 * being filled beforehand.
 */
#include "internal/match/templates.h"

#include <algorithm>
#include <array>
#include <string>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/launchers.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// How a placeholder gets its value from the record.
using ValueFn = std::string (*)(const TemplateVars&);

// The name includes its angle brackets, so "<win" can never match part of a longer name. The
// table's lambdas capture nothing, which lets them convert to plain function pointers.
struct Placeholder {
  std::string_view name;
  ValueFn value;
};

// The placeholders, tried in this order. Names compare exactly, case included.
const std::array<Placeholder, 16> kPlaceholders = {{
    {"<base>", [](const TemplateVars& v) { return v.Base; }},
    {"<game>", [](const TemplateVars& v) { return v.GameName; }},
    {"<storeUserId>", [](const TemplateVars& v) { return v.StoreUserID; }},
    {"<winAppData>", [](const TemplateVars& v) { return v.WinAppData; }},
    {"<winLocalAppData>", [](const TemplateVars& v) { return v.WinLocalAppData; }},
    {"<winLocalAppDataLow>", [](const TemplateVars& v) { return v.WinLocalAppDataLow; }},
    {"<winDocuments>", [](const TemplateVars& v) { return v.WinDocuments; }},
    {"<winPublic>", [](const TemplateVars& v) { return v.WinPublic; }},
    {"<winDir>", [](const TemplateVars& v) { return v.WinDir; }},
    {"<winProgramData>", [](const TemplateVars& v) { return v.WinProgramData; }},
    {"<home>", [](const TemplateVars& v) { return v.Home; }},
    {"<root>", [](const TemplateVars& v) { return v.Root; }},
    {"<osUserName>", [](const TemplateVars& v) { return v.OSUserName; }},
    {"<os>", [](const TemplateVars& v) { return v.OS; }},
    {"<xdgConfig>", [](const TemplateVars& v) { return v.XdgConfig; }},
    {"<xdgData>", [](const TemplateVars& v) { return v.XdgData; }},
}};

// Stands for the pattern "<[^>]*>", which also matches an empty "<>".
const simpleRegex kAngleSpans;

// One plain folder name: no separator, not "." or "..".
bool plainFolderName(std::string_view name) {
  // Both separators count because Render later turns "/" into a backslash. An empty name passes
  // here; Render handles that case itself.
  return name.find_first_of("\\/") == std::string_view::npos && name != "." && name != "..";
}

std::string orDefault(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

// StoreUserID and Prefixes are not filled here. A value that stays empty is no error: Render
// writes "*" in its place.
TemplateVars DefaultVars(const platform::Machine& machine, std::string_view gameName,
                         std::string_view baseFolder) {
  TemplateVars v;
  v.Base = baseFolder;
  v.GameName = gameName;
  v.WinAppData = machine.Getenv("APPDATA");
  v.WinLocalAppData = machine.Getenv("LOCALAPPDATA");
  // LocalLow is a sibling of Local, so C:\Users\me\AppData\Local gives
  // C:\Users\me\AppData\LocalLow. Without LOCALAPPDATA the field stays empty and renders as "*",
  // instead of becoming a path built on nothing.
  if (!v.WinLocalAppData.empty())
    v.WinLocalAppDataLow = winpath::Join(winpath::Dir(v.WinLocalAppData), "LocalLow");
  v.WinDocuments = platform::DocumentsDir();
  std::string pub = machine.Getenv("PUBLIC");
  v.WinPublic = pub.empty() ? "C:\\Users\\Public" : winpath::Clean(pub);
  v.WinDir = orDefault(machine.Getenv("SystemRoot"), "C:\\Windows");
  v.WinProgramData = orDefault(machine.Getenv("PROGRAMDATA"), "C:\\ProgramData");
  v.Home = machine.Getenv("USERPROFILE");
  // The known folder is asked only when USERPROFILE is empty; if that fails too, Home and Root
  // both stay empty.
  if (v.Home.empty()) {
    auto profile = machine.KnownFolder(platform::KnownFolderId::Profile);
    if (profile) v.Home = *profile;
  }
  v.Root = v.Home;
  v.OSUserName = machine.Getenv("USERNAME");
  v.StoreRoots = launchers::SteamFolders(machine);
  // This set holds only the user's Linux folders. Its Windows fields are not assigned, and
  // RenderEach fills in the game's own fields later.
  if (auto home = machine.UserHome()) {
    TemplateVars linux;
    linux.Home = *home;
    linux.Root = *home;
    linux.XdgConfig = machine.UserConfigHome().value_or("");
    linux.XdgData = machine.UserDataHome().value_or("");
    v.Linux.push_back(std::move(linux));
  }
  return v;
}

TemplateVars PrefixVars(const TemplateVars& machine, std::string_view prefix,
                        std::string_view user) {
  TemplateVars v = machine;
  // The copy describes a single prefix, so it must not carry the other sets of the one it came
  // from.
  v.Prefixes.clear();
  v.Linux.clear();
  const std::string drive = winpath::Join(prefix, "drive_c");
  const std::string profile = winpath::Join(drive, "users", user);
  v.WinAppData = winpath::Join(profile, "AppData", "Roaming");
  v.WinLocalAppData = winpath::Join(profile, "AppData", "Local");
  v.WinLocalAppDataLow = winpath::Join(profile, "AppData", "LocalLow");
  // Stays the choice when neither folder exists yet.
  v.WinDocuments = winpath::Join(profile, "Documents");
  // Wine before 5.0 named the folder as Windows XP did.
  if (const std::string old = winpath::Join(profile, "My Documents");
      !fs::IsDirectory(v.WinDocuments) && fs::IsDirectory(old))
    v.WinDocuments = old;
  v.WinPublic = winpath::Join(drive, "users", "Public");
  v.WinDir = winpath::Join(drive, "windows");
  v.WinProgramData = winpath::Join(drive, "ProgramData");
  v.Home = profile;
  v.Root = profile;
  return v;
}

// Paths come out in a fixed order: the main set, the prefixes, then the Linux sets, each with its
// own root before the store roots. A template using "<root>" with two store roots and one prefix
// gives up to 3 * 2 = 6 paths.
std::vector<std::string> RenderEach(std::string_view tmpl, const TemplateVars& vars, bool linux) {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  auto add = [&](const TemplateVars& set) {
    auto rendered = Render(tmpl, set);
    // A set that fails to render is skipped without a report, so an unsafe game name simply yields
    // no path for a template using "<game>".
    if (!rendered) return;
    // Paths are compared by key but returned as rendered; the first of several with equal keys is
    // kept.
    std::string key = winpath::Key(*rendered);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
    out.push_back(std::move(*rendered));
  };
  const bool usesRoot = tmpl.find("<root>") != std::string_view::npos;
  auto addWithRoots = [&](const TemplateVars& set) {
    add(set);
    // The roots come from the outer `vars`, since the Linux sets made by DefaultVars are given
    // none of their own.
    if (!usesRoot || vars.StoreRoots.empty()) return;
    TemplateVars rooted = set;
    for (const std::string& root : vars.StoreRoots) {
      rooted.Root = root;
      add(rooted);
    }
  };
  addWithRoots(vars);
  for (const TemplateVars& p : vars.Prefixes) addWithRoots(p);
  if (linux || vars.LinuxGame) {
    // Taken by value because the game's fields are written into it, while `vars` must stay
    // unchanged.
    for (TemplateVars host : vars.Linux) {
      host.Base = vars.Base;
      host.GameName = vars.GameName;
      host.StoreUserID = vars.StoreUserID;
      addWithRoots(host);
    }
  }
  return out;
}

// With WinAppData C:\Users\me\AppData\Roaming and no user id, "<winAppData>/Foo/<storeUserId>"
// becomes C:\Users\me\AppData\Roaming\Foo\*. The only failure is a game name that is not one plain
// folder name, and only when the template uses it.
Result<std::string> Render(std::string_view tmpl, const TemplateVars& vars) {
  std::string out(tmpl);
  for (const auto& p : kPlaceholders) {
    if (out.find(p.name) == std::string::npos) continue;
    std::string value = p.value(vars);
    // A name such as "..\Other" would lead the path out of the folder the template means, so it is
    // refused, not altered.
    if (p.name == "<game>" && !value.empty() && !plainFolderName(value))
      return Fail(Wrapf(ErrUnsafeGameName, "render {}: <game> is \"{}\"", tmpl, value));
    out = strutil::ReplaceAll(out, p.name, value.empty() ? "*" : value);
  }
  // Must follow the table's loop, or the known placeholders would turn into "*" as well.
  out = kAngleSpans.ReplaceAllString(out, "*");
  // Comes last so that slashes brought in by values are converted too: /home/me becomes \home\me.
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string simpleRegex::ReplaceAllString(std::string_view text,
                                          std::string_view replacement) const {
  std::string out(text);
  // Text before the span just replaced holds no "<", so the search goes on
  // after the replacement (which also keeps a replacement holding "<" finite).
  for (size_t from = 0;;) {
    size_t open = out.find('<', from);
    if (open == std::string::npos) break;
    size_t close = out.find('>', open + 1);
    // A "<" that is never closed stays in the text as it is.
    if (close == std::string::npos) break;
    out.replace(open, close - open + 1, replacement);
    from = open + replacement.size();
  }
  return out;
}

// True for "<home>/Saves", false for "<base>/save" and "~/.game". "<root>" counts as needing an
// install even though DefaultVars gives it a value, and the "/" and "~/" forms are ruled out only
// at the start of the template.
bool rendersWithoutInstall(std::string_view tmpl) {
  if (tmpl.find("<base>") != std::string_view::npos ||
      tmpl.find("<root>") != std::string_view::npos)
    return false;
  return !tmpl.starts_with("/") && !tmpl.starts_with("~/");
}

}  // namespace velmorant::match
