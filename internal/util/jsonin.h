// The one JSON reader for bytes that come from outside the process: files on
// disk (settings, manifests, result files, launcher files), the page's bridge
// calls and web answers. It refuses a document nested deeper than a fixed
// number of arrays and objects before any tree is built, because the JSON
// library copies and compares nested values recursively and a crafted file of
// a few kilobytes would otherwise overflow the stack.
//
//   Result<nlohmann::ordered_json> doc = util::ParseOrderedJson(bytes);
//   if (!doc) return Fail(Wrap(doc.error(), path));
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::util {

// Arrays and objects deeper than this make a document unreadable. Every
// document the program reads itself is a handful of levels deep.
inline constexpr int kMaxJsonDepth = 256;

// Parses `text` as one JSON document (no comments, nothing after it). Fails
// with "JSON nested deeper than <max> levels" or "invalid JSON". Pure; safe
// from any thread.
Result<nlohmann::json> ParseJson(std::string_view text, int maxDepth = kMaxJsonDepth);
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text,
                                                int maxDepth = kMaxJsonDepth);

// Whether no array or object in `text` lies deeper than `maxDepth` levels,
// counting brackets outside strings only (malformed text is left to the
// parser).
bool JsonDepthWithin(std::string_view text, int maxDepth);

// The string under `key` of `obj`, or "" when `obj` is no object, has no
// such key, or holds something else there.
std::string StringField(const nlohmann::json& obj, const char* key);

}  // namespace velmorant::util
