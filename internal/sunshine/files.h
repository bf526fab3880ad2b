// File helpers of the package on host paths: small reads, copies, hashes and
// the raw span of a JSON member.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "internal/util/error.h"

namespace velmorant::sunshine {

// A file that does not exist.
inline const Error ErrNoFile = Error::Sentinel("file does not exist");

bool isRegularFile(const std::string& path);
// The whole regular file (at most `maxBytes`); ErrNoFile when missing.
Result<std::string> readSmallFile(const std::string& path, size_t maxBytes = 16 << 20);
bool isMissing(const Error& err);
// Creates or truncates `path` with `mode` and writes `data`, flushed to disk.
Result<void> writeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
// Reads the whole source and writes it to the destination, creating or
// truncating it (mode 0644, or `mode`).
Result<void> copyFile(const std::string& from, const std::string& to, unsigned mode = 0644);
// Lower-case hexadecimal SHA-256 of the file's bytes.
Result<std::string> fileSHA256(const std::string& path);
// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256Hex(const std::string& bytes);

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
