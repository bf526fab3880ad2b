// Package match: the slug under which the matching passes look games up and
// create them.
//
//   std::string slug = match::titleSlug("Half-Life 2");   // "half-life-2"
//   std::string other = match::titleSlug("Сталкер");      // "unknown-" + 16 hex digits
#pragma once

#include <string>
#include <string_view>

namespace velmorant::match {

// util::Slug of the title, except for a title with nothing left for a slug
// (Cyrillic, CJK, punctuation only: util::Slug gives "unknown"), which gets
// "unknown-" plus 16 hex digits keyed by the title (case-insensitively). Such
// titles all share the plain slug, so a look-up by it would join unrelated
// games; keyed by the title, each finds only its own. Pure; any thread.
std::string titleSlug(std::string_view title);

}  // namespace velmorant::match
