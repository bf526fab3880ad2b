#include "internal/origin/origin.h"

#include <chrono>
#include <utility>

#include "internal/domain/store_clients.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/fs/glob.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::origin {
namespace {

constexpr auto kCacheLife = std::chrono::seconds(60);

const domain::StoreClientSchemes* schemesOf(std::string_view kind) {
  for (const domain::StoreClientSchemes& row : domain::StoreClientSchemeTable())
    if (row.kind == kind) return &row;
  return nullptr;
}

}  // namespace

bool PresenceCache::ClientPresent(const platform::Machine& machine, std::string_view kind) {
  const domain::StoreClientSchemes* row = schemesOf(kind);
  if (!row) return true;
  std::lock_guard lock(mu_);
  const auto now = clock_.Steady();
  if (!emptiedAt_ || now - *emptiedAt_ > kCacheLife) {
    present_.clear();
    emptiedAt_ = now;
  }
  if (auto it = present_.find(std::string(kind)); it != present_.end()) return it->second;
  bool found = false;
  for (std::string_view scheme : row->schemes) {
    if (!scheme.empty() && protocolRegistered(machine, scheme)) {
      found = true;
      break;
    }
  }
  present_.emplace(std::string(kind), found);
  return found;
}

namespace {

// The process-wide cache over the system clock, made on first use.
PresenceCache& presenceCache() {
  static PresenceCache cache;
  return cache;
}

}  // namespace

bool ClientPresent(const platform::Machine& machine, std::string_view kind) {
  return presenceCache().ClientPresent(machine, kind);
}

bool protocolRegistered(const platform::Machine& machine, std::string_view scheme) {
  auto key = machine.Registry().OpenKey(platform::Hive::ClassesRoot, scheme);
  if (!key) return false;
  return key->GetString("URL Protocol").has_value();
}

bool fileExists(std::string_view path) {
  auto st = fs::Stat(path);
  return st && !st->isDir;
}

std::string Build(std::string_view root) {
  // Every mark lies inside the folder: a folder that is gone (common in a
  // list of old installations) costs one look-up instead of one per mark.
  if (root.empty() || !fs::IsDirectory(root)) return "";
  // The pattern is listed first, though it ranks second: in a pass with a
  // folder cache, that listing also answers the two name look-ups.
  auto gog = fs::Glob(winpath::Join(root, "goggame-*.info"));
  if (fileExists(winpath::Join(root, "__Installer", "installerdata.xml"))) return "ea";
  if (gog && !gog->empty()) return "gog";
  if (fs::IsDirectory(winpath::Join(root, ".egstore"))) return "epic";
  return "";
}

void Annotate(const platform::Machine& machine, domain::Installation* inst, PresenceCache& cache) {
  if (!inst) return;
  inst->ClientPresent = cache.ClientPresent(machine, inst->Source);
  if (domain::IsLauncherless(inst->Source)) inst->Build = Build(inst->RootPath);
}

void Annotate(const platform::Machine& machine, domain::Installation* inst) {
  Annotate(machine, inst, presenceCache());
}

}  // namespace velmorant::origin
