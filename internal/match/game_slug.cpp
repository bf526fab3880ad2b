#include "internal/match/game_slug.h"

#include "internal/util/ids.h"

namespace velmorant::match {

std::string titleSlug(std::string_view title) {
  std::string slug = util::Slug(title);
  if (slug != "unknown") return slug;
  // GameID is "game_" + 16 hex digits of the lower-cased key.
  return "unknown-" + util::GameID("unknown", title).substr(5);
}

}  // namespace velmorant::match
