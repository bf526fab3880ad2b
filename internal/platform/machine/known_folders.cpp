// Known folders (Documents, Saved Games, AppData, ...) as the Windows shell
// reports them: the Explorer shell-folder values, else defaults in the profile.
#include <sys/stat.h>

#include <array>

#include "internal/platform/machine/machine_internal.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace {

// Maps known-folder ids to GUIDs and to Windows paths, driven by one constant table. A GUID is
// first turned into an id, and the id then selects the row that says where to look. Resolution
// tries two registry keys in turn and falls back to a default built from environment variables.
// Defaults inside the user's profile are given out only when the profile folder exists on the
// host, while registry values are returned without that check.
constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::string_view kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

enum class Base { Profile, Public, Fixed, Env };

struct FolderRow {
  KnownFolderId id;
  std::string_view guid;
  Hive hive;               // where the shell-folder values live
  std::string_view value;  // the shell-folder value name ("" = none)
  Base base;
  std::string_view tail;  // below the base, or the fixed path / variable name
};

// An empty value name skips the registry, so such a row depends on its base alone. The Profile row
// must stay first, because rowOf falls back to it.
constexpr std::array<FolderRow, 17> kFolders = {{
    {KnownFolderId::Profile, "5E6C858F-0E22-4760-9AFE-EA3317B67173", Hive::CurrentUser, "",
     Base::Env, "USERPROFILE"},
    {KnownFolderId::Documents, "FDD39AD0-238F-46AF-ADB4-6C85480369C7", Hive::CurrentUser,
     "Personal", Base::Profile, "Documents"},
    {KnownFolderId::SavedGames, "4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4", Hive::CurrentUser,
     "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}", Base::Profile, "Saved Games"},
    {KnownFolderId::RoamingAppData, "3EB685DB-65F9-4CF6-A03A-E3EF65729F3D", Hive::CurrentUser,
     "AppData", Base::Profile, "AppData\\Roaming"},
    {KnownFolderId::LocalAppData, "F1B32785-6FBA-4FCF-9D55-7B8E7F157091", Hive::CurrentUser,
     "Local AppData", Base::Profile, "AppData\\Local"},
    {KnownFolderId::LocalAppDataLow, "A520A1A4-1780-4FF6-BD18-167343C5AF16", Hive::CurrentUser,
     "{A520A1A4-1780-4FF6-BD18-167343C5AF16}", Base::Profile, "AppData\\LocalLow"},
    {KnownFolderId::ProgramData, "62AB5D82-FDC1-4DC3-A9DD-070D1D495D97", Hive::LocalMachine,
     "Common AppData", Base::Env, "ProgramData"},
    {KnownFolderId::Public, "DFDF76A2-C82A-4D63-906A-5644AC457385", Hive::LocalMachine, "",
     Base::Env, "PUBLIC"},
    {KnownFolderId::PublicDocuments, "ED4824AF-DCE4-45A8-81E2-FC7965083634", Hive::LocalMachine,
     "Common Documents", Base::Public, "Documents"},
    {KnownFolderId::Desktop, "B4BFCC3A-DB2C-424C-B029-7FE99A87C641", Hive::CurrentUser, "Desktop",
     Base::Profile, "Desktop"},
    {KnownFolderId::Downloads, "374DE290-123F-4565-9164-39C4925E467B", Hive::CurrentUser,
     "{374DE290-123F-4565-9164-39C4925E467B}", Base::Profile, "Downloads"},
    {KnownFolderId::Music, "4BD8D571-6D19-48D3-BE97-422220080E43", Hive::CurrentUser, "My Music",
     Base::Profile, "Music"},
    {KnownFolderId::Pictures, "33E28130-4E1E-4676-835A-98395C3BC3BB", Hive::CurrentUser,
     "My Pictures", Base::Profile, "Pictures"},
    {KnownFolderId::Videos, "18989B1D-99B5-455B-841C-AB7C74E4DDFC", Hive::CurrentUser, "My Videos",
     Base::Profile, "Videos"},
    {KnownFolderId::ProgramFiles, "905E63B6-C1BF-494E-B29C-65B732D3D21A", Hive::LocalMachine, "",
     Base::Env, "ProgramFiles"},
    {KnownFolderId::ProgramFilesX86, "7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E", Hive::LocalMachine, "",
     Base::Env, "ProgramFiles(x86)"},
    {KnownFolderId::Windows, "F38BF404-1D43-42F2-9305-67DE0B28FC23", Hive::LocalMachine, "",
     Base::Env, "SystemRoot"},
}};

// An id without a row silently resolves as Profile, so a new id needs its own row to get its own
// path.
const FolderRow& rowOf(KnownFolderId id) {
  for (const auto& r : kFolders)
    if (r.id == id) return r;
  return kFolders[0];
}

// Removes one pair of braces and only when both are present, so "{ABC}" becomes "ABC" while "{ABC"
// stays as it is and matches no row.
std::string_view stripBraces(std::string_view g) {
  if (g.size() >= 2 && g.front() == '{' && g.back() == '}') return g.substr(1, g.size() - 2);
  return g;
}

}  // namespace

std::string KnownFolderGUID(KnownFolderId id) { return std::string(rowOf(id).guid); }

std::optional<KnownFolderId> KnownFolderFromGUID(std::string_view guid) {
  guid = stripBraces(guid);
  for (const auto& r : kFolders)
    if (strutil::EqualFold(r.guid, guid)) return r.id;
  return std::nullopt;
}

Result<std::string> Machine::KnownFolder(KnownFolderId id) const {
  const FolderRow& row = rowOf(id);
  if (!row.value.empty()) {
    // This key goes first because its values may hold variables such as %USERPROFILE%, which is
    // why the result is expanded. An absent or empty value moves on to the next source; a filled
    // one ends the lookup.
    if (auto v = s_->registry.GetString(row.hive, kUserShellFolders, row.value); v && !v->empty())
      return ExpandEnv(*v);
    if (auto v = s_->registry.GetString(row.hive, kShellFolders, row.value); v && !v->empty())
      return ExpandEnv(*v);
  }
  std::string path;
  switch (row.base) {
    case Base::Env:
      path = Getenv(row.tail);
      break;
    case Base::Profile:
      path = winpath::Join(Getenv("USERPROFILE"), row.tail);
      break;
    case Base::Public:
      path = winpath::Join(Getenv("PUBLIC"), row.tail);
      break;
    case Base::Fixed:
      path = std::string(row.tail);
      break;
  }
  // The shell fails when the user's profile is not there; so do we, for the
  // folders that live in it.
  if (row.base == Base::Profile || row.id == KnownFolderId::Profile) {
    // Only the profile folder itself is tested, not the folder asked for: a missing Downloads
    // still yields its path. The Windows path has to be mapped to a host path before stat can use
    // it, and stat follows links, so a profile linked to a folder passes.
    auto profile = HostPath(Getenv("USERPROFILE"));
    struct stat st {};
    if (!profile || ::stat(profile->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail(Wrapf(ErrKnownFolderNotFound, "{{{}}}", row.guid));
  }
  // Reached with an empty path when, for example, an Env row's variable has no value. Failing here
  // keeps callers from taking an empty string for a folder. In the format, doubled braces print as
  // single ones around the GUID.
  if (path.empty()) return Fail(Wrapf(ErrKnownFolderNotFound, "{{{}}}", row.guid));
  return path;
}

}  // namespace velmorant::platform
