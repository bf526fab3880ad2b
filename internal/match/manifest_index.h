// Package match: the loaded manifest with its lookup indexes.
//
// `ManifestIndex::Build` applies alias inheritance to the decoded titles and
// computes, once per title, everything the matching passes compare (tokens,
// unique tokens, name key, normalised and lower-cased title). Lookups are
// table lookups; `TitlesWithAnyToken` and `SubsetCandidates` use an index from
// token to titles (and each title's rarest token), so no search walks every
// title, and none merges the long lists of common tokens.
//
//   const ManifestIndex& idx = service.buildIndex();
//   if (const TitleInfo* t = idx.BySteamID(appID)) use(t->title, t->entry);
//
// Built once and read-only afterwards: any number of threads may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/match/manifest.h"
#include "internal/match/normalize.h"

namespace velmorant::match {

// The most links an alias chain is followed, at load and in `canonicalKey`.
inline constexpr int kMaxAliasHops = 4;

// One title after alias inheritance, with its per-title facts.
struct TitleInfo {
  std::string title;
  ManifestEntry entry;     // after alias inheritance
  Tokens tokens;           // tokenize(title)
  Tokens unique;           // uniqueTokens(tokens)
  std::string key;         // nameKey(tokens)
  std::string normalized;  // normalizeName(title)
  std::string lower;       // title lower-cased (simple mapping)
  bool isAlias = false;    // the decoded entry named an alias
};

class ManifestIndex {
 public:
  ManifestIndex() = default;
  ManifestIndex(ManifestIndex&&) = default;
  ManifestIndex& operator=(ManifestIndex&&) = default;
  ManifestIndex(const ManifestIndex&) = delete;
  ManifestIndex& operator=(const ManifestIndex&) = delete;

  // Inherits fields along alias chains (at most kMaxAliasHops links, from the
  // decoded entries) and fills every index. On a key shared by several
  // titles the winner is fixed: alias titles are indexed first, then the
  // others, each group in document order, and the title indexed last wins.
  // `decoded` holds distinct titles. Pure; cannot fail.
  static ManifestIndex Build(std::vector<ManifestTitle> decoded);

  // Every title in document order.
  std::span<const TitleInfo> titles() const { return titles_; }
  size_t size() const { return titles_.size(); }

  // The title exactly as spelled, or nullptr.
  const TitleInfo* Find(std::string_view title) const;
  // The entry of `title` by value; an empty entry when the title is missing.
  ManifestEntry Entry(std::string_view title) const;

  // byNormalized: the title whose normalizeName is `normalized`, or nullptr.
  const TitleInfo* ByNormalized(std::string_view normalized) const;
  // byTokenKey: the title whose name key is `key` (never ""), or nullptr.
  const TitleInfo* ByTokenKey(std::string_view key) const;
  // bySteamID: the title holding Steam app id `id` (> 0), or nullptr.
  const TitleInfo* BySteamID(int64_t id) const;
  // aliasOf: the last title reached through the alias chain of `title`; only
  // titles whose chain led to another title have one.
  std::optional<std::string_view> AliasOf(std::string_view title) const;

  // indexByToken: the title whose tokens joined with one blank are `joined`
  // (never ""), or nullptr. Filled at load like the other indexes; the
  // candidate search reads the token postings instead.
  const TitleInfo* IndexByToken(std::string_view joined) const;

  // The number of rows of byTokenKey.
  size_t TokenKeyCount() const { return byTokenKey_.size(); }

  // Titles holding at least one of `tokens`, each once, in document order.
  std::vector<const TitleInfo*> TitlesWithAnyToken(const Tokens& tokens) const;

  // Titles whose unique tokens hold every one of `tokens`, each once, in
  // document order; an empty `tokens` gives nothing. Reads only the postings
  // of the rarest token.
  std::vector<const TitleInfo*> TitlesWithAllTokens(const Tokens& tokens) const;

  // Titles T with 1 <= |T.unique| <= |unique| + 4 whose unique tokens contain
  // all of `unique` or lie all in it; in document order. Repeats in `unique`
  // count once; an empty one gives nothing.
  std::vector<const TitleInfo*> SubsetCandidates(const Tokens& unique) const;

 private:
  using Table = std::unordered_map<std::string_view, uint32_t>;
  const TitleInfo* lookup(const Table& t, std::string_view key) const;
  std::vector<uint32_t> postings(const Tokens& tokens) const;

  // Keys of the tables view strings owned by `titles_`, which never moves
  // its elements after Build.
  std::vector<TitleInfo> titles_;
  Table byTitle_;
  Table byNormalized_;
  Table byTokenKey_;
  std::unordered_map<int64_t, uint32_t> bySteamID_;
  std::unordered_map<std::string, uint32_t> indexByToken_;  // owns its keys
  Table aliasOf_;
  // One token's titles: all that hold it (sorted), and those whose rarest
  // unique token (the first of theirs held by the fewest titles) it is.
  struct tokenTitles {
    std::vector<uint32_t> holders;
    std::vector<uint32_t> anchored;
  };
  std::unordered_map<std::string_view, tokenTitles> byToken_;
};

}  // namespace velmorant::match
