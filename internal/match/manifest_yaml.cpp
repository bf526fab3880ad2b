// The manifest decoder: libyaml's event parser feeding a typed reader of the
// fields the program uses. No node tree is built; skipped subtrees (launch,
// cloud, id, ...) cost only their parse.
#include <yaml.h>

#include <charconv>
#include <unordered_set>

#include "internal/match/manifest.h"

namespace velmorant::match {
namespace {

class Decoder {
 public:
  explicit Decoder(std::string_view doc) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(doc.data()),
                                 doc.size());
  }
  ~Decoder() {
    if (have_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Status Run(std::vector<ManifestTitle>& out) {
    if (auto st = expect(YAML_STREAM_START_EVENT); !st) return st;
    if (auto st = next(); !st) return st;
    if (type() == YAML_STREAM_END_EVENT) return Ok();
    if (type() != YAML_DOCUMENT_START_EVENT) return fail("expected a document");
    if (auto st = next(); !st) return st;
    if (isNull()) return Ok();
    if (type() != YAML_MAPPING_START_EVENT) return fail("the manifest is not a mapping of titles");
    std::unordered_set<std::string> titles;
    for (;;) {
      if (auto st = next(); !st) return st;
      if (type() == YAML_MAPPING_END_EVENT) break;
      auto title = key();
      if (!title) return Fail(title.error());
      if (!titles.insert(*title).second) return fail(fmt::format("title \"{}\" repeated", *title));
      ManifestTitle t{std::move(*title), {}};
      if (auto st = next(); !st) return st;
      if (auto st = entry(t.entry); !st) return Fail(Wrapf(st.error(), "title \"{}\"", t.title));
      out.push_back(std::move(t));
    }
    // Only the first document is read; anything after it is not looked at.
    return Ok();
  }

 private:
  yaml_event_type_t type() const { return event_.type; }
  size_t line() const { return event_.start_mark.line + 1; }

  Status fail(std::string_view what) const { return Fail(Errorf("line {}: {}", line(), what)); }

  Status next() {
    if (have_) yaml_event_delete(&event_);
    have_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) {
      return Fail(Errorf("line {}: {}", parser_.problem_mark.line + 1,
                         parser_.problem ? parser_.problem : "YAML syntax error"));
    }
    have_ = true;
    return Ok();
  }

  Status expect(yaml_event_type_t t) {
    if (auto st = next(); !st) return st;
    if (type() != t) return fail("unexpected YAML event");
    return Ok();
  }

  std::string_view scalar() const {
    return {reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length};
  }

  bool hasTag(std::string_view tag) const {
    const auto* t = reinterpret_cast<const char*>(event_.data.scalar.tag);
    return t != nullptr && tag == t;
  }

  // A plain scalar that YAML reads as null, or an explicit !!null.
  bool isNull() const {
    if (type() != YAML_SCALAR_EVENT) return false;
    if (hasTag("tag:yaml.org,2002:null")) return true;
    if (event_.data.scalar.tag != nullptr || event_.data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
      return false;
    std::string_view v = scalar();
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
  }

  static const char* kindName(yaml_event_type_t t) {
    switch (t) {
      case YAML_MAPPING_START_EVENT:
        return "a mapping";
      case YAML_SEQUENCE_START_EVENT:
        return "a list";
      case YAML_SCALAR_EVENT:
        return "a scalar";
      case YAML_ALIAS_EVENT:
        return "a YAML alias (*name), which the manifest does not use";
      default:
        return "an unexpected node";
    }
  }

  Status wrongType(std::string_view field, std::string_view want) const {
    return fail(fmt::format("{}: expected {}, found {}", field, want, kindName(type())));
  }

  // The current event as a mapping key (a scalar).
  Result<std::string> key() const {
    if (type() != YAML_SCALAR_EVENT)
      return Fail(
          Errorf("line {}: a mapping key must be a scalar, found {}", line(), kindName(type())));
    return std::string(scalar());
  }

  // Skips the node that starts at the current event.
  Status skip() {
    if (type() != YAML_MAPPING_START_EVENT && type() != YAML_SEQUENCE_START_EVENT) return Ok();
    for (int depth = 1; depth > 0;) {
      if (auto st = next(); !st) return st;
      if (type() == YAML_MAPPING_START_EVENT || type() == YAML_SEQUENCE_START_EVENT) ++depth;
      if (type() == YAML_MAPPING_END_EVENT || type() == YAML_SEQUENCE_END_EVENT) --depth;
    }
    return Ok();
  }

  // Walks the mapping that starts at the current event, calling `onKey(key)`
  // with the parser on each value. A null node is an empty mapping.
  template <class F>
  Status mapping(std::string_view field, F&& onKey) {
    if (isNull()) return Ok();
    if (type() != YAML_MAPPING_START_EVENT) return wrongType(field, "a mapping");
    std::unordered_set<std::string> seen;
    for (;;) {
      if (auto st = next(); !st) return st;
      if (type() == YAML_MAPPING_END_EVENT) return Ok();
      auto k = key();
      if (!k) return Fail(k.error());
      if (!seen.insert(*k).second) return fail(fmt::format("{}: key \"{}\" repeated", field, *k));
      if (auto st = next(); !st) return st;
      if (auto st = onKey(*k); !st) return st;
    }
  }

  template <class F>
  Status sequence(std::string_view field, F&& onItem) {
    if (isNull()) return Ok();
    if (type() != YAML_SEQUENCE_START_EVENT) return wrongType(field, "a list");
    for (;;) {
      if (auto st = next(); !st) return st;
      if (type() == YAML_SEQUENCE_END_EVENT) return Ok();
      if (auto st = onItem(); !st) return st;
    }
  }

  Status text(std::string_view field, std::string& out) {
    if (isNull()) return Ok();
    if (type() != YAML_SCALAR_EVENT) return wrongType(field, "a text");
    out.assign(scalar());
    return Ok();
  }

  // A YAML integer: decimal with an optional sign, or 0x / 0o / 0b, with
  // optional "_" separators. Quoted scalars and !!str are texts, not numbers.
  Status integer(std::string_view field, int64_t& out) {
    if (isNull()) return Ok();
    if (type() != YAML_SCALAR_EVENT) return wrongType(field, "an integer");
    bool plain = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                 (event_.data.scalar.tag == nullptr || hasTag("tag:yaml.org,2002:int"));
    std::string digits;
    for (char c : scalar())
      if (c != '_') digits.push_back(c);
    bool negative = false;
    std::string_view v = digits;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
      negative = v[0] == '-';
      v.remove_prefix(1);
    }
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o' || v[1] == 'b')) {
      base = v[1] == 'x' ? 16 : v[1] == 'o' ? 8 : 2;
      v.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (!plain || v.empty() || ec != std::errc() || end != v.data() + v.size() || magnitude > limit)
      return fail(fmt::format("{}: cannot read \"{}\" as an integer", field, scalar()));
    out = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
    return Ok();
  }

  Status spec(std::string_view field, FileSpec& out) {
    return mapping(field, [&](const std::string& k) -> Status {
      if (k == "when") {
        return sequence("when", [&]() -> Status {
          match::When w;
          auto st = mapping("when", [&](const std::string& ck) -> Status {
            if (ck == "os") return text("os", w.OS);
            if (ck == "store") return text("store", w.Store);
            return skip();
          });
          if (st) out.When.push_back(std::move(w));
          return st;
        });
      }
      if (k == "tags") {
        return sequence("tags", [&]() -> Status {
          std::string tag;
          auto st = text("tags", tag);
          if (st) out.Tags.push_back(std::move(tag));
          return st;
        });
      }
      return skip();
    });
  }

  Status specTable(std::string_view field, std::map<std::string, FileSpec>& out) {
    return mapping(field, [&](const std::string& k) { return spec(field, out[k]); });
  }

  Status storeRef(std::string_view field, std::optional<StoreRef>& out) {
    if (isNull()) return Ok();
    StoreRef ref;
    auto st = mapping(field, [&](const std::string& k) -> Status {
      if (k == "id") return integer(field, ref.ID);
      return skip();
    });
    if (st) out = ref;
    return st;
  }

  Status entry(ManifestEntry& e) {
    return mapping("entry", [&](const std::string& k) -> Status {
      if (k == "alias") return text("alias", e.Alias);
      if (k == "files") return specTable("files", e.Files);
      if (k == "registry") return specTable("registry", e.Registry);
      if (k == "steam") return storeRef("steam", e.Steam);
      if (k == "gog") return storeRef("gog", e.GOG);
      if (k == "installDir") {
        return mapping("installDir", [&](const std::string& dir) -> Status {
          if (type() != YAML_MAPPING_START_EVENT && !isNull())
            return wrongType("installDir", "a mapping");
          e.InstallDir.insert(dir);
          return skip();
        });
      }
      return skip();
    });
  }

  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool have_ = false;
};

}  // namespace

Result<std::vector<ManifestTitle>> DecodeManifest(std::string_view document) {
  std::vector<ManifestTitle> titles;
  Decoder d(document);
  if (auto st = d.Run(titles); !st) return Fail(st.error());
  return titles;
}

}  // namespace velmorant::match
