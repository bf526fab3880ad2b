#include "internal/match/normalize.h"

#include <gtest/gtest.h>

#include "internal/util/strings.h"

namespace velmorant::match {
namespace {

struct TitleCase {
  const char* title;
  const char* tokens;  // tokens joined with ","; "" for none
  const char* normalized;
};

// Each row: a title, its tokens in order and its normalised name. The name key
// is checked against the tokens sorted by byte order.
const TitleCase kTitles[] = {
    // The reference examples.
    {"The Witcher 3: Wild Hunt \u2013 Game of the Year Edition", "witcher,3,wild,hunt,game,year",
     "the witcher 3: wild hunt \u2013 game of the year edition"},
    {"DOOMEternal", "doom,eternal", "doometernal"},
    {"Pok\u00e9mon\u2122 Legends: Arceus", "pokemon,legends,arceus",
     "pok\u00e9mon legends: arceus"},
    {"Grand Theft Auto V (2015)", "grand,theft,auto,v", "grand theft auto v (2015)"},
    {"XCOM2 v1.2.3", "xcom,2", "xcom2 v1.2.3"},
    {"Tom Clancy's Rainbow Six\u00ae Siege", "tom,clancys,rainbow,six,siege",
     "tom clancy's rainbow six siege"},
    {"1,000,000 Bits & Pieces", "1000000,bits,and,pieces", "1,000,000 bits & pieces"},
    {"Half-Life 2", "half,life,2", "half-life 2"},
    // Stop words only, suffix rules, repeats.
    {"Deluxe Edition", "", "deluxe edition"},
    {"Game (2019) v1.2", "game,2019", "game (2019) v1.2"},
    {"Gamev2", "gamev,2", "gamev2"},
    {"Doom Doom", "doom,doom", "doom doom"},
    {"Game [2020]", "game", "game [2020]"},
    {"Game\tBUILD 12  ", "game", "game\tbuild 12"},
    {"Game Patch 1.2.3", "game", "game patch 1.2.3"},
    {"Game V2", "game", "game v2"},
    {"Game v2 Remix", "game,v,2,remix", "game v2 remix"},
    {"Game(2019)", "game,2019", "game(2019)"},
    {"", "", ""},
    // Digit groups, trade marks written out, apostrophe-like characters.
    {"1,2,3,4,5", "12345", "1,2,3,4,5"},
    {"Doom(TM) and Quake (R) (c)", "doom,and,quake", "doom(tm) and quake (r) (c)"},
    {"Assassin\u2019s Creed\u00a9 Director`s Cut", "assassins,creed",
     "assassin\u2019s creed\u00a9 director`s cut"},
    {"Bits&Pieces", "bits,and,pieces", "bits&pieces"},
    // Camel case and acronyms.
    {"HTMLParser", "html,parser", "htmlparser"},
    {"Level3Boss", "level,3,boss", "level3boss"},
    // Accents go; letters without a decomposition and spacing marks stay.
    {"\u0141\u00f3d\u017a \u00d8resund", "\u0142odz,\u00f8resund",
     "\u0142\u00f3d\u017a \u00f8resund"},
    {"Stra\u00dfe \u1e9eIG", "stra\u00dfe,\u00dfig", "stra\u00dfe \u00dfig"},
    {"Cafe\u0301", "cafe", "cafe\u0301"},
    // Devanagari: the nonspacing anusvara goes, the spacing vowel signs (Mc) stay
    // and, being no letters, separate the fields.
    {"\u0939\u093f\u0902\u0926\u0940", "\u0939,\u0926", "\u0939\u093f\u0902\u0926\u0940"},
    // Cyrillic: lower-cased; the breve of Й and the diaeresis of Ё are marks.
    {"\u0412\u0435\u0434\u044c\u043c\u0430\u043a 3: \u0414\u0438\u043a\u0430\u044f "
     "\u041e\u0445\u043e\u0442\u0430",
     "\u0432\u0435\u0434\u044c\u043c\u0430\u043a,3,\u0434\u0438\u043a\u0430\u044f,"
     "\u043e\u0445\u043e\u0442\u0430",
     "\u0432\u0435\u0434\u044c\u043c\u0430\u043a 3: \u0434\u0438\u043a\u0430\u044f "
     "\u043e\u0445\u043e\u0442\u0430"},
    {"\u0419\u043e\u0433\u0430 \u0401\u0436", "\u0438\u043e\u0433\u0430,\u0435\u0436",
     "\u0439\u043e\u0433\u0430 \u0451\u0436"},
    // Digits of other scripts are digits: split from letters, kept as tokens.
    {"Level\u0663", "level,\u0663", "level\u0663"},
    // Trimming uses Unicode white space; inner blanks stay.
    {"\u00a0 Some  Game\u2122 \u3000", "some,game", "some  game"},
};

TEST(NormalizeTest, TitleTable) {
  for (const auto& c : kTitles) {
    SCOPED_TRACE(c.title);
    Tokens want = std::string_view(c.tokens).empty() ? Tokens{} : strutil::Split(c.tokens, ",");
    Tokens got = tokenize(c.title);
    EXPECT_EQ(got, want);
    Tokens sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(nameKey(got), strutil::Join(sorted, "|"));
    EXPECT_EQ(NormalizedNameKey(c.title), nameKey(got));
    EXPECT_EQ(normalizeName(c.title), c.normalized);
  }
}

TEST(NormalizeTest, ReferenceKeys) {
  EXPECT_EQ(NormalizedNameKey("The Witcher 3: Wild Hunt \u2013 Game of the Year Edition"),
            "3|game|hunt|wild|witcher|year");
  EXPECT_EQ(NormalizedNameKey("Tom Clancy's Rainbow Six\u00ae Siege"),
            "clancys|rainbow|siege|six|tom");
  EXPECT_EQ(NormalizedNameKey("1,000,000 Bits & Pieces"), "1000000|and|bits|pieces");
  EXPECT_EQ(NormalizedNameKey("Deluxe Edition"), "");
  EXPECT_EQ(NormalizedNameKey("Doom Doom"), "doom|doom");
}

TEST(NormalizeTest, SameKeyForSpellingVariants) {
  // Word order, accents, case, trade marks and stop words do not change the key.
  const char* variants[] = {"Pok\u00e9mon Legends Arceus", "ARCEUS: Legends of Pokemon",
                            "Legends\u2122 Pok\u00e9mon Arceus Deluxe Edition",
                            "the pokemon arceus legends"};
  for (const char* v : variants) EXPECT_EQ(NormalizedNameKey(v), "arceus|legends|pokemon") << v;
}

TEST(NormalizeTest, SplitCamelCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"DOOMEternal", "DOOM Eternal"},
      {"XCOM2", "XCOM 2"},
      {"iPhone", "i Phone"},
      {"ABC", "ABC"},
      {"ABc", "A Bc"},
      {"2D", "2 D"},
      {"a-B", "a-B"},
      {"\u00c9t\u00c9", "\u00c9t \u00c9"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(splitCamelCase(in), want) << in;
}

TEST(NormalizeTest, NameKeySortsBytesAndKeepsRepeats) {
  EXPECT_EQ(nameKey({}), "");
  EXPECT_EQ(nameKey({"\u017e", "z", "9", "10", "z"}), "10|9|z|z|\u017e");
}

TEST(NormalizeTest, UniqueTokensAndSubsets) {
  EXPECT_EQ(uniqueTokens({"b", "a", "b", "c", "a"}), (Tokens{"b", "a", "c"}));
  EXPECT_EQ(uniqueTokens({}), Tokens{});
  struct {
    Tokens a, b;
    bool want;
  } cases[] = {
      {{}, {}, true},
      {{}, {"x"}, true},
      {{"x"}, {}, false},
      {{"a", "b"}, {"b", "c", "a"}, true},
      {{"a", "d"}, {"b", "c", "a"}, false},
      {{"a", "a"}, {"a"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(setSubset(c.a, c.b), c.want);
  // A long title's words are looked up as well as a short one's.
  Tokens many;
  for (int i = 0; i < 40; ++i) many.push_back("w" + std::to_string(i));
  EXPECT_TRUE(setSubset({"w0", "w39", "w17"}, many));
  EXPECT_FALSE(setSubset({"w0", "w40"}, many));
  EXPECT_FALSE(setSubset(many, {"w0", "w39"}));
}

}  // namespace
}  // namespace velmorant::match
