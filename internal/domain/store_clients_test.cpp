#include "internal/domain/store_clients.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmorant::domain {
namespace {

// The table's shape that its two users rely on: the scanners' fixed list of
// 16 client programs, one marker per client whose folder a scan can meet,
// and for the run monitor exactly one named main process per client.
TEST(StoreClientsTest, OneRowPerProgramAndOneMainPerClient) {
  std::set<std::string> names;
  int programs = 0;
  std::map<std::string, int> mains, markers;
  for (const StoreClientExe& e : StoreClientExes()) {
    EXPECT_TRUE(names.insert(std::string(e.fileName)).second) << "twice: " << e.fileName;
    if (e.roles & kClientProgram) ++programs;
    if (e.roles & kClientMain) {
      ++mains[std::string(e.source)];
      EXPECT_FALSE(e.displayName.empty()) << e.fileName;
    } else {
      EXPECT_TRUE(e.displayName.empty()) << e.fileName;
    }
    if (e.roles & kClientDirMarker) ++markers[std::string(e.source)];
    if (e.roles & (kClientMain | kClientHelper | kClientDirMarker)) {
      EXPECT_FALSE(e.source.empty()) << e.fileName;
    }
  }
  EXPECT_EQ(programs, 16);
  const std::map<std::string, int> one = {{"steam", 1},   {"gog", 1},       {"epic", 1}, {"ea", 1},
                                          {"ubisoft", 1}, {"battlenet", 1}, {"riot", 1}};
  EXPECT_EQ(mains, one);
  EXPECT_EQ(markers, one);
}

// The schemes: each belongs to one client; the four listed desktop clients
// come first, each with its download page.
TEST(StoreClientsTest, SchemesOncePerClientListedClientsFirst) {
  std::set<std::string> schemes, kinds;
  std::vector<std::string> listed;
  for (const StoreClientSchemes& c : StoreClientSchemeTable()) {
    EXPECT_TRUE(kinds.insert(std::string(c.kind)).second) << c.kind;
    EXPECT_FALSE(c.schemes[0].empty()) << c.kind;
    for (std::string_view s : c.schemes) {
      if (!s.empty()) {
        EXPECT_TRUE(schemes.insert(std::string(s)).second) << s;
      }
    }
    if (!c.downloadUrl.empty()) {
      EXPECT_EQ(listed.size(), static_cast<size_t>(&c - StoreClientSchemeTable().data()));
      listed.emplace_back(c.kind);
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"steam", "gog", "epic", "ea"}));
  EXPECT_EQ(schemes.size(), 9u);

  const std::pair<const char*, bool> cases[] = {
      {"steam", true}, {"origin2", true}, {"riotclient", true}, {"com.epicgames.launcher", true},
      {"http", false}, {"file", false},   {"", false},          {"STEAM", false},
  };
  for (const auto& [scheme, want] : cases) EXPECT_EQ(IsStoreClientScheme(scheme), want) << scheme;
}

}  // namespace
}  // namespace velmorant::domain
