// Package match: the save-location matcher and its hold on the manifest.
//
// One `Service` per process, made at start-up with the database store. The
// built-in manifest is decoded on first use by `buildIndex` (every operation
// that reads the manifest calls it first) and kept for the life of the
// process; a decoding failure logs "parse ludusavi manifest" and leaves the
// manifest empty until restart.
//
//   auto svc = match::Service::New(store);
//   const match::ManifestIndex& idx = svc->buildIndex();
//   std::string title = svc->canonicalKey("Some Alias Title");
//
// The whole-library passes live in their own files as further members of
// this class; they take `mu_` for their whole span.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/match/manifest_index.h"

namespace velmorant::sqlite {
class Store;
}

namespace velmorant::match {

class Service {
 public:
  // The matcher over the manifest linked into the program. `db` is not
  // owned and must outlive the service.
  static std::unique_ptr<Service> New(sqlite::Store* db);
  // The same over `document` instead of the linked manifest (tests, benchmarks).
  static std::unique_ptr<Service> NewWithDocument(sqlite::Store* db, std::string document);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Loads the manifest the first time it is called (callers that arrive
  // meanwhile wait for it), then returns the loaded tables, which never change
  // afterwards. Never fails or throws: a bad document gives empty tables.
  const ManifestIndex& buildIndex();

  // The title reached from `title` through at most kMaxAliasHops rows of
  // aliasOf; `title` itself when it has no row. Loads the manifest first.
  std::string canonicalKey(std::string_view title);

 private:
  Service(sqlite::Store* db, std::string_view document, std::string owned);

  // Fills the tables from the document once; logs "loaded ludusavi manifest"
  // or the warning "parse ludusavi manifest".
  void loadManifest() noexcept;

  sqlite::Store* db_;
  std::once_flag once_;
  std::mutex mu_;        // held by the whole-library passes
  ManifestIndex index_;  // manifest, byNormalized, byTokenKey, bySteamID, aliasOf
  std::string ownedDocument_;
  std::string_view document_;
};

}  // namespace velmorant::match
