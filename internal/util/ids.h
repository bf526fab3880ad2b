// Derived identifiers and slugs.
//
// Ids of games, installations and save locations are computed from stable
// keys (a title, a path), so a later scan that finds the same thing again gets
// the same id and updates its row instead of adding a second one. An id is a
// prefix plus the first 16 lower-case hex digits of the SHA-1 of its key.
//
//   std::string slug = util::Slug("Half-Life 2");             // "half-life-2"
//   std::string key = util::TitleSlug("Сталкер");             // "unknown-" + 16 hex
//   std::string id = util::GameID(slug, installKey);          // "game_" + 16 hex
//   std::string loc = util::SaveLocationID(id, R"(C:\Saves)"); // "sav_" + 16 hex
#pragma once

#include <string>
#include <string_view>

namespace velmorant::util {

// The 40 lower-case hex digits of the SHA-1 digest of the bytes of `text`.
std::string SHA1Hex(std::string_view text);

// "inst_" + 16 hex digits of SHA-1 of `key` lower-cased (Unicode simple case
// mapping, per character). Nothing else is normalised: a trailing "\" or "/"
// against "\" gives another id.
std::string InstallationID(std::string_view key);

// "game_" + 16 hex digits of SHA-1 of (first + "|" + second) lower-cased.
std::string GameID(std::string_view first, std::string_view second);

// "sav_" + 16 hex digits of SHA-1 of (first + "|" + second) lower-cased.
std::string SaveLocationID(std::string_view first, std::string_view second);

// The URL- and folder-safe form of a title: trimmed, lower-cased (Unicode
// simple mapping, so "İ" gives "i" and the Kelvin sign "k"), every run of
// characters outside a-z and 0-9 replaced by one "-", dashes trimmed from the
// ends. Never empty: a title with nothing left (only punctuation, only
// Cyrillic letters, empty) gives "unknown". Pure; any thread.
std::string Slug(std::string_view title);

// The slug under which games are looked up and created: Slug of the title,
// except for a title with nothing left for a slug (Cyrillic, CJK, punctuation
// only: Slug gives "unknown"), which gets "unknown-" plus 16 hex digits keyed
// by the title (case-insensitively). Such titles all share the plain slug, so
// a look-up by it would join unrelated games; keyed by the title, each finds
// only its own. Pure; any thread.
std::string TitleSlug(std::string_view title);

}  // namespace velmorant::util
