// Package match: the manifest document linked into the executable.
//
// The build links one YAML file (CMake option VELMORANT_MANIFEST) as a binary
// blob; `EmbeddedManifest` gives its bytes.
//
//   std::string_view doc = match::EmbeddedManifest();
#pragma once

#include <string_view>

namespace velmorant::match {

// The linked manifest's bytes; static storage, never changes. "" when the
// linked file is empty.
std::string_view EmbeddedManifest();

}  // namespace velmorant::match
