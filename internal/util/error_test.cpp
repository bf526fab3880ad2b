/*
 * Checks how errors chain, carry a code and travel in a Result. One shared sentinel feeds the
 * chain tests, which look for it by identity with `Is` after wrapping, appending and coding, and
 * compare the whole text as well.
 */
#include "internal/util/error.h"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

// Has the same text as plain errors built in the first test, so only identity can tell them apart.
const Error ErrTestSentinel = Error::Sentinel("not found");

TEST(ErrorTest, WrapChainsTextAndKeepsSentinelReachable) {
  Error e = Wrap(Wrap(ErrTestSentinel, "get game"), "rematch");
  EXPECT_EQ(e.message(), "rematch: get game: not found");
  EXPECT_TRUE(Is(e, ErrTestSentinel));
  // A different error with the same text is not the sentinel.
  EXPECT_FALSE(Is(Error("not found"), ErrTestSentinel));
  EXPECT_FALSE(Is(Wrap(Error("not found"), "x"), ErrTestSentinel));
  // Stops the test on a null cause, which the next line would dereference.
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "get game: not found");
}

TEST(ErrorTest, AppendAddsTextAfterAndKeepsTheChain) {
  Error e = Append(Wrap(ErrTestSentinel, "get game"), " (twice)");
  EXPECT_EQ(e.message(), "get game: not found (twice)");
  EXPECT_TRUE(Is(e, ErrTestSentinel));
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "get game: not found");
}

TEST(ErrorTest, SystemCodeStaysWithTextAndThroughWraps) {
  EXPECT_EQ(Error("plain").code(), 0);
  // The code goes on the outer error, "open: not found"; the sentinel beneath it must still report
  // 0.
  const Error coded = Wrap(ErrTestSentinel, "open").WithCode(1223);
  EXPECT_EQ(coded.code(), 1223);
  EXPECT_EQ(coded.message(), "open: not found");
  EXPECT_TRUE(Is(coded, ErrTestSentinel));
  EXPECT_EQ(Wrap(coded, "start").code(), 1223);
  EXPECT_EQ(Append(coded, " (twice)").code(), 1223);
  EXPECT_EQ(ErrTestSentinel.code(), 0) << "the error it was made from keeps its own";
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(Errorf("bad {}", 7));
    return 3;
  };
  EXPECT_EQ(*f(true), 3);
  ASSERT_FALSE(f(false));
  EXPECT_EQ(f(false).error().message(), "bad 7");
  Status s = Ok();
  EXPECT_TRUE(s);
}

}  // namespace
}  // namespace velmorant
