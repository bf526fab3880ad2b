// The bound operations the page can call: a table from operation name to a
// handler that takes the arguments (a JSON array, in order) and returns a JSON
// result or an error whose text reaches the page unchanged.
//
//   webview::Bindings b;
//   b.Bind("Toast", [&](const nlohmann::json& args) -> Result<nlohmann::json> {
//     app.Toast(webview::Arg(args, 0).get<std::string>(), webview::Arg(args,
//     1).get<std::string>()); return nlohmann::json();  // null: no result
//   });
//   Result<nlohmann::json> r = b.Call("Toast", nlohmann::json::array({"info", "hi"}));
//
// An operation with a large answer can write the JSON text itself instead of
// building a tree (BindText); the server sends that text as it stands:
//
//   b.BindText("ListGames", [&](const nlohmann::json&) -> Result<webview::JSONText> {
//     webview::JSONText out;
//     ...  // append one JSON value to out.text
//     return out;
//   });
//   Result<webview::JSONText> t = b.CallText("ListGames", nlohmann::json::array());
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::webview {

// JSON text that an operation wrote itself: exactly one JSON value, in the
// byte form of jsonout (internal/util/jsonout.h).
struct JSONText {
  std::string text;
};

// A call the page should never make: its arguments are not what the
// operation takes (fewer than it needs, or null where it needs a value). The
// server answers it as it answers a malformed request.
inline const Error ErrInvalidCall = Error::Sentinel("invalid bridge call");

using BoundFunc = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;
using BoundTextFunc = std::function<Result<JSONText>(const nlohmann::json& args)>;

class Bindings {
 public:
  // Adds (or replaces) the operation `name`, answering with a tree (Bind) or
  // with JSON text it writes (BindText). Not thread-safe: bind everything
  // before the framework runs.
  void Bind(std::string name, BoundFunc fn);
  void BindText(std::string name, BoundTextFunc fn);
  bool Has(std::string_view name) const;

  // Calls `name` with `args` (an array; anything else counts as no
  // arguments here: the page's calls with arguments that are not a list are
  // refused before they reach this as "invalid bridge call"). Fails with "unknown method <name>"
  // for a name not bound, and turns an exception from the handler into an error with its text. Safe
  // to call from several threads at once (the handlers protect what they share). The answer of a
  // text operation is parsed into a tree here (for callers in the process and tests; it fails with
  // "<name>: <parse error>" when the text is not JSON).
  Result<nlohmann::json> Call(std::string_view name, const nlohmann::json& args) const;

  // The same call with the answer as the text the page gets: a text
  // operation's text unchanged, any other result written by jsonout::Dump.
  // The errors are Call's.
  Result<JSONText> CallText(std::string_view name, const nlohmann::json& args) const;

 private:
  struct Op {
    BoundFunc tree;      // set for Bind
    BoundTextFunc text;  // set for BindText
  };
  const Op* find(std::string_view name) const;
  std::map<std::string, Op, std::less<>> ops_;
};

// Argument `i` of `args`, or null when it is absent (or `args` is not an
// array).
const nlohmann::json& Arg(const nlohmann::json& args, size_t i);

}  // namespace velmorant::webview
