// Printing helpers of the command-line backup: a text in double quotes with
// escapes, as the command's messages show targets.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::clibackup {

// `s` in double quotes; a backslash before each `"` and `\`; \a \b \f \n \r
// \t \v for those controls, \xNN for other controls and bytes that are not
// UTF-8, \u00NN for C1 controls. Printable UTF-8 stays as it is.
std::string Quote(std::string_view s);

}  // namespace velmorant::clibackup
