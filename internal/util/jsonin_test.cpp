/*
 * Checks the depth limit and the parse results through the public functions. A table pairs each
 * text with whether it parses, and the refused ones must carry the depth message, which shows that
 * the scan and not the parser turned them away.
 */
#include "internal/util/jsonin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace velmorant::util {
namespace {

std::string Nested(int depth, char open = '[', char close = ']') {
  return std::string(static_cast<size_t>(depth), open) +
         std::string(static_cast<size_t>(depth), close);
}

TEST(ParseJsonTest, DepthIsCappedBeforeTheTreeIsBuilt) {
  const std::string deepInString = "[\"" + std::string(5000, '[') + "\"]";
  // The escaped quote keeps the first string open over its four brackets, while the quote after
  // the escaped backslash does end the second string.
  const std::string escapedQuote = R"(["\"[[[[", {"a": "\\"}])";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {Nested(kMaxJsonDepth), true},
      {Nested(kMaxJsonDepth + 1), false},
      {Nested(10000), false},
      {"{\"a\":" + Nested(kMaxJsonDepth) + "}", false},
      {deepInString, true},  // brackets inside a string are text
      {escapedQuote, true},
      {"[" + std::string(20000, '{'), false},  // refused for depth, not left to the parser
  };
  for (const auto& c : cases) {
    Result<nlohmann::json> got = ParseJson(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "JSON nested deeper than 256 levels")
          << c.text.substr(0, 40);
    }
  }
  EXPECT_EQ((*ParseJson(escapedQuote))[0], "\"[[[[");
}

TEST(ParseJsonTest, InvalidTextFailsAndOrderedKeepsKeyOrder) {
  for (std::string_view bad : {"", "{", "[1,]", "{} x", "// c\n{}"}) {
    Result<nlohmann::json> got = ParseJson(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), "invalid JSON") << bad;
  }
  Result<nlohmann::ordered_json> doc = ParseOrderedJson(R"({"z":1,"a":[2],"m":{"k":null}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->dump(), R"({"z":1,"a":[2],"m":{"k":null}})");
  // Three levels against a limit of two: the ordered parser obeys a limit given by the caller as
  // well.
  EXPECT_FALSE(ParseOrderedJson(Nested(3), 2));
}

}  // namespace
}  // namespace velmorant::util
