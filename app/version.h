// The program's version and its single-instance lock id, for every file of
// the program that names them.
#pragma once

#include <string_view>

namespace velmorant::app {

// The program version of this build
// (the CMake setting VELMORANT_VERSION).
inline constexpr std::string_view kAppVersion = VELMORANT_VERSION;
// The single-instance lock id, also the address a second process sends to.
inline constexpr std::string_view kLockID = "Velmorant-single-instance";

}  // namespace velmorant::app
