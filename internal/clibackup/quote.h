// Printing helpers of the command-line backup: a text in double quotes with
// escapes, as the command's messages show targets.
#pragma once

#include <string>
#include <string_view>

#include "internal/util/strings.h"

namespace velmorant::clibackup {

// strutil::Quote: `s` in double quotes with escapes.
inline std::string Quote(std::string_view s) { return strutil::Quote(s); }

}  // namespace velmorant::clibackup
