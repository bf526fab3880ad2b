// Files planted where a program reads an outside file: each hangs or floods a
// reader that opens and reads to the end without a cap.
//
//   for (testing::Hostile h : testing::kHostileFiles) {
//     testing::PlantHostile(dir.Sub("entry"), h);
//     ...                         // the read fails at once
//   }
#pragma once

#include <string>

namespace velmorant::testing {

enum class Hostile {
  Fifo,        // a FIFO nobody writes: a blocking open waits for ever
  LinkToZero,  // a link to /dev/zero: endless bytes
  Sparse3GiB,  // a sparse 3 GiB regular file: costs no disk, floods memory
};
inline constexpr Hostile kHostileFiles[] = {Hostile::Fifo, Hostile::LinkToZero,
                                            Hostile::Sparse3GiB};

// "fifo", "link to /dev/zero", "sparse 3 GiB file"
const char* Name(Hostile h);
// Replaces whatever is at `path` with `h` (a test failure when it cannot).
void PlantHostile(const std::string& path, Hostile h);

}  // namespace velmorant::testing
