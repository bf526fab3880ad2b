/*
 * Turns status codes into text, checks the shape of an application list and extracts one JSON
 * member exactly as it was written. Nothing here touches files or keeps state between calls. The
 * extraction relies on a full parse beforehand, because the skip helpers only look for where a
 * token ends and do not validate it.
 */
#include "internal/sunshine/formats.h"

#include <fmt/format.h>

#include "internal/util/jsonin.h"

namespace velmorant::sunshine {

std::string httpStatusLine(int status) {
  static const std::pair<int, const char*> kTexts[] = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {409, "Conflict"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
  };
  for (const auto& [code, text] : kTexts)
    if (code == status) return fmt::format("{} {}", code, text);
  return std::to_string(status);
}

Result<nlohmann::json> parseAppsJson(const std::string& text) {
  Result<nlohmann::json> j = util::ParseJson(text);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(Error("not a JSON object"));
  // Tested first because operator[] on a non-const object would insert a null member. An absent or
  // null "apps" is accepted.
  if (j->contains("apps")) {
    const auto& apps = (*j)["apps"];
    if (!apps.is_array() && !apps.is_null()) return Fail(Error("\"apps\" is not a list"));
    if (apps.is_array())
      for (const auto& a : apps)
        if (!a.is_object()) return Fail(Error("an application is not an object"));
  }
  return j;
}

namespace {

void skipSpace(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

bool skipString(const std::string& s, size_t& i) {
  ++i;  // the opening quote
  while (i < s.size()) {
    if (s[i] == '\\') {
      // Steps over the escaped character as well, so the quote in \" does not end the string.
      i += 2;
      continue;
    }
    if (s[i++] == '"') return true;
  }
  return false;
}

// Past one JSON value starting at `i` (already checked valid by the parser).
bool skipValue(const std::string& s, size_t& i) {
  if (i >= s.size()) return false;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // Strings are skipped whole so that brackets inside them do not change the depth.
      if (c == '"') {
        if (!skipString(s, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
      if (depth == 0) return true;
    }
    return false;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n' &&
         s[i] != '\r' && s[i] != '\t')
    ++i;
  return true;
}

}  // namespace

Result<std::string> rawMember(const std::string& text, const std::string& key) {
  Result<nlohmann::json> check = util::ParseJson(text);
  if (!check || !check->is_object()) return Fail(Error("not a JSON object"));
  size_t i = 0;
  skipSpace(text, i);
  if (i < text.size() && text[i] == '\xEF') i += 3;  // a byte-order mark
  skipSpace(text, i);
  ++i;  // '{'
  std::string found;
  while (true) {
    skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    size_t ks = i;
    if (!skipString(text, i)) break;
    Result<nlohmann::json> name = util::ParseJson(text.substr(ks, i - ks));
    skipSpace(text, i);
    ++i;  // ':'
    skipSpace(text, i);
    // The span runs from here to where skipValue stops: in {"b": [2]} it covers offsets 6 to 8 and
    // yields "[2]", with inner spacing kept.
    size_t vs = i;
    if (!skipValue(text, i)) break;
    if (name && name->is_string() && name->get<std::string>() == key)
      found = text.substr(vs, i - vs);
    skipSpace(text, i);
    if (i < text.size() && text[i] == ',') ++i;
  }
  return found;
}

}  // namespace velmorant::sunshine
