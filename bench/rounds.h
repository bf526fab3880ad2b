// What benchmarks that scan in rounds share: a new database per round and
// the median of the rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/storage/sqlite/store.h"

namespace velmorant::bench {

// The databases of a run's rounds, one file each in a folder.
class RoundStores {
 public:
  explicit RoundStores(std::string dir) : dir_(std::move(dir)) {}

  // A new empty store, as a first start has it; the files of the one before
  // go (the caller has closed it).
  std::unique_ptr<sqlite::Store> Next() {
    std::error_code ec;
    if (made_ > 0)
      for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path(made_ - 1) + suffix, ec);
    return std::move(*sqlite::Store::Open(path(made_++)));
  }

 private:
  std::string path(int n) const { return dir_ + "/velmorant-" + std::to_string(n) + ".db"; }

  std::string dir_;
  int made_ = 0;
};

// The middle value of `v` (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace velmorant::bench
