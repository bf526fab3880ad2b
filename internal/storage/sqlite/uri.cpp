/*
 * Turns a host path into a file: URI, so "C:\a.db" becomes "file:C%3A%5Ca.db".
 */
#include "internal/storage/sqlite/uri.h"

#include "internal/util/strings.h"

namespace velmorant::sqlite::detail {

std::string FileURI(std::string_view path) {
  return (path.starts_with('/') ? "file://" : "file:") + strutil::PercentEncode(path, "/");
}

}  // namespace velmorant::sqlite::detail
