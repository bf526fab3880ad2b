/*
 * Table tests for the text helpers, mostly inputs beside expected outputs, with cases chosen where
 * the byte and code-point views differ: letters that change length, malformed sequences and empty
 * input. Bytes that are not valid UTF-8 are spelled as hex escapes.
 */
#include "internal/util/strings.h"

#include <gtest/gtest.h>

namespace velmorant::strutil {
namespace {

// Lower-casing may shorten the text: the two bytes of U+0130 become one, and so do the three of
// the Kelvin sign.
TEST(Strings, ToLowerSimpleMapping) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Half-Life 2", "half-life 2"},
      {"ÉCOLE Ünïcödé", "école ünïcödé"},
      {"İstanbul", "istanbul"},     // U+0130 maps to plain i (simple mapping)
      {"\u212A\u212B", "k\u00E5"},  // Kelvin and Angstrom signs
      {"ΣΑΣ", "σασ"},               // no final-sigma context in simple mapping
      {"ПРИВЕТ", "привет"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},                         // an invalid byte becomes U+FFFD
      {"\xE2\x82", "\uFFFD\uFFFD"},  // a truncated sequence: one U+FFFD per byte
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
  // The ASCII pair changes only the plain letter and leaves the two bytes of the accented one
  // alone.
  EXPECT_EQ(ToLowerASCII("ÀB-c"), "Àb-c");
  EXPECT_EQ(ToUpperASCII("àb-C"), "àB-C");
  EXPECT_TRUE(IsASCII(""));
  EXPECT_TRUE(IsASCII("C:\\Games\x7f"));
  EXPECT_FALSE(IsASCII("Сохранения"));
  EXPECT_FALSE(IsASCII(std::string_view("a\x80", 2)));
}

TEST(Strings, EqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Steam", "sTEAM", true},
      {"\u212A", "k", true},
      {"\u017F", "S", true},         // long s folds to s
      {"straße", "STRASSE", false},  // no full folding
      {"ПРИВЕТ", "привет", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"İ", "i", false},  // U+0130 has no simple folding
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Strings, TrimSplitJoinReplace) {
  // White space of one, two and three bytes is stripped from the ends, while the inner space
  // stays.
  EXPECT_EQ(TrimSpace(" \t\u00A0 x y\u3000\n"), "x y");
  // An invalid byte ends the trimming and is kept as it was, not turned into U+FFFD.
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Split("aé", ""), (std::vector<std::string>{"a", "é"}));
  EXPECT_EQ(Join({"a", "", "b"}, "--"), "a----b");
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("ab", "", "-"), "-a-b-");
  EXPECT_TRUE(HasPrefix("C:\\x", "C:"));
  EXPECT_FALSE(HasSuffix("x", "xx"));
}

// The same text with and without `keep` shows that only the listed bytes, / and &, change
// treatment. The NUL case needs its explicit length, as a plain literal would end at the zero.
TEST(Strings, PercentEncode) {
  struct {
    std::string in, keep, want;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b&c=d/e?f+g", "", "a%20b%26c%3Dd%2Fe%3Ff%2Bg"},
      {"a b&c=d/e?f+g", "/&", "a%20b&c%3Dd/e%3Ff%2Bg"},
      {"\xd0\xaf", "", "%D0%AF"},
      {std::string("\0\n", 2), "", "%00%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.in, c.keep), c.want) << c.in;
}

}  // namespace
// The one UTF-8 check: well-formed sequences only.
TEST(StringsTest, UTF8SeqLenAcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string s;
    size_t len;
  } cases[] = {
      {"a", 1},        {"\xC3\xA9", 2},     {"\xEF\xBF\xBD", 3}, {"\xF0\x9F\x98\x80", 4},
      {"\xC0\xAF", 0}, {"\xE0\x80\xAF", 0}, {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0},
      {"\x80", 0},     {"\xC3", 0},         {"\xFF", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strutil::UTF8SeqLen(c.s, 0), c.len) << c.s;
    // Each well-formed input is a single sequence, so the whole string is valid exactly when the
    // length at index 0 is not 0.
    EXPECT_EQ(strutil::IsValidUTF8(c.s), c.len > 0) << c.s;
  }
}

}  // namespace velmorant::strutil
