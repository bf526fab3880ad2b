/*
 * Checks that SessionNamesDisplay is true when DISPLAY or WAYLAND_DISPLAY holds a non-empty value,
 * and that SetProcessEnv both creates and overwrites a variable. ScopedEnv guards put the
 * variables into a known state first and restore them at scope exit, also when an ASSERT leaves
 * the test early. The environment belongs to the whole process, so no other thread may use it
 * meanwhile.
 */
#include "internal/platform/hostinfo/hostinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmorant::platform {
namespace {

// Sets (or, for nullopt, removes) one variable of this process's environment
// and puts the old value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before set() runs, because changing the variable may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_, v->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Kept as a pointer, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HostInfoTest, SessionNamesDisplayTable) {
  struct Case {
    std::optional<std::string> x, wayland;
    bool names;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", "", false},
      {"", std::nullopt, false},
      {":0", std::nullopt, true},
      {":0", "", true},
      {std::nullopt, "wayland-0", true},
      {"", "/run/user/1000/wayland-1", true},
      {":1", "wayland-0", true},
  };
  for (const Case& c : cases) {
    ScopedEnv x("DISPLAY", c.x);
    ScopedEnv w("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(SessionNamesDisplay(), c.names)
        << "DISPLAY=" << c.x.value_or("(unset)")
        << " WAYLAND_DISPLAY=" << c.wayland.value_or("(unset)");
  }
}

TEST(HostInfoTest, SetProcessEnvReachesTheEnvironment) {
  // Starts with the variable removed, so a value found below can only come from SetProcessEnv.
  ScopedEnv keep("VELMORANT_HOSTINFO_PROBE", std::nullopt);
  SetProcessEnv("VELMORANT_HOSTINFO_PROBE", "1");
  ASSERT_NE(std::getenv("VELMORANT_HOSTINFO_PROBE"), nullptr);
  EXPECT_STREQ(std::getenv("VELMORANT_HOSTINFO_PROBE"), "1");
  SetProcessEnv("VELMORANT_HOSTINFO_PROBE", "again");
  EXPECT_STREQ(std::getenv("VELMORANT_HOSTINFO_PROBE"), "again");
}

}  // namespace
}  // namespace velmorant::platform
