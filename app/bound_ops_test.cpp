// A bound row is handed what its parameters name: the window's record, the
// services that need no database and the published ones, in any order.
#include "app/bound_ops.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "internal/config/config.h"
#include "internal/platform/desktop/fake.h"

namespace velmorant::app {
namespace {

using nlohmann::json;

class BoundFuncTest : public ::testing::Test {
 protected:
  BoundFuncTest()
      : app(std::make_shared<config::Config>(config::defaultConfig()),
            App::Options{.launcher = std::make_shared<desktop::FakeLauncher>()}) {}

  Hands hands(std::shared_ptr<const Services> s) {
    return Hands{
        .app = app, .face = app.face(), .facilities = app.facilities(), .services = std::move(s)};
  }

  App app;
  const json noArgs = json::array();
  const Args args{"Op", noArgs};
};

TEST_F(BoundFuncTest, ARowOverTheServicesFailsWithoutThemAndIsNotCalled) {
  bool called = false;
  const OpFunc row = [&called](const Services&, const Args&) -> Result<json> {
    called = true;
    return NoResult();
  };
  Result<json> r = row(hands(nullptr), args);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDBNotOpen));
  EXPECT_FALSE(called);

  auto s = std::make_shared<const Services>();
  EXPECT_TRUE(row(hands(s), args));
  EXPECT_TRUE(called);
}

TEST_F(BoundFuncTest, EachParameterGetsItsOwnRecordInAnyOrder) {
  auto s = std::make_shared<const Services>();
  const OpFunc row = [&](const Facilities& f, const Args& a, Face& face,
                         const std::shared_ptr<const Services>& published) -> Result<json> {
    EXPECT_EQ(&f, &app.facilities());
    EXPECT_EQ(&face, &app.face());
    EXPECT_EQ(&a, &args);
    return json(published == s);
  };
  EXPECT_EQ(*row(hands(s), args), json(true));
  // The published services by pointer: null without them, and the row runs.
  EXPECT_EQ(*row(hands(nullptr), args), json(false));
}

}  // namespace
}  // namespace velmorant::app
