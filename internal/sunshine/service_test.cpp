// Which library games the host publishes, and with what.
#include "internal/sunshine/service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/process/process.h"
#include "internal/sunshine/apps.h"
#include "internal/sunshine/sunshine_fixture.h"

namespace velmorant::sunshine {
namespace {

// Leaves `Client` at its default; a case that depends on the client sets it afterwards.
domain::Installation inst(const std::string& source, const std::string& exe,
                          const std::string& uri = "") {
  domain::Installation i;
  i.Source = source;
  i.ExePath = exe;
  i.LaunchURI = uri;
  return i;
}

// The expected `exe` and `coverFile` are relative to the tree and are expanded when compared; an
// empty one means that the published entry must have none.
struct PublishCase {
  std::string what;
  bool hidden = false;
  // Unset stands for a game with no list at all, which is distinct from a list with nothing in it.
  // Neither may be published.
  std::optional<std::vector<domain::Installation>> insts;
  std::string cover;  // the game's cover file name, "" for none
  bool published = true;
  std::string source, exe, uri, coverFile;  // of the published entry
};

TEST(GamesToPublish, RulesTable) {
  HostTree tree;
  // C:\ is the tree's "c" folder; a path elsewhere has no host path.
  auto hostPath = [&](const std::string& win) -> std::string {
    if (!win.starts_with("C:\\")) return "";
    std::string rel = win.substr(3);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return tree.dir.Sub("c/" + rel);
  };
  tree.Write("c/covers/there.png", "png");
  const std::string noExe = std::string("C:\\Games\\X\\") + std::string(domain::NoExeSentinel);
  // In both rows with several stores the expected one is not first in its list, so taking the
  // first installation would fail. Apart from the one cover, no file named here exists in the
  // tree: an executable needs a host path to be published, not a file, while a cover needs its
  // file.
  const PublishCase cases[] = {
      {.what = "one executable",
       .insts = {{inst("gog", "C:\\Games\\A\\a.exe")}},
       .source = "gog",
       .exe = "c/Games/A/a.exe"},
      {.what = "hidden", .hidden = true, .insts = {{inst("gog", "C:\\a.exe")}}, .published = false},
      {.what = "no installation list", .published = false},
      {.what = "an empty installation list", .insts = {{}}, .published = false},
      {.what = "the best store of several",
       .insts = {{inst("epic", "C:\\E\\e.exe"), inst("steam", "C:\\S\\s.exe"),
                  inst("gog", "C:\\G\\g.exe")}},
       .source = "steam",
       .exe = "c/S/s.exe"},
      {.what = "an unknown store ranks below every known one",
       .insts = {{inst("itch", "C:\\I\\i.exe"), inst("battlenet", "C:\\B\\b.exe")}},
       .source = "battlenet",
       .exe = "c/B/b.exe"},
      {.what = "the no-executable marker with a launch address",
       .insts = {{inst("epic", noExe, "com.epicgames.launcher://apps/x")}},
       .source = "epic",
       .uri = "com.epicgames.launcher://apps/x"},
      {.what = "the no-executable marker alone",
       .insts = {{inst("epic", noExe)}},
       .published = false},
      {.what = "an executable with no host path and no address",
       .insts = {{inst("gog", "D:\\G\\g.exe")}},
       .published = false},
      {.what = "the cover when its file is there",
       .insts = {{inst("gog", "C:\\A\\a.exe")}},
       .cover = "there.png",
       .source = "gog",
       .exe = "c/A/a.exe",
       .coverFile = "c/covers/there.png"},
      {.what = "no cover when its file is missing",
       .insts = {{inst("gog", "C:\\A\\a.exe")}},
       .cover = "gone.png",
       .source = "gog",
       .exe = "c/A/a.exe"},
  };
  for (const PublishCase& c : cases) {
    domain::GameView v;
    v.Game.ID = "game_1";
    v.Game.Name = "Game";
    v.Game.Hidden = c.hidden;
    v.Game.CoverPath = c.cover;
    v.Installations = c.insts;
    // `windowsProgram` is left out, so this also covers the null case, in which no program is
    // taken for a Windows one.
    std::vector<SyncGame> out = GamesToPublish(
        {v},
        {.coversDir = "C:\\covers", .self = "/opt/vm", .prefix = "/pfx", .hostPath = hostPath});
    // Has to be an assertion that ends the test, because `out[0]` is read below and would not
    // exist in an empty list.
    ASSERT_EQ(out.size(), c.published ? 1u : 0u) << c.what;
    if (!c.published) continue;
    const SyncGame& g = out[0];
    EXPECT_EQ(g.Name, "Game") << c.what;
    EXPECT_EQ(g.GameID, "game_1") << c.what;
    EXPECT_EQ(g.NotifyExe, "/opt/vm") << c.what;
    EXPECT_EQ(g.WinePrefix, "/pfx") << c.what;
    EXPECT_EQ(g.Source, c.source) << c.what;
    EXPECT_EQ(g.LaunchURI, c.uri) << c.what;
    // The expected path is built with the tree's own `Sub`, as in `hostPath`, so the table does
    // not depend on where the tree lies.
    EXPECT_EQ(g.Exe, c.exe.empty() ? "" : tree.dir.Sub(c.exe)) << c.what;
    EXPECT_EQ(g.WorkingDir, c.exe.empty() ? "" : hostfs::Dir(tree.dir.Sub(c.exe))) << c.what;
    EXPECT_EQ(g.CoverAbsPath, c.coverFile.empty() ? "" : tree.dir.Sub(c.coverFile)) << c.what;
  }
}

// The host's command takes the launcher's road: a Windows Steam game through
// Wine's "start" in the prefix, a native client's through the desktop's
// opener, a Windows program ("MZ", whatever its name) through Wine in its
// Windows form, a native program as itself.
TEST(GamesToPublish, EachGameStartsAsTheLauncherStartsIt) {
  HostTree tree;
  auto hostPath = [&](const std::string& win) -> std::string {
    // Cuts the three characters of "C:\" without looking at them, so the paths in this test must
    // all start that way: "C:\Games\A\a.exe" becomes "c/Games/A/a.exe" in the tree.
    std::string rel = win.substr(3);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return tree.dir.Sub("c/" + rel);
  };
  // Unlike in the table above, these files must exist: platform::IsWindowsProgram is given their
  // host paths and tells the kinds apart by content. The names are chosen to mislead, so a check
  // of the suffix alone would fail.
  tree.Write("c/Games/A/a.exe", "MZ\x90");
  tree.Write("c/Games/L/run.exe", "#!/bin/sh\n");  // a native program, despite its name
  tree.Write("c/Games/W/Game", "MZ\x90");          // a Windows program without ".exe"
  tree.Write("c/S/common/G/g.exe", "MZ\x90");
  // Only these installations carry a client. They have both an executable that exists and an
  // address, so the test shows that the client's address wins over the program file.
  auto steam = [](std::string exe, std::string uri, domain::GameClient client) {
    domain::Installation i = inst("steam", std::move(exe), std::move(uri));
    i.Client = client;
    return i;
  };
  struct Case {
    std::string what;
    domain::Installation inst;
    std::string cmd;
  };
  // The two Steam rows name the same executable and differ in client and address, so the change
  // from Wine's "start" to xdg-open comes from the client alone. The Wine rows for programs expect
  // the Windows path with its backslashes, the native row the quoted host path.
  const std::vector<Case> cases = {
      {"the Windows Steam's game",
       steam("C:\\S\\common\\G\\g.exe", "steam://rungameid/1184050",
             domain::GameClient::PrefixSteam),
       R"(env "WINEPREFIX=/pfx" wine start "steam://rungameid/1184050")"},
      {"the native client's game",
       steam("C:\\S\\common\\G\\g.exe", "steam://rungameid/1145360",
             domain::GameClient::NativeSteam),
       R"(xdg-open "steam://rungameid/1145360")"},
      {"a Windows program", inst("gog", "C:\\Games\\A\\a.exe"),
       R"(env "WINEPREFIX=/pfx" wine "C:\Games\A\a.exe")"},
      {"a Windows program without its suffix", inst("standalone", "C:\\Games\\W\\Game"),
       R"(env "WINEPREFIX=/pfx" wine "C:\Games\W\Game")"},
      {"a native program", inst("standalone", "C:\\Games\\L\\run.exe"),
       "\"" + tree.dir.Sub("c/Games/L/run.exe") + "\""},
  };
  for (const Case& c : cases) {
    // Adds the case's name to every failure below, including the assertions that end the test.
    SCOPED_TRACE(c.what);
    domain::GameView v;
    v.Game.ID = "game_1";
    v.Game.Name = "Game";
    // With a single installation the choice among stores plays no part, and the command depends on
    // the road alone.
    v.Installations = std::vector<domain::Installation>{c.inst};
    std::vector<SyncGame> out = GamesToPublish({v}, {.coversDir = "C:\\covers",
                                                     .prefix = "/pfx",
                                                     .hostPath = hostPath,
                                                     .windowsProgram = platform::IsWindowsProgram});
    ASSERT_EQ(out.size(), 1u);
    std::string refused;
    // Goes on to the entry written for the host, because the road shows only in the finished
    // command and not in one field of SyncGame. A refused game comes back as null with the reason
    // in `refused`, which the assertion prints.
    nlohmann::json e = buildEntry(out[0], "", &refused);
    ASSERT_FALSE(e.is_null()) << refused;
    // `value` gives "" when the key is absent, so a missing command shows up as a plain mismatch
    // instead of an exception.
    EXPECT_EQ(e.value("cmd", ""), c.cmd);
  }
}

}  // namespace
}  // namespace velmorant::sunshine
