// Package match: the hits of a search over the built-in manifest, as the
// game page's manifest picker shows them.
//
//   std::vector<match::ManifestSearchResult> hits = svc->SearchManifest("celeste", 40);
//   nlohmann::ordered_json j = hits;  // [{"key","name","steamAppId","fileCount"}, ...]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velmorant::match {

// One manifest title found by a search.
struct ManifestSearchResult {
  std::string Key;         // "key": the manifest title
  std::string Name;        // "name": the same title
  int64_t SteamAppID = 0;  // "steamAppId", left out when 0
  int FileCount = 0;       // "fileCount": number of file templates of the entry

  bool operator==(const ManifestSearchResult&) const = default;
};

// The keys above in that order.
void to_json(nlohmann::ordered_json& j, const ManifestSearchResult& r);

// The number of hits a search keeps when the asked limit is outside
// 1..kSearchMaxLimit.
inline constexpr int kSearchDefaultLimit = 30;
inline constexpr int kSearchMaxLimit = 300;

}  // namespace velmorant::match
