#include "internal/match/manifest_index.h"

#include <algorithm>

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

  // Inheritance reads only the decoded entries, so its outcome does not
  // depend on the order titles are visited in.
  std::unordered_map<std::string_view, uint32_t> decodedByTitle;
  decodedByTitle.reserve(n);
  for (uint32_t i = 0; i < n; ++i) decodedByTitle.emplace(decoded[i].title, i);

  std::vector<ManifestEntry> inherited(n);
  std::vector<uint32_t> lastReached(n);
  for (uint32_t i = 0; i < n; ++i) {
    const ManifestEntry& own = decoded[i].entry;
    ManifestEntry r = own;
    std::string alias = own.Alias;
    uint32_t last = i;
    for (int hops = 0; !alias.empty() && hops < kMaxAliasHops; ++hops) {
      auto it = decodedByTitle.find(alias);
      if (it == decodedByTitle.end()) break;
      const ManifestEntry& target = decoded[it->second].entry;
      inheritMissing(r, target);
      last = it->second;
      alias = target.Alias;
    }
    r.Alias = std::move(alias);
    inherited[i] = std::move(r);
    lastReached[i] = last;
  }
  decodedByTitle.clear();

  ManifestIndex idx;
  idx.titles_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    TitleInfo t;
    t.isAlias = !decoded[i].entry.Alias.empty();
    t.title = std::move(decoded[i].title);
    t.entry = std::move(inherited[i]);
    t.tokens = tokenize(t.title);
    t.unique = uniqueTokens(t.tokens);
    t.key = nameKey(t.tokens);
    t.normalized = normalizeName(t.title);
    t.lower = strutil::ToLower(t.title);
    idx.titles_.push_back(std::move(t));
  }
  decoded.clear();

  idx.byTitle_.reserve(n);
  idx.byNormalized_.reserve(n);
  idx.byTokenKey_.reserve(n);
  idx.bySteamID_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const TitleInfo& t = idx.titles_[i];
    idx.byTitle_.emplace(t.title, i);
    if (lastReached[i] != i) idx.aliasOf_.emplace(t.title, lastReached[i]);
    for (const auto& tok : t.unique) idx.byToken_[tok].push_back(i);
  }

  // Fixed winners on shared keys: alias titles first, then the others, each
  // in document order; the title indexed last keeps the key.
  auto index = [&](uint32_t i) {
    const TitleInfo& t = idx.titles_[i];
    idx.byNormalized_.insert_or_assign(t.normalized, i);
    if (!t.tokens.empty()) idx.byTokenKey_.insert_or_assign(t.key, i);
    if (t.entry.Steam && t.entry.Steam->ID > 0)
      idx.bySteamID_.insert_or_assign(t.entry.Steam->ID, i);
  };
  for (uint32_t i = 0; i < n; ++i)
    if (idx.titles_[i].isAlias) index(i);
  for (uint32_t i = 0; i < n; ++i)
    if (!idx.titles_[i].isAlias) index(i);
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

const TitleInfo* ManifestIndex::BySteamID(int64_t id) const {
  auto it = bySteamID_.find(id);
  return it == bySteamID_.end() ? nullptr : &titles_[it->second];
}

std::optional<std::string_view> ManifestIndex::AliasOf(std::string_view title) const {
  const TitleInfo* t = lookup(aliasOf_, title);
  if (!t) return std::nullopt;
  return std::string_view(t->title);
}

std::vector<const TitleInfo*> ManifestIndex::TitlesWithAnyToken(const Tokens& tokens) const {
  std::vector<uint32_t> ids;
  for (const auto& tok : tokens) {
    auto it = byToken_.find(tok);
    if (it != byToken_.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<const TitleInfo*> out;
  out.reserve(ids.size());
  for (uint32_t i : ids) out.push_back(&titles_[i]);
  return out;
}

std::vector<const TitleInfo*> ManifestIndex::SubsetCandidates(const Tokens& unique) const {
  std::vector<const TitleInfo*> out;
  if (unique.empty()) return out;
  const size_t limit = unique.size() + 4;
  // Both subset directions need a shared token, so the titles holding one of
  // `unique` are all the titles that can qualify.
  for (const TitleInfo* t : TitlesWithAnyToken(unique)) {
    const size_t count = t->unique.size();
    if (count < 1 || count > limit) continue;
    if (setSubset(unique, t->unique) || setSubset(t->unique, unique)) out.push_back(t);
  }
  return out;
}

}  // namespace velmorant::match
