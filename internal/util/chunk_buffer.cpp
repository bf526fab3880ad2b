/*
 * Allocates one heap block per thread on the first call; later calls there return the same bytes.
 */
#include "internal/util/chunk_buffer.h"

#include <cstddef>
#include <memory>

namespace velmorant::util {

std::span<char> ChunkBuffer() {
  constexpr size_t kReadChunk = 256 * 1024;
  thread_local std::unique_ptr<char[]> buf(new char[kReadChunk]);
  return std::span<char>(buf.get(), kReadChunk);
}

}  // namespace velmorant::util
