/*
 * Checks the path from YAML text to lookups: decoding into titles, alias inheritance and indexing,
 * and the load that Service runs through buildIndex. The decoder tests hand small documents
 * straight to DecodeManifest, while the inheritance and index tests share kFixture, whose title
 * order and alias links decide the expected winners. Larger checks read a sample file from disk
 * and compare results with a slower equivalent or with fixed counts. The load tests create a
 * logging::Capture before the Service, so that the lines logged while loading can be counted.
 */
#include "internal/match/manifest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/logging/log.h"
#include "internal/match/manifest_blob.h"
#include "internal/match/manifest_index.h"
#include "internal/match/service.h"

namespace velmorant::match {
namespace {

// Binary mode keeps the bytes as stored, which the size check and the comparison with the embedded
// text depend on. A file that cannot be opened reads as an empty string rather than an error, so
// SubsetCandidatesEqualAFullWalk, for one, asserts that the text is not empty before it goes on.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Without VELMORANT_SOURCE_DIR the path is relative to the working directory, so the tests must
// then be run from the source root.
std::filesystem::path samplePath() {
  const char* src = std::getenv("VELMORANT_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "internal" / "match" / "data" /
         "manifest-sample.yaml";
}

// Matches the whole quoted msg field, closing quote included, so a longer message with the same
// beginning does not count. `msg` goes into the pattern unescaped and must hold no character that
// JSON would escape.
size_t countLines(const logging::Capture& cap, std::string_view msg) {
  size_t n = 0;
  for (const auto& l : cap.Lines())
    if (l.find("\"msg\":\"" + std::string(msg) + "\"") != std::string::npos) ++n;
  return n;
}

TEST(ManifestDecodeTest, ReadsTheDecodedFieldsAndSkipsTheRest) {
  auto titles = DecodeManifest(R"(---
"Game: One":
  alias: Other
  cloud: {steam: true}
  files:
    <base>/save.dat:
      tags: [save, config]
      when:
        - os: windows
          store: steam
          bit: 64
        - {os: linux}
    <home>/x: ~
  registry:
    HKEY_CURRENT_USER/Software/X: {tags: [config]}
  steam: {id: 0x10}
  gog: {id: -5}
  installDir:
    Game One: {}
    Other Dir:
  launch:
    <base>/g.exe: [{when: [{os: windows}]}]
  id: {steamExtra: [1, 2], lutris: game-one}
  unknownKey: &anchor {deep: [1, {x: y}]}
  alsoUnknown: *anchor
Empty Title:
Bare Steam:
  steam: {}
)");
  // An assertion, because the checks below dereference the result; the decoder's own message is
  // printed on failure.
  ASSERT_TRUE(titles) << titles.error().message();
  ASSERT_EQ(titles->size(), 3u);
  const ManifestEntry& e = (*titles)[0].entry;
  EXPECT_EQ((*titles)[0].title, "Game: One");
  EXPECT_EQ(e.Alias, "Other");
  ASSERT_EQ(e.Files.size(), 2u);
  const FileSpec& save = e.Files.at("<base>/save.dat");
  EXPECT_EQ(save.Tags, (std::vector<std::string>{"save", "config"}));
  // The first condition also has `bit: 64`, which the reader skips, and the second has no store,
  // which stays an empty string.
  EXPECT_EQ(save.When, (std::vector<When>{{"windows", "steam"}, {"linux", ""}}));
  // The path has a null value. The key is added before its value is read, so the file is still
  // listed, with a default FileSpec.
  EXPECT_EQ(e.Files.at("<home>/x"), FileSpec{});
  EXPECT_EQ(e.Registry.at("HKEY_CURRENT_USER/Software/X").Tags, std::vector<std::string>{"config"});
  ASSERT_TRUE(e.Steam && e.GOG);
  // Written 0x10 in the document: the prefix selects base 16, giving 16.
  EXPECT_EQ(e.Steam->ID, 16);
  EXPECT_EQ(e.GOG->ID, -5);
  // `Game One` has an empty mapping and `Other Dir` a null value; both forms give a directory
  // name.
  EXPECT_EQ(e.InstallDir, (std::set<std::string>{"Game One", "Other Dir"}));
  EXPECT_EQ((*titles)[1].entry, ManifestEntry{});
  ASSERT_TRUE((*titles)[2].entry.Steam.has_value());
  // An empty `steam: {}` is present with id 0, unlike a title with no steam key, which leaves the
  // optional unset.
  EXPECT_EQ((*titles)[2].entry.Steam->ID, 0);
}

TEST(ManifestDecodeTest, EmptyAndNullDocumentsHaveNoTitles) {
  // The empty text and the lone comment end the stream before any document starts; the other two
  // open a document whose root is null. Both routes must succeed with no titles.
  for (const char* doc : {"", "---\n", "# only a comment\n", "--- ~\n"}) {
    auto titles = DecodeManifest(doc);
    ASSERT_TRUE(titles) << doc;
    EXPECT_TRUE(titles->empty()) << doc;
  }
}

TEST(ManifestDecodeTest, WrongShapesFailTheWholeDocument) {
  struct {
    const char* doc;
    const char* errPart;
  } cases[] = {
      {"---\nA:\n  steam:\n    id: \"123\"\n", "line 4: steam: cannot read \"123\" as an integer"},
      {"---\nA:\n  steam: {id: abc}\n", "cannot read \"abc\" as an integer"},
      {"---\nA:\n  steam: {id: 1.5}\n", "as an integer"},
      {"---\nA:\n  gog: {id: 9223372036854775808}\n", "as an integer"},
      {"---\nA:\n  steam: 5\n", "steam: expected a mapping, found a scalar"},
      {"---\nA:\n  files: [a, b]\n", "files: expected a mapping, found a list"},
      {"---\nA:\n  files:\n    <base>/x: {tags: save}\n", "tags: expected a list"},
      {"---\nA:\n  files:\n    <base>/x: {when: [{os: [windows]}]}\n", "os: expected a text"},
      {"---\nA:\n  alias: [B]\n", "alias: expected a text, found a list"},
      {"---\nA:\n  installDir: {Dir: 5}\n", "installDir: expected a mapping"},
      {"---\nA: 5\n", "entry: expected a mapping"},
      {"---\n- A\n- B\n", "not a mapping of titles"},
      {"---\nA: {}\nA: {}\n", "title \"A\" repeated"},
      {"---\nA:\n  files:\n    x: {}\n    x: {}\n", "files: key \"x\" repeated"},
      {"---\nA:\n  steam: {id: 1}\n  steam: {id: 2}\n", "entry: key \"steam\" repeated"},
      {"---\nA:\n  installDir: {D: {}, D: {}}\n", "installDir: key \"D\" repeated"},
      {"---\nA: &e {steam: {id: 1}}\nB: *e\n", "YAML alias"},
      {"---\nA:\n  steam: {id: 1\n", "line"},
      {"---\n? [a, b]\n: {}\n", "mapping key must be a scalar"},
  };
  // Looks for a part of the message, since errors inside an entry are wrapped with the title. The
  // integer 9223372036854775808 is one above the int64 maximum, so it is refused rather than
  // wrapped to a negative id.
  for (const auto& c : cases) {
    auto titles = DecodeManifest(c.doc);
    ASSERT_FALSE(titles) << c.doc;
    EXPECT_NE(titles.error().message().find(c.errPart), std::string::npos)
        << c.doc << " -> " << titles.error().message();
  }
}

// Decoding in pieces side by side must give what one pass gives: the same
// titles, or a failure with the same text.
TEST(ManifestDecodeTest, PiecesDecodeLikeOnePass) {
  std::string sample = readFile(samplePath());
  std::vector<std::string> docs = {
      "---\nA: {steam: {id: 1}}\nB:\n  files: {x: {}}\nC: {}\nD: {alias: A}\n",
      // A quoted value running over a line that looks like a title.
      "---\nA:\n  alias: \"x\nB: y\"\nC: {}\nD: {}\n",
      // A flow mapping over several lines.
      "---\nA: {alias: x,\nB: 1}\nC: {}\n",
      // The same title in two pieces.
      "---\nA: {}\nB: {}\nC: {}\nA: {}\nE: {}\n",
      // A second document, a wrong type, a syntax error late in the text.
      "---\nA: {}\nB: {}\n---\nC: {}\nD: {}\n",
      "---\nA: {}\nB: {}\nC: {steam: {id: x}}\nD: {}\n",
      "---\nA: {}\nB: {}\nC: {}\nD: [\n",
      "---\n# a comment\nA: {}\n#B: {}\nC: {}\n",
      sample,
  };
  for (const auto& doc : docs) {
    // One part means no cutting, so this is the reference result. DecodeManifest would not cut
    // these texts either: it adds a part per full MiB, and the 185662-byte sample gives 0 + 1 = 1.
    // Hence the direct call with a chosen part count.
    auto whole = detail::DecodeManifestInPieces(doc, 1);
    // A count above the number of title lines is allowed: cutting stops when no further title line
    // is found, so 40 parts of a three-title text give only a few pieces.
    for (size_t parts : {2, 3, 7, 40}) {
      auto pieces = detail::DecodeManifestInPieces(doc, parts);
      ASSERT_EQ(whole.has_value(), pieces.has_value()) << parts << " pieces of\n" << doc;
      if (!whole) {
        // A piece counts its lines from its own start, so the messages agree only because a failed
        // piece makes the whole document be decoded again.
        EXPECT_EQ(whole.error().message(), pieces.error().message());
        continue;
      }
      ASSERT_EQ(whole->size(), pieces->size()) << doc;
      for (size_t i = 0; i < whole->size(); ++i) {
        EXPECT_EQ((*whole)[i].title, (*pieces)[i].title);
        EXPECT_EQ((*whole)[i].entry, (*pieces)[i].entry) << (*whole)[i].title;
      }
    }
  }
}

// A small manifest for the inheritance and index rules.
constexpr const char* kFixture = R"(---
Target:
  files: {<base>/t: {}}
  steam: {id: 100}
Takes Both:
  alias: Target
Own Files:
  alias: Target
  files: {<base>/own: {}}
T:
  alias: A1
A1:
  alias: A2
  installDir: {A1Dir: {}}
A2:
  alias: A3
  files: {<base>/a2: {}}
A3:
  alias: A4
  gog: {id: 33}
A4:
  alias: A5
  registry: {HKEY_CURRENT_USER/A4: {}}
A5:
  steam: {id: 55}
Self:
  alias: Self
Dangling:
  alias: Nowhere
  files: {<base>/d: {}}
Deluxe Edition:
  files: {<base>/de: {}}
Zero Id:
  steam: {id: 0}
Negative Id:
  steam: {id: -7}
DOOM:
  steam: {id: 200}
Doom:
  steam: {id: 201}
Doom Alias:
  alias: Doom
)";

// A title's own field wins as a whole over the inherited one, and an alias is cleared once its
// chain has been followed to the end. An alias that leads nowhere new, to itself or to a missing
// title, stays in the entry and gets no AliasOf row.
TEST(ManifestIndexTest, AliasInheritance) {
  auto svc = std::make_unique<Service>(nullptr, kFixture, platform::Current);
  const ManifestIndex& idx = svc->buildIndex();

  ManifestEntry both = idx.Entry("Takes Both");
  EXPECT_EQ(both.Files, idx.Entry("Target").Files);
  ASSERT_TRUE(both.Steam.has_value());
  EXPECT_EQ(both.Steam->ID, 100);
  EXPECT_EQ(both.Alias, "");
  EXPECT_EQ(idx.AliasOf("Takes Both"), "Target");

  ManifestEntry own = idx.Entry("Own Files");
  // One file, not two: the title's own file table replaces Target's instead of being merged with
  // it, while the steam id it lacks is inherited.
  ASSERT_EQ(own.Files.size(), 1u);
  EXPECT_TRUE(own.Files.contains("<base>/own"));
  EXPECT_EQ(own.Steam->ID, 100);

  // Five links: fields from A1..A4 only; the row points at A4 and the alias
  // keeps the fifth link.
  ManifestEntry t = idx.Entry("T");
  EXPECT_EQ(t.InstallDir, std::set<std::string>{"A1Dir"});
  EXPECT_TRUE(t.Files.contains("<base>/a2"));
  EXPECT_EQ(t.GOG->ID, 33);
  EXPECT_TRUE(t.Registry.contains("HKEY_CURRENT_USER/A4"));
  EXPECT_FALSE(t.Steam.has_value());
  EXPECT_EQ(t.Alias, "A5");
  EXPECT_EQ(idx.AliasOf("T"), "A4");
  // Inheritance reads decoded entries: A1 gets A2..A5's fields, not T's.
  EXPECT_EQ(idx.Entry("A1").Steam->ID, 55);
  EXPECT_EQ(idx.AliasOf("A1"), "A5");

  ManifestEntry self = idx.Entry("Self");
  EXPECT_EQ(self.Alias, "Self");
  EXPECT_FALSE(idx.AliasOf("Self").has_value());

  ManifestEntry dangling = idx.Entry("Dangling");
  EXPECT_EQ(dangling.Alias, "Nowhere");
  EXPECT_EQ(dangling.Files.size(), 1u);
  EXPECT_FALSE(idx.AliasOf("Dangling").has_value());

  EXPECT_EQ(idx.Entry("Not There"), ManifestEntry{});
}

// Rows of AliasOf are followed one after another, so T reaches A5 in two steps although A5 is five
// decoded links away, past what a single row covers. Titles without a row come back unchanged,
// even unknown ones.
TEST(ManifestIndexTest, CanonicalKeyFollowsAliasRows) {
  auto svc = std::make_unique<Service>(nullptr, kFixture, platform::Current);
  struct {
    const char* title;
    const char* want;
  } cases[] = {
      {"T", "A5"},  // T -> A4 (row of T), A4 -> A5 (row of A4), A5 has none
      {"Takes Both", "Target"},
      {"Self", "Self"},
      {"Dangling", "Dangling"},
      {"Target", "Target"},
      {"Unknown", "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(svc->canonicalKey(c.title), c.want) << c.title;
}

TEST(ManifestIndexTest, IndexesAndFixedCollisionWinners) {
  auto svc = std::make_unique<Service>(nullptr, kFixture, platform::Current);
  const ManifestIndex& idx = svc->buildIndex();
  EXPECT_EQ(idx.size(), 17u);

  // Stop words only: found by normalised name, not by token key.
  ASSERT_NE(idx.ByNormalized("deluxe edition"), nullptr);
  EXPECT_EQ(idx.ByNormalized("deluxe edition")->title, "Deluxe Edition");
  EXPECT_EQ(idx.ByTokenKey(""), nullptr);

  // The fixture has titles with ids 0 and -7, but only ids above zero are indexed, so neither can
  // be found by id.
  EXPECT_EQ(idx.BySteamID(0), nullptr);
  EXPECT_EQ(idx.BySteamID(-7), nullptr);
  // A1..A4 inherit A5's id; the non-alias A5 keeps it.
  EXPECT_EQ(idx.BySteamID(55)->title, "A5");
  // Titles differing in case share a normalised name: the later one wins.
  EXPECT_EQ(idx.ByNormalized("doom")->title, "Doom");
  EXPECT_EQ(idx.ByTokenKey("doom")->title, "Doom");
  EXPECT_EQ(idx.IndexByToken("doom")->title, "Doom");
  // The token index keeps the title's word order; stop-word titles have no row.
  ASSERT_NE(idx.IndexByToken("own files"), nullptr);
  EXPECT_EQ(idx.IndexByToken("own files")->title, "Own Files");
  EXPECT_EQ(idx.IndexByToken("files own"), nullptr);
  EXPECT_EQ(idx.IndexByToken(""), nullptr);
  EXPECT_EQ(idx.IndexByToken("doom alias")->title, "Doom Alias");
  // The alias title inherits Doom's id and comes later, but non-alias titles
  // are indexed last and keep the id.
  EXPECT_EQ(idx.Entry("Doom Alias").Steam->ID, 201);
  EXPECT_EQ(idx.BySteamID(201)->title, "Doom");
  EXPECT_EQ(idx.BySteamID(100)->title, "Target");

  const TitleInfo* t = idx.Find("Own Files");
  ASSERT_NE(t, nullptr);
  // Tokens keep the order of the title, while the name key below has them sorted, so only the key
  // is independent of word order.
  EXPECT_EQ(t->tokens, (Tokens{"own", "files"}));
  EXPECT_EQ(t->key, "files|own");
  EXPECT_EQ(t->lower, "own files");
  EXPECT_TRUE(t->isAlias);
}

TEST(ManifestIndexTest, LoadLogsOnceAndNeverRetries) {
  {
    // Created before the Service, so that it is in place when the load logs its line.
    logging::Capture cap;
    auto svc = std::make_unique<Service>(nullptr, kFixture, platform::Current);
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { (void)svc->buildIndex(); });
    // Destroying a jthread joins it, so all eight calls have finished before the log is read.
    callers.clear();
    EXPECT_EQ(countLines(cap, "loaded ludusavi manifest"), 1u);
    auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // 17 titles give 15 name keys: `Deluxe Edition` has only stop words and so no key, and `DOOM`
    // and `Doom` share one.
    EXPECT_NE(lines[0].find("\"entries\":17,\"byTokenKeys\":15"), std::string::npos) << lines[0];
  }
  {
    logging::Capture cap;
    // The quoted id is a text, not an integer, and that fails the whole document. The valid title
    // B is therefore missing too, and the index is empty.
    auto svc = std::make_unique<Service>(nullptr, "---\nA:\n  steam: {id: \"abc\"}\nB: {}\n",
                                         platform::Current);
    EXPECT_EQ(svc->buildIndex().size(), 0u);
    EXPECT_EQ(svc->buildIndex().Find("B"), nullptr);
    // Two buildIndex calls came before this, yet there is one warning: the failed load is kept and
    // not tried again.
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_NE(
        cap.Lines()[0].find("\"level\":\"WARN\",\"msg\":\"parse ludusavi manifest\",\"err\":"),
        std::string::npos)
        << cap.Lines()[0];
  }
  {
    logging::Capture cap;
    // An empty document is no error and logs nothing, neither the warning nor the loaded line;
    // canonicalKey then returns its argument.
    auto svc = std::make_unique<Service>(nullptr, "", platform::Current);
    EXPECT_EQ(svc->buildIndex().size(), 0u);
    EXPECT_EQ(svc->canonicalKey("x"), "x");
    EXPECT_TRUE(cap.Lines().empty());
  }
}

// The candidate search through the token index must give exactly the titles
// a walk over every title selects.
TEST(ManifestIndexTest, SubsetCandidatesEqualAFullWalk) {
  std::string doc = readFile(samplePath());
  ASSERT_FALSE(doc.empty()) << "no manifest sample at " << samplePath();
  auto decoded = DecodeManifest(doc);
  ASSERT_TRUE(decoded) << decoded.error().message();
  ManifestIndex idx = ManifestIndex::Build(std::move(*decoded));
  size_t total = 0;
  // Besides plain names: repeated words, and a word no title holds (no title
  // then holds them all, while titles made of the others still lie within).
  for (const char* name : {"Doom", "Dead Pixels", "The Last Hero", "2", "Star Wars Battle", "x",
                           "Dragon Quest 2 Shadow Knight of the Storm", "Star Star Wars Wars",
                           "Gear Qqzxv Up", "Conan Qqzxv", "Qqzxv"}) {
    Tokens u = uniqueTokens(tokenize(name));
    std::vector<std::string> want, got;
    for (const TitleInfo& t : idx.titles()) {
      // The walk restates the contract of SubsetCandidates. With two unique words in the name, a
      // title may have up to six, and one set must lie within the other.
      if (!u.empty() && !t.unique.empty() && t.unique.size() <= u.size() + 4 &&
          (setSubset(u, t.unique) || setSubset(t.unique, u)))
        want.push_back(t.title);
    }
    for (const TitleInfo* t : idx.SubsetCandidates(u)) got.push_back(t->title);
    // Comparing the lists in order also catches a title returned twice or out of document order.
    EXPECT_EQ(got, want) << name;
    total += want.size();
  }
  // Two empty lists would agree as well, so this makes sure that the names really select titles
  // from the sample.
  EXPECT_GT(total, 20u);
}

TEST(ManifestSampleTest, CountsMatchTheSampleDescription) {
  std::string doc = readFile(samplePath());
  ASSERT_FALSE(doc.empty()) << "no manifest sample at " << samplePath();
  // Pins the exact bytes of the sample; the counts below belong to this content and must be
  // updated together with it.
  EXPECT_EQ(doc.size(), 185662u);
  auto decoded = DecodeManifest(doc);
  ASSERT_TRUE(decoded) << decoded.error().message();
  size_t files = 0, registry = 0, steam = 0, alias = 0, installDir = 0, gog = 0, templates = 0;
  // Counts decoded entries before any inheritance, so a field that a title would get only through
  // its alias is not included. Each comparison adds 0 or 1 per title, while `templates` sums the
  // file paths themselves.
  for (const auto& [title, e] : *decoded) {
    files += !e.Files.empty();
    registry += !e.Registry.empty();
    steam += e.Steam.has_value();
    alias += !e.Alias.empty();
    installDir += !e.InstallDir.empty();
    gog += e.GOG.has_value();
    templates += e.Files.size();
  }
  EXPECT_EQ(decoded->size(), 545u);
  EXPECT_EQ(files, 220u);
  EXPECT_EQ(registry, 39u);
  EXPECT_EQ(steam, 502u);
  EXPECT_EQ(alias, 14u);
  EXPECT_EQ(installDir, 447u);
  EXPECT_EQ(gog, 52u);
  EXPECT_EQ(templates, 457u);
  EXPECT_EQ((*decoded)[0].title, "! That Bastard Is Trying To Steal Our Gold !");
}

TEST(ManifestSampleTest, LinkedManifestIsTheConfiguredFile) {
  std::string file = readFile(VELMORANT_LINKED_MANIFEST);
  ASSERT_FALSE(file.empty());
  // Compared byte for byte, so a changed line ending or a cut-off end would show.
  EXPECT_EQ(EmbeddedManifest(), file);
  auto decoded = DecodeManifest(file);
  ASSERT_TRUE(decoded) << decoded.error().message();

  logging::Capture cap;
  auto svc = std::make_unique<Service>(nullptr, platform::Current);
  // This Service is given no document, so equal sizes show that its default manifest loads as many
  // titles as the configured file holds.
  EXPECT_EQ(svc->buildIndex().size(), decoded->size());
  EXPECT_FALSE(cap.Has("parse ludusavi manifest"));
  EXPECT_TRUE(cap.Has("loaded ludusavi manifest"));
}

}  // namespace
}  // namespace velmorant::match
