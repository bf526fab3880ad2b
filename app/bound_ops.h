// The table of bound operations: every operation the page calls is a row
// (name -> handler(what it is handed, the call's arguments) -> JSON result
// or error), added by the feature files of this folder from a static
// object. A row names what it uses by its parameters, and is handed only
// that: the window's record (Face&), the services that need no database
// (const Facilities&), the published services (const Services&: the row
// fails with ErrDBNotOpen, "база не открыта", without them; or const
// std::shared_ptr<const Services>&, null without them), in any order, and
// the call's arguments:
//
//   // app_backup.cpp
//   static const BoundOps kBackupOps({
//       {"BackupGame", [](Face& face, const Services& s, const Args& args) ->
//       Result<nlohmann::json> {
//          ...
//        }},
//   });
//
// Each file names its object after itself (the files may be compiled together
// as one unit). The rows are added before `main` runs and only read afterwards; bound
// operations then arrive on the framework's threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/services.h"
#include "internal/platform/webview/bridge.h"
#include "internal/util/error.h"

namespace velmorant::app {

class App;
class Face;

// A record argument (a JSON object) of a bound operation: its members read
// by the rules of Args, the errors naming the member instead of the
// position: "RemoveGameInstall: method: expected text".
class Record {
 public:
  Record() = default;
  Result<std::string> Text(std::string_view key) const;
  Result<bool> Flag(std::string_view key) const;
  // The member's text; "" when it is absent or not text (for the items of
  // a list that the operation reads leniently).
  std::string TextOrEmpty(std::string_view key) const;

 private:
  friend class Args;
  Record(std::string_view op, const nlohmann::json* value) : op_(op), value_(value) {}
  const nlohmann::json& member(std::string_view key) const;

  std::string_view op_;
  const nlohmann::json* value_ = nullptr;  // an object, or null for none
};

// The arguments of one call of a bound operation (a JSON array, in order),
// the one way an operation reads them: `With` decodes them as the kinds it
// names and calls the operation's body with them. A wrong kind fails with a
// plain text naming the operation and the argument, counted from 1:
// "GetGame: argument 1: expected text" ("expected whole number", "expected
// true or false", "expected an object", "expected a list"). Every argument
// an operation names must be given: an absent or null one fails with
// webview::ErrInvalidCall ("SetTVWake: argument 1: missing: invalid bridge
// call"), a refused call for the page, never read as "", 0 or false.
//
//   return args.With<std::string, bool>([&](const std::string& id, bool hidden) {
//     return NoResult(HideGame(s, id, hidden));
//   });
class Args {
 public:
  Args(std::string_view op, const nlohmann::json& args) : op_(op), args_(args) {}

  // Decodes arguments 0, 1, ... as the kinds given (std::string, int64_t,
  // bool, Record, std::vector<Record>) and calls `fn` with them; the first
  // decoding error, without calling `fn`, otherwise.
  template <class... T, class F>
  auto With(F&& fn) const -> std::invoke_result_t<F&, T...> {
    std::tuple<T...> out;
    Status st = readAll(out, std::index_sequence_for<T...>{});
    if (!st) return Fail(st.error());
    return std::apply(fn, std::move(out));
  }

 private:
  Result<const nlohmann::json*> value(size_t i) const;
  Status read(size_t i, std::string& v) const;
  Status read(size_t i, int64_t& v) const;
  Status read(size_t i, bool& v) const;
  Status read(size_t i, Record& v) const;
  Status read(size_t i, std::vector<Record>& v) const;
  template <class... T, size_t... I>
  Status readAll(std::tuple<T...>& out, std::index_sequence<I...>) const {
    Status st = Ok();
    ((st = st ? read(I, std::get<I>(out)) : st), ...);
    return st;
  }

  std::string_view op_;
  const nlohmann::json& args_;
};

// What a bound operation may be handed, taken from the application object
// at each call (bound_ops.cpp): the object itself for its own rows
// (app.cpp), the window's record, the services that need no database and
// the published ones (null without a database).
struct Hands {
  App& app;
  Face& face;
  const Facilities& facilities;
  std::shared_ptr<const Services> services;
};

// How a row's parameter is handed: a pointer to it, null when it does not
// exist (the services without a database).
template <class P>
struct Hand;
template <>
struct Hand<const Args&> {
  static const Args* from(const Hands&, const Args& a) { return &a; }
};
template <>
struct Hand<App&> {
  static App* from(const Hands& h, const Args&) { return &h.app; }
};
template <>
struct Hand<Face&> {
  static Face* from(const Hands& h, const Args&) { return &h.face; }
};
template <>
struct Hand<const Face&> {
  static const Face* from(const Hands& h, const Args&) { return &h.face; }
};
template <>
struct Hand<const Facilities&> {
  static const Facilities* from(const Hands& h, const Args&) { return &h.facilities; }
};
template <>
struct Hand<const Services&> {
  static const Services* from(const Hands& h, const Args&) { return h.services.get(); }
};
// The published services or null, for a row that works without them too.
template <>
struct Hand<const std::shared_ptr<const Services>&> {
  static const std::shared_ptr<const Services>* from(const Hands& h, const Args&) {
    return &h.services;
  }
};

// A bound operation answering `R`: made from a function whose parameters
// name what it is handed (see Hand), called with the hands of one call.
template <class R>
class BoundFunc {
 public:
  BoundFunc() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, BoundFunc>)
      BoundFunc(F f)  // NOLINT(google-explicit-constructor): rows are written as lambdas
      : fn_(adapt(std::move(f), static_cast<decltype(std::function{f}) *>(nullptr))) {}

  explicit operator bool() const { return static_cast<bool>(fn_); }
  R operator()(const Hands& h, const Args& args) const { return fn_(h, args); }

 private:
  using Fn = std::function<R(const Hands&, const Args&)>;

  template <class F, class Out, class... P>
  static Fn adapt(F f, std::function<Out(P...)>*) {
    return [f = std::move(f)](const Hands& h, const Args& args) -> R {
      std::tuple<std::remove_reference_t<P>*...> given{Hand<P>::from(h, args)...};
      const bool missing =
          std::apply([](const auto*... p) { return ((p == nullptr) || ...); }, given);
      if (missing) return Fail(ErrDBNotOpen);
      return std::apply([&f](auto*... p) -> R { return f(*p...); }, given);
    };
  }

  Fn fn_;
};

// A bound operation of the application object and the table that collects
// them.
using OpFunc = BoundFunc<Result<nlohmann::json>>;

// The one way an operation answers. A record (or a list of records) goes
// to the page through its field table (its package's to_json, or the ToJSON
// it writes), as JSON with the same keys; a plain value (text, number, flag,
// a JSON tree) as it stands.
template <class T>
nlohmann::json Answer(const T& v) {
  if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
    nlohmann::ordered_json j = v;
    return nlohmann::json(j);
  } else {
    return nlohmann::json(v);
  }
}
inline nlohmann::json Answer(nlohmann::json v) { return v; }
// An answer without a result: null.
inline Result<nlohmann::json> NoResult() { return nlohmann::json(); }
// An answer without a result: null, or the status's error.
inline Result<nlohmann::json> NoResult(const Status& s) {
  if (!s) return Fail(s.error());
  return nlohmann::json();
}

class BoundOps {
 public:
  // Adds the rows to the table (call from a static object of a feature
  // file). A name added twice keeps the later row.
  explicit BoundOps(std::initializer_list<std::pair<const char*, OpFunc>> rows);
  // The same for rows made by a table of the feature file.
  explicit BoundOps(const std::vector<std::pair<const char*, OpFunc>>& rows);
};

// An operation that writes its answer as JSON text itself (a large answer
// the page asks for often: no tree is built, and the server sends the text
// as it stands), and the rows that add such operations to the same table.
using OpTextFunc = BoundFunc<Result<webview::JSONText>>;

class BoundTextOps {
 public:
  explicit BoundTextOps(std::initializer_list<std::pair<const char*, OpTextFunc>> rows);
};

// Binds every row of the table to `app`.
void BindAll(App& app, webview::Bindings& bindings);
// The names of every bound operation, in byte order.
std::vector<std::string> BoundNames();
// Calls the bound operation `name` with `args` as the page would (the text
// of a text operation parsed); fails with "unknown operation: <name>" when
// there is none.
Result<nlohmann::json> CallBound(App& app, const std::string& name,
                                 const nlohmann::json& args = nlohmann::json::array());

}  // namespace velmorant::app
