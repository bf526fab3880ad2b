// Switches the process's C locale (LC_ALL) for the life of the object, as the
// window's start-up does for the user's language, and puts the previous one
// back. A test that needs a locale skips when the machine lacks it
// (scripts/bootstrap generates ru_RU.UTF-8).
//
//   testing::ScopedLocale ru("ru_RU.UTF-8");
//   if (!ru.active()) GTEST_SKIP() << ru.why();
//
// The locale is process-wide: use it only in tests that start no threads.
#pragma once

#include <string>

namespace velmorant::testing {

class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // Whether the locale could be selected.
  bool active() const { return active_; }
  // Why it is not active, for the skip message.
  std::string why() const;

 private:
  std::string name_;
  std::string previous_;
  bool active_ = false;
};

}  // namespace velmorant::testing
