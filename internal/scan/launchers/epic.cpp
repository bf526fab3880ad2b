// The Epic Games scanner: the launcher's *.item manifests, one kept per
// install folder (the main game over its add-ons).
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/jsonin.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {
namespace {

// The member of `obj` named `key`: exact, else ASCII case-insensitive.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  // An exact match wins outright. The slower search compares lowered keys and takes the first
  // match in the object's own order, so "appname" is found for "AppName" only when no exact key
  // exists.
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (strutil::ToLowerASCII(i.key()) == strutil::ToLowerASCII(key)) return &*i;
  return nullptr;
}

// An absent or null member is no error and leaves `out` as it was, while a value of another type
// fails with the key's name in the message.
Status readText(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = member(obj, key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_string()) return Fail(Errorf("decode manifest: {} is not text", key));
  out = v->get<std::string>();
  return Ok();
}

struct parsed {
  std::string path;
  epicManifest m;
};

}  // namespace

// Decoding is all or nothing: one known member of the wrong type, or one category that is neither
// text nor null, fails the whole manifest. Absent members keep the defaults of epicManifest, so
// callers must check for empty fields themselves.
Result<epicManifest> decodeEpicManifest(std::string_view text) {
  Result<nlohmann::json> parsed = util::ParseJson(text);
  if (!parsed || !parsed->is_object()) return Fail(Error("decode manifest: not a JSON object"));
  const nlohmann::json& j = *parsed;
  epicManifest m;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"DisplayName", &m.DisplayName},
                            {"InstallLocation", &m.InstallLocation},
                            {"LaunchExecutable", &m.LaunchExecutable},
                            {"CatalogNamespace", &m.CatalogNamespace},
                            {"CatalogItemId", &m.CatalogItemId},
                            {"AppName", &m.AppName},
                            {"MainGameAppName", &m.MainGameAppName}}) {
    Status s = readText(j, key, *field);
    if (!s) return Fail(s.error());
  }
  if (const nlohmann::json* v = member(j, "bIsApplication"); v && !v->is_null()) {
    if (!v->is_boolean()) return Fail(Error("decode manifest: bIsApplication is not true/false"));
    m.BIsApplication = v->get<bool>();
  }
  if (const nlohmann::json* v = member(j, "AppCategories"); v && !v->is_null()) {
    if (!v->is_array()) return Fail(Error("decode manifest: AppCategories is not a list"));
    for (const auto& c : *v) {
      if (c.is_null()) {
        // A null category is kept as an empty text; it matches none of the category names that
        // isAddon and scoreMain look for.
        m.AppCategories.emplace_back();
        continue;
      }
      if (!c.is_string()) return Fail(Error("decode manifest: AppCategories holds a non-text"));
      m.AppCategories.push_back(c.get<std::string>());
    }
  }
  return m;
}

// Any one of three signs is enough. With AppName "Dlc" and MainGameAppName "Base" the manifest is
// an add-on; with both set to "Base", or with no main name, this sign is absent and the categories
// decide.
bool isAddon(const epicManifest& m) {
  if (m.LaunchExecutable.empty()) return true;
  if (!m.MainGameAppName.empty() && m.MainGameAppName != m.AppName) return true;
  for (const std::string& c : m.AppCategories)
    if (strutil::EqualFold(c, "addons")) return true;
  return false;
}

// Ranks manifests that share a folder. A main game with an executable and the categories "games"
// and "public" gets 5 + 3 + 2 + 1 = 11; an add-on with an executable, another main name and the
// category "addons" gets 5 - 5 = 0. A category listed twice counts twice.
int scoreMain(const epicManifest& m) {
  int score = m.LaunchExecutable.empty() ? 0 : 5;
  if (m.MainGameAppName.empty() || m.MainGameAppName == m.AppName) score += 3;
  for (const std::string& c : m.AppCategories) {
    std::string lower = strutil::ToLower(c);
    if (lower == "games")
      score += 2;
    else if (lower == "addons")
      score -= 5;
    else if (lower == "public")
      score += 1;
  }
  return score;
}

std::string escapePathSegment(std::string_view s) { return strutil::PercentEncode(s, "$&+:=@"); }

std::string epicLaunchURI(const epicManifest& m) {
  // Without all three ids no launch address can be built. The empty text does not drop the game:
  // Scan still lists it with its executable.
  if (m.CatalogNamespace.empty() || m.CatalogItemId.empty() || m.AppName.empty()) return "";
  // Each id is escaped on its own and joined with a ready "%3A", an encoded colon; escaping the
  // joined text would encode that percent sign again. "fn", "item" and "Fortnite" give
  // "apps/fn%3Aitem%3AFortnite" before the query.
  return "com.epicgames.launcher://apps/" + escapePathSegment(m.CatalogNamespace) + "%3A" +
         escapePathSegment(m.CatalogItemId) + "%3A" + escapePathSegment(m.AppName) +
         "?action=launch&silent=true";
}

Result<std::vector<ScanItem>> EpicScanner::Scan(const Context& ctx,
                                                const platform::Machine& machine) {
  std::vector<ScanItem> items;
  std::string programData = machine.Getenv("PROGRAMDATA");
  if (programData.empty()) programData = "C:\\ProgramData";
  const std::string dir =
      winpath::Join(programData, "Epic", "EpicGamesLauncher", "Data", "Manifests");
  auto files = fs::Glob(winpath::Join(dir, "*.item"));
  // A failed search is treated like a folder without manifests: the result is an empty list, not
  // an error.
  if (!files || files->empty()) return items;

  std::map<std::string, parsed> byFolder;  // key: InstallLocation cleaned, lower-cased
  for (const std::string& f : *files) {
    // Until every manifest is read, a folder may not have met its best one, so a cancelled scan
    // returns an empty list rather than a partial one.
    if (ctx.Done()) return std::vector<ScanItem>{};
    auto text = fs::ReadFile(f, kLauncherFileLimits);
    if (!text) continue;
    auto m = decodeEpicManifest(*text);
    // A manifest that cannot be decoded or lacks a name or folder is passed over, so that one bad
    // file does not hide the other games.
    if (!m || m->DisplayName.empty() || m->InstallLocation.empty()) continue;
    std::string key = winpath::Key(m->InstallLocation);
    auto it = byFolder.find(key);
    if (it == byFolder.end())
      byFolder.emplace(key, parsed{f, std::move(*m)});
    else if (scoreMain(*m) > scoreMain(it->second.m))
      it->second = parsed{f, std::move(*m)};
  }

  const int64_t now = ctx.clock().NowUnix();
  for (const auto& [key, p] : byFolder) {
    const epicManifest& m = p.m;
    // This check comes after the contest for the folder, so an add-on is dropped only when no
    // better manifest claimed the same folder.
    if (isAddon(m)) continue;
    std::string exe;
    if (!m.LaunchExecutable.empty()) {
      // A LaunchExecutable that climbs out of the install folder
      // ("..\..\Windows\x.exe") would make an unrelated program the game's
      // executable; it counts as missing and the folder is searched instead.
      std::string joined = winpath::Join(m.InstallLocation, m.LaunchExecutable);
      // The folder itself is ruled out separately: it exists and may count as lying within itself,
      // so a LaunchExecutable that resolves to it would otherwise pass as the program.
      if (!winpath::EqualFold(joined, m.InstallLocation) &&
          winpath::IsWithin(joined, m.InstallLocation, {.clean = true}) && fs::Exists(joined))
        exe = joined;
    }
    if (exe.empty()) exe = findPrimaryExe(m.InstallLocation, m.DisplayName);
    if (exe.empty()) continue;
    ScanItem it = newItem("epic", m.DisplayName, m.InstallLocation, exe, now);
    it.SourceAppID = m.AppName;
    it.LaunchURI = epicLaunchURI(m);
    items.push_back(std::move(it));
  }
  // Folders come out of the table in key order; the caller sees titles by name.
  std::stable_sort(items.begin(), items.end(),
                   [](const ScanItem& a, const ScanItem& b) { return a.Name < b.Name; });
  return items;
}

}  // namespace velmorant::launchers
