/*
 * Runs tables of accepted and refused texts through the three number readers, once in the locale
 * the process has and once under one with a decimal comma. Both tests share the same check, so a
 * reader that followed the locale would pass the first and fail the second.
 */
#include "internal/util/numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/testing/scoped_locale.h"

namespace velmorant::strutil {
namespace {

struct IntCase {
  std::string_view in;
  int base;
  std::optional<int64_t> want;
};
// The two int64 limits must be read exactly and one past the upper limit refused. "0x10" fails
// even in base 16: reading stops at the "x", and leftover text makes the whole input invalid.
const IntCase kInts[] = {
    {"570", 10, 570},
    {"+570", 10, 570},
    {"-42", 10, -42},
    {"0", 10, 0},
    {"9223372036854775807", 10, INT64_MAX},
    {"-9223372036854775808", 10, INT64_MIN},
    {"9223372036854775808", 10, std::nullopt},
    {"ff", 16, 255},
    {"FF", 16, 255},
    {"0x10", 16, std::nullopt},
    {"", 10, std::nullopt},
    {"+", 10, std::nullopt},
    {"-", 10, std::nullopt},
    {"+-5", 10, std::nullopt},
    {"++5", 10, std::nullopt},
    {" 5", 10, std::nullopt},
    {"5 ", 10, std::nullopt},
    {"1,234", 10, std::nullopt},
    {"12a", 10, std::nullopt},
};

struct FloatCase {
  std::string_view in;
  std::optional<double> want;
};
// 1e400 is well-formed but beyond the largest double, about 1.8e308. "0,2" and "0x1p3" both stop
// after the 0 and are refused for the rest.
const FloatCase kFloats[] = {
    {"0.2", 0.2},
    {"1234.5", 1234.5},
    {"+1.5", 1.5},
    {"-0.25", -0.25},
    {".5", 0.5},
    {"1e3", 1000.0},
    {"12", 12.0},
    {"0,2", std::nullopt},
    {"1.5h", std::nullopt},
    {"", std::nullopt},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"1e400", std::nullopt},
    {"0x1p3", std::nullopt},
    {"+-1", std::nullopt},
    {" 1", std::nullopt},
};

void checkAll() {
  for (const IntCase& c : kInts) EXPECT_EQ(ParseInt(c.in, c.base), c.want) << c.in;
  for (const FloatCase& c : kFloats) EXPECT_EQ(ParseFloat(c.in), c.want) << c.in;
  // 4294967295 is 2^32 - 1, the largest uint32_t; the next value must be refused, not wrapped to
  // 0.
  EXPECT_EQ(ParseUint<uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(ParseUint<uint32_t>("4294967296"), std::nullopt);
  for (std::string_view bad : {"+1", "-1", "", "1 "})
    EXPECT_EQ(ParseUint(bad), std::nullopt) << bad;
}

TEST(NumbersTest, WholeTextOnly) { checkAll(); }

// Under a locale with a decimal comma the C library's reader stops at the
// point; this one reads the same as in the "C" locale.
TEST(NumbersTest, SameUnderADecimalCommaLocale) {
  velmorant::testing::ScopedLocale ru("ru_RU.UTF-8");
  if (!ru.active()) GTEST_SKIP() << ru.why();
  char* end = nullptr;
  const char* text = "0.2";
  EXPECT_EQ(std::strtod(text, &end), 0.0);  // the locale really is in force
  EXPECT_EQ(end, text + 1);
  checkAll();
}

}  // namespace
}  // namespace velmorant::strutil
