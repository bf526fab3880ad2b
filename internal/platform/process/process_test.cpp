#include "internal/platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "internal/platform/machine/machine.h"
#include "internal/platform/process/output_lines.h"
#include "internal/platform/process/process_fake.h"
#include "internal/testing/test_machine.h"

namespace velmorant::platform {
namespace {

TEST(LinuxProcessesTest, StartsHelperSeesItRunAndReadsItsExitCode) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Helper");
  std::string host = m.Host("C:\\Games\\Helper\\helper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);

  auto started = Processes()->Start("C:\\Games\\Helper\\helper", "C:\\Games\\Helper");
  ASSERT_TRUE(started) << started.error().message();
  uint32_t pid = (*started)->Pid();

  auto snap = Processes()->Snapshot();
  ASSERT_TRUE(snap) << snap.error().message();
  const ProcEntry* found = nullptr;
  for (const auto& p : *snap)
    if (p.pid == pid) found = &p;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, "C:\\Games\\Helper\\helper");
  EXPECT_EQ(found->name, "helper");
  EXPECT_EQ(found->ppid, static_cast<uint32_t>(getpid()));
  EXPECT_GT(found->startedAt, 1'600'000'000);

  auto tracked = Processes()->OpenTracked(pid);
  ASSERT_NE(tracked, nullptr);
  EXPECT_FALSE(tracked->Exited().ended);

  std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
  ExitStatus st = (*started)->Wait();
  EXPECT_TRUE(st.ended);
  EXPECT_EQ(st.code, 7u);
  EXPECT_TRUE(tracked->Exited().ended);
  EXPECT_EQ(tracked->Exited().code, 7u);
  // Processes we did not start cannot report an exit code here.
  EXPECT_EQ(Processes()->OpenTracked(1), nullptr);
}

TEST(LinuxProcessesTest, StartsWithAnArgumentVectorAndFindsWhoHoldsAFolder) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Helper").Dir("C:\\Games\\Other");
  std::string host = m.Host("C:\\Games\\Helper\\helper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);

  const std::vector<std::string> args = {"/S", "a b", "\"q\";rm -rf x"};
  auto started = Processes()->StartWithArgs("C:\\Games\\Helper\\helper", args, "C:\\Games\\Helper");
  ASSERT_TRUE(started) << started.error().message();
  const uint32_t pid = (*started)->Pid();
  // The start may return before the new program replaced the child's image
  // (the sanitizer starts children by fork and exec): read until it has.
  std::vector<std::string> argv;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (argv.size() < 4 && std::chrono::steady_clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    argv.clear();
    for (size_t at = 0; at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      argv.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(argv, (std::vector<std::string>{host, "/S", "a b", "\"q\";rm -rf x"}));

  // Its working folder is the helper's folder: that folder (and its parent)
  // is held, a sibling is not.
  auto held = Processes()->Holders("C:\\Games\\Helper");
  EXPECT_NE(std::find(held.begin(), held.end(), pid), held.end());
  held = Processes()->Holders("C:\\Games");
  EXPECT_NE(std::find(held.begin(), held.end(), pid), held.end());
  held = Processes()->Holders("C:\\Games\\Other");
  EXPECT_EQ(std::find(held.begin(), held.end(), pid), held.end());

  std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
  EXPECT_EQ((*started)->Wait().code, 7u);
}

// The entry of `pid` in a fresh snapshot; nullopt when it is not listed.
std::optional<ProcEntry> listed(uint32_t pid) {
  auto snap = Processes()->Snapshot();
  EXPECT_TRUE(snap) << snap.error().message();
  if (!snap) return std::nullopt;
  for (const ProcEntry& p : *snap)
    if (p.pid == pid) return p;
  return std::nullopt;
}

// The list remembers what it read of each process between rounds; a
// process that runs another program under the same pid must still be seen
// with the new one, however many rounds saw the old one, and a process
// that ended must leave the list.
TEST(LinuxProcessesTest, SnapshotSeesAProgramChangeAndDropsAnEndedProcess) {
  testing::TestMachine m;
  // `started` closes in the child when it execs (close-on-exec), which the
  // parent sees as the end of the pipe; `go` tells the child to exec.
  int started[2], go[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(started[0]);
    ::close(go[1]);
    char c = 'r';
    if (::write(started[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(126);
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  ::close(go[0]);
  char c = 0;
  ASSERT_EQ(::read(started[0], &c, 1), 1);  // the child runs, still this program
  const auto pid = static_cast<uint32_t>(child);

  for (int round = 0; round < 3; round++) {
    std::optional<ProcEntry> p = listed(pid);
    ASSERT_TRUE(p) << round;
    EXPECT_EQ(p->name, "process_test") << round;
    EXPECT_EQ(p->ppid, static_cast<uint32_t>(::getpid()));
  }

  ASSERT_EQ(::write(go[1], &c, 1), 1);
  ASSERT_EQ(::read(started[0], &c, 1), 0);  // the exec closed the child's end
  std::optional<ProcEntry> p = listed(pid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "sleep");
  EXPECT_TRUE(p->path.ends_with("\\sleep")) << p->path;
  EXPECT_EQ(p->ppid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(listed(pid)->name, "sleep");

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(listed(pid));
  ::close(started[0]);
  ::close(go[1]);
}

// Kernel threads (children of kthreadd, pid 2) have no command line and no
// executable: each is listed by the command name its stat line shows now,
// which for a worker changes with the work it runs.
TEST(LinuxProcessesTest, KernelThreadsAreListedByTheirCommandName) {
  auto snap = Processes()->Snapshot();
  ASSERT_TRUE(snap) << snap.error().message();
  int seen = 0;
  for (const ProcEntry& p : *snap) {
    if (p.ppid != 2) continue;
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // ended meanwhile
    const size_t open = line.find('('), close = line.rfind(')');
    const std::string comm = line.substr(open + 1, close - open - 1);
    if (comm.starts_with("kworker")) continue;  // may have changed since the snapshot
    EXPECT_EQ(p.name, comm) << p.pid;
    EXPECT_EQ(p.path, "") << p.pid;
    ++seen;
  }
  if (seen == 0) GTEST_SKIP() << "no kernel threads are visible here";
}

TEST(LinuxProcessesTest, OwnExecutableIsThisTestProgram) {
  const std::filesystem::path self = OwnExecutable();
  EXPECT_TRUE(self.is_absolute()) << self;
  EXPECT_EQ(self.filename(), "process_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(self));
}

// A copy of the helper program at C:\\Games\\Helper\\helper; its host path.
std::string placeHelper(testing::TestMachine& m) {
  m.Dir("C:\\Games\\Helper");
  const std::string host = m.Host("C:\\Games\\Helper\\helper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  return host;
}

// After a new image is renamed over the running one the kernel names it
// "<path> (deleted)"; the own path stays the installed one.
TEST(LinuxProcessesTest, OwnExecutableStaysTheInstalledPathAfterTheImageIsReplaced) {
  testing::TestMachine m;
  const std::string host = placeHelper(m);
  std::ofstream(m.Host("C:\\Games\\Helper\\new")) << "the new image";
  auto started = Processes()->StartWithArgs("C:\\Games\\Helper\\helper",
                                            {"replace-self", m.Host("C:\\Games\\Helper\\new")},
                                            "C:\\Games\\Helper");
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_EQ((*started)->Wait().code, 0u);
  std::ifstream in(m.Host("C:\\Games\\Helper\\result"));
  const std::string result((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(result, host + "\n" + host + " (deleted)\n");
}

// With SIGCHLD ignored the system reaps the child itself, so the wait fails:
// that is no exit code 0.
TEST(LinuxProcessesTest, AFailedWaitIsNotASuccess) {
  testing::TestMachine m;
  placeHelper(m);
  std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  auto started = Processes()->Start("C:\\Games\\Helper\\helper", "C:\\Games\\Helper");
  ASSERT_TRUE(started) << started.error().message();
  const ExitStatus st = (*started)->Wait();
  sigaction(SIGCHLD, &before, nullptr);
  EXPECT_TRUE(st.ended);
  EXPECT_EQ(st.code, kExitUnknown);
}

TEST(LinuxProcessesTest, StartOfMissingExecutableFails) {
  testing::TestMachine m;
  m.Dir("C:\\Games");
  auto r = Processes()->Start("C:\\Games\\missing.exe", "C:\\Games");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().code(), 0);
}

// A stand-in for Wine: the helper program installed as "wine" on a PATH of
// its own, so that a start in the prefix runs it in Wine's loader's name.
class FakeWineOnPath {
 public:
  explicit FakeWineOnPath(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string wine = folder + "/wine";
    std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, wine);
    std::filesystem::permissions(wine, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    ::setenv("PATH", (folder + ":" + saved_).c_str(), 1);
  }
  ~FakeWineOnPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// The environment of process `pid` once it runs the new program (one that
// holds WINEPREFIX), as NAME=value strings.
std::vector<std::string> environmentOf(uint32_t pid) {
  std::vector<std::string> vars;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    vars.clear();
    for (size_t at = 0; at < all.size();) {
      const size_t end = std::min(all.size(), all.find('\0', at));
      vars.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    if (std::any_of(vars.begin(), vars.end(),
                    [](const std::string& v) { return v.starts_with("WINEPREFIX="); }))
      break;
    std::this_thread::yield();
  }
  return vars;
}

TEST(LinuxProcessesTest, AProgramInThePrefixIsListedWithItsOwnerAndPrefixAndAUtf8Locale) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Helper");
  FakeWineOnPath wine(m.Host("C:\\Tools"));
  struct Case {
    const char* lang;       // this program's LANG (LC_ALL unset)
    const char* wantLcAll;  // what the started program gets, "" for none
  } cases[] = {{"C", "C.UTF-8"}, {nullptr, "C.UTF-8"}, {"ru_RU.UTF-8", ""}};
  const char* lang = std::getenv("LANG");
  const std::string savedLang = lang ? lang : "";
  const char* lcAll = std::getenv("LC_ALL");
  const std::string savedLcAll = lcAll ? lcAll : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "no LANG");
    ::unsetenv("LC_ALL");
    if (c.lang)
      ::setenv("LANG", c.lang, 1);
    else
      ::unsetenv("LANG");
    auto started = Processes()->StartInPrefix({"C:\\Games\\Helper\\game.exe"}, "C:\\Games\\Helper");
    ASSERT_TRUE(started) << started.error().message();
    const uint32_t pid = (*started)->Pid();
    const std::vector<std::string> env = environmentOf(pid);
    const auto lc = std::find_if(env.begin(), env.end(),
                                 [](const std::string& v) { return v.starts_with("LC_ALL="); });
    EXPECT_EQ(lc == env.end() ? "" : lc->substr(7), c.wantLcAll);

    std::optional<ProcEntry> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until &&
           !((seen = listed(pid)) && seen->path == "C:\\Games\\Helper\\game.exe"))
      std::this_thread::yield();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->path, "C:\\Games\\Helper\\game.exe");
    EXPECT_EQ(seen->uid, static_cast<uint32_t>(::getuid()));
    EXPECT_EQ(seen->prefix, Current()->Prefix());
    // It is this user's, in this machine's prefix; as another user's or in
    // another prefix it would not be.
    EXPECT_EQ(Processes()->Own({*seen}).size(), 1u);
    ProcEntry other = *seen;
    other.uid += 1;
    EXPECT_TRUE(Processes()->Own({other}).empty());
    other = *seen;
    other.prefix = "/elsewhere/.wine";
    EXPECT_TRUE(Processes()->Own({other}).empty());
    EXPECT_EQ(Processes()->Own({other}, {"/elsewhere/.wine/"}).size(), 1u);

    std::ofstream(m.Host("C:\\Games\\Helper\\stop")) << "x";
    EXPECT_EQ((*started)->Wait().code, 7u);
    std::filesystem::remove(m.Host("C:\\Games\\Helper\\stop"));
  }
  if (savedLang.empty())
    ::unsetenv("LANG");
  else
    ::setenv("LANG", savedLang.c_str(), 1);
  if (!savedLcAll.empty()) ::setenv("LC_ALL", savedLcAll.c_str(), 1);
}

TEST(LinuxProcessesTest, ANativeProgramIsListedAsThisUsersWithNoPrefix) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Native");
  std::string host = m.Host("C:\\Games\\Native\\game");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  auto started = Processes()->Start("C:\\Games\\Native\\game", "C:\\Games\\Native");
  ASSERT_TRUE(started) << started.error().message();
  std::optional<ProcEntry> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         !((seen = listed((*started)->Pid())) && seen->name == "game"))
    std::this_thread::yield();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->uid, static_cast<uint32_t>(::getuid()));
  EXPECT_EQ(seen->prefix, "");
  EXPECT_EQ(Processes()->Own({*seen}).size(), 1u);
  // Read alone, it is the same entry; once ended, it is not read at all.
  auto alone = Processes()->SnapshotOf({seen->pid, 999'999'999});
  ASSERT_TRUE(alone) << alone.error().message();
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_EQ((*alone)[0].path, seen->path);
  EXPECT_EQ((*alone)[0].startedAt, seen->startedAt);
  std::ofstream(m.Host("C:\\Games\\Native\\stop")) << "x";
  EXPECT_EQ((*started)->Wait().code, 7u);
  alone = Processes()->SnapshotOf({seen->pid});
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->empty());
}

// A FIFO under a game's executable name would block an open that waits for
// a writer: the start answers at once (it is no program).
TEST(LinuxProcessesTest, AFifoNamedLikeAGameAnswersAtOnce) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Fifo");
  const std::string host = m.Host("C:\\Games\\Fifo\\game.exe");
  ASSERT_EQ(::mkfifo(host.c_str(), 0755), 0);
  auto r = Processes()->Start("C:\\Games\\Fifo\\game.exe", "C:\\Games\\Fifo");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().code(), 0);
}

// A started program that nobody waits for is reaped once its handle goes:
// no zombie stays behind.
TEST(LinuxProcessesTest, ADroppedStartedProcessIsReaped) {
  testing::TestMachine m;
  m.Dir("C:\\Games\\Drop");
  std::string host = m.Host("C:\\Games\\Drop\\helper");
  std::filesystem::copy_file(VELMORANT_PROCESS_HELPER, host);
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  std::ofstream(m.Host("C:\\Games\\Drop\\stop")) << "x";  // it ends at once
  auto started = Processes()->Start("C:\\Games\\Drop\\helper", "C:\\Games\\Drop");
  ASSERT_TRUE(started) << started.error().message();
  const pid_t pid = static_cast<pid_t>((*started)->Pid());
  started->reset();
  // A zombie keeps its /proc entry until its parent reaps it; nothing here
  // waits for it, so only the facility can make the entry go.
  const std::string entry = "/proc/" + std::to_string(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && std::filesystem::exists(entry))
    std::this_thread::yield();
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace velmorant::platform

namespace velmorant::platform {
namespace {

TEST(OutputLinesTest, LongOutputWithoutLineEndsStaysBoundedAndIsLookedAtOnce) {
  std::vector<std::string> got;
  OutputLines lines([&](std::string_view l) { got.emplace_back(l); });
  // 64 MiB in 4 KiB reads with no line end, then a report Wine would write.
  const std::string piece(4096, 'x');
  constexpr uint64_t kTotal = 64ull << 20;
  for (uint64_t fed = 0; fed < kTotal; fed += piece.size()) {
    lines.Feed(piece);
    ASSERT_LE(lines.Buffered(), OutputLines::kMaxLine);
  }
  const std::string report = "\nwine: Unhandled page fault on write access\n";
  lines.Feed(report);
  EXPECT_EQ(lines.Looked(), kTotal + report.size());
  EXPECT_EQ(lines.Buffered(), 0u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(OutputLines::kMaxLine, 'x'));
  EXPECT_EQ(got[1], "wine: Unhandled page fault on write access");
}

TEST(OutputLinesTest, LinesEndAtNewlinesAndCarriageReturnsWhereverReadsCutThem) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\nb", "c\n"}, {"a", "bc"}},
      {{"10%\r20%\r", "30%\rdone\n"}, {"10%", "20%", "30%", "done"}},
      {{"x\r\ny"}, {"x", "y"}},  // the last line is handed over at the end
      {{"\n\n\r"}, {}},          // no empty lines
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    OutputLines lines([&](std::string_view l) { got.emplace_back(l); });
    uint64_t fed = 0;
    for (const std::string& r : c.reads) {
      lines.Feed(r);
      fed += r.size();
    }
    lines.Finish();
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(lines.Looked(), fed);
  }
}

TEST(WineReportTest, LinesOfWinesStandardErrorGiveTheWindowsCode) {
  struct Case {
    std::string_view line;
    std::optional<uint32_t> code;
    bool fault;
  } cases[] = {
      {"wine: Unhandled page fault on write access to 0000000000000010 at address "
       "000000014000277D (thread 0104), starting debugger...",
       0xC0000005, true},
      {"wine: Unhandled stack overflow at address 0000000140001500 (thread 0024), starting "
       "debugger...",
       0xC00000FD, true},
      {"wine: Unhandled exception 0xe0434352 in thread 24 at address 7B012345, starting "
       "debugger...",
       0xE0434352, true},
      {"0024:err:module:LdrInitializeThunk Importing dlls for L\"C:\\\\Games\\\\T\\\\missing.exe\" "
       "failed, status c0000135",
       0xC0000135, false},
      {"wine: failed to open \"C:\\\\\\xd0\\x98\\\\g.exe\": c0000135", 0xC0000135, false},
      {"wine: failed to open \"/tmp/g.exe\": c000003a", 0xC000003A, false},
      // Ordinary chatter reports nothing.
      {"0024:err:module:import_dll Library vmabsent.dll (which is needed by "
       "L\"C:\\\\Games\\\\T\\\\missing.exe\") not found",
       std::nullopt, false},
      {"0044:err:winediag:nodrv_CreateWindow Application tried to create a window", std::nullopt,
       false},
      {"Unhandled exception: page fault on write access to 0x0000000000000010 in 64-bit code",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    std::optional<WineReport> r = WineReportOf(c.line);
    ASSERT_EQ(r.has_value(), c.code.has_value());
    if (!r) continue;
    EXPECT_EQ(r->code, *c.code);
    EXPECT_EQ(r->fault, c.fault);
  }
}

// A process system serves the machine it was handed: the Wine processes of
// that machine's prefix are this user's, those of the process-wide
// machine's prefix are not.
TEST(ProcessSystemTest, OwnCountsThePrefixOfTheMachineItWasHanded) {
  testing::TestMachine current;
  current.Dir("C:\\Other");
  auto handed = Machine::Open({.prefix = current.Host("C:\\Other")});
  ASSERT_TRUE(handed) << handed.error().message();
  const std::shared_ptr<const Machine> machine = *handed;
  FakeProcesses procs([machine] { return machine; });
  struct Case {
    std::string prefix;
    bool own;
  } cases[] = {{machine->Prefix(), true}, {current.PrefixDir(), false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ProcEntry p{.pid = 100, .name = "game.exe", .path = "C:\\Games\\game.exe"};
    p.prefix = c.prefix;
    EXPECT_EQ(procs.Own({p}).size(), c.own ? 1u : 0u);
  }
}

}  // namespace
}  // namespace velmorant::platform
