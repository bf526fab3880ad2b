// The content hash of a whole file list, which decides whether a location
// changed since its newest snapshot (file digests: util::Sha256).
//
//   std::string content = ContentHash(files);  // 64 lower-case hex digits
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmorant::domain {
struct SnapshotFile;
}

namespace velmorant::backup {

// The content hash of a file list: the files sorted by `Rel` in ascending byte
// order, each fed into one SHA-256 as its rel bytes, a zero byte, its hex
// SHA-256 and a zero byte. Sizes and times do not count. Pure; any thread.
std::string ContentHash(std::span<const domain::SnapshotFile> files);

}  // namespace velmorant::backup
