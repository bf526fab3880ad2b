// Hub and orphan save discovery: save folders that belong to no game yet.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/logging/log.h"
#include "internal/match/emulator.h"
#include "internal/match/glob.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/match/templates.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/steam_places.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/ids.h"
#include "internal/util/parallel.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// The game record created for a manifest title found on disk.
domain::Game titleGame(const TitleInfo& t) {
  return domain::Game{.ID = util::GameID(util::Slug(t.title), t.title),
                      .Name = t.title,
                      .Slug = util::TitleSlug(t.title),
                      .SteamAppID = t.entry.Steam ? t.entry.Steam->ID : 0};
}

// Whether a rendered save path of the entry is the folder, lies inside it or
// holds it.
bool confirmedByTemplates(const platform::Machine& machine, const TitleInfo& t,
                          std::string_view folder) {
  const TemplateVars vars = DefaultVars(machine, t.title, "");
  const std::string fk = winpath::Key(folder);
  for (const auto& [tmpl, spec] : t.entry.Files) {
    auto rendered = Render(tmpl, vars);
    if (!rendered) continue;
    for (const auto& p : expandGlobs(*rendered)) {
      const std::string k = winpath::Key(p);
      if (winpath::IsWithin(k, fk) || winpath::IsWithin(fk, k)) return true;
    }
  }
  return false;
}

// Whether the path key `rendered` (a rendered save path, wildcards and all)
// is the folder of elements `folder` or lies inside it, from the text alone:
// a wildcard element stands for the folder's element it matches.
bool rendersInto(std::string_view rendered, const std::vector<std::string>& folder) {
  const std::vector<std::string> elems = strutil::Split(rendered, "\\");
  if (elems.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (elems[i] == folder[i]) continue;
    if (!fs::HasGlobMeta(elems[i])) return false;
    auto m = fs::MatchElement(elems[i], folder[i]);
    if (!m || !*m) return false;
  }
  return true;
}

// Whether one of the title's save paths that need no install folder renders
// into the folder of key elements `folder`, with the machine's values `vars`.
bool titleRendersInto(const TitleInfo& t, const std::vector<std::string>& folder,
                      TemplateVars vars) {
  vars.GameName = t.title;
  for (const auto& [tmpl, spec] : t.entry.Files) {
    if (!rendersWithoutInstall(tmpl)) continue;
    auto rendered = Render(tmpl, vars);
    if (!rendered || !winpath::IsAbs(*rendered)) continue;
    if (rendersInto(winpath::Key(*rendered), folder)) return true;
  }
  return false;
}

// Stores the hub folder `path` as a location of the game, measured `totals`,
// unless it lies around one of the game's own locations, which the
// de-duplication would then drop: one read of the game's rows serves the
// check and the store. nullopt when the folder is left out (or the rows
// cannot be read); else the store's answer.
std::optional<Result<bool>> storeHubFolder(const sqlite::Ops& db, std::string_view gameID,
                                           std::string_view path, std::string_view hint,
                                           const fs::DirTotals& totals) {
  auto locs = db.ListSaveLocations(gameID);
  if (!locs || holdsLocation(path, *locs)) return std::nullopt;
  return storeLocation(db, gameID, path, hint, totals, *locs);
}

}  // namespace

const TitleInfo* Service::hubFolderOwner(const HubFolder& folder, std::string_view gameName) {
  const ManifestIndex& idx = buildIndex();
  const Tokens gameTokens = uniqueTokens(tokenize(gameName));
  Tokens shared;
  for (const std::string& t : folder.tokens)
    if (std::find(gameTokens.begin(), gameTokens.end(), t) != gameTokens.end()) shared.push_back(t);
  if (shared.empty()) return nullptr;
  const std::string key = winpath::Key(folder.path);
  const std::vector<std::string> elems = strutil::Split(key, "\\");
  const TemplateVars vars = varsOf("", "");
  const std::string own = canonicalKey(gameName);
  if (const TitleInfo* t = idx.Find(own); t && titleRendersInto(*t, elems, vars)) return nullptr;
  for (const TitleInfo* t : idx.TitlesWithAllTokens(shared)) {
    if (t->entry.Files.empty() || canonicalKey(t->title) == own) continue;
    if (titleRendersInto(*t, elems, vars)) return t;
  }
  return nullptr;
}

const TitleInfo* Service::lookupByNameStrict(std::string_view name) {
  const ManifestIndex& idx = buildIndex();
  auto resolve = [&](const TitleInfo* hit) -> const TitleInfo* {
    if (!hit) return nullptr;
    const TitleInfo* t = idx.Find(canonicalKey(hit->title));
    return t && !t->entry.Files.empty() ? t : nullptr;
  };
  if (const TitleInfo* t = resolve(idx.ByNormalized(normalizeName(name)))) return t;
  const Tokens tokens = tokenize(name);
  if (tokens.size() > 1) return resolve(idx.ByTokenKey(nameKey(tokens)));
  return nullptr;
}

void Service::discoverOrphanSaves(const Context& ctx, ClaimedSet& claimed) {
  buildIndex();
  for (const std::string& root : userSaveRoots(homeFolder(*machine_()))) {
    const std::string last = strutil::ToLower(winpath::Base(root));
    if (last != "saved games" && last != "my games") continue;
    if (ctx.Done()) return;
    discoverHub(root, claimed, 1);
  }
  for (const std::string& root : leftoverPrefixHubs()) {
    if (ctx.Done()) return;
    discoverHub(root, claimed, 1);
  }
}

std::vector<std::string> Service::leftoverPrefixHubs() const {
  std::vector<std::string> out;
  auto insts = db().ListAllInstallations();
  if (!insts) return out;
  std::unordered_set<std::string> installed;
  for (const domain::Installation& i : *insts)
    if (i.Source == domain::SourceSteam) installed.insert(i.SourceAppID);
  const launchers::SteamPlaces steam = launchers::SteamPlaces::Read(*machine_());
  for (const launchers::SteamLibrary& lib : steam.Libraries()) {
    for (const std::string& id : lib.prefixes) {
      if (installed.contains(id)) continue;
      const std::string user =
          winpath::Join(lib.path, launchers::kSteamApps, launchers::kCompatData, id,
                        launchers::kProtonPfx, "drive_c", "users", launchers::kProtonUser);
      out.push_back(winpath::Join(user, "Saved Games"));
      out.push_back(winpath::Join(user, "Documents", "My Games"));
    }
  }
  return out;
}

void Service::discoverHub(std::string_view folder, ClaimedSet& claimed, int depth) {
  if (depth < 0 || !fs::IsDirectory(folder)) return;
  auto entries = fs::ReadDirTypes(folder);
  if (!entries) return;
  for (const fs::FileInfo& e : *entries) {
    if (!e.isDir || isHiddenFolderName(e.name)) continue;
    const std::string path = winpath::Join(folder, e.name);
    std::string key = winpath::Key(path);
    if (claimed.contains(key)) continue;
    const TitleInfo* t = lookupByNameStrict(e.name);
    if (!t) {
      if (depth > 0) discoverHub(path, claimed, depth - 1);
      continue;
    }
    const fs::DirTotals totals = saveFolderTotals(path);
    if (totals.files == 0 || totals.bytes > kMaxSaveBytes) continue;

    std::optional<domain::Game> game;
    if (t->entry.Steam && t->entry.Steam->ID > 0) {
      if (auto g = db().FindGameBySteamAppID(t->entry.Steam->ID)) game = std::move(*g);
    }
    if (!game) {
      auto g = db().FindGameBySlug(util::TitleSlug(t->title));
      if (g) {
        game = std::move(*g);
      } else if (Is(g.error(), sqlite::ErrNotFound)) {
        domain::Game fresh = titleGame(*t);
        if (Status s = db().UpsertGame(fresh); !s) {
          logging::Warn("create orphan game", {{"name", t->title}, {"err", s.error()}});
          continue;
        }
        game = std::move(fresh);
      } else {
        continue;
      }
    }
    auto stored = storeHubFolder(db(), game->ID, path, "orphan", totals);
    if (stored && *stored) claimed.insert(std::move(key));
  }
}

void Service::pirateScanOrphans(const Context& ctx, ClaimedSet& claimed) {
  pirateScanOrphans(ctx, claimed, nullptr);
}

void Service::pirateScanOrphans(const Context& ctx, ClaimedSet& claimed,
                                const std::vector<domain::Game>* listed) {
  Result<std::vector<domain::Game>> read =
      listed ? Result<std::vector<domain::Game>>() : db().ListGames();
  if (!read) return;
  const std::vector<domain::Game>* games = listed ? listed : &*read;
  const std::shared_ptr<const platform::Machine> machine = machine_();
  std::unordered_map<std::string, std::string> byKey, byNorm, nameOf;
  byKey.reserve(games->size());
  byNorm.reserve(games->size());
  nameOf.reserve(games->size());
  // A name's forms: its token key ("" without tokens) and normalised name.
  auto forms = [](const std::string& name) {
    const Tokens t = uniqueTokens(tokenize(name));
    return std::pair{t.empty() ? std::string() : nameKey(t), normalizeName(name)};
  };
  auto remember = [&](const std::string& id, std::pair<std::string, std::string> f) {
    if (!f.first.empty()) byKey[std::move(f.first)] = id;
    byNorm[std::move(f.second)] = id;
  };
  // The forms of every name are worked out on all cores, then remembered in
  // the games' order (a later game's name wins).
  std::vector<std::pair<std::string, std::string>> known(games->size());
  if (!util::ParallelFor(ctx, games->size(), 0,
                         [&](size_t i) { known[i] = forms((*games)[i].Name); }))
    return;
  for (size_t i = 0; i < games->size(); ++i) {
    remember((*games)[i].ID, std::move(known[i]));
    nameOf[(*games)[i].ID] = (*games)[i].Name;
  }
  // A folder named like a game goes to it unless another title's save
  // paths name the folder: then that title's game takes it (the reverse
  // scan makes it).
  auto attachNamed = [&](const std::string& gameID, const std::string& path,
                         const std::string& name, const Tokens& tokens) {
    HubFolder f{.path = path, .norm = normalizeName(name), .tokens = tokens};
    if (auto it = nameOf.find(gameID); it != nameOf.end() && hubFolderOwner(f, it->second)) return;
    attachOrphanToGame(gameID, path, "pirate", claimed);
  };

  forEachHubFolder(ctx, *machine, [&](const std::string& path, const std::string& name) {
    if (claimed.contains(winpath::Key(path))) return;
    const Tokens t = uniqueTokens(tokenize(name));
    if (auto it = byNorm.find(normalizeName(name)); it != byNorm.end()) {
      attachNamed(it->second, path, name, t);
      return;
    }
    if (t.size() > 1) {
      if (auto it = byKey.find(nameKey(t)); it != byKey.end()) {
        attachNamed(it->second, path, name, t);
        return;
      }
    }
    const TitleInfo* title = lookupByNameStrict(name);
    if (!title || !confirmedByTemplates(*machine, *title, path)) return;
    auto g = db().FindGameBySlug(util::TitleSlug(title->title));
    if (g) {
      attachOrphanToGame(g->ID, path, "pirate", claimed);
    } else if (Is(g.error(), sqlite::ErrNotFound)) {
      domain::Game fresh = titleGame(*title);
      if (!db().UpsertGame(fresh)) return;
      remember(fresh.ID, forms(fresh.Name));
      nameOf[fresh.ID] = fresh.Name;
      attachOrphanToGame(fresh.ID, path, "pirate", claimed);
    }
  });
}

void Service::attachOrphanToGame(std::string_view gameID, std::string_view path,
                                 std::string_view hint, ClaimedSet& claimed) {
  if (!fs::IsDirectory(path)) return;
  const fs::DirTotals totals = saveFolderTotals(path);
  if (totals.files == 0 || totals.bytes > kMaxSaveBytes) return;
  auto stored = storeHubFolder(db(), gameID, path, hint, totals);
  if (!stored) return;
  if (!*stored) {
    logging::Warn("attach orphan", {{"err", stored->error()}});
    return;
  }
  claimed.insert(winpath::Key(path));
}

}  // namespace velmorant::match
