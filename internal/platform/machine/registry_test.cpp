/*
 * Tests the reader of Wine registry files and the key lookups built on it. The fixture tests load
 * a prefix from testdata once and share it; the others parse inline text or small files, build a
 * Registry and read back through OpenKey. They pin down that names match in any case but keep
 * their stored spelling, that ClassesRoot lays the user's classes over the machine's, and whether
 * a fault costs one line or the whole file.
 */
#include "internal/platform/machine/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "internal/logging/log.h"
#include "internal/platform/machine/registry_internal.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::platform {
namespace {

const std::string kData = "internal/platform/machine/testdata/wine-prefix/";

class RealPrefix : public ::testing::Test {
 protected:
  // Load turns an unreadable file into an empty hive and a warning, so the log is what shows a
  // parse failure here. The capture is made first so that it sees the warning.
  static void SetUpTestSuite() {
    logging::Capture capture;
    reg_ = new Registry(Registry::Load(kData + "system.reg", kData + "user.reg"));
    ASSERT_FALSE(capture.Has("registry file unreadable")) << "the real files must parse";
  }
  static void TearDownTestSuite() { delete reg_; }
  // Shared by the whole suite, so tests may only read through it.
  static Registry* reg_;
};
Registry* RealPrefix::reg_ = nullptr;

TEST_F(RealPrefix, EveryValueKind) {
  auto k = reg_->OpenKey(Hive::CurrentUser, "software\\VELMORANT TEST");
  ASSERT_TRUE(k);
  // The stored spelling comes back, not the caller's.
  EXPECT_EQ(k->Path(), "Software\\Velmorant Test");
  EXPECT_EQ(k->ValueNames(),
            (std::vector<std::string>{"Big", "Bytes", "Multi", "Quote", "Юникод"}));

  auto big = k->Value("big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->kind, RegKind::Qword);
  // Needs more than 32 bits (0x0123456789 is 4886718345), so a reader that cut a qword to a dword
  // would fail here.
  EXPECT_EQ(big->number, 0x0123456789ull);
  EXPECT_EQ(k->GetNumber("Big"), 0x0123456789ull);

  auto bytes = k->Value("Bytes");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->kind, RegKind::Binary);
  EXPECT_EQ(bytes->bytes, (std::vector<uint8_t>{0x00, 0xff, 0x10, 0xab}));

  auto multi = k->Value("Multi");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->kind, RegKind::MultiString);
  EXPECT_EQ(multi->multi, (std::vector<std::string>{"one", "two", "three"}));

  EXPECT_EQ(k->GetString("Quote"), "say \"hi\" \\ back\\slash");
  // A Cyrillic name and text written as \x escapes; the name matches in any case.
  EXPECT_EQ(k->GetString("юНИКОД"), "Сохранения игры");

  auto temp = reg_->OpenKey(Hive::LocalMachine,
                            "System\\CurrentControlSet\\Control\\Session Manager\\Environment");
  ASSERT_TRUE(temp);
  auto t = temp->Value("TEMP");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, RegKind::ExpandString);
  EXPECT_EQ(t->text, "%SystemRoot%\\temp");
  EXPECT_EQ(reg_->GetNumber(Hive::CurrentUser, "Software\\Wine\\Fonts", "LogPixels"), 0x60u);
  EXPECT_EQ(reg_->GetNumber(Hive::CurrentUser, "Software\\Wine\\Fonts", "Codepages"), std::nullopt);
  // LogPixels is a number, as read above, so GetString gives nullopt for another kind and does not
  // convert it.
  EXPECT_EQ(reg_->GetString(Hive::CurrentUser, "Software\\Wine\\Fonts", "LogPixels"), std::nullopt);
}

TEST_F(RealPrefix, LauncherKeys) {
  struct Case {
    Hive hive;
    std::string key, name, want;
  };
  const Case cases[] = {
      {Hive::LocalMachine, "Software\\Wow6432Node\\Valve\\Steam", "InstallPath",
       "C:\\Program Files (x86)\\Steam"},
      {Hive::LocalMachine, "Software\\Wow6432Node\\GOG.com\\Games\\1207658924", "path",
       "D:\\GOG Games\\The Witcher 3 Wild Hunt"},
      {Hive::LocalMachine, "Software\\Wow6432Node\\GOG.com\\Games\\1207658924", "gameName",
       "The Witcher 3: Wild Hunt"},
      {Hive::LocalMachine, "Software\\Wow6432Node\\Ubisoft\\Launcher\\Installs\\635", "InstallDir",
       "D:/Games/Assassins Creed Origins/"},
      {Hive::LocalMachine,
       "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8B6D9B2E-1111-4C1C-9E55-"
       "0A1B2C3D4E5F}",
       "DisplayName", "Battlefield™ 2042"},
      {Hive::LocalMachine,
       "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Overwatch",
       "UninstallString",
       "\"C:\\ProgramData\\Battle.net\\Agent\\Blizzard Uninstaller.exe\" --lang=enUS "
       "--uid=prometheus "
       "--displayname=\"Overwatch\""},
      {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Celeste",
       "InstallLocation", "E:\\Itch\\Celeste\\"},
      // HKCR: the machine's classes and the user's, in one view.
      {Hive::ClassesRoot, "steam\\shell\\open\\command", "",
       "\"C:\\Program Files (x86)\\Steam\\steam.exe\" -- \"%1\""},
      {Hive::ClassesRoot, "goggalaxy\\shell\\open\\command", "",
       "\"%ProgramFiles(x86)%\\GOG Galaxy\\GalaxyClient.exe\" \"%1\""},
      {Hive::ClassesRoot, "goggalaxy", "URL Protocol", ""},
  };
  // A nullopt compares unequal to every wanted text, the empty one included, so a value that is
  // not found fails its case.
  for (const auto& c : cases)
    EXPECT_EQ(reg_->GetString(c.hive, c.key, c.name), c.want) << c.key << " " << c.name;
  EXPECT_EQ(reg_->GetNumber(Hive::CurrentUser,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Celeste",
                            "EstimatedSize"),
            0x12d687u);
  EXPECT_FALSE(reg_->OpenKey(Hive::LocalMachine, "Software\\Nope"));

  auto root = reg_->OpenKey(Hive::ClassesRoot, "");
  ASSERT_TRUE(root);
  auto names = root->SubKeyNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "goggalaxy"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "steam"), names.end());

  // Wine makes Wow6432Node\Classes a link to Classes\Wow6432Node.
  auto linked = reg_->OpenKey(Hive::LocalMachine, "Software\\Wow6432Node\\Classes");
  ASSERT_TRUE(linked);
  // The opened key reports the path of the link's target, not the path that was asked for.
  EXPECT_EQ(linked->Path(), "Software\\Classes\\Wow6432Node");
  auto sub = linked->SubKeyNames();
  ASSERT_GE(sub.size(), 2u);
  EXPECT_EQ(sub[0], "AppId");
  EXPECT_EQ(sub[1], "CLSID");
}

TEST(Registry, SubKeysInFileOrderAndClassesOverlay) {
  // The file format doubles each backslash and C++ doubles it again, so four here are one
  // separator. Software and Classes have no line of their own and exist only as parents.
  auto machine = Registry::ParseHive(
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Classes\\\\zeta] 1\n@=\"machine "
      "zeta\"\n\"Both\"=\"machine\"\n\"OnlyMachine\"=\"m\"\n"
      "[Software\\\\Classes\\\\alpha] 1\n"
      "[B] 1\n[A] 1\n[b\\\\c] 1\n",
      "system.reg");
  ASSERT_TRUE(machine) << machine.error().message();
  auto user = Registry::ParseHive(
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Classes\\\\ZETA] 1\n\"both\"=\"user\"\n"
      "[Software\\\\Classes\\\\mid] 1\n",
      "user.reg");
  ASSERT_TRUE(user) << user.error().message();
  Registry reg = Registry::FromHives(*machine, *user);

  // Keys stand in order of first mention: Software as a parent in the first key line, then B, then
  // A. The later b\c finds B and adds c below it.
  EXPECT_EQ(reg.OpenKey(Hive::LocalMachine, "")->SubKeyNames(),
            (std::vector<std::string>{"Software", "B", "A"}));
  EXPECT_EQ(reg.OpenKey(Hive::LocalMachine, "b")->SubKeyNames(), (std::vector<std::string>{"c"}));
  auto cr = reg.OpenKey(Hive::ClassesRoot, "");
  // The user's keys come first in their own order and spelling, then those of the machine that the
  // user lacks. ZETA and zeta are one key, so only alpha is added.
  EXPECT_EQ(cr->SubKeyNames(), (std::vector<std::string>{"ZETA", "mid", "alpha"}));
  auto zeta = reg.OpenKey(Hive::ClassesRoot, "Zeta");
  ASSERT_TRUE(zeta);
  EXPECT_EQ(zeta->GetString("BOTH"), "user");  // the user's classes win
  EXPECT_EQ(zeta->GetString("OnlyMachine"), "m");
  EXPECT_EQ(zeta->GetString(""), "machine zeta");
  // Values merge in the same way: the user's both hides the machine's Both, then the machine's
  // default value (written @, stored under the empty name) and OnlyMachine follow.
  EXPECT_EQ(zeta->ValueNames(), (std::vector<std::string>{"both", "", "OnlyMachine"}));
  EXPECT_TRUE(cr->OpenSubKey("ALPHA"));
}

TEST(Registry, ValueForms) {
  // hex(2) and hex(7) hold little-endian UTF-16: 25,00 is % and 41,00 is A, and 00,00 ends a text.
  // In hex7 a second 00,00 after b closes the list. hex(5) is big-endian, so 00,00,01,02 is
  // 0x0102, or 258. The value odd runs over two lines, joined by the trailing backslash.
  auto hive = Registry::ParseHive(
      "WINE REGISTRY Version 2\n"
      ";; comment\n\n#arch=win64\n"
      "[K] 1700000000\n#time=1d9\n#class=\"x\"\n"
      "\"hex2\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"hex7\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
      "\"be\"=hex(5):00,00,01,02\n"
      "\"odd\"=hex(1f):01,\\\n  02,03\n"
      "\"esc\"=\"tab\\tnl\\n\\101\\x263a\\xd83d\\xde00!\"\n"
      "\"raw\"=\"Привет\"\n"
      "\"twice\"=\"1\"\n\"TWICE\"=\"2\"\n",
      "t.reg");
  ASSERT_TRUE(hive) << hive.error().message();
  Registry reg = Registry::FromHives(*hive, nullptr);
  auto k = reg.OpenKey(Hive::LocalMachine, "k");
  ASSERT_TRUE(k);
  auto v = k->Value("hex2");
  EXPECT_EQ(v->kind, RegKind::ExpandString);
  EXPECT_EQ(v->text, "%A%");
  EXPECT_EQ(k->Value("hex7")->multi, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(k->GetNumber("be"), 0x0102u);
  auto odd = k->Value("odd");  // a kind this reader does not know: raw bytes
  EXPECT_EQ(odd->type, 0x1fu);
  EXPECT_EQ(odd->bytes, (std::vector<uint8_t>{1, 2, 3}));
  // \101 is octal for 65, the letter A. \xd83d\xde00 is a UTF-16 surrogate pair that has to be
  // joined: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(k->GetString("esc"), "tab\tnl\nA\u263A\U0001F600!");
  EXPECT_EQ(k->GetString("raw"), "Привет");
  EXPECT_EQ(k->GetString("twice"), "2");
  // Seven names for eight value lines: TWICE replaces twice, as names match in any case and the
  // later line wins.
  EXPECT_EQ(k->ValueNames().size(), 7u);
}

TEST(Registry, NotARegistryFileFailsAtLineOne) {
  // A wrong header, or no text at all, fails the whole parse, unlike a bad line further down,
  // which is skipped.
  for (std::string_view text : {"REGEDIT4\n[K]\n", ""}) {
    auto r = Registry::ParseHive(text, "bad.reg");
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message().starts_with("bad.reg:1: ")) << r.error().message();
  }
}

// A malformed line costs only itself (and, for a key line, the values under
// it): one warning names the file and the line, the rest of the hive stays.
TEST(Registry, MalformedLineIsSkippedWithOneWarning) {
  const std::string h = "WINE REGISTRY Version 2\n";
  // Each case sets a good v in K next to one bad line. In the last, the broken key line gives the
  // one warning, and the value under it is dropped silently though it follows no open key.
  const std::pair<std::string, std::string> cases[] = {
      {h + "\"a\"=\"b\"\n[K] 1\n\"v\"=\"1\"\n", "bad.reg:2: value outside any key"},
      {h + "[K] 1\n\"a\"=dword:xyz\n\"v\"=\"1\"\n", "bad.reg:3: bad dword"},
      {h + "[K] 1\n\"a\"=hex:0g\n\"v\"=\"1\"\n", "bad.reg:3: bad hex byte"},
      {h + "[K] 1\n\"v\"=\"1\"\n\"a\"=hex:00,\\\n", "bad.reg:4: hex data continues"},
      {h + "[K] 1\n\"a\"=foo:1\n\"v\"=\"1\"\n", "bad.reg:3: unknown value form"},
      {h + "[K] 1\n\"a\"=\"open\n\"v\"=\"1\"\n", "bad.reg:3: unterminated text"},
      {h + "[K] 1\nnonsense\n\"v\"=\"1\"\n", "bad.reg:3: unexpected line"},
      {h + "[Software\\\\x\n\"a\"=\"lost\"\n[K] 1\n\"v\"=\"1\"\n", "bad.reg:2: unterminated text"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    logging::Capture capture;
    auto hive = Registry::ParseHive(text, "bad.reg");
    ASSERT_TRUE(hive) << hive.error().message();
    Registry reg = Registry::FromHives(*hive, std::make_shared<detail::RegHive>());
    auto k = reg.OpenKey(Hive::LocalMachine, "K");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ValueNames(), std::vector<std::string>{"v"});
    EXPECT_EQ(k->GetString("v"), "1");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("registry line skipped"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
  }
}

TEST(Registry, DeepKeyPathIsStoredOnce) {
  std::string path;
  // 20000 parts named k make 39999 characters. Were each ancestor to hold its full path, the
  // lengths 1, 3, 5 and so on would add up to 20000 squared, or 400 million characters.
  for (int i = 0; i < 20000; ++i) path += i == 0 ? "k" : "\\k";
  std::string text = "WINE REGISTRY Version 2\n[";
  for (char c : path) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  text += "] 1\n\"v\"=\"deep\"\n";
  auto hive = Registry::ParseHive(text, "deep.reg");
  ASSERT_TRUE(hive) << hive.error().message();
  Registry reg = Registry::FromHives(*hive, std::make_shared<detail::RegHive>());
  auto k = reg.OpenKey(Hive::LocalMachine, path);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Path(), path);
  EXPECT_EQ(k->GetString("v"), "deep");
}

TEST(Registry, BadFileGivesEmptyHiveAndOneWarning) {
  testing::TempDir dir;
  // The unnamed stream is destroyed at the end of the statement, which closes the file before Load
  // reads it.
  std::ofstream(dir.Sub("system.reg")) << "this is not a registry\n";
  std::ofstream(dir.Sub("user.reg"))
      << "WINE REGISTRY Version 2\n[Software\\\\Ok] 1\n\"v\"=\"1\"\n";
  logging::Capture capture;
  Registry reg = Registry::Load(dir.Sub("system.reg"), dir.Sub("user.reg"));
  EXPECT_FALSE(reg.OpenKey(Hive::LocalMachine, "Software"));
  EXPECT_EQ(reg.GetString(Hive::CurrentUser, "Software\\Ok", "v"), "1");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("registry file unreadable"), std::string::npos);
  EXPECT_NE(lines[0].find("system.reg:1:"), std::string::npos);
  // A FIFO in place of a hive is not waited on: an empty hive and a warning.
  ASSERT_EQ(::mkfifo(dir.Sub("fifo.reg").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test. The one warning is the FIFO's, as user.reg is well formed.
  logging::Capture fifo;
  Registry piped = Registry::Load(dir.Sub("fifo.reg"), dir.Sub("user.reg"));
  EXPECT_EQ(piped.GetString(Hive::CurrentUser, "Software\\Ok", "v"), "1");
  ASSERT_EQ(fifo.Lines().size(), 1u);
  EXPECT_NE(fifo.Lines()[0].find("not a regular file"), std::string::npos);
  // A missing file is just an empty hive, with nothing logged.
  logging::Capture quiet;
  Registry none = Registry::Load(dir.Sub("nope.reg"), dir.Sub("nope2.reg"));
  EXPECT_FALSE(none.OpenKey(Hive::CurrentUser, "Software"));
  EXPECT_TRUE(quiet.Lines().empty());
}

}  // namespace
}  // namespace velmorant::platform
