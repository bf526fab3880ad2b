// The scripted console of test builds: a JSON script becomes a device with the
// objects in the script's order, a broken script is refused with the field
// it lacks.
#include "internal/platform/mtp/mtp_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "internal/testing/temp_dir.h"

namespace velmorant::mtp {
namespace {

// Covers both kinds of object: two entries without content become folders and two with content
// become files. "SD Card" comes first although "Saves" sorts before it, so sorting by name would
// show up as a failure.
constexpr std::string_view kScript = R"({
  "serial": "XKW10020031337",
  "name": "Switch of Ann",
  "objects": [
    {"path": "SD Card/Nintendo/Album"},
    {"path": "Saves/Installed games/Copper Tides/Ann/slot1.sav", "content": "level=3\n"},
    {"path": "Saves/Installed games/Copper Tides/BCAT"},
    {"path": "Saves/Uninstalled games/Old Road/Ann/s.dat", "content": "ø"}
  ]
})";

std::vector<std::string> childNames(Connection& c, const std::string& id) {
  auto kids = c.Children(id);
  EXPECT_TRUE(kids) << kids.error().message();
  std::vector<std::string> out;
  // A failed listing is recorded above and then treated as empty, so the test goes on and reports
  // the mismatch too.
  for (const Node& n : kids.value_or(std::vector<Node>{})) out.push_back(n.Name);
  return out;
}

// Finds an id by name so that tests can walk down a path step by step. A missing name records a
// failure without stopping the test, and the empty id goes back to the caller.
std::string childID(Connection& c, const std::string& id, std::string_view name) {
  for (const Node& n : c.Children(id).value_or(std::vector<Node>{})) {
    if (n.Name == name) return n.ID;
  }
  ADD_FAILURE() << "no child " << name;
  return "";
}

TEST(ScriptedDeviceTest, BuildsTheTreeInScriptOrder) {
  auto dev = ScriptedDevice(kScript);
  ASSERT_TRUE(dev) << dev.error().message();
  EXPECT_EQ((*dev)->info().FriendlyName, "Switch of Ann");
  // The serial from the script must end up in the id, because the backend opens the device by it.
  EXPECT_EQ((*dev)->info().PnPID, USBPnPID(0x057E, 0x201D, "XKW10020031337"));

  FakeBackend backend;
  backend.Attach(*dev);
  auto c = backend.Open((*dev)->info().PnPID, false);
  ASSERT_TRUE(c) << c.error().message();
  // No entry names a storage alone; both exist only because longer paths pass through them.
  EXPECT_EQ(childNames(**c, std::string(kRootID)), (std::vector<std::string>{"SD Card", "Saves"}));
  const std::string saves = childID(**c, std::string(kRootID), "Saves");
  EXPECT_EQ(childNames(**c, saves),
            (std::vector<std::string>{"Installed games", "Uninstalled games"}));
  const std::string title = childID(**c, childID(**c, saves, "Installed games"), "Copper Tides");
  auto entries = (*c)->Children(title);
  // An assertion and not an expectation, since the lines below index into the list.
  ASSERT_TRUE(entries && entries->size() == 2);
  // "Ann" was made on the way to slot1.sav and "BCAT" by its own entry, yet both must be folders.
  EXPECT_TRUE((*entries)[0].IsFolder && (*entries)[1].IsFolder);
  EXPECT_EQ((*entries)[1].Name, "BCAT");
  EXPECT_EQ((*dev)->Get("Saves/Uninstalled games/Old Road/Ann/s.dat"), "ø");
  EXPECT_TRUE((*dev)->Has("SD Card/Nintendo/Album"));
}

// Each script is broken in one place, with the fields checked before it in order, so the exact
// message shows which check refused it. In the last case object 0 is valid, which proves that the
// index in the message moves on to 1.
TEST(ScriptedDeviceTest, RefusesABrokenScriptNamingTheField) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "console script: not an object"},
      {R"({"name": "x"})", "console script: \"serial\" must be a non-empty text"},
      {R"({"serial": "S", "name": 3})", "console script: \"name\" must be a text"},
      {R"({"serial": "S", "objects": {}})", "console script: \"objects\" must be a list"},
      {R"({"serial": "S", "objects": [{"path": ""}]})",
       "console script: object 0: \"path\" must be a non-empty text"},
      {R"({"serial": "S", "objects": [{"path": "a"}, {"path": "a/b", "content": 1}]})",
       "console script: object 1: \"content\" must be a text"},
  };
  for (const auto& [script, want] : cases) {
    auto dev = ScriptedDevice(script);
    ASSERT_FALSE(dev) << script;
    EXPECT_EQ(dev.error().message(), want) << script;
  }
  // For text that is not JSON only the prefix is compared, as the rest is the parser's wording.
  auto bad = ScriptedDevice("{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("console script: ")) << bad.error().message();
}

TEST(ScriptedDeviceTest, LoadsTheScriptFromAFile) {
  testing::TempDir dir;
  { std::ofstream(dir.Sub("console.json")) << kScript; }
  // The stream above was a temporary that closed at the end of its statement, so the script is
  // fully written before it is loaded.
  auto dev = LoadScriptedDevice(dir.Sub("console.json"));
  ASSERT_TRUE(dev) << dev.error().message();
  // Files() holds only the objects with content, so the two folders of the script do not appear.
  EXPECT_EQ((*dev)->Files(), (std::map<std::string, std::string>{
                                 {"Saves/Installed games/Copper Tides/Ann/slot1.sav", "level=3\n"},
                                 {"Saves/Uninstalled games/Old Road/Ann/s.dat", "ø"}}));

  // A path that does not exist must be named in the error.
  auto missing = LoadScriptedDevice(dir.Sub("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "console script: cannot open " + dir.Sub("none.json"));
}

}  // namespace
}  // namespace velmorant::mtp
