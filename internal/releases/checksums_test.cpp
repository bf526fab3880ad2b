/*
 * Runs tables of inputs through the checksum-list parser, the version parser and the version
 * comparison. These take plain strings, so the tests need no release host and no files. A failing
 * row prints its label or its input.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/releases/releases.h"

namespace velmorant::releases {
namespace {

// The one-line pattern accepts only hashes of 64 digits. kB mixes cases, so a result equal to
// kBLower shows that the hash was lowered.
const std::string kA(64, 'a');
const std::string kB = std::string(32, 'b') + std::string(32, 'C');
const std::string kBLower = std::string(32, 'b') + std::string(32, 'c');

// The one-line reading needs at least two double spaces and no inner newline. Its search resumes
// at the hash that ended the previous name, so kB is still there to pair with second.zip. With one
// double space the fields are kA, first.zip, kB, second.zip; the first pairs with the last, so
// second.zip yields kA.
TEST(ParseChecksumsTest, LineAndOneLineForms) {
  struct {
    const char* what;
    std::string text, name, want;
  } cases[] = {
      {"line form", kA + "  app.zip\n" + kB + "  other.zip\n", "other.zip", kBLower},
      {"upper-case hash, star, other name case", kB + " *App.ZIP\n", "app.zip", kBLower},
      {"carriage returns", kA + "  x.zip\r\n" + kB + "  y.zip\r\n", "y.zip", kBLower},
      {"comment and one-field lines skipped", "# " + kA + " x.zip\nlonely\n" + kB + " x.zip\n",
       "x.zip", kBLower},
      {"not listed", kA + "  app.zip\n", "missing.zip", ""},
      {"empty list", "", "app.zip", ""},
      {"a name with spaces is found by its last word only", kA + "  my app.zip\n", "app.zip", kA},
      {"malformed hash is returned as it stands", "nothex  app.zip\n", "app.zip", "nothex"},
      {"one line, second entry", kA + "  first.zip " + kB + "  second.zip", "second.zip", kBLower},
      {"one line, first entry", kA + "  first.zip " + kB + "  second.zip", "first.zip", kA},
      {"one line, name ignoring case", kA + "  first.zip " + kB + "  Second.Zip", "second.ZIP",
       kBLower},
      // One two-space sequence only: read as one line of fields.
      {"single space after second hash: line form gives the first hash",
       kA + "  first.zip " + kB + " second.zip", "second.zip", kA},
      {"single space after second hash: first name not found",
       kA + "  first.zip " + kB + " second.zip", "first.zip", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseChecksums(c.text, c.name), c.want) << c.what;
  }
}

// A part that is missing or does not start with a digit counts as 0, and trailing text is dropped:
// 1.2rc3.4 gives 1, 2, 4.
TEST(VersionTest, ParseAndCompare) {
  struct {
    const char* v;
    std::int64_t major, minor, patch;
  } parsed[] = {
      {"v0.19.11", 0, 19, 11},
      {"V1.2.3", 0, 2, 3},
      {"2.0.0-beta.1", 2, 0, 0},
      {"1.2", 1, 2, 0},
      {"  v3.4.5+build ", 3, 4, 5},
      {"1.2.3.4", 1, 2, 3},
      {"x.y", 0, 0, 0},
      {"", 0, 0, 0},
      {"vv1.0", 0, 0, 0},
      {"1.2rc3.4", 1, 2, 4},
  };
  for (const auto& c : parsed) {
    EXPECT_EQ(ParseVersion(c.v), std::make_tuple(c.major, c.minor, c.patch)) << c.v;
  }
  // The comparison is strict, so equal triples give false in both directions.
  struct {
    const char *a, *b;
    bool greater;
  } cmp[] = {
      {"1.10.0", "1.9.9", true},        {"1.9.9", "1.10.0", false},
      {"v1.2", "1.2.0", false},         {"1.2.0", "v1.2", false},
      {"2.0.0-beta.1", "2.0.0", false}, {"v0.20.0", "v0.19.11", true},
      {"v0.19.11", "v0.19.11", false},
  };
  for (const auto& c : cmp) EXPECT_EQ(VersionGreater(c.a, c.b), c.greater) << c.a << " > " << c.b;
}

}  // namespace
}  // namespace velmorant::releases
