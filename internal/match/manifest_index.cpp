#include "internal/match/manifest_index.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <new>

#include "internal/match/parallel.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// Each empty field of `r` taken from `x`.
void inheritMissing(ManifestEntry& r, const ManifestEntry& x) {
  if (r.Files.empty()) r.Files = x.Files;
  if (r.Registry.empty()) r.Registry = x.Registry;
  if (!r.Steam) r.Steam = x.Steam;
  if (!r.GOG) r.GOG = x.GOG;
  if (r.InstallDir.empty()) r.InstallDir = x.InstallDir;
}

}  // namespace

ManifestIndex ManifestIndex::Build(std::vector<ManifestTitle> decoded) {
  const auto n = static_cast<uint32_t>(decoded.size());
  ManifestIndex idx;
  idx.titles_.resize(n);
  idx.byTitle_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    TitleInfo& t = idx.titles_[i];
    t.isAlias = !decoded[i].entry.Alias.empty();
    t.title = std::move(decoded[i].title);
    t.entry = std::move(decoded[i].entry);
    idx.byTitle_.emplace(t.title, i);
  }
  decoded = {};

  // Inheritance reads only the decoded entries (all still in place until
  // the loop ends), so its outcome does not depend on the order titles are
  // visited in. Titles without an alias keep their entry as it is.
  std::vector<std::pair<uint32_t, ManifestEntry>> inherited;
  for (uint32_t i = 0; i < n; ++i) {
    const ManifestEntry& own = idx.titles_[i].entry;
    if (own.Alias.empty()) continue;
    ManifestEntry r = own;
    std::string alias = own.Alias;
    uint32_t last = i;
    for (int hops = 0; !alias.empty() && hops < kMaxAliasHops; ++hops) {
      auto it = idx.byTitle_.find(alias);
      if (it == idx.byTitle_.end()) break;
      const ManifestEntry& target = idx.titles_[it->second].entry;
      inheritMissing(r, target);
      last = it->second;
      alias = target.Alias;
    }
    r.Alias = std::move(alias);
    if (last != i) idx.aliasOf_.emplace(idx.titles_[i].title, last);
    inherited.emplace_back(i, std::move(r));
  }
  for (auto& [i, entry] : inherited) idx.titles_[i].entry = std::move(entry);
  inherited = {};

  // The per-title facts are independent of each other: computed side by side.
  bool ok = detail::ForEachRange(n, 4096, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      TitleInfo& t = idx.titles_[i];
      t.tokens = tokenize(t.title);
      t.unique = uniqueTokens(t.tokens);
      t.key = nameKey(t.tokens);
      t.normalized = normalizeName(t.title);
      t.lower = strutil::ToLower(t.title);
    }
  });
  if (!ok) throw std::bad_alloc();

  // Fixed winners on shared keys: alias titles first, then the others, each
  // in document order; the title indexed last keeps the key. The tables are
  // independent, so each is filled on its own thread.
  auto inIndexOrder = [&](auto&& add) {
    for (uint32_t i = 0; i < n; ++i)
      if (idx.titles_[i].isAlias) add(idx.titles_[i], i);
    for (uint32_t i = 0; i < n; ++i)
      if (!idx.titles_[i].isAlias) add(idx.titles_[i], i);
  };
  const std::function<void()> tables[] = {
      [&] {
        idx.byNormalized_.reserve(n);
        inIndexOrder([&](const TitleInfo& t, uint32_t i) {
          idx.byNormalized_.insert_or_assign(t.normalized, i);
        });
      },
      [&] {
        idx.byTokenKey_.reserve(n);
        inIndexOrder([&](const TitleInfo& t, uint32_t i) {
          if (!t.tokens.empty()) idx.byTokenKey_.insert_or_assign(t.key, i);
        });
      },
      [&] {
        idx.indexByToken_.reserve(n);
        inIndexOrder([&](const TitleInfo& t, uint32_t i) {
          if (!t.tokens.empty())
            idx.indexByToken_.insert_or_assign(strutil::Join(t.tokens, " "), i);
        });
      },
      [&] {
        idx.bySteamID_.reserve(n);
        inIndexOrder([&](const TitleInfo& t, uint32_t i) {
          if (t.entry.Steam && t.entry.Steam->ID > 0)
            idx.bySteamID_.insert_or_assign(t.entry.Steam->ID, i);
        });
      },
      [&] {
        for (uint32_t i = 0; i < n; ++i)
          for (const auto& tok : idx.titles_[i].unique) idx.byToken_[tok].holders.push_back(i);
      },
  };
  if (!detail::ForEachRange(std::size(tables), 1, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) tables[k]();
      }))
    throw std::bad_alloc();

  // Each title's rarest token, found side by side once the postings are
  // complete; then each title joins that token's list.
  std::vector<tokenTitles*> rarest(n, nullptr);
  ok = detail::ForEachRange(n, 4096, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      for (const auto& tok : idx.titles_[i].unique) {
        tokenTitles* t = &idx.byToken_.find(tok)->second;
        if (!rarest[i] || t->holders.size() < rarest[i]->holders.size()) rarest[i] = t;
      }
    }
  });
  if (!ok) throw std::bad_alloc();
  for (uint32_t i = 0; i < n; ++i)
    if (rarest[i]) rarest[i]->anchored.push_back(i);
  return idx;
}

const TitleInfo* ManifestIndex::lookup(const Table& t, std::string_view key) const {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &titles_[it->second];
}

const TitleInfo* ManifestIndex::Find(std::string_view title) const {
  return lookup(byTitle_, title);
}

ManifestEntry ManifestIndex::Entry(std::string_view title) const {
  const TitleInfo* t = Find(title);
  return t ? t->entry : ManifestEntry{};
}

const TitleInfo* ManifestIndex::ByNormalized(std::string_view normalized) const {
  return lookup(byNormalized_, normalized);
}

const TitleInfo* ManifestIndex::ByTokenKey(std::string_view key) const {
  return lookup(byTokenKey_, key);
}

const TitleInfo* ManifestIndex::IndexByToken(std::string_view joined) const {
  auto it = indexByToken_.find(std::string(joined));
  return it == indexByToken_.end() ? nullptr : &titles_[it->second];
}

const TitleInfo* ManifestIndex::BySteamID(int64_t id) const {
  auto it = bySteamID_.find(id);
  return it == bySteamID_.end() ? nullptr : &titles_[it->second];
}

std::optional<std::string_view> ManifestIndex::AliasOf(std::string_view title) const {
  const TitleInfo* t = lookup(aliasOf_, title);
  if (!t) return std::nullopt;
  return std::string_view(t->title);
}

// The ids of the titles holding any of `tokens`, sorted, each repeated once
// per token of `tokens` it holds (the postings are sorted, so merging them
// keeps the whole sorted).
std::vector<uint32_t> ManifestIndex::postings(const Tokens& tokens) const {
  std::vector<uint32_t> ids;
  for (const auto& tok : uniqueTokens(tokens)) {
    auto it = byToken_.find(tok);
    if (it == byToken_.end()) continue;
    auto mid = static_cast<std::ptrdiff_t>(ids.size());
    ids.insert(ids.end(), it->second.holders.begin(), it->second.holders.end());
    std::inplace_merge(ids.begin(), ids.begin() + mid, ids.end());
  }
  return ids;
}

std::vector<const TitleInfo*> ManifestIndex::TitlesWithAnyToken(const Tokens& tokens) const {
  std::vector<uint32_t> ids = postings(tokens);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<const TitleInfo*> out;
  out.reserve(ids.size());
  for (uint32_t i : ids) out.push_back(&titles_[i]);
  return out;
}

std::vector<const TitleInfo*> ManifestIndex::TitlesWithAllTokens(const Tokens& tokens) const {
  std::vector<const TitleInfo*> out;
  const Tokens u = uniqueTokens(tokens);
  const std::vector<uint32_t>* rarest = nullptr;
  for (const auto& tok : u) {
    auto it = byToken_.find(tok);
    if (it == byToken_.end()) return out;  // no title holds this one
    if (!rarest || it->second.holders.size() < rarest->size()) rarest = &it->second.holders;
  }
  if (!rarest) return out;
  uint32_t last = UINT32_MAX;
  for (uint32_t i : *rarest) {
    if (i == last) continue;
    last = i;
    if (setSubset(u, titles_[i].unique)) out.push_back(&titles_[i]);
  }
  return out;
}

std::vector<const TitleInfo*> ManifestIndex::SubsetCandidates(const Tokens& unique) const {
  std::vector<const TitleInfo*> out;
  const Tokens u = uniqueTokens(unique);
  if (u.empty()) return out;
  const size_t limit = u.size() + 4;
  // Whether every token of `of` is in `set` (both short, without repeats).
  auto holdsAll = [](const Tokens& set, const Tokens& of) {
    return std::all_of(of.begin(), of.end(), [&](const std::string& t) {
      return std::find(set.begin(), set.end(), t) != set.end();
    });
  };
  // The titles holding all of `u`: the postings of its tokens intersected,
  // rarest first (each list is sorted); none when a token has no postings.
  std::vector<const std::vector<uint32_t>*> lists;
  for (const auto& tok : u) {
    auto it = byToken_.find(tok);
    if (it == byToken_.end()) {
      lists.clear();
      break;
    }
    lists.push_back(&it->second.holders);
  }
  std::sort(lists.begin(), lists.end(),
            [](const auto* a, const auto* b) { return a->size() < b->size(); });
  std::vector<uint32_t> ids;
  if (!lists.empty()) {
    ids = *lists.front();
    std::vector<uint32_t> kept;
    for (size_t k = 1; k < lists.size() && !ids.empty(); ++k) {
      const std::vector<uint32_t>& next = *lists[k];
      kept.clear();
      if (next.size() > 8 * ids.size()) {
        // Few ids against a long list: each looked up in what is left of it.
        auto from = next.begin();
        for (uint32_t i : ids) {
          from = std::lower_bound(from, next.end(), i);
          if (from == next.end()) break;
          if (*from == i) kept.push_back(i);
        }
      } else {
        std::set_intersection(ids.begin(), ids.end(), next.begin(), next.end(),
                              std::back_inserter(kept));
      }
      ids.swap(kept);
    }
    std::erase_if(ids, [&](uint32_t i) { return titles_[i].unique.size() > limit; });
  }
  // A title whose tokens all lie in `u` has its rarest token there: it is in
  // the anchor list of one of u's tokens, where the common tokens' lists hold
  // only the titles made of common tokens alone.
  for (const auto& tok : u) {
    auto it = byToken_.find(tok);
    if (it == byToken_.end()) continue;
    for (uint32_t i : it->second.anchored)
      if (titles_[i].unique.size() <= limit && holdsAll(u, titles_[i].unique)) ids.push_back(i);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  out.reserve(ids.size());
  for (uint32_t i : ids) out.push_back(&titles_[i]);
  return out;
}

}  // namespace velmorant::match
