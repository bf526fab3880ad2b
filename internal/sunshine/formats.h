// Texts of the host's files and answers: status lines, the application
// list's shape and the raw span of a JSON member.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "internal/util/error.h"

namespace velmorant::sunshine {

// "403 Forbidden": an HTTP status with its reason phrase (the code alone
// for an uncommon one).
std::string httpStatusLine(int status);

// The application list's text as a JSON object whose "apps", when present,
// is a list of objects; "<reason>" otherwise.
Result<nlohmann::json> parseAppsJson(const std::string& text);
// The raw text of top-level member `key` of the JSON object `text`, ""
// when there is no such member; fails on text that is not an object.
Result<std::string> rawMember(const std::string& text, const std::string& key);

}  // namespace velmorant::sunshine
