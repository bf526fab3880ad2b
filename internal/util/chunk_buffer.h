// A reusable buffer per thread for streaming file content in chunks (the
// backup engine's hashing and copying, the zip reader's entries).
//
//   std::span<char> buf = util::ChunkBuffer();
//   for (;;) { auto n = f.Read(buf); ... }
#pragma once

#include <span>

namespace velmorant::util {

// This thread's reusable 256 KiB buffer for streaming file content (one
// allocation per thread, not per file).
std::span<char> ChunkBuffer();

}  // namespace velmorant::util
