// The one JSON writer for bytes that leave the process: files on disk, the
// bridge, log lines. It serialises an `nlohmann::ordered_json` (keys keep the
// order they were inserted in) with the exact byte form our files use:
//   - "<", ">" and "&" inside strings written as \u003c, \u003e, \u0026
//     (unless `escapeHTML` is off), U+2028 and U+2029 as \u2028 and \u2029;
//   - invalid UTF-8 replaced by U+FFFD;
//   - `indent` spaces per level ("key": value) or compact ("key":value);
//   - a null value is `null`, an empty array `[]`, an empty object `{}`;
//   - floating-point numbers in the shortest form that reads back exactly.
//
//   nlohmann::ordered_json j; j["backupRoot"] = root; j["files"] = nullptr;
//   std::string bytes = jsonout::Dump(j, {.indent = 2});
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velmorant::jsonout {

struct Options {
  int indent = 0;          // spaces per level; 0 writes the compact form
  bool escapeHTML = true;  // write < > & as \u003c \u003e \u0026
};

// The serialised form of `v`; no trailing newline. Never fails.
std::string Dump(const nlohmann::ordered_json& v, const Options& opts = {});
std::string Dump(const nlohmann::json& v, const Options& opts = {});

// Appends `s` as a quoted, escaped JSON string to `out`.
void AppendString(std::string& out, std::string_view s, bool escapeHTML = true);

// Appends a double in the shortest exact form (1, 0.5, 1e+21, 1e-7).
void AppendDouble(std::string& out, double d);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUTF8(std::string_view s);

}  // namespace velmorant::jsonout
