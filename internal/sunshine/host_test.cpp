/*
 * Checks the host's detection and its parsing rules against small file trees. Most tests build a
 * HostTree, write only the files a case needs and pass its layout to the function under test, so
 * the result depends on the tree and not on the machine's own host. The layout test is different:
 * it changes the process environment and must put it back. Rules over plain text are checked as
 * tables first, then once more through a file where a reading function wraps them.
 */
#include "internal/sunshine/host.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/sunshine/sunshine_fixture.h"

namespace velmorant::sunshine {
namespace {

TEST(ServiceExeTest, Table) {
  HostTree t;
  const std::string exe = t.Write("opt/sun/bin/sunshine", "#!/bin/sh\n", 0755);
  // Not named "sunshine" and one folder below the real one, so it is found only by walking up:
  // "tools/sunshine" is missing, "bin/sunshine" is there.
  t.Write("opt/sun/bin/tools/wrapper", "#!/bin/sh\n", 0755);
  t.Write("bin2/sunshine", "#!/bin/sh\n", 0755);
  // None of the folders above this file holds a "sunshine" written here; the ones in "bin2" and
  // "opt/sun/bin" are not on its way up to the root.
  t.Write("opt/other/run", "", 0755);
  struct Case {
    std::string name, execStart;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"plain path with arguments", exe + " --flag", exe},
      {"prefixes dropped", "-@+!:" + exe, exe},
      {"quoted path", "\"" + exe + "\" x", exe},
      {"a helper in a subfolder finds the host above", t.dir.Sub("opt/sun/bin/tools/wrapper"), exe},
      {"bare name from the search path", "sunshine", t.dir.Sub("bin2/sunshine")},
      {"no sunshine anywhere up", t.dir.Sub("opt/other/run"), std::nullopt},
      {"empty quotes", "\"\" x", std::nullopt},
      {"open quote", "\"" + exe, std::nullopt},
      {"only prefixes", "-@", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serviceExe(c.execStart, t.layout.path), c.want);
  }
}

// The helper finds the program's data folder by the program's rule: a
// relative $XDG_DATA_HOME (or $XDG_CONFIG_HOME) is ignored.
TEST(LayoutTest, FromEnvIgnoresARelativeXdgFolder) {
  struct Case {
    const char *config, *data;  // nullptr = unset
    std::string wantConfig, wantData;
  };
  // The second and third rows expect the same folders: a relative value must act exactly like an
  // unset one.
  const Case cases[] = {
      {"/cfg", "/share", "/cfg/sunshine", "/share/velmorant"},
      {"rel/cfg", "rel/share", "/home/me/.config/sunshine", "/home/me/.local/share/velmorant"},
      {nullptr, nullptr, "/home/me/.config/sunshine", "/home/me/.local/share/velmorant"},
  };
  // Copies the value into a string, since the pointer from getenv may no longer hold after a later
  // setenv. An unset variable stays distinct from an empty one, so it can be unset again.
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const char* v) {
    if (v) {
      ::setenv(name, v, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto home = saved("HOME"), config = saved("XDG_CONFIG_HOME"), data = saved("XDG_DATA_HOME");
  ::setenv("HOME", "/home/me", 1);
  // The checks here are EXPECT, not ASSERT: a failed ASSERT would return at once and skip the
  // restoring below, leaving later tests with a changed environment.
  for (const Case& c : cases) {
    put("XDG_CONFIG_HOME", c.config);
    put("XDG_DATA_HOME", c.data);
    const Layout l = Layout::FromEnv();
    EXPECT_EQ(l.configDir, c.wantConfig);
    EXPECT_EQ(l.dataDir, c.wantData);
  }
  put("HOME", home ? home->c_str() : nullptr);
  put("XDG_CONFIG_HOME", config ? config->c_str() : nullptr);
  put("XDG_DATA_HOME", data ? data->c_str() : nullptr);
}

TEST(FindSunshineExeTest, UnitThenPackageListThenPath) {
  HostTree t;
  // The sources are added from the weakest to the strongest, and each new file must take over from
  // the one before it.
  EXPECT_EQ(findSunshineExe(t.layout), std::nullopt);
  const std::string onPath = t.Write("bin1/sunshine", "", 0755);
  EXPECT_EQ(findSunshineExe(t.layout), onPath);
  const std::string packaged = t.Write("usr/bin/sunshine", "", 0755);
  // The list also names folders, as a dpkg list does; only the line ending in "/bin/sunshine" may
  // be chosen.
  t.Write("dpkg/info/sunshine.list",
          "/.\n/usr\n" + t.dir.Sub("usr/share/doc") + "\n" + packaged + "\n");
  EXPECT_EQ(findSunshineExe(t.layout), packaged);
  const std::string unitExe = t.Write("home/bin/sunshine", "", 0755);
  // Folder "b" names the program from the search path and "a" another one, so each wrong choice
  // shows: "b" winning gives onPath, ignoring units gives the packaged file.
  t.Write("units/b/sunshine.service", "[Service]\nExecStart=" + onPath + "\n");
  t.Write("units/a/sunshine.service",
          "[Unit]\nDescription=x\n[Service]\nExecStart=-" + unitExe + " --a\n");
  EXPECT_EQ(findSunshineExe(t.layout), unitExe) << "the first unit folder wins";
  EXPECT_EQ(InstallDir(t.layout), t.dir.Sub("home/bin"));
}

TEST(DpkgVersionTest, Table) {
  // The fourth row has two dashes and loses only what follows the last; the fifth has an epoch and
  // outer blanks but no revision.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.23.1", "0.23.1"},
      {"1:0.23.1-2", "0.23.1"},
      {"2025.118.151840-1", "2025.118.151840"},
      {"0.23.1-rc1-3", "0.23.1-rc1"},
      {" 3:1.0 ", "1.0"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(upstreamVersion(in), want) << in;

  HostTree t;
  EXPECT_EQ(installedVersion(t.layout), "") << "no status file";
  // Two near misses: "sunshine-tools" is installed but only begins with the name, and "sunshine"
  // itself has a state ending in "config-files".
  t.Write("dpkg/status",
          "Package: sunshine-tools\nStatus: install ok installed\nVersion: 9.9\n\n"
          "Package: sunshine\nStatus: deinstall ok config-files\nVersion: 0.1-1\n\n");
  EXPECT_EQ(installedVersion(t.layout), "") << "only config files left";
  // The wanted paragraph comes last, has no blank line after it and has another field between
  // state and version. The line " multi line" begins with a space, so it cannot be taken for a
  // field.
  t.Write(
      "dpkg/status",
      "Package: libfoo\nStatus: install ok installed\nVersion: 1\n\n"
      "Package: sunshine\nStatus: install ok installed\nPriority: optional\nVersion: 1:0.23.1-1\n"
      "Description: x\n multi line\n");
  EXPECT_EQ(installedVersion(t.layout), "0.23.1");
}

TEST(WebPortTest, Table) {
  // In the second row "abc" is refused and 50000 stays, giving 50001. In the fifth neither key is
  // exactly "port", as case counts, so the default remains.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 47990},
      {"port = 50000\nport = abc\n", 50001},
      {"port=0\n", 47990},
      {" port = 40000 \nport=41000\n", 41001},
      {"sunshine_port = 1\nPort = 2\n", 47990},
      {"port = -5\n", 47990},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(webPortFrom(text), want) << text;
  HostTree t;
  EXPECT_EQ(WebPort(t.layout), 47990) << "no file";
  t.Conf("sunshine.conf", "port = 48000\n");
  EXPECT_EQ(WebPort(t.layout), 48001);
}

TEST(ResolveAppsPathTest, Table) {
  struct Case {
    std::string name, conf;
    std::string want;  // relative to the configuration folder unless absolute
  };
  const std::vector<Case> cases = {
      {"no configuration file", "", "apps.json"},
      {"quoted relative value", "file_apps = \"mine/list.json\"\n", "mine/list.json"},
      {"absolute value", "  file_apps=/srv/apps.json\n", "/srv/apps.json"},
      {"empty value", "file_apps = \n", "apps.json"},
      {"first line wins", "file_apps = a.json\nfile_apps = b.json\n", "a.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so a configuration file of one case cannot reach the next; an
    // empty text means that no file is written at all.
    HostTree t;
    if (!c.conf.empty()) t.Conf("sunshine.conf", c.conf);
    std::string want = c.want.starts_with('/') ? c.want : t.layout.configDir + "/" + c.want;
    EXPECT_EQ(resolveAppsPath(t.layout), want);
  }
}

TEST(ReadAppsTest, MissingCorruptAndRawEnv) {
  HostTree t;
  Result<appsFile> missing = readApps(t.dir.Sub("none.json"));
  // ASSERT here, because the lines below read the value and a failed result has none.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Env, "\"\"");
  EXPECT_TRUE(missing->Apps.empty());

  Result<appsFile> corrupt = readApps(t.Conf("bad.json", "{\"apps\": [1,"));
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().message().starts_with("parse apps.json: "))
      << corrupt.error().message();

  // Uneven spacing and a 20-digit number make any parsing and dumping of "env" visible: only the
  // untouched text compares equal.
  const std::string env = "{ \"PATH\" : \"$(PATH):/x\",\"n\":12345678901234567890 }";
  Result<appsFile> ok = readApps(
      t.Conf("apps.json", "{\"apps\":[{\"name\":\"A\",\"x-own\":[1]}],\"env\": " + env + "}"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Env, env);
  ASSERT_EQ(ok->Apps.size(), 1u);
  // A member the program does not know must survive the reading.
  EXPECT_EQ(ok->Apps[0]["x-own"], nlohmann::json::array({1}));

  Result<appsFile> noEnv = readApps(t.Conf("apps.json", "{\"apps\":[]}"));
  ASSERT_TRUE(noEnv);
  EXPECT_EQ(noEnv->Env, "\"\"");
}

TEST(DetectTest, CountsManagedApplications) {
  HostTree t;
  // With an empty tree Detect stops before it looks for a list.
  EXPECT_FALSE(Detect(t.layout).Installed);
  t.Write("bin1/sunshine", "", 0755);
  Status none = Detect(t.layout);
  EXPECT_TRUE(none.Installed);
  EXPECT_EQ(none.AppsPath, t.layout.configDir + "/apps.json");
  EXPECT_EQ(none.Managed, 0);
  // Both spellings of "Desktop" are left out; "A" and the entry without a name remain, which makes
  // 2.
  t.Conf("apps.json", R"({"apps":[{"name":"Desktop"},{"name":"desktop"},{"name":"A"},{"x":1}]})");
  EXPECT_EQ(Detect(t.layout).Managed, 2);
  // A list that cannot be parsed must not hide the host: it stays installed, with a count of 0.
  t.Conf("apps.json", "not json");
  Status corrupt = Detect(t.layout);
  EXPECT_TRUE(corrupt.Installed);
  EXPECT_EQ(corrupt.Managed, 0);
  EXPECT_FALSE(ConfigExists(t.layout));
  t.Conf("sunshine_state.json", "{}");
  EXPECT_TRUE(ConfigExists(t.layout));
}

}  // namespace
}  // namespace velmorant::sunshine
