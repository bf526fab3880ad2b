// What the scanners share: registry text values, item construction, the
// store clients' own folders and executables, and the fixed-drive list.
#include <optional>

#include "internal/domain/store_clients.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/scan/launchers/exe_choice.h"
#include "internal/scan/launchers/internal.h"
#include "internal/util/ids.h"
#include "internal/util/strings.h"

namespace velmorant::launchers {

std::vector<std::unique_ptr<Scanner>> AllScanners() {
  std::vector<std::unique_ptr<Scanner>> out;
  out.push_back(std::make_unique<SteamScanner>());
  out.push_back(std::make_unique<GOGScanner>());
  out.push_back(std::make_unique<EpicScanner>());
  out.push_back(std::make_unique<EAScanner>());
  out.push_back(std::make_unique<UbisoftScanner>());
  out.push_back(std::make_unique<BattleNetScanner>());
  out.push_back(std::make_unique<XboxScanner>());
  out.push_back(std::make_unique<MinecraftScanner>());
  return out;
}

std::vector<std::string> windowsFixedDrives(const platform::Machine& machine) {
  std::vector<std::string> out;
  for (char letter : machine.Drives()) {
    auto d = machine.Drive(letter);
    if (d && d->type == platform::DriveType::Fixed) out.push_back(std::string(1, letter) + ":\\");
  }
  return out;
}

bool IsStoreClientExe(std::string_view fileName) {
  const std::string lower = strutil::ToLower(fileName);
  for (const domain::StoreClientExe& e : domain::StoreClientExes())
    if ((e.roles & domain::kClientProgram) && strutil::ToLower(e.fileName) == lower) return true;
  return false;
}

namespace {

// Whether `name` exists in `folder` as a lookup of the path would find it:
// the first entry equal to it ignoring case, a link only when its target
// exists. `entries` is the folder's sorted listing.
bool listedExists(const std::vector<fs::FileInfo>& entries, std::string_view folder,
                  std::string_view name) {
  for (const fs::FileInfo& e : entries)
    if (strutil::EqualFold(e.name, name))
      return !e.isSymlink || fs::Exists(winpath::Join(folder, e.name));
  return false;
}

}  // namespace

bool IsStoreClientDir(std::string_view dir) {
  // One listing of the folder and of its "bin" answers for every marker
  // instead of two lookups per marker; a folder that cannot be listed is
  // asked name by name.
  auto top = fs::ReadDir(dir);
  const std::string bin = winpath::Join(dir, "bin");
  std::optional<Result<std::vector<fs::FileInfo>>> binEntries;
  auto exists = [&](std::string_view name) {
    if (!top) return fs::Exists(winpath::Join(dir, name));
    return listedExists(*top, dir, name);
  };
  auto existsInBin = [&](std::string_view name) {
    if (top && !listedExists(*top, dir, "bin")) return false;
    if (!binEntries) binEntries = fs::ReadDir(bin);
    if (!*binEntries) return fs::Exists(winpath::Join(bin, name));
    return listedExists(**binEntries, bin, name);
  };
  for (const domain::StoreClientExe& e : domain::StoreClientExes()) {
    if (!(e.roles & domain::kClientDirMarker)) continue;
    if (exists(e.fileName) || existsInBin(e.fileName)) return true;
  }
  return false;
}

bool isStoreClientInstall(std::string_view root, std::string_view exe) {
  return IsStoreClientExe(winpath::Base(exe)) || IsStoreClientDir(root) ||
         IsStoreClientDir(winpath::Dir(exe));
}

std::string regText(const platform::RegKey& key, std::string_view name) {
  return key.GetString(name).value_or("");
}

bool forEachSubKey(const platform::Machine& machine, std::initializer_list<std::string_view> keys,
                   const Context& ctx,
                   const std::function<void(const std::string&, const platform::RegKey&)>& fn) {
  const auto& reg = machine.Registry();
  for (std::string_view keyPath : keys) {
    auto key = reg.OpenKey(platform::Hive::LocalMachine, keyPath);
    if (!key) continue;
    for (const std::string& sub : key->SubKeyNames()) {
      if (ctx.Done()) return false;
      if (auto k = key->OpenSubKey(sub)) fn(sub, *k);
    }
  }
  return true;
}

ScanItem newItem(std::string_view source, std::string name, std::string root, std::string exe,
                 int64_t now) {
  ScanItem it;
  it.Name = std::move(name);
  it.Source = std::string(source);
  it.RootPath = std::move(root);
  it.SizeBytes = fileSizeOrZero(exe);
  it.InstallID = util::InstallationID(exe);
  it.ExePath = std::move(exe);
  it.LastSeenAt = now;
  return it;
}

}  // namespace velmorant::launchers
