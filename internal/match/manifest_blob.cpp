#include "internal/match/manifest_blob.h"

// Defined by the generated assembler file that includes the manifest with .incbin.
extern "C" const char velmorant_manifest_begin[];
extern "C" const char velmorant_manifest_end[];

namespace velmorant::match {

std::string_view EmbeddedManifest() {
  return {velmorant_manifest_begin,
          static_cast<size_t>(velmorant_manifest_end - velmorant_manifest_begin)};
}

}  // namespace velmorant::match
