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
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::webview {

using BoundFunc = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

class Bindings {
 public:
  // Adds (or replaces) the operation `name`. Not thread-safe: bind everything
  // before the framework runs.
  void Bind(std::string name, BoundFunc fn);
  bool Has(std::string_view name) const;

  // Calls `name` with `args` (an array; anything else counts as no
  // arguments). Fails with "unknown method <name>" for a name not bound, and
  // turns an exception from the handler into an error with its text. Safe to
  // call from several threads at once (the handlers protect what they share).
  Result<nlohmann::json> Call(std::string_view name, const nlohmann::json& args) const;

 private:
  std::map<std::string, BoundFunc, std::less<>> ops_;
};

// Argument `i` of `args`, or null when it is absent (or `args` is not an
// array).
const nlohmann::json& Arg(const nlohmann::json& args, size_t i);

}  // namespace velmorant::webview
