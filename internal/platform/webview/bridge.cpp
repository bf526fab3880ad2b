#include "internal/platform/webview/bridge.h"

#include <exception>

namespace velmorant::webview {

void Bindings::Bind(std::string name, BoundFunc fn) { ops_[std::move(name)] = std::move(fn); }

bool Bindings::Has(std::string_view name) const { return ops_.find(name) != ops_.end(); }

Result<nlohmann::json> Bindings::Call(std::string_view name, const nlohmann::json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return Fail(Errorf("unknown method {}", name));
  static const nlohmann::json kNoArgs = nlohmann::json::array();
  try {
    return it->second(args.is_array() ? args : kNoArgs);
  } catch (const std::exception& e) {
    // Handlers read their arguments with nlohmann's accessors, which throw
    // on a wrong kind; the page gets that as the call's error.
    return Fail(Errorf("{}: {}", name, e.what()));
  }
}

const nlohmann::json& Arg(const nlohmann::json& args, size_t i) {
  static const nlohmann::json kNull;
  if (!args.is_array() || i >= args.size()) return kNull;
  return args[i];
}

}  // namespace velmorant::webview
