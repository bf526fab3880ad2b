#include "internal/util/strings.h"

#include <gtest/gtest.h>

namespace velmorant::strutil {
namespace {

TEST(Strings, ToLower) { EXPECT_EQ(ToLower("ÉCOLE"), "école"); }

}  // namespace
}  // namespace velmorant::strutil
