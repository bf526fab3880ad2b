// Package match: the records of the save-location manifest and its decoder.
//
// The manifest is one YAML mapping from a game's title to its entry: where
// the game keeps its saves (`files`, path templates), its registry keys, its
// store ids and install folder names. `DecodeManifest` reads the fields the
// program uses and skips every other key.
//
//   Result<std::vector<ManifestTitle>> titles = match::DecodeManifest(yamlText);
//   if (!titles) return Fail(Wrap(titles.error(), "decode manifest"));
//   for (const auto& [title, entry] : *titles) ... entry.Files ...
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::match {

// One condition of a template; only the operating system and the store are
// read (other keys such as `bit` are dropped). The operating system decides
// where a template renders (NamesLinux).
struct When {
  std::string OS;     // [os]
  std::string Store;  // [store]
};

// What the manifest says about one path template or registry key.
struct FileSpec {
  std::vector<match::When> When;  // [when]
  std::vector<std::string> Tags;  // [tags]
};
using RegistrySpec = FileSpec;

// Whether one of the conditions names Linux (`os: linux`): the template is a
// Linux game's and renders on the host as well.
inline bool NamesLinux(const FileSpec& spec) {
  for (const match::When& w : spec.When)
    if (w.OS == "linux") return true;
  return false;
}

// A store's id for the game ([steam] or [gog], inner key [id]).
struct StoreRef {
  int64_t ID = 0;
};

// One title's entry. Every field may be absent; a lookup of a missing title
// gives an empty entry.
struct ManifestEntry {
  std::string Alias;                             // [alias]: the title of another entry
  std::map<std::string, FileSpec> Files;         // [files]: path template -> spec
  std::map<std::string, RegistrySpec> Registry;  // [registry]: key path -> spec
  std::optional<StoreRef> Steam;                 // [steam]
  std::optional<StoreRef> GOG;                   // [gog]
  std::set<std::string> InstallDir;              // [installDir]: folder names

  bool operator==(const ManifestEntry&) const = default;
};

inline bool operator==(const When& a, const When& b) { return a.OS == b.OS && a.Store == b.Store; }
inline bool operator==(const FileSpec& a, const FileSpec& b) {
  return a.When == b.When && a.Tags == b.Tags;
}
inline bool operator==(const StoreRef& a, const StoreRef& b) { return a.ID == b.ID; }

// A decoded title with its own entry, before alias inheritance.
struct ManifestTitle {
  std::string title;
  ManifestEntry entry;
};

// Decodes a whole manifest document into its titles, in document order.
// Unknown keys are skipped. Fails, naming the line, on a YAML syntax error, a
// value of the wrong type in a decoded field (a text where an id belongs, a
// list where a mapping belongs), a repeated key in a decoded mapping, or a
// YAML alias (*name) where a decoded value belongs. A document without content
// or whose root is null gives no titles. Pure; any thread.
Result<std::vector<ManifestTitle>> DecodeManifest(std::string_view document);

namespace detail {
// DecodeManifest with the document cut into about `parts` pieces decoded side
// by side (large documents are decoded this way). Same result as one pass.
Result<std::vector<ManifestTitle>> DecodeManifestInPieces(std::string_view document, size_t parts);
}  // namespace detail

}  // namespace velmorant::match
