/*
 * Tests the launcher scanners' small text helpers directly on literals, with no files, registry or
 * machine involved. The Steam cases show lenient readers that pass over what they cannot use and
 * keep the rest, while the Epic decoder rejects a whole manifest when a known field has the wrong
 * type. Most tests are tables of cases whose trace text names the row that failed.
 */
#include <gtest/gtest.h>

#include <optional>

#include "internal/scan/launchers/internal.h"

namespace velmorant::launchers {
namespace {

TEST(LibraryFolders, ReadsEveryPathValue) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> want;
  };
  // Four backslashes in a literal are two in the text, which the parser folds into one. The search
  // for the next key starts after the closing quote of the last value, so an unterminated value
  // ends the reading but keeps what was found before it.
  const Case cases[] = {
      {"nested libraries with doubled backslashes",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files "
       "(x86)\\\\Steam\"\n"
       "\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n",
       {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}},
      {"no path key", "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\"1\"\n}\n", {}},
      {"key is case-sensitive", "\"Path\" \"C:\\\\X\"", {}},
      {"values are not de-duplicated",
       "\"path\" \"C:\\\\X\" \"path\" \"C:\\\\X\"",
       {"C:\\X", "C:\\X"}},
      {"unterminated value stops", "\"path\" \"C:\\\\X\" \"path\" \"D:\\\\Y", {"C:\\X"}},
      {"no value after the key", "\"path\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseLibraryFolders(c.text), c.want);
  }
}

TEST(ACF, FlatTableWithLowerCasedKeys) {
  // The text has Windows line ends, which are trimmed with the other white space. The line with
  // "broken" has a closed key but no further quote, and the one with "nokey" has no closing quote
  // at all, so both are skipped.
  auto kv = parseACF(
      "\"AppState\"\r\n{\r\n\t\"AppID\"\t\t\"620\"\r\n\t\"Name\"\t\t\"Portal 2\"\r\n"
      "\t\"InstallDir\"\t\t\"Portal\\\\2\"\r\n\t\"UserConfig\"\r\n\t{\r\n"
      "\t\t\"name\"\t\t\"Portal 2 (nested)\"\r\n\t}\r\n\t\"broken\t\"x\r\n\t\"nokey\r\n}\r\n");
  EXPECT_EQ(kv["appid"], "620");
  EXPECT_EQ(kv["name"], "Portal 2 (nested)");  // a later line wins, nesting is ignored
  EXPECT_EQ(kv["installdir"], "Portal\\2");
  // Absent keys are tested with contains, because operator[] would insert them and spoil the count
  // of three below.
  EXPECT_FALSE(kv.contains("appstate"));  // a lone header adds nothing
  EXPECT_FALSE(kv.contains("userconfig"));
  EXPECT_FALSE(kv.contains("broken\t"));  // value quote missing
  EXPECT_EQ(kv.size(), 3u);
}

// A value runs from the quote after the key to the last quote of the line,
// so quotes inside a name stay as Steam wrote them.
TEST(ACF, ValuesRunToTheLastQuote) {
  struct Case {
    std::string line;
    std::optional<std::string> name;  // nullopt = the line adds nothing
  };
  // An empty value and an unterminated one differ by a single quote. In the third row the last
  // quote follows the opening one, so an empty name is stored; in the fifth the last quote is the
  // opening one, and the line is skipped.
  const Case cases[] = {
      {"\t\"name\"\t\t\"\"LIFE\" not found\"", "\"LIFE\" not found"},
      {"\"name\" \"Say \"Hi\" twice\"\r", "Say \"Hi\" twice"},
      {"\"name\"\t\t\"\"", ""},
      {"\"name\"\t\t\"Portal 2\"", "Portal 2"},
      {"\"name\"\t\t\"unterminated", std::nullopt},
      {"\"name\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The header and the braces add no entries, so the case's own line alone decides the result.
    auto kv = parseACF("\"AppState\"\n{\n" + c.line + "\n}\n");
    if (c.name) {
      EXPECT_EQ(kv["name"], *c.name);
    } else {
      EXPECT_FALSE(kv.contains("name"));
    }
  }
}

TEST(Epic, LaunchURIEscapesEachId) {
  epicManifest m;
  m.CatalogNamespace = "name space";
  m.CatalogItemId = "item/1;2,3?";
  m.AppName = "App:Name@x+y=z$&~._-";
  // The separators between the three ids are written as "%3A", whereas a colon inside an id stays
  // a plain ":". Space, "/", ";", "," and "?" are escaped; the other signs in AppName are left
  // alone.
  EXPECT_EQ(
      epicLaunchURI(m),
      "com.epicgames.launcher://apps/name%20space%3Aitem%2F1%3B2%2C3%3F%3AApp:Name@x+y=z$&~._-"
      "?action=launch&silent=true");
  // Escaping works on bytes: this letter is two bytes in UTF-8 and gives two escapes.
  EXPECT_EQ(escapePathSegment("é"), "%C3%A9");
  // One empty id is enough to give no URI, even with the other two set.
  m.CatalogNamespace.clear();
  EXPECT_EQ(epicLaunchURI(m), "");
}

TEST(Epic, MainScoreAndAddonTest) {
  struct Case {
    const char* what;
    epicManifest m;
    int score;
    bool addon;
  };
  // The rows differ by single traits, so the points can be read off: an executable is worth 5 (8
  // against 3), being a main game 3 (8 against 5), and an add-on category costs 5 (8 against 3).
  // An entry without an executable counts as an add-on, while one that names itself as its main
  // game does not.
  const Case cases[] = {
      {"main game with exe", {.LaunchExecutable = "a.exe", .AppName = "A"}, 8, false},
      {"main game with games and public",
       {.LaunchExecutable = "a.exe", .AppName = "A", .AppCategories = {"games", "PUBLIC", "x"}},
       11,
       false},
      {"main without exe", {.AppName = "A"}, 3, true},
      {"add-on with exe",
       {.LaunchExecutable = "a.exe", .AppName = "B", .MainGameAppName = "A"},
       5,
       true},
      {"add-on category",
       {.LaunchExecutable = "a.exe", .AppName = "A", .AppCategories = {"AddOns"}},
       3,
       true},
      {"main name equal to own app name",
       {.LaunchExecutable = "a.exe", .AppName = "A", .MainGameAppName = "A"},
       8,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scoreMain(c.m), c.score);
    EXPECT_EQ(isAddon(c.m), c.addon);
  }
}

TEST(Epic, DecodeManifest) {
  // The raw string holds JSON escapes, so each doubled backslash decodes to one. The unknown
  // member "Other" does not make the decoding fail.
  auto m = decodeEpicManifest(
      R"({"DisplayName":"Foo","InstallLocation":"D:\\Epic\\Foo","LaunchExecutable":"Bin\\foo.exe",)"
      R"("AppName":"Foo1","bIsApplication":true,"AppCategories":["games","applications"],"Other":5})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->DisplayName, "Foo");
  EXPECT_EQ(m->InstallLocation, "D:\\Epic\\Foo");
  EXPECT_EQ(m->LaunchExecutable, "Bin\\foo.exe");
  EXPECT_EQ(m->AppCategories, (std::vector<std::string>{"games", "applications"}));
  // Three ways to fail: broken syntax, a number where text is expected, and text where a list is
  // expected.
  EXPECT_FALSE(decodeEpicManifest("{not json").has_value());
  EXPECT_FALSE(decodeEpicManifest(R"({"DisplayName": 5})").has_value());
  EXPECT_FALSE(decodeEpicManifest(R"({"AppCategories": "games"})").has_value());
}

// The icon value may be quoted and may end in a comma and an index; the result is the folder of
// the program. With only the index there is no path, so the result is empty.
TEST(Uninstall, InstallLocationFromIcon) {
  EXPECT_EQ(installLocationFromIcon("\"C:\\G\\x.exe\",0"), "C:\\G");
  EXPECT_EQ(installLocationFromIcon("C:\\G\\x.exe"), "C:\\G");
  EXPECT_EQ(installLocationFromIcon("\"C:\\G\\x.exe\""), "C:\\G");
  EXPECT_EQ(installLocationFromIcon(",0"), "");
}

}  // namespace
}  // namespace velmorant::launchers
