/*
 * Remembers the current locale's name, tries the requested one, and undoes the switch on
 * destruction only if it took effect.
 */
#include "internal/testing/scoped_locale.h"

#include <clocale>

namespace velmorant::testing {

ScopedLocale::ScopedLocale(const std::string& name) : name_(name) {
  // Copied before the next setlocale call, which may overwrite the returned string.
  if (const char* now = std::setlocale(LC_ALL, nullptr)) previous_ = now;
  active_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
}

ScopedLocale::~ScopedLocale() {
  if (active_) std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str());
}

std::string ScopedLocale::why() const {
  return "locale " + name_ +
         " is not installed on this machine (scripts/bootstrap generates it with localedef)";
}

}  // namespace velmorant::testing
