// The manifest decoder: libyaml's event parser feeding a typed reader of the
// fields the program uses. No node tree is built; skipped subtrees (launch,
// cloud, id, ...) cost only their parse.
#include <yaml.h>

#include <algorithm>
#include <unordered_set>

#include "internal/match/manifest.h"
#include "internal/match/parallel.h"
#include "internal/util/numbers.h"

namespace velmorant::match {
namespace {

class Decoder {
 public:
  // `checkTitles`: refuse a repeated title (off when the caller checks).
  Decoder(std::string_view doc, bool checkTitles) : checkTitles_(checkTitles) {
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
      if (checkTitles_ && !titles.insert(*title).second)
        return fail(fmt::format("title \"{}\" repeated", *title));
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

  // Walks the mapping that starts at the current event, calling
  // `onKey(std::string&& key)` with the parser on each value. A null node is
  // an empty mapping. Callers refuse repeated keys they decode.
  template <class F>
  Status mapping(std::string_view field, F&& onKey) {
    if (isNull()) return Ok();
    if (type() != YAML_MAPPING_START_EVENT) return wrongType(field, "a mapping");
    for (;;) {
      if (auto st = next(); !st) return st;
      if (type() == YAML_MAPPING_END_EVENT) return Ok();
      auto k = key();
      if (!k) return Fail(k.error());
      if (auto st = next(); !st) return st;
      if (auto st = onKey(std::move(*k)); !st) return st;
    }
  }

  Status repeated(std::string_view field, std::string_view k) const {
    return fail(fmt::format("{}: key \"{}\" repeated", field, k));
  }

  // Marks field `bit` of a record as read; fails when it was read before.
  Status once(unsigned& seen, unsigned bit, std::string_view field, std::string_view k) const {
    if (seen & bit) return repeated(field, k);
    seen |= bit;
    return Ok();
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
    const std::optional<uint64_t> magnitude = strutil::ParseUint(v, base);
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (!plain || !magnitude || *magnitude > limit)
      return fail(fmt::format("{}: cannot read \"{}\" as an integer", field, scalar()));
    out = negative ? static_cast<int64_t>(~*magnitude + 1) : static_cast<int64_t>(*magnitude);
    return Ok();
  }

  Status spec(std::string_view field, FileSpec& out) {
    unsigned seen = 0;
    return mapping(field, [&](std::string&& k) -> Status {
      if (k == "when") {
        if (auto st = once(seen, 1, field, k); !st) return st;
        return sequence("when", [&]() -> Status {
          match::When w;
          unsigned seenCond = 0;
          auto st = mapping("when", [&](std::string&& ck) -> Status {
            const unsigned bit = ck == "os" ? 1 : ck == "store" ? 2 : 0;
            if (bit == 0) return skip();
            if (auto st = once(seenCond, bit, "when", ck); !st) return st;
            return text(ck == "os" ? "os" : "store", bit == 1 ? w.OS : w.Store);
          });
          if (st) out.When.push_back(std::move(w));
          return st;
        });
      }
      if (k == "tags") {
        if (auto st = once(seen, 2, field, k); !st) return st;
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
    return mapping(field, [&](std::string&& k) -> Status {
      auto [it, inserted] = out.try_emplace(std::move(k));
      if (!inserted) return repeated(field, it->first);
      return spec(field, it->second);
    });
  }

  Status storeRef(std::string_view field, std::optional<StoreRef>& out) {
    if (isNull()) return Ok();
    StoreRef ref;
    unsigned seen = 0;
    auto st = mapping(field, [&](std::string&& k) -> Status {
      if (k != "id") return skip();
      if (auto st = once(seen, 1, field, k); !st) return st;
      return integer(field, ref.ID);
    });
    if (st) out = ref;
    return st;
  }

  Status entry(ManifestEntry& e) {
    unsigned seen = 0;
    return mapping("entry", [&](std::string&& k) -> Status {
      static constexpr std::string_view kFields[] = {"alias", "files", "registry",
                                                     "steam", "gog",   "installDir"};
      for (unsigned i = 0; i < std::size(kFields); ++i) {
        if (k != kFields[i]) continue;
        if (auto st = once(seen, 1u << i, "entry", k); !st) return st;
        switch (i) {
          case 0:
            return text("alias", e.Alias);
          case 1:
            return specTable("files", e.Files);
          case 2:
            return specTable("registry", e.Registry);
          case 3:
            return storeRef("steam", e.Steam);
          case 4:
            return storeRef("gog", e.GOG);
          default:
            return mapping("installDir", [&](std::string&& dir) -> Status {
              if (type() != YAML_MAPPING_START_EVENT && !isNull())
                return wrongType("installDir", "a mapping");
              if (!e.InstallDir.insert(dir).second) return repeated("installDir", dir);
              return skip();
            });
        }
      }
      return skip();
    });
  }

  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool have_ = false;
  bool checkTitles_;
};

// The first byte of a line that can start a top-level title: not blank, not
// a comment, a document marker, a directive or another YAML indicator.
bool startsTitle(char c) {
  return std::string_view(" \t\r\n#-.%?:[]{},|>!&*@`").find(c) == std::string_view::npos;
}

// Cuts a large document into pieces that each begin at a top-level title
// line, so the pieces can be decoded side by side. Gives the whole document
// as one piece unless it opens with "---" and holds no other document marker
// or directive at the start of a line.
std::vector<std::string_view> splitAtTitles(std::string_view doc, size_t parts) {
  if (parts < 2 || !(doc.starts_with("---\n") || doc.starts_with("---\r\n"))) return {doc};
  for (size_t i = doc.find('\n'); i != std::string_view::npos; i = doc.find('\n', i + 1)) {
    std::string_view line = doc.substr(i + 1, 3);
    if (line == "---" || line == "..." || line.starts_with("%")) return {doc};
  }
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t p = 1; p < parts; ++p) {
    size_t at = std::max(begin, doc.size() * p / parts);
    for (at = doc.find('\n', at); at != std::string_view::npos && at + 1 < doc.size();
         at = doc.find('\n', at + 1)) {
      if (startsTitle(doc[at + 1])) break;
    }
    if (at == std::string_view::npos || at + 1 >= doc.size()) break;
    pieces.push_back(doc.substr(begin, at + 1 - begin));
    begin = at + 1;
  }
  pieces.push_back(doc.substr(begin));
  return pieces;
}

// About how many titles `doc` holds (lines that can start one), so the list
// is allocated once.
size_t titleLines(std::string_view doc) {
  size_t n = 0;
  for (size_t i = doc.find('\n'); i != std::string_view::npos && i + 1 < doc.size();
       i = doc.find('\n', i + 1))
    n += startsTitle(doc[i + 1]);
  return n;
}

Result<std::vector<ManifestTitle>> decodeWhole(std::string_view document, bool checkTitles = true) {
  std::vector<ManifestTitle> titles;
  titles.reserve(titleLines(document));
  Decoder d(document, checkTitles);
  if (auto st = d.Run(titles); !st) return Fail(st.error());
  return titles;
}

}  // namespace

// A piece that begins at a top-level title line decodes to exactly the
// titles it holds: anything spanning a cut (an open quote or bracket) makes
// that piece fail. So when every piece decodes and no title repeats across
// pieces, the pieces' titles are the document's. Otherwise the document is
// decoded whole, which also gives the error with its true line number.
Result<std::vector<ManifestTitle>> detail::DecodeManifestInPieces(std::string_view document,
                                                                  size_t parts) {
  std::vector<std::string_view> pieces = splitAtTitles(document, parts);
  if (pieces.size() < 2) return decodeWhole(document);

  std::vector<Result<std::vector<ManifestTitle>>> decoded(pieces.size(),
                                                          std::vector<ManifestTitle>{});
  bool ran = detail::ForEachRange(pieces.size(), 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) decoded[i] = decodeWhole(pieces[i], false);
  });
  if (!ran) return decodeWhole(document);
  size_t total = 0;
  for (const auto& d : decoded) {
    if (!d) return decodeWhole(document);
    total += d->size();
  }
  std::vector<ManifestTitle> titles;
  titles.reserve(total);
  for (auto& d : decoded)
    for (auto& t : *d) titles.push_back(std::move(t));
  std::unordered_set<std::string_view> seen(titles.size());
  for (const auto& t : titles)
    if (!seen.insert(t.title).second) return decodeWhole(document);
  return titles;
}

Result<std::vector<ManifestTitle>> DecodeManifest(std::string_view document) {
  constexpr size_t kPieceBytes = 1 << 20;
  return detail::DecodeManifestInPieces(document, document.size() / kPieceBytes + 1);
}

}  // namespace velmorant::match
