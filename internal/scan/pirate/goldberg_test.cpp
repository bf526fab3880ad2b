/*
 * Checks the integer parser on its own, then the folder listing against a file tree planted in a
 * test machine.
 */
#include "internal/scan/pirate/goldberg.h"

#include <gtest/gtest.h>

#include "internal/testing/test_machine.h"

namespace velmorant::pirate {
namespace {

// The two limits pass and one past INT64_MAX fails, so overflow is refused rather than wrapped or
// clamped.
TEST(GoldbergTest, ParseSignedInt64) {
  struct {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"480", 480},
      {"+480", 480},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 480", std::nullopt},
      {"480 ", std::nullopt},
      {"48a", std::nullopt},
      {"settings", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSignedInt64(c.in), c.want) << c.in;
}

TEST(GoldbergTest, ListsNumericFoldersSorted) {
  testing::TestMachine m;
  const std::string root = R"(C:\users\tester\AppData\Roaming\Goldberg SteamEmu Saves)";
  // Two different early returns give the same empty list: here the empty APPDATA, below the root
  // that cannot be read.
  EXPECT_TRUE(ListGoldbergSaves(*platform::Current()).empty());  // APPDATA unset
  m.Env("APPDATA", R"(C:\users\tester\AppData\Roaming)");
  EXPECT_TRUE(ListGoldbergSaves(*platform::Current()).empty());  // no emulator folder
  // "settings" is a folder with no number and "999" a number that is no folder, so each of the two
  // filters has an entry to drop.
  m.Dir(root + R"(\480\remote)")
      .Dir(root + R"(\+1200)")
      .Dir(root + R"(\settings)")
      .File(root + R"(\999)", "a file")
      .Dir(root + R"(\1000)");
  // The order is that of the names as text, not of the ids: "+" sorts before the digits, and
  // "1000" before "480".
  EXPECT_EQ(ListGoldbergSaves(*platform::Current()), (std::vector<GoldbergSave>{
                                                         {1200, root + R"(\+1200)"},
                                                         {1000, root + R"(\1000)"},
                                                         {480, root + R"(\480)"},
                                                     }));
}

}  // namespace
}  // namespace velmorant::pirate
