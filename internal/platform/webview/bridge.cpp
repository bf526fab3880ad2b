#include "internal/platform/webview/bridge.h"

#include <exception>

#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"

namespace velmorant::webview {
namespace {

// Runs `fn` on the arguments (no arguments unless they are an array), with
// an exception from it turned into the call's error.
template <class R, class F>
Result<R> guarded(std::string_view name, const F& fn, const nlohmann::json& args) {
  static const nlohmann::json kNoArgs = nlohmann::json::array();
  try {
    return fn(args.is_array() ? args : kNoArgs);
  } catch (const std::exception& e) {
    // Handlers read their arguments with nlohmann's accessors, which throw
    // on a wrong kind; the page gets that as the call's error.
    return Fail(Errorf("{}: {}", name, e.what()));
  }
}

}  // namespace

void Bindings::Bind(std::string name, BoundFunc fn) {
  ops_[std::move(name)] = Op{.tree = std::move(fn), .text = nullptr};
}

void Bindings::BindText(std::string name, BoundTextFunc fn) {
  ops_[std::move(name)] = Op{.tree = nullptr, .text = std::move(fn)};
}

bool Bindings::Has(std::string_view name) const { return find(name) != nullptr; }

const Bindings::Op* Bindings::find(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

Result<nlohmann::json> Bindings::Call(std::string_view name, const nlohmann::json& args) const {
  const Op* op = find(name);
  if (op == nullptr) return Fail(Errorf("unknown method {}", name));
  if (op->tree) return guarded<nlohmann::json>(name, op->tree, args);
  Result<JSONText> t = guarded<JSONText>(name, op->text, args);
  if (!t) return Fail(t.error());
  Result<nlohmann::json> parsed = util::ParseJson(t->text);
  if (!parsed) return Fail(Wrapf(parsed.error(), "{}", name));
  return parsed;
}

Result<JSONText> Bindings::CallText(std::string_view name, const nlohmann::json& args) const {
  const Op* op = find(name);
  if (op == nullptr) return Fail(Errorf("unknown method {}", name));
  if (op->text) return guarded<JSONText>(name, op->text, args);
  Result<nlohmann::json> r = guarded<nlohmann::json>(name, op->tree, args);
  if (!r) return Fail(r.error());
  return JSONText{jsonout::Dump(*r)};
}

const nlohmann::json& Arg(const nlohmann::json& args, size_t i) {
  static const nlohmann::json kNull;
  if (!args.is_array() || i >= args.size()) return kNull;
  return args[i];
}

}  // namespace velmorant::webview
