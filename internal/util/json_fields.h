// Records written to and read from JSON through one list of their keys. A
// package lists a record's keys once, in a specialisation of Fields<T>; the
// tree writer (Encode), the text writer (AppendRecord) and the reader
// (Decode) all walk that list, so the key order, the omit rules and the
// decoding can never drift apart.
//
//   namespace velmorant::jsonfields {
//   template <>
//   struct Fields<backup::RootUsage> {
//     static constexpr const char* kName = "RootUsage";
//     template <class R, class F>
//     static void each(R& r, F&& f) {
//       f("path", r.Path);
//       f("files", r.Files, kOmit);  // left out when 0
//     }
//   };
//   }  // namespace velmorant::jsonfields
//   nlohmann::ordered_json j = jsonfields::Encode(usage);
//
// The value forms, each written under its key in list order:
//   - std::string, int64_t, bool: the string, the number, true/false; with
//     kOmit the key is left out when the value is "", 0 or false;
//   - a record with Fields of its own: its object;
//   - std::vector<T> (T a record or std::string): an array, and null when
//     the list is empty (left out instead with kOmit);
//   - std::optional<std::vector<T>> (T a record): an array, [] when empty,
//     null when absent (left out instead with kOmit).
// The reader takes the string, number, bool, record and optional-list forms.
// Include this header only in sources: it brings the whole of nlohmann-json.
#pragma once

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/jsonout.h"

namespace velmorant::jsonfields {

enum class Key { Always, Omit };
inline constexpr Key kOmit = Key::Omit;

// Specialised by the package that owns T: `kName` (the record's name in
// decode errors) and `each(record, f)`, which calls f(key, field[, kOmit])
// once per key in order; `record` is const when writing.
template <class T>
struct Fields;

template <class T>
concept Record = requires {
  Fields<T>::kName;
};

// ---- writing a tree ----

template <Record T>
nlohmann::ordered_json Encode(const T& rec);

struct Writer {
  nlohmann::ordered_json& j;

  void operator()(const char* key, const std::string& v, Key k = Key::Always) {
    if (k == Key::Omit && v.empty()) return;
    j[key] = v;
  }
  void operator()(const char* key, int64_t v, Key k = Key::Always) {
    if (k == Key::Omit && v == 0) return;
    j[key] = v;
  }
  void operator()(const char* key, bool v, Key k = Key::Always) {
    if (k == Key::Omit && !v) return;
    j[key] = v;
  }
  template <Record T>
  void operator()(const char* key, const T& v, Key = Key::Always) {
    j[key] = Encode(v);
  }
  template <class T>
  void operator()(const char* key, const std::vector<T>& v, Key k = Key::Always) {
    if (v.empty()) {
      if (k == Key::Always) j[key] = nullptr;
      return;
    }
    j[key] = array(v);
  }
  template <Record T>
  void operator()(const char* key, const std::optional<std::vector<T>>& v, Key k = Key::Always) {
    if (!v) {
      if (k == Key::Always) j[key] = nullptr;
      return;
    }
    j[key] = array(*v);
  }

 private:
  template <class T>
  static nlohmann::ordered_json array(const std::vector<T>& v) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const T& e : v) {
      if constexpr (Record<T>) {
        arr.push_back(Encode(e));
      } else {
        arr.push_back(e);
      }
    }
    return arr;
  }
};

// The record as an object, keys in list order.
template <Record T>
nlohmann::ordered_json Encode(const T& rec) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  Fields<T>::each(rec, Writer{j});
  return j;
}

// ---- writing text ----

template <Record T>
void AppendRecord(std::string& out, const T& rec);

// Writes what Writer puts into the tree straight as text, in the byte form
// jsonout::Dump gives that tree (compact, its string escapes).
struct TextWriter {
  std::string& out;
  bool first = true;

  void key(const char* k) {
    if (!first) out.push_back(',');
    first = false;
    jsonout::AppendString(out, k);
    out.push_back(':');
  }
  void operator()(const char* k, const std::string& v, Key omit = Key::Always) {
    if (omit == Key::Omit && v.empty()) return;
    key(k);
    jsonout::AppendString(out, v);
  }
  void operator()(const char* k, int64_t v, Key omit = Key::Always) {
    if (omit == Key::Omit && v == 0) return;
    key(k);
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void operator()(const char* k, bool v, Key omit = Key::Always) {
    if (omit == Key::Omit && !v) return;
    key(k);
    out += v ? "true" : "false";
  }
  template <Record T>
  void operator()(const char* k, const T& v, Key = Key::Always) {
    key(k);
    AppendRecord(out, v);
  }
  template <class T>
  void operator()(const char* k, const std::vector<T>& v, Key omit = Key::Always) {
    if (v.empty()) {
      nullOrNothing(k, omit);
      return;
    }
    key(k);
    array(v);
  }
  template <Record T>
  void operator()(const char* k, const std::optional<std::vector<T>>& v, Key omit = Key::Always) {
    if (!v) {
      nullOrNothing(k, omit);
      return;
    }
    key(k);
    array(*v);
  }

 private:
  void nullOrNothing(const char* k, Key omit) {
    if (omit == Key::Omit) return;
    key(k);
    out += "null";
  }
  template <class T>
  void array(const std::vector<T>& v) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out.push_back(',');
      if constexpr (Record<T>) {
        AppendRecord(out, v[i]);
      } else {
        jsonout::AppendString(out, v[i]);
      }
    }
    out.push_back(']');
  }
};

// Appends the bytes jsonout::Dump(Encode(rec)) gives, without the tree.
template <Record T>
void AppendRecord(std::string& out, const T& rec) {
  out.push_back('{');
  Fields<T>::each(rec, TextWriter{out});
  out.push_back('}');
}

// ---- reading ----

template <Record T>
void Decode(const nlohmann::json& j, T& out, std::string& err);

namespace detail {

inline bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline const char* kindOf(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

}  // namespace detail

// Fills the fields from an object: a key matches exactly, else ignoring ASCII
// letter case; a missing or null key leaves the field as it is. The first
// mismatch is kept in `err` as "decode <Type>.<key>: <why>".
struct Reader {
  const nlohmann::json& j;
  const char* type;
  std::string& err;

  const nlohmann::json* find(const char* key) const {
    if (auto it = j.find(key); it != j.end()) return &*it;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (detail::equalFoldASCII(it.key(), key)) return &*it;
    }
    return nullptr;
  }
  void fail(const char* key, const std::string& why) {
    if (err.empty()) err = std::string("decode ") + type + "." + key + ": " + why;
  }

  void operator()(const char* key, std::string& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (!x->is_string()) return fail(key, std::string("want string, got ") + detail::kindOf(*x));
    v = x->get<std::string>();
  }
  void operator()(const char* key, int64_t& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (x->is_number_integer()) {
      v = x->get<int64_t>();
    } else if (x->is_number_unsigned()) {
      uint64_t u = x->get<uint64_t>();
      if (u > uint64_t(INT64_MAX)) return fail(key, "number out of range");
      v = int64_t(u);
    } else {
      return fail(key, std::string("want integer, got ") + detail::kindOf(*x));
    }
  }
  void operator()(const char* key, bool& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (!x->is_boolean()) return fail(key, std::string("want boolean, got ") + detail::kindOf(*x));
    v = x->get<bool>();
  }
  template <Record T>
  void operator()(const char* key, T& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    std::string inner;
    Decode(*x, v, inner);
    if (!inner.empty()) fail(key, inner);
  }
  template <Record T>
  void operator()(const char* key, std::optional<std::vector<T>>& v, Key = Key::Always) {
    const nlohmann::json* x = find(key);
    if (!x || x->is_null()) return;
    if (!x->is_array()) return fail(key, std::string("want array, got ") + detail::kindOf(*x));
    std::vector<T> items;
    items.reserve(x->size());
    for (size_t i = 0; i < x->size(); ++i) {
      T e;
      std::string inner;
      Decode((*x)[i], e, inner);
      if (!inner.empty()) return fail(key, "[" + std::to_string(i) + "]: " + inner);
      items.push_back(std::move(e));
    }
    v = std::move(items);
  }
};

// Reads `out` from `j`; on a mismatch `err` holds the first one
// ("decode <Type>: not an object" for a value that is no object).
template <Record T>
void Decode(const nlohmann::json& j, T& out, std::string& err) {
  if (!j.is_object()) {
    err = std::string("decode ") + Fields<T>::kName + ": not an object";
    return;
  }
  Fields<T>::each(out, Reader{j, Fields<T>::kName, err});
}

}  // namespace velmorant::jsonfields
