/*
 * Checks the hex functions from both sides: a table of good and malformed text for decoding, fixed
 * bytes for encoding, and a round trip over all 256 byte values. Single digits are tested apart,
 * since the decoder relies on -1 for bad ones.
 */
#include "internal/util/hex.h"

#include <gtest/gtest.h>

namespace velmorant::util {
namespace {

TEST(HexTest, DecodeTable) {
  struct Case {
    std::string_view hex;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"00", std::string(1, '\0')},
      {"0aff", std::string("\x0a\xff")},
      {"0AFF", std::string("\x0a\xff")},
      {"c3A9", std::string("\xc3\xa9")},
      {"7f80", std::string("\x7f\x80")},
      {"abc", std::nullopt},   // odd length
      {"a", std::nullopt},     // one digit
      {"0g", std::nullopt},    // a letter past f
      {"g0", std::nullopt},    // the high digit bad
      {"0x1f", std::nullopt},  // no base prefix
      {" 1f", std::nullopt},   // no blanks
      {"1f ", std::nullopt},
      {"1:2f", std::nullopt},  // no separators
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDecode(c.hex), c.bytes) << "\"" << c.hex << "\"";
  }
}

TEST(HexTest, EncodeIsLowerCaseTwoDigitsAByte) {
  EXPECT_EQ(HexEncode(std::string_view()), "");
  // The explicit length is needed: the text starts with a zero byte, which would otherwise end it
  // at once.
  EXPECT_EQ(HexEncode(std::string_view("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  const unsigned char raw[] = {0xde, 0xad, 0x01};
  EXPECT_EQ(HexEncode(std::span<const unsigned char>(raw)), "dead01");
}

TEST(HexTest, EveryByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = HexEncode(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  // Digit 506 starts byte 253 (253 * 2), so this is the last three bytes.
  EXPECT_EQ(hex.substr(506), "fdfeff");
  EXPECT_EQ(HexDecode(hex), all);
}

TEST(HexTest, DigitTable) {
  const std::string_view digits = "0123456789abcdef";
  const std::string_view upper = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexDigit(digits[v]), v);
    EXPECT_EQ(HexDigit(upper[v]), v);
  }
  // Most of these sit right beside a valid range, such as '/' and ':' around the digits or '@' and
  // 'G' around A-F, to catch a bound that is off by one.
  for (char c : std::string_view("gG/:@`xX -\xff")) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

}  // namespace
}  // namespace velmorant::util
