// Package match: title normalisation and name keys.
//
// Game titles arrive spelled many ways (accents, trade marks, edition words,
// version suffixes, camel case). These pure functions reduce a title to a
// light normal form for exact comparison (`normalizeName`), a list of
// significant words (`tokenize`) and an order-free key over them (`nameKey`).
//
//   auto toks = match::tokenize("The Witcher 3: Wild Hunt");  // witcher, 3, wild, hunt
//   std::string key = match::nameKey(toks);                   // "3|hunt|wild|witcher"
//   bool same = match::NormalizedNameKey("DOOMEternal") == match::NormalizedNameKey("Doom
//   Eternal");
//
// None of them touches files, the database or shared state: any thread may
// call them at any time. Input is UTF-8; invalid bytes read as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant::match {

using Tokens = std::vector<std::string>;

// The significant words of `title`, in title order, repeats kept: accents
// folded, one trailing version/year/build/patch suffix removed, digit groups
// joined, camel case split, lower-cased, apostrophes removed, "&" read as
// "and", trade marks dropped, split at non-letters/digits, stop words dropped.
// An empty title gives an empty list.
Tokens tokenize(std::string_view title);

// `text` with a blank inserted at every letter/digit boundary, before an
// upper-case letter that follows a lower-case one, and before the last
// capital of an acronym that is followed by a lower-case letter.
std::string splitCamelCase(std::string_view text);

// The tokens sorted in byte order and joined with "|"; "" for no tokens.
std::string nameKey(const Tokens& tokens);

// `title` lower-cased, without "™" and "®", trimmed of white space at both
// ends. Accents, punctuation, "©" and inner blanks stay.
std::string normalizeName(std::string_view title);

// `nameKey(tokenize(title))`: the key other packages use to join one title
// across stores. "" when the title has no tokens.
std::string NormalizedNameKey(std::string_view title);

// `tokens` without repeats, each token at its first position.
Tokens uniqueTokens(const Tokens& tokens);

// True when every token of `a` is in `b` (an empty `a` is a subset of anything).
bool setSubset(const Tokens& a, const Tokens& b);

}  // namespace velmorant::match
