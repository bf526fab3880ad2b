/*
 * Checks both sides of the helper: the caller that relays the log and the steps that change the
 * host. Some tests call `tailLog`, `RunHelper` or `RunInstall` in the test process, while those
 * that call `Apply` start the stub as a separate process and judge the relayed lines and the files
 * left in a temporary host tree. Shell scripts stand in for the elevator and the package manager;
 * they leave records under STUB_ROOT, and marker files there make them fail, so a marker has to
 * exist before the run it is meant for. The last tests act as a second user through forked
 * children and are skipped without root.
 */
#include "internal/sunshine/helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/instancemsg/instancemsg.h"
#include "internal/sunshine/fake_host.h"
#include "internal/sunshine/sunshine_fixture.h"
#include "internal/util/sha256.h"

namespace velmorant::sunshine {
namespace {

namespace stdfs = std::filesystem;

TEST(TailLogTest, OnlyCompleteLinesOnce) {
  HostTree t;
  const std::string log = t.Write("h.log", "");
  std::vector<std::string> got;
  Emit emit = [&](const std::string& l) { got.push_back(l); };
  int64_t off = tailLog(log, 0, emit);
  EXPECT_EQ(off, 0);
  t.Write("h.log", "[1/1] a\r\n\n   \n  detail\nhalf");
  // The offset is now 23, just past "detail\n": 9 bytes for the first line with its CR and LF, 1
  // for the empty line, 4 for the blanks, 9 for the detail line. The four bytes of "half" stay
  // unread. A line of blanks counts as blank, yet the indent of "  detail" is kept.
  off = tailLog(log, off, emit);
  EXPECT_EQ(got, (std::vector<std::string>{"[1/1] a", "  detail"}));
  EXPECT_EQ(tailLog(log, off, emit), off) << "the partial line waits";
  // The rewrite keeps the first 23 bytes as they were, so the old offset still points at the start
  // of "half line" and the line arrives whole, once.
  t.Write("h.log", "[1/1] a\r\n\n   \n  detail\nhalf line\nГотово ✅\n");
  tailLog(log, off, emit);
  EXPECT_EQ(got, (std::vector<std::string>{"[1/1] a", "  detail", "half line", "Готово ✅"}));
}

TEST(RunHelperTest, ExitCodes) {
  HostTree t;
  HelperEnv env;
  env.layout = t.layout;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string request;  // "" = no file
    int code;
  };
  const std::string req = t.dir.Sub("req.json");
  // A FIFO as the log, with and without a reader: neither hangs the helper.
  const std::string fifo = t.dir.Sub("fifo.log"), readFifo = t.dir.Sub("read-fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
  // Opened without blocking, because a plain read-only open of a FIFO waits for a writer. A reader
  // makes a difference: without one, a non-blocking open for writing fails by itself, while with
  // one it succeeds, so the helper has to notice the file type to refuse this log.
  const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The order counts for "no file": it needs the request path to be empty, as it is before the
  // first case that writes one. The wrong type in "restart" gives 4 like broken JSON, not 5,
  // although its log path could be used.
  const std::vector<Case> cases = {
      {"no path", {}, "", 2},
      {"no file", {req}, "", 3},
      {"not JSON", {req}, "{nope", 4},
      {"wrong member type", {req}, R"({"restart":"yes","log":")" + t.dir.Sub("h.log") + "\"}", 4},
      {"log cannot be created",
       {req},
       R"({"restart":false,"log":")" + t.dir.Sub("no/h.log") + "\"}",
       5},
      {"log is a FIFO", {req}, R"({"restart":false,"log":")" + fifo + "\"}", 5},
      {"log is a FIFO with a reader", {req}, R"({"restart":false,"log":")" + readFifo + "\"}", 5},
      {"log is a folder", {req}, R"({"restart":false,"log":")" + t.dir.path() + "\"}", 5},
      {"nothing asked", {req}, R"({"restart":false,"log":")" + t.dir.Sub("h.log") + "\"}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.request.empty()) t.Write(req, c.request);
    EXPECT_EQ(RunHelper(c.args, env), c.code);
    EXPECT_FALSE(stdfs::exists(req)) << "the request is deleted whatever happens";
  }
  // A request that asks for nothing has no numbered step, so the closing line is the whole log.
  EXPECT_EQ(HostTree::Read(t.dir.Sub("h.log")), "Готово ✅\n");
  char buf[16];
  // A non-blocking read gives 0 when no writer has the FIFO open and -1 when one has but sent
  // nothing; both mean that no byte arrived.
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "nothing was written into the FIFO";
  ::close(reader);
}

TEST(RunHelperTest, AnInstallStepThatHangsFailsAfterTenMinutes) {
  HostTree t;
  FakeClock clock;
  HelperEnv env;
  env.layout = t.layout;
  env.clock = &clock;
  env.elevator = {};  // the install step is the stand-in below, run directly
  const std::string hold = t.dir.Sub("hold");
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // `cat` blocks as it opens the FIFO, since nobody writes to it yet. `exec` puts it in the
  // shell's place, so the hanging step is a single process.
  env.self = t.Write("hangs", "#!/bin/sh\nexec cat '" + hold + "'\n", 0755);
  const std::string installLog = t.dir.Sub("install.log");
  const std::string req = t.Write("req.json", nlohmann::json{{"msi", t.dir.Sub("sunshine.deb")},
                                                             {"msiSha256", std::string(64, 'a')},
                                                             {"msiLog", installLog},
                                                             {"restart", false},
                                                             {"log", t.dir.Sub("h.log")}}
                                                  .dump());
  // Runs on another thread because the helper blocks until the fake clock moves, and this thread
  // is the one that moves it.
  auto helper = std::async(std::launch::async, [&] { return RunHelper({req}, env); });
  clock.WaitForSleepers(1);  // the step's time-out runs
  // The two advances bracket the limit: at 9 min 59 s the wait must still be there, and the last
  // second makes it ten minutes. Advancing before the helper had begun to wait would not count
  // towards its limit, and `get` below could block for good.
  clock.Advance(std::chrono::minutes(10) - std::chrono::seconds(1));
  EXPECT_EQ(clock.Sleepers(), 1) << "still waiting a second before ten minutes";
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(helper.get(), 1);
  EXPECT_EQ(HostTree::Read(t.dir.Sub("h.log")),
            "[1/1] Устанавливаю Sunshine (пакет Debian, apt-get через polkit)…\n"
            "ОШИБКА: установщик Sunshine не завершился за 10m0s — скорее всего, завис его "
            "собственный скрипт настройки; проверь процессы apt-get / dpkg и лог " +
                installLog + "\n");
  // Opening the FIFO for writing releases the waiting `cat`, and closing it gives `cat` its end of
  // file. The open itself waits for a reader, so it relies on the step still being alive after the
  // time-out.
  std::ofstream(hold) << "";  // lets the step that was left running end
}

// A host tree with the stand-in elevator, package manager and host, and the
// helper stub as the program's executable.
struct HelperFixture : ::testing::Test {
  HostTree t;
  HelperEnv env;
  std::vector<std::string> lines;
  Emit emit = [this](const std::string& l) { lines.push_back(l); };

  void SetUp() override {
    // The stub and both scripts find the host tree through this variable, which they inherit from
    // the test process. The stub builds its own HelperEnv from it, so of the values set below only
    // those the caller uses matter to `Apply`; the rest serve direct calls of `RunInstall`.
    setenv("STUB_ROOT", t.dir.path().c_str(), 1);
    env.layout = t.layout;
    env.installTemp = t.dir.path();
    env.self = HELPER_STUB;
    // With "elevation-answer" present the script exits with the number in it, as pkexec would on a
    // refusal, and starts nothing. Otherwise it becomes the command it was given, so that
    // command's exit code reaches the helper unchanged.
    t.Write("elevate",
            "#!/bin/sh\nif [ -f \"$STUB_ROOT/elevation-answer\" ]; then exit $(cat "
            "\"$STUB_ROOT/elevation-answer\"); fi\nexec \"$@\"\n",
            0755);
    // The arguments are "install -y ./sunshine.deb", so $3 is the package, relative to the working
    // folder. The script records that folder and the package's bytes before it looks for
    // "apt-locked"; hence "apt-package" exists after a busy run too and proves only that apt-get
    // was started.
    t.Write("apt-get",
            "#!/bin/sh\necho \"apt $*\"\npwd > \"$STUB_ROOT/apt-dir\"\ncat \"$3\" > "
            "\"$STUB_ROOT/apt-package\"\n"
            "if [ -f \"$STUB_ROOT/apt-locked\" ]; then echo 'E: Could not get lock "
            "/var/lib/dpkg/lock-frontend'; exit 100; fi\n",
            0755);
    env.aptGet = t.dir.Sub("apt-get");  // never the machine's own
    t.Write("unit-state", "inactive\n");
  }
  // Puts the package where the root step accepts it. Each call writes the same path, so a later
  // call replaces the bytes of an earlier one.
  std::string pkg(const std::string& bytes) {
    return t.Write("data/downloads/sunshine.deb", bytes);
  }
  // True if the request file or the staged game list is still there; `Apply` has to remove both,
  // on failure as well as on success.
  bool leftovers() const {
    return stdfs::exists(t.dir.Sub("data/sunshine-helper.req.json")) ||
           stdfs::exists(t.dir.Sub("data/sunshine-apps.staged.json"));
  }
};

TEST_F(HelperFixture, PlainRestartExportsTheCertificate) {
  t.Conf("credentials/cacert.pem", "host cert");
  // An empty request still restarts the host, since only a pad rebuild alone goes without. No
  // elevation notice is expected, because the restart runs as the user.
  ASSERT_TRUE(Apply(env, emit, {})) << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(lines, (std::vector<std::string>{"[1/1] Перезапускаю службу…",
                                             "  служба sunshine.service запущена", "Готово ✅"}));
  EXPECT_EQ(HostTree::Read(t.dir.Sub("unit-state")), "active\n");
  EXPECT_EQ(HostTree::Read(t.dir.Sub("unit-calls")),
            "stop sunshine.service\nstart sunshine.service\n");
  EXPECT_EQ(HostTree::Read(pinPath(t.layout)), "host cert");
  EXPECT_FALSE(leftovers());
}

TEST_F(HelperFixture, MissingCertificateStillSucceeds) {
  ASSERT_TRUE(Apply(env, emit, {}));
  // Four lines: the step, the started service, the certificate notice and the closing line. The
  // size is asserted first because the checks below index into the list.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].starts_with("  не удалось экспортировать сертификат Sunshine: "))
      << lines[2];
  EXPECT_EQ(lines[3], "Готово ✅");
}

TEST_F(HelperFixture, RebuildAloneNeitherRestartsNorExports) {
  t.Conf("credentials/cacert.pem", "host cert");
  ASSERT_TRUE(Apply(env, emit, {.rebuild = "USB\\VID_054C&PID_05C4\\1-2"}));
  // The stub's "--rebuild-pad" mode prints "removed …" and "scanned"; the helper relays a step's
  // output indented by two blanks, under the numbered line of that step.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Нужны права администратора — подтверди запрос polkit…",
                       "[1/1] Пересобираю устройство USB\\VID_054C&PID_05C4\\1-2",
                       "  removed USB\\VID_054C&PID_05C4\\1-2", "  scanned", "Готово ✅"}));
  // The services record each stop and start in this file, so its absence shows that the host was
  // left running untouched.
  EXPECT_FALSE(stdfs::exists(t.dir.Sub("unit-calls")));
  EXPECT_FALSE(stdfs::exists(pinPath(t.layout)));
}

TEST_F(HelperFixture, CleanInstallRunsFourStepsInOrder) {
  FakeHost host(t.layout, "x", "y");
  host.InstallExecutable(t.dir.Sub("bin1"));
  const std::string deb = pkg("deb bytes");
  const std::string cover = t.Write("covers/c1.png", "");
  std::vector<SyncGame> games = {
      {"Game", "/g/x", "/g", "", "", false, "gog", cover, "game_1", "/v"}};
  // Without `backupTo` there is no backup step, which makes four steps in all. The size stays 0,
  // so the bound for a release that names none applies.
  ApplyRequest req{.package = deb,
                   .packageSHA256 = util::Sha256Hex("deb bytes"),
                   .creds = Creds{"velmorant", "s3cret"},
                   .games = games};
  Result<void> r = Apply(env, emit, req);
  ASSERT_TRUE(r) << r.error().message() << "\n" << (lines.empty() ? "" : lines.back());
  // Only the step lines start with "[", so this filter leaves out notices and indented output and
  // checks the numbering and order alone.
  std::vector<std::string> headers;
  for (const auto& l : lines)
    if (l.starts_with("[")) headers.push_back(l);
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "[1/4] Устанавливаю Sunshine (пакет Debian, apt-get через polkit)…",
                         "[2/4] Задаю логин веб-панели…", "[3/4] Записываю apps.json и обложки…",
                         "[4/4] Перезапускаю службу…"}));
  EXPECT_EQ(lines[0], "Готовлю список игр (1) и обложки…");
  EXPECT_EQ(lines[1], "Нужны права администратора — подтверди запрос polkit…");
  for (const auto& l : lines)
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << "no password in the log";
  EXPECT_EQ(HostTree::Read(t.dir.Sub("apt-package")), "deb bytes");
  EXPECT_TRUE(HostTree::Read(t.dir.Sub("apt-dir"))
                  .starts_with(t.dir.Sub("velmorant-install.d/velmorant-install-")));
  // `pwd` ends its line with a line feed. It has to go, or the check below would ask for a path
  // that cannot exist and pass whatever the step left behind.
  std::string aptDir = HostTree::Read(t.dir.Sub("apt-dir"));
  aptDir.pop_back();
  EXPECT_FALSE(stdfs::exists(aptDir)) << "the root-owned copy is removed";
  // apt-get's output goes to the install log rather than into the relayed lines. The package has a
  // relative name because apt-get runs inside the folder of the copy.
  EXPECT_NE(
      HostTree::Read(t.dir.Sub("data/sunshine-msiexec.log")).find("apt install -y ./sunshine.deb"),
      std::string::npos);
  EXPECT_EQ(HostTree::Read(t.layout.configDir + "/fake-login"), "velmorant\ns3cret\n");
  EXPECT_NE(HostTree::Read(t.layout.configDir + "/apps.json").find("\"name\": \"Game\""),
            std::string::npos);
  EXPECT_FALSE(leftovers());
}

TEST_F(HelperFixture, UpdateBacksUpInstallsAndRestarts) {
  t.Conf("sunshine.conf", "port = 1\n");
  const std::string deb = pkg("v2");
  const std::string backup = t.dir.Sub("backups/.sunshine/x-pre-update-1");
  ASSERT_TRUE(Apply(env, emit,
                    {.backupTo = backup, .package = deb, .packageSHA256 = util::Sha256Hex("v2")}));
  std::vector<std::string> headers;
  for (const auto& l : lines)
    if (l.starts_with("[")) headers.push_back(l);
  // The backup comes before the package, so the saved settings are those from before the new
  // version is installed. With neither login nor games in the request, three steps remain.
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "[1/3] Бэкап конфига Sunshine → " + backup,
                         "[2/3] Устанавливаю Sunshine (пакет Debian, apt-get через polkit)…",
                         "[3/3] Перезапускаю службу…"}));
  EXPECT_EQ(HostTree::Read(backup + "/sunshine.conf"), "port = 1\n");
}

TEST_F(HelperFixture, InstallFailures) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string digestOf;  // the digest sent along
    std::string error;     // Apply's error
    std::string last;      // the log's last line
  };
  // A dismissed dialog has its own exit code, so `Apply` can name the reason; the other two end
  // with the general code 1 and only the log's last line tells them apart. For the swapped package
  // the digest sent is that of other bytes than the "deb" in the file.
  const std::vector<Case> cases = {
      {"dismissed elevation", [&] { t.Write("elevation-answer", "126"); }, "deb",
       "эскалация отклонена/не удалась: pkexec: the authentication dialog was dismissed (126)",
       "ОШИБКА: эскалация отклонена/не удалась: pkexec: the authentication dialog was dismissed "
       "(126)"},
      {"swapped package", [] {}, "another package", "помощник завершился с кодом 1 (см. лог)",
       "ОШИБКА: пакет Sunshine изменился после проверки (sha256 не совпал) — ничего не ставлю"},
      {"package manager busy", [&] { t.Write("apt-locked", ""); }, "deb",
       "помощник завершился с кодом 1 (см. лог)",
       "ОШИБКА: уже идёт другая установка пакетов (dpkg занят) — повтори позже"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left: a marker still present would make the next case fail for
    // the wrong reason, and an old "apt-package" would look like a new start of apt-get.
    stdfs::remove(t.dir.Sub("elevation-answer"));
    stdfs::remove(t.dir.Sub("apt-locked"));
    stdfs::remove(t.dir.Sub("apt-package"));
    c.prepare();
    lines.clear();
    // An empty game list is still a present one, so a staged list is written and `leftovers` has
    // something to catch when the install fails.
    Result<void> r = Apply(env, emit,
                           {.package = pkg("deb"),
                            .packageSHA256 = util::Sha256Hex(c.digestOf),
                            .games = std::vector<SyncGame>{}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    ASSERT_FALSE(lines.empty());
    // The error being the last line also shows that the run stops there: the list and the restart,
    // which come after the install, add no lines.
    EXPECT_EQ(lines.back(), c.last);
    EXPECT_FALSE(leftovers());
    if (c.name == "swapped package") {
      EXPECT_FALSE(stdfs::exists(t.dir.Sub("apt-package"))) << "apt-get never saw it";
    }
  }
}

// The root step installs only a package in the program's downloads folder,
// judged on the path with its links resolved.
TEST_F(HelperFixture, InstallTakesOnlyAPackageFromTheDownloadsFolder) {
  env.aptGet = t.dir.Sub("apt-get");
  const std::string inside = pkg("deb");
  t.Write("elsewhere/sunshine.deb", "deb");
  stdfs::create_directory_symlink(t.dir.Sub("elsewhere"), t.dir.Sub("data/downloads/sub"));
  const std::string sha = util::Sha256Hex("deb");
  struct Case {
    std::string name, path;
    int code;
  };
  // Each file holds "deb" with the right digest and size, so the folder alone decides.
  // "data/downloads/../../elsewhere" begins with the allowed path but resolves to "elsewhere", and
  // so does the link "sub"; comparing the text of the paths would let both pass.
  const Case cases[] = {
      {"another folder", t.dir.Sub("elsewhere/sunshine.deb"), 2},
      {"climbing out", t.dir.Sub("data/downloads/../../elsewhere/sunshine.deb"), 2},
      {"a linked folder inside", t.dir.Sub("data/downloads/sub/sunshine.deb"), 2},
      {"another user's folder of the downloads' name",
       t.Write("other/velmorant/downloads/sunshine.deb", "deb"), 2},
      {"the downloads folder", inside, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(t.dir.Sub("apt-package"));
    EXPECT_EQ(RunInstall({c.path, sha, "3"}, env), c.code);
    // apt-get must have run exactly when the code is 0; the record is removed before each case so
    // that it speaks for this one.
    EXPECT_EQ(stdfs::exists(t.dir.Sub("apt-package")), c.code == 0);
  }
}

// A root step killed while the package manager runs leaves its temporary
// folder; the next step removes it before it makes its own, but never while
// another step holds the install lock, and never through a link.
TEST_F(HelperFixture, TheNextInstallRemovesTheFolderOfAKilledOne) {
  const std::string work = env.installTemp + "/velmorant-install.d";
  const std::string sha = util::Sha256Hex("deb");
  const std::string inside = pkg("deb");
  // Names the temporary folders that runs have left in the work folder. Links are left out,
  // because the one planted below has a matching name and is meant to stay.
  auto installFolders = [&] {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(work)) {
      std::string name = e.path().filename().string();
      if (name.starts_with("velmorant-install-") && !e.is_symlink()) out.push_back(name);
    }
    return out;
  };

  // The script's parent is the process that runs the root step, so this kills the step in the
  // middle of the installation and leaves it no chance to tidy up.
  env.aptGet = t.Write("apt-killed", "#!/bin/sh\nkill -9 $PPID\nexit 1\n", 0755);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Runs in a child so that the kill does not hit the test process. `_exit` keeps the child from
  // going on with the remaining tests or flushing buffers it shares with the parent.
  if (child == 0) _exit(RunInstall({inside, sha, "3"}, env));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(installFolders().size(), 1u) << "what the killed step leaves";
  EXPECT_EQ(stdfs::status(work).permissions(), stdfs::perms::owner_all);

  t.Write("outside/keep", "keep");
  // The link has the name of a leftover folder but points outside. A removal that followed it
  // would delete "outside/keep".
  stdfs::create_directory_symlink(t.dir.Sub("outside"), work + "/velmorant-install-link");
  env.aptGet = t.dir.Sub("apt-get");
  {
    auto other = instancemsg::FolderLock::Take(work, "velmorant-install");
    ASSERT_TRUE(other) << other.error().message();
    // A held lock does not stop the installation, only the tidying. The step removes its own
    // folder, so the one still counted is that of the killed step; it goes in the next run, once
    // the lock is released at the end of this block.
    EXPECT_EQ(RunInstall({inside, sha, "3"}, env), 0);
    EXPECT_EQ(installFolders().size(), 1u) << "another step holds the lock";
  }
  EXPECT_EQ(RunInstall({inside, sha, "3"}, env), 0);
  EXPECT_TRUE(installFolders().empty());
  EXPECT_EQ(HostTree::Read(t.dir.Sub("outside/keep")), "keep");
  EXPECT_TRUE(stdfs::is_symlink(work + "/velmorant-install-link"));
}

// The package is copied only up to the size its release announced: a larger
// one (here a 3 GiB sparse file) is refused before anything is copied.
TEST_F(HelperFixture, InstallRefusesAPackageLargerThanAnnounced) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
  };
  const std::string big = pkg("");
  // 3 << 30 is 3,221,225,472 bytes. Growing the file this way takes up almost no disk space, while
  // a copy without a bound would have to go through all of it.
  ASSERT_EQ(::truncate(big.c_str(), int64_t{3} << 30), 0);
  // 1048576 bytes, 1 MiB, are announced against 3 GiB in the file, which gives code 4. The digest
  // would not match either, so the checks below look for a started apt-get and a leftover copy.
  EXPECT_EQ(RunInstall({big, util::Sha256Hex("deb"), "1048576"}, env), 4);
  EXPECT_FALSE(stdfs::exists(t.dir.Sub("apt-package")));
  for (const auto& e : stdfs::directory_iterator(env.installTemp + "/velmorant-install.d"))
    EXPECT_FALSE(e.path().filename().string().starts_with("velmorant-install-")) << e.path();
  // Building the table writes "deb" over the sparse file. The file has 3 bytes and the right
  // digest in each row, so only the size argument decides: 3 is enough, 2 is too small (4), and a
  // missing, zero or malformed number is a bad argument (2). The 0 that `ApplyRequest` allows is
  // thus not accepted by the root step itself.
  const Case cases[] = {{"no size", {pkg("deb"), util::Sha256Hex("deb")}, 2},
                        {"size 0", {pkg("deb"), util::Sha256Hex("deb"), "0"}, 2},
                        {"not a number", {pkg("deb"), util::Sha256Hex("deb"), "3x"}, 2},
                        {"exactly the size", {pkg("deb"), util::Sha256Hex("deb"), "3"}, 0},
                        {"one byte short", {pkg("deb"), util::Sha256Hex("deb"), "2"}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunInstall(c.args, env), c.code);
  }
}

// Another local user, with every name of the step's folder in a folder
// anyone may write (as /var/tmp is), can neither turn the step against
// root's files nor keep it from running safely.
struct HostileInstallTest : HelperFixture {
  static constexpr uid_t kOther = 65534;
  std::string shared;  // mode 1777, as /var/tmp
  std::string victim;  // root's files that nothing may remove
  static constexpr int kVictimFiles = 200;

  void SetUp() override {
    HelperFixture::SetUp();
    // A writable array, because `mkdtemp` puts the final name in place of the X's.
    char name[] = "/tmp/vm-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    shared = name;
    // `mkdtemp` creates the folder for its owner only. Mode 1777 opens it to everyone, with the
    // sticky bit: anyone may add names, but an ordinary user cannot rename or remove those of
    // others.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    env.installTemp = shared;
    victim = t.dir.Sub("victim");
    for (int i = 0; i < kVictimFiles; ++i) t.Write("victim/sub/f" + std::to_string(i), "root's");
  }
  void TearDown() override { stdfs::remove_all(shared); }
  // Counts the files by walking the tree without entering linked folders. The tests compare it
  // with kVictimFiles, so a single lost file shows.
  size_t victimFiles() const {
    size_t n = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(victim)) n += e.is_regular_file();
    return n;
  }
  // Runs `fn` in a child process as the other user; its exit status.
  template <class F>
  pid_t asOther(F fn) {
    pid_t pid = fork();
    if (pid == 0) {
      // The group has to change first: once the user id is dropped, the process may no longer
      // change its group. 90 marks a failed switch, so that `fn` does not run as root by mistake.
      if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) _exit(90);
      _exit(fn());
    }
    // The parent gets the child's process id at once and does not wait, which lets a child go on
    // working beside the test; `waitFor` turns the id into an exit status.
    return pid;
  }
  static int waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal gives 100 plus its number, 109 for SIGKILL, so it cannot be taken
    // for the 0 or 1 of a planting function.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
};

TEST_F(HostileInstallTest, WhatAnotherUserPutsAtTheFoldersNameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string work = shared + "/velmorant-install.d";
  const std::string inside = pkg("deb");
  const std::string sha = util::Sha256Hex("deb");
  struct Planted {
    std::string name;
    std::function<int()> plant;  // run as the other user
  };
  // The last case calls `chmod` after `mkdir` because the umask would take bits away from 0777.
  // The two folders show that ownership counts: the first has the very mode the step wants, 0700,
  // but belongs to the other user.
  const Planted cases[] = {
      {"a link to root's folder", [&] { return ::symlink(victim.c_str(), work.c_str()) ? 1 : 0; }},
      {"a FIFO", [&] { return ::mkfifo(work.c_str(), 0666) ? 1 : 0; }},
      {"the user's own folder", [&] { return ::mkdir(work.c_str(), 0700) ? 1 : 0; }},
      {"the user's folder open to all",
       [&] { return ::mkdir(work.c_str(), 0777) || ::chmod(work.c_str(), 0777) ? 1 : 0; }},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away what the previous case planted. For a link this removes the link and not its
    // target, so the victim's files survive the reset.
    stdfs::remove_all(work);
    ASSERT_EQ(waitFor(asOther(c.plant)), 0);
    EXPECT_EQ(RunInstall({inside, sha, "3"}, env), 5);
    EXPECT_FALSE(stdfs::exists(t.dir.Sub("apt-package")));
    EXPECT_EQ(victimFiles(), size_t(kVictimFiles));
  }
}

TEST_F(HostileInstallTest, FoldersSwappedForLinksInALoopRemoveNothingOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string inside = pkg("deb");
  const std::string sha = util::Sha256Hex("deb");
  // Folders of the step's names beside its own folder, one of them with an
  // inner folder that is swapped with a link to root's folder all the time.
  int ready[2];
  // The child reports through this pipe when its folders are in place; otherwise the installs
  // could be over before the swapping begins.
  ASSERT_EQ(pipe(ready), 0);
  pid_t swapper = asOther([&] {
    const std::string planted = shared + "/velmorant-install-planted";
    if (::mkdir(planted.c_str(), 0777) != 0) return 1;
    for (int i = 0; i < 50; ++i) {
      const std::string inner = planted + "/inner" + std::to_string(i);
      if (::mkdir(inner.c_str(), 0777) != 0) return 2;
      std::ofstream(inner + "/mine") << "x";
    }
    if (::symlink((victim + "/sub").c_str(), (planted + "/link").c_str()) != 0) return 3;
    (void)::mkfifo((shared + "/velmorant-install.lock").c_str(), 0666);
    (void)!write(ready[1], "r", 1);
    // RENAME_EXCHANGE swaps two names in one step, so neither is missing in between. After the
    // first pass the link to the victim sits at "inner0", after the second at "inner1", and so on:
    // a name just seen as a folder may be a link a moment later. Failed swaps are ignored, because
    // the removal below takes names away.
    for (;;)
      for (int i = 0; i < 50; ++i)
        (void)::renameat2(AT_FDCWD, (planted + "/inner" + std::to_string(i)).c_str(), AT_FDCWD,
                          (planted + "/link").c_str(), RENAME_EXCHANGE);
  });
  ASSERT_GT(swapper, 0);
  // With the parent's write end closed, the read below returns 0 if the child ends early, and the
  // test fails instead of waiting for good.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user's folders are in place";
  close(ready[0]);
  // Each run has to succeed as well: names planted beside the step's own folder, the FIFO among
  // them, must not keep it from installing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RunInstall({inside, sha, "3"}, env), 0);
  // The plain removal of a tree is not turned either, whoever runs it.
  for (int i = 0; i < 5; ++i) (void)hostfs::RemoveAll(shared + "/velmorant-install-planted");
  // The child loops without end, so it has to be killed, and reaped, before the count and before
  // TearDown removes the folder it works in.
  kill(swapper, SIGKILL);
  waitFor(swapper);
  // The count is what matters after both kinds of removal; whether the planted tree itself is gone
  // is left open, since it was changing all the time.
  EXPECT_EQ(victimFiles(), size_t(kVictimFiles));
}

}  // namespace
}  // namespace velmorant::sunshine
