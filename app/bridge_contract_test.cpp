// The contract between the program and its page: frontend/src/operations.ts
// names exactly the bound operations (plus the declared ones of features
// still to come), and frontend/src/events.ts names exactly the events the
// program's code sends (plus the declared ones still to come).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/bound_ops.h"

namespace velmorant::app {
namespace {

namespace stdfs = std::filesystem;
using Names = std::set<std::string>;

stdfs::path sourceDir() {
  const char* src = std::getenv("VELMORANT_SOURCE_DIR");
  return src != nullptr ? stdfs::path(src) : stdfs::current_path();
}

std::string readText(const stdfs::path& p) {
  std::ifstream in(p);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The body of `export interface <name> {` up to its closing brace at the
// start of a line.
std::string interfaceBody(const std::string& text, const std::string& name) {
  const std::string open = "export interface " + name + " {";
  const size_t at = text.find(open);
  if (at == std::string::npos) return "";
  const size_t end = text.find("\n}", at);
  return text.substr(at + open.size(), end == std::string::npos ? std::string::npos : end - at);
}

// Every first capture of `re` in `text`.
Names captures(const std::string& text, const std::regex& re) {
  Names out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1].str());
  return out;
}

// The quoted names of `export const <name> = [...]`.
Names declaredList(const std::string& text, const std::string& name) {
  const std::regex list("export const " + name + R"( = \[([^\]]*)\])");
  std::smatch m;
  if (!std::regex_search(text, m, list)) return {};
  return captures(m[1].str(), std::regex(R"('([^']+)')"));
}

// The names in `a` that `b` lacks.
Names minus(const Names& a, const Names& b) {
  Names out;
  for (const std::string& n : a)
    if (!b.contains(n)) out.insert(n);
  return out;
}

std::string join(const Names& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The event names the program's own code sends: "area:what" texts outside
// comments, and the names handed straight to an emit call ("toast"), in
// every source of app/ and internal/ that is not a test or a test double.
Names emittedEvents() {
  const std::regex areaName(R"re("([a-z]+:[a-z][a-z-]*)")re");
  const std::regex emitCall(R"re((?:emit|Emit|EmitEvent|emitEv|fire)\("([a-z][a-z:-]*)")re");
  Names out;
  for (const char* dir : {"app", "internal"}) {
    for (const auto& e : stdfs::recursive_directory_iterator(sourceDir() / dir)) {
      const std::string path = e.path().generic_string();
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      if (path.find("_test.") != std::string::npos || path.find("fake") != std::string::npos ||
          path.find("/internal/testing/") != std::string::npos ||
          path.find("/app/e2e/") != std::string::npos)
        continue;
      std::istringstream lines(readText(e.path()));
      for (std::string line; std::getline(lines, line);) {
        const size_t code = line.find_first_not_of(" \t");
        if (line.find('"') == std::string::npos) continue;
        if (code != std::string::npos && line.compare(code, 2, "//") == 0) continue;
        for (const std::regex* re : {&areaName, &emitCall})
          for (const std::string& n : captures(line, *re)) out.insert(n);
      }
    }
  }
  return out;
}

// The page's table against what the program has: everything the program
// has is in the table, everything in the table is there too unless the
// table's "not yet" list declares it, and that list holds only names of the
// table that the program does not have yet.
void expectSameNames(const Names& table, const Names& program, const Names& notYet,
                     const std::string& file, const std::string& notYetList) {
  EXPECT_EQ(join(minus(program, table)), "") << "the program has these, " << file << " lacks them";
  EXPECT_EQ(join(minus(minus(table, program), notYet)), "")
      << "named in " << file << ", but the program lacks them (add them or list them in "
      << notYetList << ")";
  EXPECT_EQ(join(minus(notYet, table)), "") << "in " << notYetList << ", but not in the table";
  Names landed;
  for (const std::string& n : notYet)
    if (program.contains(n)) landed.insert(n);
  EXPECT_EQ(join(landed), "") << "the program has these now: remove them from " << notYetList;
}

TEST(BridgeContractTest, OperationsOfThePageAreTheBoundOnes) {
  const std::string text = readText(sourceDir() / "frontend/src/operations.ts");
  const Names page =
      captures(interfaceBody(text, "Operations"), std::regex(R"(\n\s+([A-Z]\w*)\()"));
  ASSERT_FALSE(page.empty()) << "no Operations interface in operations.ts";
  const std::vector<std::string> bound = BoundNames();
  expectSameNames(page, Names(bound.begin(), bound.end()), declaredList(text, "notYetBound"),
                  "operations.ts", "notYetBound");
}

TEST(BridgeContractTest, EventsOfThePageAreTheEmittedOnes) {
  const std::string text = readText(sourceDir() / "frontend/src/events.ts");
  const Names page = captures(interfaceBody(text, "Events"), std::regex(R"(\n\s+'([^']+)':)"));
  ASSERT_FALSE(page.empty()) << "no Events interface in events.ts";
  const Names sent = emittedEvents();
  ASSERT_TRUE(sent.contains("toast") && sent.contains("scan:done")) << join(sent);
  expectSameNames(page, sent, declaredList(text, "notYetEmitted"), "events.ts", "notYetEmitted");
}

}  // namespace
}  // namespace velmorant::app
