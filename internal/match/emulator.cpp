// Name-based save scans of one game: hub folders named like it and save
// sub-folders of its installation folders.
#include "internal/match/emulator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "internal/match/glob.h"
#include "internal/match/normalize.h"
#include "internal/match/pass_rows.h"
#include "internal/match/save_rows.h"
#include "internal/match/service.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/strings.h"

namespace velmorant::match {

const std::array<std::string_view, 72> vendorFolderNames = {
    "adobe",
    "autodesk",
    "microsoft",
    "google",
    "mozilla",
    "nvidia",
    "intel",
    "amd",
    "vmware",
    "jetbrains",
    "packages",
    "temp",
    "crashdumps",
    "cef",
    "easyanticheat",
    "comms",
    "connecteddevicesplatform",
    "d3dscache",
    "amdmodernui",
    "discord",
    "telegram",
    "anydesk",
    "parsec",
    "obsidian",
    "github",
    "gnupg",
    "wechat",
    "skype",
    "opera",
    "brave",
    "spotify",
    "notion",
    "whatsapp",
    "teamviewer",
    "go",
    "go-build",
    "java",
    "npm-cache",
    "claude",
    "termius",
    "termius-updater",
    "synologydrive",
    "msi",
    "lm-studio-updater",
    "ms-studio-updater",
    "snyk",
    "snyk-ls",
    "speech",
    "code",
    "package cache",
    "peerdistrepub",
    "fastsone",
    "faststone",
    "openboxlab",
    "msfree inc",
    "link2ea",
    "eadesktop",
    "ealauncherhelper",
    "protonvpn",
    "proton",
    "clienthelper-updater",
    "setup",
    "nvm",
    "disc-soft",
    "daemon tools",
    "flydigi",
    "pantum",
    "mintty",
    "toastnotificationmanagercompat",
    "electron",
    "chromium",
    "ori and the blind forest_uninstall",
};

const std::array<std::string_view, 12> saveSubfolderNames = {
    "save",    "saves",   "savegame", "savegames", "userdata",  "user_data",
    "userdat", "profile", "profiles", "sav",       "savesgame", "appdata",
};

bool isVendorFolderName(std::string_view name) {
  static const std::unordered_set<std::string_view> set(vendorFolderNames.begin(),
                                                        vendorFolderNames.end());
  return set.contains(strutil::ToLower(name));
}

bool isHiddenFolderName(std::string_view name) {
  return name.starts_with('.') || name.starts_with('$');
}

std::string homeFolder(const platform::Machine& machine) {
  std::string home = machine.Getenv("USERPROFILE");
  if (!home.empty()) return home;
  auto profile = machine.KnownFolder(platform::KnownFolderId::Profile);
  return profile ? *profile : "";
}

std::vector<std::string> userSaveRoots(std::string_view home) {
  const std::string docs = platform::DocumentsDir();
  std::vector<std::string> cands = {platform::SavedGamesDir(), winpath::Join(docs, "My Games"),
                                    docs};
  if (!home.empty()) {
    cands.push_back(winpath::Join(home, "Saved Games"));
    cands.push_back(winpath::Join(home, "Documents", "My Games"));
    cands.push_back(winpath::Join(home, "Documents"));
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> kept;
  for (auto& c : cands) {
    if (c.empty()) continue;
    std::string key = winpath::Key(c);
    if (kept.contains(key) || !fs::IsDirectory(c)) continue;
    kept.insert(std::move(key));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> pirateScanHubs(const platform::Machine& machine) {
  const std::string local = machine.Getenv("LOCALAPPDATA");
  std::vector<std::string> hubs = {
      machine.Getenv("APPDATA"), local,
      local.empty() ? std::string() : winpath::Join(winpath::Dir(local), "LocalLow")};
  for (auto& r : userSaveRoots(homeFolder(machine))) hubs.push_back(std::move(r));
  return hubs;
}

std::vector<std::string> protonSaveRoots(const std::vector<domain::Installation>& insts,
                                         leadingFolders* folders) {
  std::vector<std::string> out;
  std::unordered_set<std::string> kept;
  for (const TemplateVars& v : prefixVarsOf(TemplateVars{}, insts)) {
    for (std::string root :
         {v.WinAppData, v.WinLocalAppData, v.WinLocalAppDataLow,
          winpath::Join(v.Home, "Saved Games"), winpath::Join(v.WinDocuments, "My Games"),
          v.WinDocuments, v.WinPublic, v.WinProgramData}) {
      std::string key = winpath::Key(root);
      if (kept.contains(key) || !mayExist(folders, root) || !fs::IsDirectory(root)) continue;
      kept.insert(std::move(key));
      out.push_back(std::move(root));
    }
  }
  return out;
}

namespace {

// Calls `visit(hub, entry)` for each folder directly inside each hub, hubs
// in order. A hub that is missing or no folder fails to list: no stat is
// made first.
template <typename Visit>
void forEachFolderOf(const Context& ctx, const std::vector<std::string>& hubs, Visit&& visit) {
  for (const std::string& hub : hubs) {
    if (ctx.Done()) return;
    if (hub.empty()) continue;
    auto entries = fs::ReadDirTypes(hub);
    if (!entries) continue;
    for (const fs::FileInfo& e : *entries)
      if (e.isDir) visit(hub, e);
  }
}

// forEachFolderOf the folders that the name scans look at (not hidden, no
// vendor's).
template <typename Visit>
void forEachFolderEntry(const Context& ctx, const std::vector<std::string>& hubs, Visit&& visit) {
  forEachFolderOf(ctx, hubs, [&](const std::string& hub, const fs::FileInfo& e) {
    if (!isHiddenFolderName(e.name) && !isVendorFolderName(e.name)) visit(hub, e);
  });
}

void forEachFolderIn(const Context& ctx, const std::vector<std::string>& hubs,
                     const HubFolderFunc& visit) {
  forEachFolderEntry(ctx, hubs, [&](const std::string& hub, const fs::FileInfo& e) {
    visit(winpath::Join(hub, e.name), e.name);
  });
}

}  // namespace

void forEachHubFolder(const Context& ctx, const platform::Machine& machine,
                      const HubFolderFunc& visit) {
  forEachFolderIn(ctx, pirateScanHubs(machine), visit);
}

namespace {

// The hub folders kept by name (hubFolderNamed): an insert-only table of
// slots probed in turn from the name's hash. A look-up reads the slots and
// writes nothing, so the planning threads that compare the hundreds of
// folders of each Proton prefix at once share its cache lines; a lock, whose
// count of readers each look-up writes, would move its line from core to
// core at each name.
struct keptName {
  std::string name;
  HubFolder folder;
};
constexpr size_t kKeptNames = 1 << 16;
constexpr size_t kNameSlots = 2 * kKeptNames;  // a power of two
std::array<std::atomic<const keptName*>, kNameSlots> nameSlots{};
std::atomic<size_t> keptNames{0};

// A hub folder, its path aside, for a folder name: the name forms depend on
// the name alone, so they are kept for the names seen (up to a bound; kept
// ones are never dropped, so a reference to one stays good). Proton prefixes
// hold the same folders (Wine's, common programs'), and the folders of each
// game's prefixes are compared with its name in every pass, on every
// planning thread at once: a look-up takes no lock and copies nothing. The
// reference holds until this thread's next call.
const HubFolder& hubFolderNamed(const std::string& name) {
  const size_t first = std::hash<std::string>{}(name);
  size_t i = 0;
  for (; i < kNameSlots; ++i) {
    const keptName* k = nameSlots[(first + i) % kNameSlots].load(std::memory_order_acquire);
    if (k == nullptr) break;
    if (k->name == name) return k->folder;
  }
  HubFolder f{.norm = normalizeName(name),
              .tokens = uniqueTokens(tokenize(name)),
              .passedOver = isHiddenFolderName(name) || isVendorFolderName(name)};
  if (!f.tokens.empty()) f.key = nameKey(f.tokens);
  thread_local HubFolder unkept;
  // Slots are written once and the table has twice as many as it keeps
  // names, so the probe on from the empty slot found above meets this name
  // or another empty slot. Past the bound, names are no longer kept.
  if (i == kNameSlots || keptNames.fetch_add(1, std::memory_order_relaxed) >= kKeptNames) {
    unkept = std::move(f);
    return unkept;
  }
  auto mine = std::make_unique<keptName>(keptName{name, std::move(f)});
  for (; i < kNameSlots; ++i) {
    std::atomic<const keptName*>& slot = nameSlots[(first + i) % kNameSlots];
    const keptName* there = nullptr;
    if (slot.compare_exchange_strong(there, mine.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire))
      return mine.release()->folder;
    // Another thread took the slot first, maybe for the same name.
    if (there->name == name) {
      keptNames.fetch_sub(1, std::memory_order_relaxed);
      return there->folder;
    }
  }
  unkept = std::move(mine->folder);
  return unkept;
}

// forEachFolderEntry with each folder's name forms (hubFolderNamed), which
// also tell the folders it leaves out.
template <typename Visit>
void forEachNamedFolder(const Context& ctx, const std::vector<std::string>& hubs, Visit&& visit) {
  forEachFolderOf(ctx, hubs, [&](const std::string& hub, const fs::FileInfo& e) {
    const HubFolder& f = hubFolderNamed(e.name);
    if (!f.passedOver) visit(hub, e, f);
  });
}

}  // namespace

std::vector<HubFolder> listHubFolders(const Context& ctx, const std::vector<std::string>& hubs) {
  std::vector<HubFolder> out;
  forEachNamedFolder(ctx, hubs,
                     [&](const std::string& hub, const fs::FileInfo& e, const HubFolder& named) {
                       HubFolder f = named;
                       f.path = winpath::Join(hub, e.name);
                       out.push_back(std::move(f));
                     });
  return out;
}

std::vector<HubFolder> listHubFolders(const Context& ctx, const platform::Machine& machine) {
  return listHubFolders(ctx, pirateScanHubs(machine));
}

HubFolderIndex::HubFolderIndex(std::vector<HubFolder> folders) : folders_(std::move(folders)) {
  for (size_t i = 0; i < folders_.size(); ++i) {
    const HubFolder& f = folders_[i];
    byNorm_[f.norm].push_back(i);
    if (!f.key.empty()) byKey_[f.key].push_back(i);
    for (const std::string& t : f.tokens) byToken_[t].push_back(i);
  }
}

std::vector<const HubFolder*> HubFolderIndex::Candidates(const std::string& norm,
                                                         const std::string& key,
                                                         const Tokens& tokens) const {
  std::vector<size_t> hits;
  auto take = [&](const auto& map, const std::string& k) {
    if (auto it = map.find(k); it != map.end())
      hits.insert(hits.end(), it->second.begin(), it->second.end());
  };
  take(byNorm_, norm);
  take(byKey_, key);
  for (const std::string& t : tokens) take(byToken_, t);
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  std::vector<const HubFolder*> out;
  out.reserve(hits.size());
  for (size_t i : hits) out.push_back(&folders_[i]);
  return out;
}

void Service::pirateScanGame(const domain::Game& game, ClaimedSet& claimed) {
  pirateScanGame(game, claimed, HubFolderIndex(listHubFolders(Context::Background(), *machine_())));
}

bool holdsLocation(std::string_view folder, const std::vector<domain::SaveLocation>& locs) {
  const std::string key = winpath::Key(folder);
  return std::any_of(locs.begin(), locs.end(), [&](const domain::SaveLocation& l) {
    return winpath::IsWithin(winpath::Key(l.Path), key, {.self = false});
  });
}

pirateOffers Service::pirateCandidates(std::string_view name,
                                       const std::vector<domain::Installation>& insts,
                                       const HubFolderIndex& hubs, const ClaimedSet& claimed) {
  pirateOffers out;
  const Tokens gameTokens = uniqueTokens(tokenize(name));
  if (gameTokens.empty()) return out;
  const std::string gameKey = nameKey(gameTokens);
  const std::string gameNorm = normalizeName(name);

  auto matches = [&](const HubFolder& f) {
    if (f.norm == gameNorm) return true;
    const Tokens& t = f.tokens;
    if (!t.empty() && f.key == gameKey) return true;
    return gameTokens.size() > 1 && t.size() > 1 &&
           (setSubset(gameTokens, t) || setSubset(t, gameTokens));
  };
  for (const HubFolder* f : hubs.Candidates(gameNorm, gameKey, gameTokens)) {
    if (!matches(*f) || claimed.contains(winpath::Key(f->path))) continue;
    // A folder another title's save paths name is that title's, however
    // much its name resembles this game's.
    if (hubFolderOwner(*f, name)) continue;
    out.paths.push_back(f->path);
  }
  // The folders in the game's own Proton prefixes are its alone: no other
  // game's saves are there, so no other title is asked about them.
  forEachNamedFolder(Context::Background(), protonSaveRoots(insts, folders_),
                     [&](const std::string& root, const fs::FileInfo& e, const HubFolder& f) {
                       if (!matches(f)) return;
                       std::string path = winpath::Join(root, e.name);
                       if (!claimed.contains(winpath::Key(path)))
                         out.paths.push_back(std::move(path));
                     });
  out.hubFolders = out.paths.size();

  for (const auto& inst : insts) {
    if (inst.RootPath.empty()) continue;
    // The root's listing does not change while probing: list it once.
    std::optional<Result<std::vector<fs::FileInfo>>> listing;
    for (std::string_view sub : saveSubfolderNames) {
      // The pass's listings rule out most names without a stat.
      const std::string direct = winpath::Join(inst.RootPath, sub);
      if (mayExist(folders_, direct) && fs::IsDirectory(direct)) out.paths.push_back(direct);
      if (!listing) listing = fs::ReadDirTypes(inst.RootPath);
      if (!*listing) continue;
      for (const fs::FileInfo& e : **listing) {
        if (!e.isDir) continue;
        const std::string nested = winpath::Join(inst.RootPath, e.name, sub);
        if (mayExist(folders_, nested) && fs::IsDirectory(nested)) out.paths.push_back(nested);
      }
    }
  }
  return out;
}

void Service::pirateScanGame(const domain::Game& game, ClaimedSet& claimed,
                             const HubFolderIndex& hubs) {
  // A hub folder around one of the game's own locations would replace that
  // more precise location in the de-duplication (and, found only once the
  // game exists, make a rescan differ from the scan before it).
  auto aroundOwn = [&](const std::string& path) {
    auto locs = saveLocationsOf(game.ID);
    return !locs || holdsLocation(path, *locs);
  };
  auto add = [&](const std::string& path, const std::optional<fs::DirTotals>* planned,
                 bool hubFolder) {
    std::string key = winpath::Key(path);
    if (claimed.contains(key)) return;
    auto totals = planned ? *planned : measurePath(path);
    if (!totals || totals->files == 0 || totals->bytes > kMaxSaveBytes) return;
    if (hubFolder && aroundOwn(path)) return;
    if (!storeRow(game.ID, path, "pirate", *totals)) return;
    claimed.insert(std::move(key));
  };
  // Worked out ahead for the name the game has now: only the stores are left.
  const gamePlan* plan = rows_ ? rows_->PlanOf(game.ID) : nullptr;
  if (plan && plan->named && plan->pirateName == game.Name) {
    for (size_t i = 0; i < plan->pirate.paths.size(); ++i)
      add(plan->pirate.paths[i], &plan->pirateTotals[i], i < plan->pirate.hubFolders);
    return;
  }
  // A name without tokens is looked for nowhere.
  if (uniqueTokens(tokenize(game.Name)).empty()) return;
  auto insts = installationsOf(game.ID);
  const std::vector<domain::Installation> none;
  const pirateOffers offers = pirateCandidates(game.Name, insts ? *insts : none, hubs, claimed);
  for (size_t i = 0; i < offers.paths.size(); ++i)
    add(offers.paths[i], nullptr, i < offers.hubFolders);
}

}  // namespace velmorant::match
