/*
 * Reduces titles to comparable words and keys. tokenize() does the main work in a fixed order:
 * accents, suffix and digit groups are handled on UTF-8 text, then the text is decoded to UTF-32
 * for camel case, lower-casing, marks and the final split. nameKey() sorts those words into a key,
 * while normalizeName() takes a separate, lighter path that keeps every word. The patterns and the
 * stop word set are function-local statics, built on first use and only read afterwards.
 */
#include "internal/match/normalize.h"

#include <re2/re2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "internal/match/utf32.h"
#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

// One trailing version, year, build or patch suffix, separated from the
// text before it by white space. RE2's \s and \d are ASCII only, as wanted.
const RE2& suffixPattern() {
  // The end anchor limits removal to the last suffix: "Game (2019) v1.2" loses only " v1.2", and
  // "Game v2 Remix" loses nothing.
  static const RE2 re(
      R"((?i)\s+(v\d+(\.\d+)*|\(\d{4}\)|\[\d{4}\]|build\s*\d+|patch\s*\d+(\.\d+)*)\s*$)");
  return re;
}

const RE2& digitGroupPattern() {
  static const RE2 re(R"((\d),(\d))");
  return re;
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
// Decimal digits of any script count, but a numeral character such as U+2163 is neither letter nor
// digit and so separates words.
bool isDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool isLower(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }
bool isUpper(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER; }

// NFD, drop every nonspacing mark (Mn), NFC. ASCII text is its own result.
std::string foldAccents(std::string_view s) {
  if (strutil::IsASCII(s)) return std::string(s);
  UErrorCode ec = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(ec);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(ec);
  if (U_FAILURE(ec)) return std::string(s);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size())), ec);
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  // Recomposes what NFD took apart without marks, such as Hangul syllables. ICU calls do nothing
  // once ec holds a failure, so one check afterwards covers them all.
  icu::UnicodeString composed = nfc->normalize(stripped, ec);
  if (U_FAILURE(ec)) return std::string(s);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

bool hasASCIISpace(std::string_view s) {
  return s.find_first_of(" \t\n\f\r") != std::string_view::npos;
}

std::u32string splitCamelCase32(const std::u32string& in) {
  std::u32string out;
  out.reserve(in.size() + in.size() / 2);
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (i > 0) {
      const char32_t p = in[i - 1];
      // The last case ends an acronym: in "HTMLParser" the P follows a capital and precedes a
      // lower-case letter, giving "HTML Parser".
      const bool blank = (isLetter(p) && isDigit(c)) || (isDigit(p) && isLetter(c)) ||
                         (isLower(p) && isUpper(c)) ||
                         (isUpper(p) && isUpper(c) && i + 1 < in.size() && isLower(in[i + 1]));
      if (blank) out.push_back(U' ');
    }
    out.push_back(c);
  }
  return out;
}

// `from` must not be empty: an empty match would never advance i, and the loop would not end.
std::u32string replaceAll32(const std::u32string& s, std::u32string_view from,
                            std::u32string_view to) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t pos; (pos = s.find(from.data(), i, from.size())) != std::u32string::npos;
       i = pos + from.size()) {
    out.append(s, i, pos - i);
    out.append(to);
  }
  out.append(s, i);
  return out;
}

// These are deleted, not turned into blanks, so "Clancy's" becomes "clancys". U+02BC is itself a
// letter to Unicode and would otherwise stay in the word.
bool isApostrophe(char32_t c) {
  return c == U'\'' || c == U'\u2019' || c == U'\u02BC' || c == U'`' || c == U'\u00B4';
}

// Expects a finished token: lower case and without apostrophes, hence "directors".
bool isStopWord(std::string_view w) {
  static const std::unordered_set<std::string_view> words = {
      "the",      "a",        "an",         "of",          "edition",   "remaster", "remastered",
      "goty",     "complete", "definitive", "enhanced",    "directors", "cut",      "deluxe",
      "ultimate", "gold",     "premium",    "anniversary", "hd",        "version"};
  return words.contains(w);
}

}  // namespace

Tokens tokenize(std::string_view title) {
  if (title.empty()) return {};

  std::string text = foldAccents(title);
  // Must precede the camel case split, which would turn "v1.2" into "v 1.2" and hide it from the
  // pattern.
  if (hasASCIISpace(text)) RE2::Replace(&text, suffixPattern(), "");
  // A match consumes both digits, so single-digit groups need another pass: "1,2,3,4,5" becomes
  // "12,34,5", then "12345".
  for (int pass = 0; pass < 3 && text.find(',') != std::string::npos; ++pass) {
    if (RE2::GlobalReplace(&text, digitGroupPattern(), R"(\1\2)") == 0) break;
  }

  std::u32string s = splitCamelCase32(detail::DecodeUTF8(text));
  // Only after the split, which needs the capitals, and before the "(tm)" marks below, which are
  // matched in lower case.
  for (char32_t& c : s) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  std::erase_if(s, isApostrophe);
  s = replaceAll32(s, U"&", U" and ");
  for (std::u32string_view mark : {U"\u2122", U"\u00AE", U"\u00A9", U"(tm)", U"(r)", U"(c)"})
    s = replaceAll32(s, mark, U" ");

  Tokens tokens;
  std::string field;
  auto flush = [&] {
    if (!field.empty() && !isStopWord(field)) tokens.push_back(field);
    field.clear();
  };
  for (char32_t c : s) {
    if (isLetter(c) || isDigit(c))
      detail::AppendUTF8(field, c);
    else
      flush();
  }
  // The last word has no separator after it to trigger a flush.
  flush();
  return tokens;
}

std::string splitCamelCase(std::string_view text) {
  std::string out;
  for (char32_t c : splitCamelCase32(detail::DecodeUTF8(text))) detail::AppendUTF8(out, c);
  return out;
}

std::string nameKey(const Tokens& tokens) {
  if (tokens.empty()) return {};
  // Sorts a copy, so the caller keeps title order. Tokens from tokenize() hold only letters and
  // digits, so "|" cannot occur inside one.
  Tokens sorted = tokens;
  std::stable_sort(sorted.begin(), sorted.end());
  return strutil::Join(sorted, "|");
}

std::string normalizeName(std::string_view title) {
  std::string s = strutil::ToLower(title);
  s = strutil::ReplaceAll(s, "\u2122", "");
  s = strutil::ReplaceAll(s, "\u00AE", "");
  // Trimming comes last because removing a mark can expose a blank: "Game ™" becomes "game ", then
  // "game".
  return strutil::TrimSpace(s);
}

std::string NormalizedNameKey(std::string_view title) { return nameKey(tokenize(title)); }

Tokens uniqueTokens(const Tokens& tokens) {
  Tokens out;
  // The views point into `tokens`, not `out`, whose strings move when it grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& t : tokens) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

// Repeats do not count: {"a", "a"} is a subset of {"a"}.
bool setSubset(const Tokens& a, const Tokens& b) {
  // Names have a handful of tokens: a scan of `b` beats building a set of it
  // (the name scans compare a game's name with every folder in its hubs).
  constexpr size_t kScanned = 16;
  if (b.size() <= kScanned)
    return std::all_of(a.begin(), a.end(), [&](const std::string& t) {
      return std::find(b.begin(), b.end(), t) != b.end();
    });
  std::unordered_set<std::string_view> inB(b.begin(), b.end());
  return std::all_of(a.begin(), a.end(), [&](const std::string& t) { return inB.contains(t); });
}

}  // namespace velmorant::match
