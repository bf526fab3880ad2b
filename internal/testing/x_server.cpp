/*
 * Spawns private X servers as child processes and wraps each in an object that ends it. Start and
 * StartDummy check that the program can be found, build its argument list and pass it to
 * startServer, which reads the display number back through a pipe. StartForRestart repeats Start
 * over a range of high display numbers. The dummy route also writes its configuration to a
 * temporary folder, which goes to the XServer object once the server is up and is removed here if
 * the start fails.
 */
#include "internal/testing/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace velmorant::testing {
namespace {

struct Started {
  pid_t pid = -1;
  std::string display;
};

// Starts `args` (with "-displayfd <fd>" added) and waits for the display
// number the server writes once it accepts connections, so no number is
// guessed and no wait is timed.
Result<Started> startServer(std::vector<std::string> args, const std::string& absent) {
  // The server inherits fds[1] and writes its number there; fds[0] stays with this process.
  int fds[2];
  if (pipe(fds) != 0) return Fail(Error("pipe for the X server"));
  args.push_back("-displayfd");
  args.push_back(std::to_string(fds[1]));
  // The pointers lead into the strings of args, so they are taken after the last push_back; a
  // later one could move the strings and leave them dangling.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy of the write end closed, the read below sees the end of the pipe when
  // the server dies without writing; otherwise it would block for good.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Fail(Error(absent));
  }
  // Collects characters up to the newline: "57\n" gives "57" and so the display ":57".
  std::string num;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  close(fds[0]);
  // Nothing was written, so the server ended early or gave up its end of the pipe. waitpid reaps
  // it in both cases.
  if (num.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return Fail(Error(args[0] + " did not start"));
  }
  return Started{pid, ":" + num};
}

// The dummy driver's configuration: output i uses monitor "m<i>", enabled
// although nothing is plugged in, with its preferred mode, right of the one
// before it.
std::string dummyConfig(const std::vector<XServer::Size>& outputs) {
  // Two texts grow in one loop: the device section ties each DUMMY output to a monitor, and the
  // monitor sections describe them. For 1920x1080 and 1280x720, the second monitor is "m1" with
  // mode "1280x720", right of "m0".
  std::string device =
      "Section \"Device\"\n  Identifier \"d\"\n  Driver \"dummy\"\n  VideoRam 256000\n";
  std::string monitors;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string m = "m" + std::to_string(i);
    device += "  Option \"Monitor-DUMMY" + std::to_string(i) + "\" \"" + m + "\"\n";
    monitors += "Section \"Monitor\"\n  Identifier \"" + m +
                "\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
                "  Option \"Enable\" \"true\"\n  Option \"PreferredMode\" \"" +
                std::to_string(outputs[i].width) + "x" + std::to_string(outputs[i].height) + "\"\n";
    if (i == 0) monitors += "  Option \"Primary\" \"true\"\n";
    if (i > 0) monitors += "  Option \"RightOf\" \"m" + std::to_string(i - 1) + "\"\n";
    monitors += "EndSection\n";
  }
  device += "EndSection\n";
  // The virtual size bounds the whole row of outputs: their widths may add up to 8192. At 4 bytes
  // a pixel it needs 131072 KiB, which fits in the VideoRam of 256000.
  return "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
         "  Option \"AutoEnableDevices\" \"false\"\nEndSection\n" +
         device + monitors +
         "Section \"Screen\"\n  Identifier \"s\"\n  Device \"d\"\n  Monitor \"m0\"\n"
         "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual 8192 4096\n"
         "  EndSubSection\nEndSection\n";
}

}  // namespace

Result<std::unique_ptr<XServer>> XServer::Start(const std::string& display) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
    return Fail(Error("Xvfb is not installed"));
  std::vector<std::string> args{"Xvfb", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"};
  // The display goes in after the program name, which has to stay args[0].
  if (!display.empty()) args.insert(args.begin() + 1, display);
  auto s = startServer(std::move(args), "Xvfb is not installed");
  if (!s) return Fail(s.error());
  return std::unique_ptr<XServer>(new XServer(s->pid, s->display));
}

Result<std::unique_ptr<XServer>> XServer::StartForRestart() {
  // Numbers spread by process, so that test programs running at once seldom
  // try the same one; a number in use makes that server end at once.
  constexpr int kFirst = 200, kNumbers = 800, kTries = 32;
  Result<std::unique_ptr<XServer>> last = Fail(Error("Xvfb did not start"));
  for (int i = 0; i < kTries; ++i) {
    // Gives 200 to 999. Process 1000 starts at 200 + 31000 % 800 = 800 and then tries 801, 802 and
    // so on; neighbouring process ids start 31 numbers apart.
    const int n = kFirst + static_cast<int>((getpid() * 31 + i) % kNumbers);
    last = Start(":" + std::to_string(n));
    // A missing Xvfb would fail for every number, so it ends the loop at once. The comparison
    // depends on the exact message that Start uses.
    if (last || last.error().message() == "Xvfb is not installed") return last;
  }
  return last;
}

Result<std::unique_ptr<XServer>> XServer::StartDummy(const std::vector<Size>& outputs) {
  const std::string absent = "Xorg or its dummy driver is not installed";
  if (std::system("command -v Xorg >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
    return Fail(Error(absent));
  // mkdtemp replaces the X characters in place, so it needs this writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vm-xorg-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return Fail(Error("mkdtemp for Xorg"));
  const std::string dir = tmpl;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Xorg reads it.
  std::ofstream(dir + "/xorg.conf") << dummyConfig(outputs);
  auto s = startServer({"Xorg", "-config", dir + "/xorg.conf", "-configdir", dir + "/conf.d",
                        "-logfile", dir + "/Xorg.log", "-noreset", "-nolisten", "tcp"},
                       absent);
  if (!s) {
    std::filesystem::remove_all(dir);
    return Fail(s.error());
  }
  return std::unique_ptr<XServer>(new XServer(s->pid, s->display, dir));
}

// Waits for the server before removing the folder, since its log is in there. The error_code form
// keeps a failed removal from throwing out of the destructor.
XServer::~XServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace velmorant::testing
