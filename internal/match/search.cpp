// Searching the manifest titles for the game page's picker: every title is
// scored against the query on each call.
#include "internal/match/search.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/match/normalize.h"
#include "internal/match/service.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// An exact match always outranks a title that merely contains the query, because the containing
// score stays between 200 and 249 before token points are added to either.
constexpr int kExactScore = 1000;
constexpr int kContainsBase = 250;
constexpr size_t kContainsLengthCap = 50;
constexpr int kTokenScore = 30;

// A hit while ranking.
struct scored {
  const TitleInfo* title = nullptr;
  int score = 0;
};

// With the query "celeste", the title "Celeste" gets 1000, and a longer title of 15 bytes
// containing it gets 250 - 15 = 235. Each gains 30 more if "celeste" is among its tokens. Past 50
// bytes, length no longer lowers the score.
int scoreTitle(const TitleInfo& t, const std::string& lowerQuery,
               const std::set<std::string>& queryTokens) {
  // The caller drops scores of 0, so this 1 lets an empty query list titles in plain title order.
  if (lowerQuery.empty()) return 1;
  int score = 0;
  if (t.lower == lowerQuery) {
    score = kExactScore;
  } else if (t.lower.find(lowerQuery) != std::string::npos) {
    score = kContainsBase - static_cast<int>(std::min(t.title.size(), kContainsLengthCap));
  }
  for (const std::string& tok : queryTokens)
    if (std::find(t.tokens.begin(), t.tokens.end(), tok) != t.tokens.end()) score += kTokenScore;
  return score;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ManifestSearchResult& r) {
  j = nlohmann::ordered_json::object();
  j["key"] = r.Key;
  j["name"] = r.Name;
  if (r.SteamAppID != 0) j["steamAppId"] = r.SteamAppID;
  j["fileCount"] = r.FileCount;
}

std::vector<ManifestSearchResult> Service::SearchManifest(std::string_view query, int limit) {
  const ManifestIndex& idx = buildIndex();
  const std::string trimmed = strutil::TrimSpace(query);
  const std::string lowerQuery = strutil::ToLower(trimmed);
  const Tokens tokens = tokenize(trimmed);
  const std::set<std::string> queryTokens(tokens.begin(), tokens.end());

  std::vector<scored> hits;
  // The hits point into the index, whose tables do not change once loaded, so no title is copied
  // while ranking.
  for (const TitleInfo& t : idx.titles()) {
    if (int s = scoreTitle(t, lowerQuery, queryTokens); s > 0) hits.push_back({&t, s});
  }
  // An out-of-range limit is replaced, not clamped: 0, -5 and 301 all give 30. The range test
  // comes before the cast, which would turn a negative limit into a huge size.
  const size_t keep =
      static_cast<size_t>(limit >= 1 && limit <= kSearchMaxLimit ? limit : kSearchDefaultLimit);
  auto better = [](const scored& a, const scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.title->title < b.title->title;
  };
  // Only the kept front needs ordering, so the tail is left unsorted and cut off.
  if (hits.size() > keep) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
                      better);
    hits.resize(keep);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }

  std::vector<ManifestSearchResult> out;
  out.reserve(hits.size());
  for (const scored& h : hits) {
    const ManifestEntry& e = h.title->entry;
    out.push_back({.Key = h.title->title,
                   .Name = h.title->title,
                   .SteamAppID = e.Steam ? e.Steam->ID : 0,
                   .FileCount = static_cast<int>(e.Files.size())});
  }
  return out;
}

}  // namespace velmorant::match
