// Which games a target names.
#include <fmt/format.h>

#include <algorithm>

#include "internal/clibackup/clibackup.h"
#include "internal/util/strings.h"

namespace velmorant::clibackup {
namespace {

bool isSeparator(char32_t c) {
  switch (c) {
    case U' ':
    case U'\'':
    case U',':
    case U'-':
    case U'.':
    case U':':
    case U'_':
    case U'\u2019':
    case U'\u00AE':
    case U'\u2122':
      return true;
    default:
      return false;
  }
}

// Lists the candidates sorted by their text, so the message doesn't depend on the store's order.
// An id shown here can be passed back as the target, as Resolve compares ids before names.
Error ambiguous(const std::string& target, const std::vector<domain::Game>& games) {
  std::vector<std::string> lines;
  lines.reserve(games.size());
  for (const auto& g : games) lines.push_back(fmt::format("{} (id {})", g.Name, g.ID));
  std::sort(lines.begin(), lines.end());
  return Errorf("{} matches {} games, be more specific or pass the id:\n  {}",
                strutil::Quote(target), games.size(), strutil::Join(lines, "\n  "));
}

}  // namespace

// Folds a name for comparison: lower case, with each run of separators turned into one space. The
// space is written only ahead of the next kept character, so leading and trailing runs vanish:
// "Half-Life: 2" gives "half life 2" and "-.-" gives an empty string.
std::string normalize(std::string_view s) {
  const std::string lower = strutil::ToLower(s);
  std::string out;
  bool pending = false;  // a separator run since the last kept character
  for (size_t i = 0; i < lower.size();) {
    size_t width = 1;
    const char32_t c = strutil::DecodeRune(lower, i, &width);
    if (isSeparator(c)) {
      pending = true;
    } else {
      if (pending && !out.empty()) out += ' ';
      pending = false;
      out.append(lower, i, width);
    }
    i += width;
  }
  return out;
}

velmorant::Result<std::vector<domain::Game>> Resolve(const GameCatalog& store,
                                                     std::string_view target) {
  const std::string t = strutil::TrimSpace(target);
  if (t.empty())
    return Fail(Errorf("no game given: use --backup <game name or id> or --backup all"));
  auto games = store.ListGames();
  if (!games) return Fail(games.error());
  // Tested before ids and names, so the word means the whole library even if a game is called
  // "All". An empty library gives an empty list here, not an error.
  if (strutil::EqualFold(t, "all")) return std::move(*games);
  for (const auto& g : *games)
    if (g.ID == t) return std::vector<domain::Game>{g};

  const std::string n = normalize(t);
  std::vector<domain::Game> exact, part;
  for (const auto& g : *games) {
    // A target of separators only folds to nothing: it names no game by
    // name (it would be part of every name).
    const std::string name = normalize(g.Name);
    if ((!n.empty() && name == n) || strutil::EqualFold(g.Slug, t))
      exact.push_back(g);
    else if (!n.empty() && strutil::Contains(name, n))
      part.push_back(g);
  }
  // Exact matches are settled before partial ones, or a short title could never be picked: with
  // "Portal" and "Portal 2" in the library, "portal" finds the first, while "port" is part of both
  // and fails as ambiguous.
  if (exact.size() == 1) return exact;
  if (exact.size() > 1) return Fail(ambiguous(t, exact));
  if (part.size() == 1) return part;
  if (part.size() > 1) return Fail(ambiguous(t, part));
  return Fail(Errorf("no game matches {}", strutil::Quote(t)));
}

}  // namespace velmorant::clibackup
