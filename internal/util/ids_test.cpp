#include "internal/util/ids.h"

#include <gtest/gtest.h>

namespace velmorant::util {
namespace {

TEST(SlugTest, Table) {
  struct Case {
    const char* title;
    const char* slug;
  };
  const Case cases[] = {
      {"The Witcher 3: Wild Hunt", "the-witcher-3-wild-hunt"},
      {"Half-Life 2", "half-life-2"},
      {"S.T.A.L.K.E.R.", "s-t-a-l-k-e-r"},
      {"Caf\xC3\xA9 Racer", "caf-racer"},  // accented letters separate
      {"\xD0\x92\xD0\xB5\xD0\xB4\xD1\x8C\xD0\xBC\xD0\xB0\xD0\xBA", "unknown"},  // Cyrillic only
      {"!!! ... ???", "unknown"},
      {"", "unknown"},
      {" \t\n ", "unknown"},
      {"  --Portal--  ", "portal"},
      {"a - - b", "a-b"},
      {"\xC4\xB0STANBUL", "istanbul"},  // U+0130 lower-cases to "i"
      {"\xE2\x84\xAA"
       "ING",
       "king"},  // Kelvin sign lower-cases to "k"
      {"\xEF\xBC\xA1"
       "B",
       "b"},  // full-width A is not a-z
      {"DOOM\xC2\xA0"
       "Eternal",
       "doom-eternal"},  // no-break space
      {"Game\xFF"
       "X",
       "game-x"},  // invalid UTF-8 byte
  };
  for (const auto& c : cases) EXPECT_EQ(Slug(c.title), c.slug) << c.title;
}

// Expected digests come from `printf '%s' KEY | sha1sum`, not from this code.
TEST(IdsTest, KnownVectors) {
  EXPECT_EQ(SHA1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(SHA1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(InstallationID("C:\\Games\\Foo\\Foo.exe"), "inst_8266d2d3f484052a");
  EXPECT_EQ(GameID("Half-Life-2", "C:\\Games\\HL2"), "game_b24e9722cca721f9");
  EXPECT_EQ(SaveLocationID("game_0123", "C:\\Users\\Me\\Saves"), "sav_3a5cb6bd93be6a65");
  EXPECT_EQ(GameID("the-witcher-3-wild-hunt", "steam:292030"), "game_8cfcde5174100b8b");
  // Unicode simple lower-casing, not ASCII-only: U+0130 -> "i", Kelvin -> "k".
  EXPECT_EQ(GameID("\xC4\xB0", "\xE2\x84\xAA"), "game_9c6069f977560e9c");
  // "ß" has no simple lower-case change; "É" becomes "é".
  EXPECT_EQ(GameID("\xC3\x9F", "\xC3\x89"), "game_35bc4adb0e713882");
}

TEST(IdsTest, KeyRules) {
  EXPECT_EQ(GameID("A", "B"), GameID("a", "b"));
  EXPECT_EQ(GameID("a|b", "c"), GameID("a", "b|c"));
  EXPECT_EQ(InstallationID("C:\\GAMES\\X"), InstallationID("c:\\games\\x"));
  EXPECT_NE(InstallationID("C:\\Games\\X"), InstallationID("C:\\Games\\X\\"));
  EXPECT_NE(InstallationID("C:\\Games\\X"), InstallationID("C:/Games/X"));
  EXPECT_NE(InstallationID("C:\\Games\\X"), InstallationID(" C:\\Games\\X"));

  struct Case {
    std::string id;
    std::string prefix;
    size_t length;
  };
  const Case cases[] = {
      {InstallationID("x"), "inst_", 21},
      {GameID("x", "y"), "game_", 21},
      {SaveLocationID("x", "y"), "sav_", 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.size(), c.length) << c.id;
    EXPECT_EQ(c.id.rfind(c.prefix, 0), 0u) << c.id;
    EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef", c.prefix.size()), std::string::npos)
        << c.id;
  }
}

TEST(SlugTest, TitleSlugKeepsTitlesWithoutLettersApart) {
  EXPECT_EQ(TitleSlug("Half-Life 2"), "half-life-2");
  const std::string stalker = TitleSlug("Сталкер");
  EXPECT_EQ(stalker.rfind("unknown-", 0), 0u);
  EXPECT_EQ(stalker.size(), std::string("unknown-").size() + 16);
  EXPECT_NE(stalker, TitleSlug("Метро"));
  // Keyed case-insensitively: the same title in other case is the same game.
  EXPECT_EQ(stalker, TitleSlug("СТАЛКЕР"));
}

}  // namespace
}  // namespace velmorant::util
