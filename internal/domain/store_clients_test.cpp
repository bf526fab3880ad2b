#include "internal/domain/store_clients.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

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

}  // namespace
}  // namespace velmorant::domain
