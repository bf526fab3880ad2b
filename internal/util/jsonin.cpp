/*
 * Turns text into a JSON tree in two steps: a flat, non-recursive scan counts open brackets, and
 * only text within the limit goes on to the nlohmann parser. Both public parsers share one
 * template and differ only in the tree type they build. Parse failures come back as an error in
 * the Result, not as an exception.
 */
#include "internal/util/jsonin.h"

#include <nlohmann/json.hpp>

namespace velmorant::util {
namespace {

template <typename J>
Result<J> parseCapped(std::string_view text, int maxDepth) {
  if (!JsonDepthWithin(text, maxDepth))
    return Fail(Errorf("JSON nested deeper than {} levels", maxDepth));
  J doc = J::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail(Error("invalid JSON"));
  return doc;
}

}  // namespace

bool JsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closer must not take the count below zero, or a leading "]]" would hide two
        // levels of later nesting from the limit.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Result<nlohmann::json> ParseJson(std::string_view text, int maxDepth) {
  return parseCapped<nlohmann::json>(text, maxDepth);
}

Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text, int maxDepth) {
  return parseCapped<nlohmann::ordered_json>(text, maxDepth);
}

std::string StringField(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace velmorant::util
