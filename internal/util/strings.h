// Package util: small text helpers shared by every package.
//
// Byte-oriented helpers (prefix tests, splitting, joining) work on any bytes;
// the Unicode ones (ToLower, EqualFold, TrimSpace) read UTF-8 and treat an
// invalid byte as U+FFFD, as Go's strings package does.
//
//   if (strutil::EqualFold(name, "Steam")) ...
//   std::string key = strutil::ToLower(title);   // "ÉCOLE" -> "école"
//   for (auto& part : strutil::Split("a,b,,c", ",")) ...   // "a" "b" "" "c"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant::strutil {

// A-Z -> a-z (resp. a-z -> A-Z); every other byte unchanged.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

// Whether every byte of `s` is below 0x80.
bool IsASCII(std::string_view s);

// Each code point mapped to its Unicode simple lower-case form (one code point
// to one, no locale): "İ" (U+0130) -> "i", Kelvin sign (U+212A) -> "k".
// Invalid UTF-8 bytes become U+FFFD. Pure; any thread.
std::string ToLower(std::string_view s);

// Whether a and b are equal under Unicode simple case folding (Kelvin sign
// K == k, "ſ" == "s"), comparing code point by code point. Pure.
bool EqualFold(std::string_view a, std::string_view b);

// Each code point mapped to its simple case fold, invalid bytes to U+FFFD:
// EqualFold(a, b) exactly when FoldCase(a) == FoldCase(b), so it keys a hash
// set that answers EqualFold lookups. Pure.
std::string FoldCase(std::string_view s);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);

// `s` without leading and trailing Unicode white space.
std::string TrimSpace(std::string_view s);

// The pieces of `s` between each `sep`. An empty `sep` splits after each UTF-8
// sequence; Split("", ",") is {""}. Same as Go's strings.Split.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

// The code point of the UTF-8 sequence at s[i] and its byte length in
// *width; an invalid or truncated sequence gives U+FFFD with width 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t* width);

// The project's one UTF-8 check. The byte length of the well-formed UTF-8
// sequence at s[i], or 0 when it is not one (a stray or truncated byte, an
// overlong form such as C0 AF, a surrogate such as ED A0 80, a code point
// above U+10FFFF).
size_t UTF8SeqLen(std::string_view s, size_t i);

// Whether all of `s` is well-formed UTF-8 (UTF8SeqLen at every sequence).
bool IsValidUTF8(std::string_view s);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value past
// U+10FFFF).
void AppendUTF8(std::string& out, char32_t cp);

// The pieces with `sep` between each pair.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// `s` with every non-overlapping `old` (left to right) replaced by `repl`. An
// empty `old` inserts `repl` before each UTF-8 sequence and at the end.
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl);

// `s` with every byte percent-encoded ("%2F", upper-case hex) except the
// unreserved A-Z a-z 0-9 - . _ ~ and the bytes in `alsoKeep`. Pure.
std::string PercentEncode(std::string_view s, std::string_view alsoKeep = "");

// `s` in double quotes; a backslash before each `"` and `\`; \a \b \f \n \r
// \t \v for those controls, \xNN for other controls and bytes that are not
// UTF-8, \u00NN for C1 controls. Printable UTF-8 stays as it is. Pure.
std::string Quote(std::string_view s);

}  // namespace velmorant::strutil
