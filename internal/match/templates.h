// Package match: save-path templates.
//
// Every save path of the manifest is a template with "/" separators, glob
// characters and placeholders in angle brackets ("<winLocalAppData>/Studio/*.sav").
// `DefaultVars` gathers the placeholder values for one game on this machine and
// `Render` substitutes them, giving a Windows path or glob pattern.
//
//   match::TemplateVars vars = match::DefaultVars(machine, game.Name, installRoot);
//   Result<std::string> pattern = match::Render("<base>/Saves/*.sav", vars);
//   if (pattern) for (auto& p : match::expandGlobs(*pattern)) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform {
class Machine;
}

namespace velmorant::match {

// A `<game>` value that is not one plain folder name (it holds "\" or "/", or
// is ".." or "."): rendering it could point outside the folder it belongs in.
inline const Error ErrUnsafeGameName = Error::Sentinel("game name is not a plain folder name");

// The placeholder values, passed and copied by value.
struct TemplateVars {
  std::string Base;
  std::string StoreUserID;
  std::string GameName;
  std::string WinAppData;
  std::string WinLocalAppData;
  std::string WinLocalAppDataLow;
  std::string WinDocuments;
  std::string WinPublic;
  std::string WinDir;
  std::string WinProgramData;
  std::string Home;
  std::string Root;
  std::string OS;
  // The machine's USERNAME, the value of "<osUserName>".
  std::string OSUserName;
  // The host's XDG folders (Windows form); set only in the Linux values.
  std::string XdgConfig;
  std::string XdgData;
  // More values of "<root>" besides Root (the home folder): the Steam folders
  // the machine knows, where a store's library keeps Steam Cloud folders.
  std::vector<std::string> StoreRoots;
  // The values inside each Wine prefix of the game's own (a Proton game's),
  // where its templates render as well as on the machine.
  std::vector<TemplateVars> Prefixes;
  // The values on the host for a Linux game's templates (at most one):
  // "<home>" the home folder, "<xdgConfig>" and "<xdgData>" its XDG folders,
  // no Windows folders. Its "<base>" and "<game>" are the game's.
  std::vector<TemplateVars> Linux;
  // The game is a Linux one (a native client's game without a Proton
  // prefix): every template renders on the host too.
  bool LinuxGame = false;
};

// The values for `gameName` installed under `baseFolder` ("" for none), read
// now from the machine's environment (APPDATA, LOCALAPPDATA, PUBLIC,
// SystemRoot, PROGRAMDATA, USERPROFILE, USERNAME) and the Documents folder,
// with the usual defaults, and the host's home and XDG folders as the Linux
// values. Reads the environment and the known-folder cache; any thread.
TemplateVars DefaultVars(const platform::Machine& machine, std::string_view gameName,
                         std::string_view baseFolder);

// The template with each known placeholder replaced by its value ("*" when
// the value is empty), every other "<...>" span replaced by "*", and "/"
// turned into "\". Fails with ErrUnsafeGameName when the template uses
// "<game>" and GameName holds a separator or is "." or "..". A result that
// is not an absolute path (from an empty "<base>" or an unknown leading
// placeholder) is never expanded by `Glob`. Pure.
Result<std::string> Render(std::string_view tmpl, const TemplateVars& vars);

// Every path the template stands for: Render with `vars`, then with each of
// its Prefixes; a template using "<root>" once more for each StoreRoots value.
// Renderings that fail (an unsafe "<game>") are left out, equal paths given
// once, in that order. A template of a Linux game (LinuxGame), or one whose
// conditions name Linux (`linux`), renders with the Linux values last.
std::vector<std::string> RenderEach(std::string_view tmpl, const TemplateVars& vars,
                                    bool linux = false);

// `machine`'s values with the user folders inside the Wine prefix `prefix`
// (a Windows path to the folder that holds drive_c) for the Windows user
// `user`: AppData, LocalLow, Documents ("My Documents" where only that
// exists), the profile as "<home>" and "<root>", Public, ProgramData and
// the Windows folder. Reads whether the prefix's Documents folder exists.
TemplateVars PrefixVars(const TemplateVars& machine, std::string_view prefix,
                        std::string_view user);

// Whether the template can be rendered for a title alone: it needs no
// install folder or store root ("<base>", "<root>") and names no Unix path.
bool rendersWithoutInstall(std::string_view tmpl);

// Replaces angle-bracket spans: the first "<" and the first ">" after it,
// repeated on the new text until no such pair is left.
struct simpleRegex {
  std::string ReplaceAllString(std::string_view text, std::string_view replacement) const;
};

}  // namespace velmorant::match
