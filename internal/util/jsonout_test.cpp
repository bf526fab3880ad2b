/*
 * Compares the writer's output byte for byte with expected text: whole documents in indented and
 * compact form, then single strings and doubles through the append functions. The string table
 * runs each input twice, with HTML escaping on and off, so a row also shows which escapes do not
 * depend on that option.
 */
#include "internal/util/jsonout.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmorant::jsonout {
namespace {

TEST(JsonOutTest, IndentedObjectKeepsKeyOrderAndNullVsEmpty) {
  nlohmann::ordered_json j;
  j["z"] = 1;
  j["a"] = "x";
  j["none"] = nullptr;
  j["empty"] = nlohmann::ordered_json::array();
  j["obj"] = nlohmann::ordered_json::object();
  // The brace list becomes an array because its elements are not pairs that start with a string.
  j["list"] = {1, 2};
  j["t"] = true;
  EXPECT_EQ(Dump(j, {.indent = 2}),
            "{\n  \"z\": 1,\n  \"a\": \"x\",\n  \"none\": null,\n  \"empty\": [],\n"
            "  \"obj\": {},\n  \"list\": [\n    1,\n    2\n  ],\n  \"t\": true\n}");
  EXPECT_EQ(Dump(j), R"({"z":1,"a":"x","none":null,"empty":[],"obj":{},"list":[1,2],"t":true})");
}

TEST(JsonOutTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string html;
    std::string plain;
  };
  // ED A0 80 is an encoded surrogate, which UTF-8 forbids, so each of its bytes is replaced; a
  // lone C3 is a lead byte without its continuation and gives one replacement.
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")", R"("\u2028|\u2029")"},
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")", R"("q\"\\\n\t\u0001")"},
      {"bad\xFFx", "\"bad\xEF\xBF\xBDx\"", "\"bad\xEF\xBF\xBDx\""},
      {"\xC3\xA9", "\"\xC3\xA9\"", "\"\xC3\xA9\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
      // Runs of plain ASCII (DEL among them) around each kind of escape.
      {"C:\\Games\x7F <x> \"y\" \xC3\xA9\x1Fz",
       R"("C:\\Games)"
       "\x7F"
       R"( \u003cx\u003e \"y\" )"
       "\xC3\xA9"
       R"(\u001fz")",
       R"("C:\\Games)"
       "\x7F"
       R"( <x> \"y\" )"
       "\xC3\xA9"
       R"(\u001fz")"},
  };
  for (const auto& c : cases) {
    std::string h, p;
    AppendString(h, c.in, true);
    AppendString(p, c.in, false);
    EXPECT_EQ(h, c.html) << c.in;
    EXPECT_EQ(p, c.plain) << c.in;
  }
}

TEST(JsonOutTest, Doubles) {
  struct Case {
    double d;
    const char* want;
  };
  // 1e21 is the smallest value written with an exponent at the upper end, and 1e-7 must lose the
  // padding zero of its exponent.
  const Case cases[] = {
      {1.0, "1"},     {0.5, "0.5"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {123456.789, "123456.789"},
      {-2.5, "-2.5"}, {0.0, "0"}};
  for (const auto& c : cases) {
    std::string out;
    AppendDouble(out, c.d);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace velmorant::jsonout
