// The file: URI that names a database file for the engine. Private to the package.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::sqlite::detail {

// "file:" + the host path percent-escaped as a URI path ("/" kept; every byte
// other than A-Z a-z 0-9 - . _ ~ / written as %XX), so "?", "#", "%" and
// spaces in folder names stay part of the name. An absolute path gets an
// empty authority ("file:///tmp/x.db").
std::string FileURI(std::string_view path);

}  // namespace velmorant::sqlite::detail
