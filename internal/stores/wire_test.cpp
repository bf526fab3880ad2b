/*
 * Tests the JSON field readers on one object holding a field of each kind, and the log redaction
 * on a table of bodies with their exact expected text.
 */
#include "internal/stores/wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmorant::stores::wire {
namespace {

TEST(WireTest, FieldsOfTheWrongTypeReadAsEmpty) {
  auto j = nlohmann::json::parse(
      R"({"s":"x","n":12,"f":3.0,"h":2.5,"b":true,"a":[1],"o":{"k":1},"big":76561197960287930})");
  EXPECT_EQ(Str(j, "s"), "x");
  EXPECT_EQ(Str(j, "n"), "12");
  // This number lies above 2^53 and a double cannot hold it exactly, so matching digits show that
  // it was read as an integer throughout.
  EXPECT_EQ(Str(j, "big"), "76561197960287930");
  EXPECT_EQ(Str(j, "b"), "");
  EXPECT_EQ(Str(j, "missing"), "");
  EXPECT_EQ(Int(j, "n"), 12);
  EXPECT_EQ(Int(j, "f"), 3);
  EXPECT_EQ(Int(j, "h"), 0);
  EXPECT_EQ(Int(j, "s"), 0);
  EXPECT_EQ(Arr(j, "a").size(), 1u);
  // An object asked for as an array gives an empty array, not the object; the reverse is checked
  // two lines on.
  EXPECT_TRUE(Arr(j, "o").empty());
  EXPECT_EQ(Obj(j, "o").size(), 1u);
  EXPECT_TRUE(Obj(j, "a").empty());
  // The outer value is an array here, so the lookup itself must refuse it.
  EXPECT_EQ(Str(nlohmann::json::array(), "s"), "");
}

TEST(WireTest, RedactedSnippetHidesCredentialsBeforeCutting) {
  struct Case {
    const char* name;
    std::string body;
    // Counted in bytes, not letters: each Cyrillic letter in the last row takes two, so a limit of
    // 3 leaves one.
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"json token fields", R"({"access_token": "AAA", "refresh_token":"BBB","expires_in":3600})",
       300, R"({"access_token": "[redacted]", "refresh_token":"[redacted]","expires_in":3600})"},
      {"e-mail and code", R"({"pid":{"email":"me@example.org"},"code":"c-1"})", 300,
       R"({"pid":{"email":"[redacted]"},"code":"[redacted]"})"},
      {"form style", "error=bad&access_token=AAA&code=CCC", 300,
       "error=bad&access_token=[redacted]&code=[redacted]"},
      {"the request's own secret anywhere", "  echo SECRET-42 back\n", 300, "echo [redacted] back"},
      // Cut after redaction: a token cut in half would otherwise survive.
      {"cut after redaction", R"({"error":"x","access_token":"AAAAAAAAAAAAAAAA"})", 25,
       R"({"error":"x","access_toke)"},
      {"never inside a UTF-8 sequence", "ошибка", 3, "о"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same secret is passed for every row, though one body alone contains it; the others rely
    // on field names.
    EXPECT_EQ(RedactedSnippet(c.body, c.max, {"SECRET-42"}), c.want);
  }
}

}  // namespace
}  // namespace velmorant::stores::wire
