// What benchmarks that scan in rounds share: a new store and scan services
// per round, and the median of the rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/match/service.h"
#include "internal/meta/meta.h"
#include "internal/platform/machine/machine.h"
#include "internal/storage/sqlite/store.h"

namespace velmorant::bench {

// The store and the services of a library scan, made anew for each round of
// a run; each round's database is a file of its own in one folder.
class RoundServices {
 public:
  explicit RoundServices(std::string dir) : dir_(std::move(dir)) {}

  std::unique_ptr<sqlite::Store> db;
  std::unique_ptr<match::Service> matcher;  // over the manifest Renew was given
  std::unique_ptr<meta::Service> art;

  // Closes the last round's services and opens new ones on a new empty
  // store, as a first start has them; the last round's database goes. The
  // matcher loads `manifest` on first use.
  void Renew(std::string manifest) {
    art.reset();
    matcher.reset();
    db.reset();
    std::error_code ec;
    if (made_ > 0)
      for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path(made_ - 1) + suffix, ec);
    platform::ResetKnownFolderCacheForTests();
    db = std::move(*sqlite::Store::Open(path(made_++)));
    matcher = std::make_unique<match::Service>(db.get(), std::move(manifest), platform::Current);
    art = std::make_unique<meta::Service>(nullptr, db.get());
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
