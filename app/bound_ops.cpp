/*
 * Keeps one process-wide map from operation name to handler, filled by the constructors of static
 * row objects and read by the calls. BindAll hands its rows to the bridge, while CallBound runs
 * one by name directly. Either way the handler gets fresh hands and an Args, whose read overloads
 * check each argument's kind before the operation's body sees it. Records then read their members
 * more leniently, taking an absent one as empty or false.
 */
#include "app/bound_ops.h"

#include <climits>
#include <cmath>
#include <map>

#include "app/app.h"
#include "internal/util/jsonin.h"

namespace velmorant::app {
namespace {

// A row of the table: exactly one of the two is set.
struct OpRow {
  OpFunc tree;
  OpTextFunc text;
};

// Built on first use, so a static row object in another source file can add to it whatever order
// the static objects are constructed in.
std::map<std::string, OpRow>& Table() {
  static std::map<std::string, OpRow> table;
  return table;
}

// What a call is handed: the object's records as they are now.
Hands handsOf(App& app) {
  // The services pointer is held by the returned value, so they stay alive until the call ends.
  return Hands{
      .app = app, .face = app.face(), .facilities = app.facilities(), .services = app.services()};
}

}  // namespace

Result<nlohmann::json> CallBound(App& app, const std::string& name, const nlohmann::json& args) {
  auto it = Table().find(name);
  if (it == Table().end()) return Fail(Errorf("unknown operation: {}", name));
  const OpRow& row = it->second;
  // Args keeps only a view of the name, so it gets the map's own key, which outlives the call.
  if (row.tree) return row.tree(handsOf(app), Args(it->first, args));
  auto text = row.text(handsOf(app), Args(it->first, args));
  if (!text) return Fail(text.error());
  // A text row yields JSON as text; parsing it gives the caller a tree from either kind of row.
  auto parsed = util::ParseJson(text->text);
  if (!parsed) return Fail(Wrapf(parsed.error(), "{}", name));
  return parsed;
}

// Argument `i`, which must be given and not null: a call without it is not
// one the page makes, whatever the operation would read it as.
Result<const nlohmann::json*> Args::value(size_t i) const {
  const nlohmann::json& a = webview::Arg(args_, i);
  if (a.is_null())
    return Fail(Wrapf(webview::ErrInvalidCall, "{}: argument {}: missing", op_, i + 1));
  return &a;
}

Status Args::read(size_t i, std::string& v) const {
  Result<const nlohmann::json*> a = value(i);
  if (!a) return Fail(a.error());
  if (!(*a)->is_string()) return Fail(Errorf("{}: argument {}: expected text", op_, i + 1));
  v = (*a)->get_ref<const std::string&>();
  return Ok();
}

Status Args::read(size_t i, int64_t& v) const {
  Result<const nlohmann::json*> given = value(i);
  if (!given) return Fail(given.error());
  const nlohmann::json& a = **given;
  if (a.is_number_integer()) {
    v = a.get<int64_t>();
    // An unsigned value above the signed range is capped instead of wrapping negative:
    // 9223372036854775808 becomes 9223372036854775807.
    if (a.is_number_unsigned() && a.get<uint64_t>() > uint64_t(INT64_MAX)) v = INT64_MAX;
    return Ok();
  }
  // A number with a fraction is cut to its whole part, as before.
  if (a.is_number_float()) {
    const double d = a.get<double>();
    // Converting a double outside the int64_t range is undefined, so the bounds stop just short of
    // it. 2.9 gives 2 and -2.9 gives -2; 1e19 falls through to the error.
    if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) {
      v = static_cast<int64_t>(d);
      return Ok();
    }
  }
  return Fail(Errorf("{}: argument {}: expected whole number", op_, i + 1));
}

Status Args::read(size_t i, bool& v) const {
  Result<const nlohmann::json*> a = value(i);
  if (!a) return Fail(a.error());
  if (!(*a)->is_boolean())
    return Fail(Errorf("{}: argument {}: expected true or false", op_, i + 1));
  v = (*a)->get<bool>();
  return Ok();
}

Status Args::read(size_t i, Record& v) const {
  Result<const nlohmann::json*> a = value(i);
  if (!a) return Fail(a.error());
  if (!(*a)->is_object()) return Fail(Errorf("{}: argument {}: expected an object", op_, i + 1));
  // The record points into the call's JSON and copies nothing, so it must not be kept after the
  // call.
  v = Record(op_, *a);
  return Ok();
}

Status Args::read(size_t i, std::vector<Record>& v) const {
  Result<const nlohmann::json*> a = value(i);
  if (!a) return Fail(a.error());
  v.clear();
  if (!(*a)->is_array()) return Fail(Errorf("{}: argument {}: expected a list", op_, i + 1));
  // An item that is not an object becomes an empty record instead of an error, so the list keeps
  // its length and positions.
  for (const nlohmann::json& item : **a)
    v.push_back(Record(op_, item.is_object() ? &item : nullptr));
  return Ok();
}

// Returns a reference, hence the static null: no object, no such key and an explicit null look the
// same to the callers.
const nlohmann::json& Record::member(std::string_view key) const {
  static const nlohmann::json kNull;
  if (value_ == nullptr) return kNull;
  auto it = value_->find(key);
  return it == value_->end() ? kNull : *it;
}

Result<std::string> Record::Text(std::string_view key) const {
  const nlohmann::json& m = member(key);
  if (m.is_null()) return std::string();
  if (!m.is_string()) return Fail(Errorf("{}: {}: expected text", op_, key));
  return m.get<std::string>();
}

Result<bool> Record::Flag(std::string_view key) const {
  const nlohmann::json& m = member(key);
  if (m.is_null()) return false;
  if (!m.is_boolean()) return Fail(Errorf("{}: {}: expected true or false", op_, key));
  return m.get<bool>();
}

std::string Record::TextOrEmpty(std::string_view key) const {
  const nlohmann::json& m = member(key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

BoundOps::BoundOps(std::initializer_list<std::pair<const char*, OpFunc>> rows) {
  // Replaces the whole row, so a later tree row also displaces a text row of the same name.
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, OpRow{.tree = fn});
}

BoundOps::BoundOps(const std::vector<std::pair<const char*, OpFunc>>& rows) {
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, OpRow{.tree = fn});
}

BoundTextOps::BoundTextOps(std::initializer_list<std::pair<const char*, OpTextFunc>> rows) {
  for (const auto& [name, fn] : rows) Table().insert_or_assign(name, OpRow{.text = fn});
}

std::vector<std::string> BoundNames() {
  std::vector<std::string> names;
  for (const auto& row : Table()) names.push_back(row.first);
  return names;
}

void BindAll(App& app, webview::Bindings& bindings) {
  for (const auto& [name, row] : Table()) {
    if (row.text) {
      // The handler owns copies of the name and function, but holds the application by reference,
      // so `app` must outlive the bindings.
      bindings.BindText(name, [&app, name, fn = row.text](const nlohmann::json& args) {
        return fn(handsOf(app), Args(name, args));
      });
      continue;
    }
    bindings.Bind(name, [&app, name, fn = row.tree](const nlohmann::json& args) {
      return fn(handsOf(app), Args(name, args));
    });
  }
}

}  // namespace velmorant::app
