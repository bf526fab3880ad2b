// The entry's dispatch table and the bridge of the real program: each case
// runs the built executable with a temporary prefix, settings, data and
// runtime folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/platform/instancemsg/instancemsg.h"
#include "internal/sunshine/apps.h"
#include "internal/testing/temp_dir.h"

// Spawns the application binary as a child process and checks what can be seen from outside it:
// exit codes, both output streams, the files it leaves and its answers over HTTP. Sandbox lays out
// the folders and the environment, starts the child and collects its output; RunningProgram builds
// on it for a start that stays up, reading port and token from the first line of output. A test
// prepares files before the start, talks to the bridge while the child lives, and reads the log
// only after the child has ended. Tests about two processes copy one sandbox's environment into
// another, so that both children work on the same data folder.
extern char** environ;

namespace velmorant::app {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Gives the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
// missing log shows up as a failed search or comparison and not as an exception.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary home for one run of the program.
class Sandbox {
 public:
  // Builds a minimal Wine prefix: c: is a relative link, resolved from dosdevices to the sandbox's
  // own drive_c, and z: covers the whole host file system. The config and data folders are left
  // out on purpose for the cases that put a file or a special mode in their place.
  Sandbox() {
    stdfs::create_directories(dir.Sub("prefix/dosdevices"));
    stdfs::create_directories(dir.Sub("prefix/drive_c"));
    stdfs::create_symlink("../drive_c", dir.Sub("prefix/dosdevices/c:"));
    stdfs::create_symlink("/", dir.Sub("prefix/dosdevices/z:"));
    stdfs::create_directories(dir.Sub("run"));
    // A runtime folder is expected to be open to its owner alone, and create_directories leaves
    // the mode to the umask.
    chmod(dir.Sub("run").c_str(), 0700);
    env = {{"HOME", dir.path()},
           {"VELMORANT_PREFIX", dir.Sub("prefix")},
           {"XDG_CONFIG_HOME", dir.Sub("config")},
           {"XDG_DATA_HOME", dir.Sub("data")},
           {"XDG_RUNTIME_DIR", dir.Sub("run")},
           {"TMPDIR", dir.path()}};
  }

  // Data("") is the data folder itself. The path follows this sandbox's own directory even after a
  // test has replaced env with another sandbox's, so such a test must ask the first sandbox for
  // its files.
  std::string Data(const std::string& rel) const { return dir.Sub("data/velmorant/" + rel); }

  // A started child with the read ends of its two output pipes. The descriptors stay open until
  // Wait closes them; a pid of -1 means that nothing was started.
  struct Process {
    pid_t pid = -1;
    int out = -1, err = -1;
  };

  // Starts the program with the test runner's environment, changed in three steps: copy it, drop
  // two variables, then lay env over it. The order matters: env comes last and so wins over
  // anything inherited. The caller must pass the result to Wait, which reaps the child and closes
  // the pipes.
  Process Start(const std::vector<std::string>& args) const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // These two could leak in from the shell that runs the tests and make results depend on it. A
    // test can still set them through env, which is applied afterwards.
    vars.erase("WINEPREFIX");
    vars.erase("VT_SHELL_MODE");
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        vars.erase(k);  // an empty value unsets the variable
      } else {
        vars[k] = v;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    // Pointers are taken only once envStrings is complete: a later push_back could move the
    // strings and leave the pointers dangling. The arguments below follow the same order.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = {Exe()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes as
    // descriptors 1 and 2 do not carry the flag and survive. Without it the child would also hold
    // spare ends of the pipes.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    Process p;
    // posix_spawn takes argv[0] as a path and does not search PATH, so a relative Exe() is
    // resolved from the current folder.
    const int spawned = posix_spawn(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    EXPECT_EQ(spawned, 0) << argv[0];
    // On failure the pid is unspecified; a stray 0 would signal our own group.
    if (spawned != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write ends, or the reads in FirstLine and Wait would not see end
    // of file when the child exits.
    close(out[1]);
    close(err[1]);
    p.out = out[0];
    p.err = err[0];
    return p;
  }

  // Reads the process's standard output up to the first line feed.
  static std::string FirstLine(const Process& p) {
    // One byte at a time, so that nothing after the line feed is taken from the pipe: the rest is
    // left for Wait. If the child ends early, the loop stops at end of file and returns what came
    // so far.
    std::string line;
    char c;
    while (read(p.out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // What a finished child left behind. The code stays -1 when a signal killed the child, which
  // tells that apart from an exit with a code of its own.
  struct Finished {
    int code = -1;
    std::string out, err;
  };

  // Reads both streams to their end, then reaps the child, then closes the pipes. It blocks until
  // the child has closed its outputs, so a program that serves a page must be told to quit first.
  // Call it once for each process.
  static Finished Wait(Process& p) {
    Finished f;
    // Both pipes are drained at the same time. Read one after the other, a child that filled the
    // second pipe's buffer would block on its write while this side waited for the first to end.
    std::thread errReader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(p.err, buf, sizeof buf)) > 0) f.err.append(buf, static_cast<size_t>(n));
    });
    char buf[4096];
    ssize_t n;
    while ((n = read(p.out, buf, sizeof buf)) > 0) f.out.append(buf, static_cast<size_t>(n));
    // The thread writes into f.err, so it has to be finished before f is returned.
    errReader.join();
    int status = 0;
    if (p.pid > 0) waitpid(p.pid, &status, 0);
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(p.out);
    close(p.err);
    return f;
  }

  Finished RunToEnd(const std::vector<std::string>& args) const {
    Process p = Start(args);
    return Wait(p);
  }

  // The default is relative to the current folder, so without the variable the tests must be run
  // from the folder that holds build/dev.
  static std::string Exe() {
    const char* bin = std::getenv("VELMORANT_BINARY_DIR");
    return std::string(bin ? bin : "build/dev") + "/app/velmorant";
  }

  testing::TempDir dir;
  std::map<std::string, std::string> env;
};

// Runs that end by themselves, each with its exit code and a piece of its output. An empty
// stderrHas or stdoutHas means that stream is not checked for a text. None of these runs may leave
// a log file or print a page address, whether it ended in a mode of its own or failed on the way
// up.
TEST(Entry, ProcessModesEndWithTheirCodes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Sandbox&)> prepare;
    int code;
    std::string stderrHas;
    bool logFile;
    std::string stdoutHas = "";
  };
  const std::vector<Case> cases = {
      {"stream launch with no instance", {"--stream-launch", "game_0123"}, nullptr, 0, "", false},
      {"help", {"--help"}, nullptr, 0, "", false, "usage: velmorant [--backup"},
      {"version", {"--version"}, nullptr, 0, "", false, "Velmorant v0.19.11\n"},
      {"an unknown switch",
       {"--frobnicate"},
       nullptr,
       2,
       "unknown switch --frobnicate\nusage: ",
       false},
      {"update splash without a window", {"--update-splash", "--to", "v1"}, nullptr, 1, "", false},
      {"helper without a request", {"--sunshine-helper"}, nullptr, 2, "", false},
      {"pad rebuild without an id", {"--rebuild-pad"}, nullptr, 2, "", false},
      {"pad rebuild of a path",
       {"--rebuild-pad", R"(USB\VID_054C&PID_05C4\..\..\x)"},
       nullptr,
       1,
       "rebuild pad: USB\\VID_054C&PID_05C4\\..\\..\\x is not a USB pad of this machine",
       false},
      {"pad rebuild of an absent device",
       {"--rebuild-pad", R"(USB\VID_054C&PID_05C4\9-9)"},
       nullptr,
       1,
       "rebuild pad: USB\\VID_054C&PID_05C4\\9-9 is not a USB pad of this machine",
       false},
      {"settings folder cannot be made",
       {},
       [](Sandbox& s) { std::ofstream(s.dir.Sub("config")) << "a file"; },
       1,
       "load config",
       false},
      {"logs folder cannot be made",
       {"--BACKUP"},
       [](Sandbox& s) {
         // A plain file named "logs" stands where the folder has to go, so creating the folder
         // fails even for root, which a read-only mode would not achieve.
         stdfs::create_directories(s.Data(""));
         std::ofstream(s.Data("logs")) << "a file";
       },
       1,
       "setup logging",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    // Most cases pass nullptr, which makes an empty std::function; calling one would throw.
    if (c.prepare) c.prepare(s);
    Sandbox::Finished f = s.RunToEnd(c.args);
    EXPECT_EQ(f.code, c.code) << f.err;
    EXPECT_EQ(f.out.find("Velmorant UI: "), std::string::npos);
    if (!c.stderrHas.empty()) {
      EXPECT_NE(f.err.find(c.stderrHas), std::string::npos) << f.err;
    }
    EXPECT_EQ(stdfs::exists(s.Data("logs/velmorant.log")), c.logFile);
    if (!c.stdoutHas.empty()) {
      EXPECT_NE(f.out.find(c.stdoutHas), std::string::npos) << f.out;
    }
  }
}

// The helper takes its orders from a JSON file and reports through the exit code and a log that
// the file names. The codes tell the failures apart: 3 for no file, 4 for content that does not
// parse or has a wrong type, 5 for a log that cannot be created, 1 for work that failed.
TEST(Entry, HelperRequestFileTable) {
  struct Case {
    std::string name;
    std::string request;  // "" = no file
    std::string logRel;   // the request's "log", relative to the sandbox
    int code;
    std::string log;  // expected log text ("" = no log file)
  };
  const std::vector<Case> cases = {
      {"missing request", "", "", 3, ""},
      {"not JSON", "{nope", "", 4, ""},
      {"wrong member type", R"({"restart":"yes","log":"LOG"})", "h.log", 4, ""},
      {"log cannot be created", R"({"restart":true,"log":"LOG"})", "no/such/dir/h.log", 5, ""},
      {"nothing asked", R"({"restart":false,"log":"LOG"})", "h.log", 0, "Готово ✅\n"},
      {"restart asked without a host", R"({"restart":true,"log":"LOG"})", "h.log", 1,
       "[1/1] Перезапускаю службу…\nОШИБКА: служба sunshine.service не найдена: исполняемый файл "
       "Sunshine не найден\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    const std::string req = s.dir.Sub("req.json");
    const std::string logPath = c.logRel.empty() ? "" : s.dir.Sub(c.logRel);
    if (!c.request.empty()) {
      std::string text = c.request;
      // LOG in a request stands for the real log path, known only once the sandbox exists. The
      // search minds letter case, so the member name "log" is not touched: {"log":"LOG"} becomes
      // {"log":"<sandbox>/h.log"}.
      if (size_t at = text.find("LOG"); at != std::string::npos) text.replace(at, 3, logPath);
      std::ofstream(req) << text;
    }
    Sandbox::Finished f = s.RunToEnd({"--sunshine-helper", req});
    EXPECT_EQ(f.code, c.code) << f.err;
    EXPECT_FALSE(stdfs::exists(req)) << "the request is deleted whatever happens";
    if (c.log.empty()) {
      // A request refused before its log is opened must not leave a log behind; with no log path
      // in the case there is nothing to look for.
      EXPECT_TRUE(logPath.empty() || !stdfs::exists(logPath));
    } else {
      EXPECT_EQ(slurp(logPath), c.log);
    }
  }
}

// An ordinary start of the real program: it prints the page address, serves
// the bridge and the cover route, and ends with 0 on SIGTERM.
class RunningProgram {
 public:
  // Runs prepare on the fresh sandbox, starts the program and waits for its first line. If that
  // line is not the page address, port stays 0 and token empty, so a test checks port or line
  // before it uses the bridge.
  explicit RunningProgram(std::vector<std::string> args,
                          const std::function<void(Sandbox&)>& prepare = nullptr) {
    if (prepare) prepare(sandbox);
    proc = sandbox.Start(args);
    line = Sandbox::FirstLine(proc);
    const std::string prefix = "Velmorant UI: http://127.0.0.1:";
    if (!line.starts_with(prefix)) return;
    // stoi stops at the first character that is not a digit, so what follows the port does no
    // harm. The token is everything after "#token=", whose 7 characters are skipped.
    port = std::stoi(line.substr(prefix.size()));
    token = line.substr(line.find("#token=") + 7);
  }
  // Asks the program to end and collects the rest of its output; the first line is not in it,
  // since the constructor has already read it. To be called once, because Wait closes the pipes.
  Sandbox::Finished Stop() {
    if (proc.pid > 0) kill(proc.pid, SIGTERM);
    return Sandbox::Wait(proc);
  }
  // Posts one bridge call with the token in its header. The result is empty when the exchange
  // itself failed, so callers assert it before they look at the body.
  httplib::Result Call(const std::string& body) const {
    httplib::Client cli("127.0.0.1", port);
    return cli.Post("/__bridge/call", {{"X-Velmorant-Token", token}}, body, "application/json");
  }

  Sandbox sandbox;
  Sandbox::Process proc;
  std::string line, token;
  int port = 0;
};

// Shows that --backup counts only in lower case and as the first argument: "--BACKUP" alone and
// "game" followed by "--backup" both bring up the page.
TEST(Entry, OtherLetterCaseOrLaterSwitchIsAnOrdinaryStart) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--BACKUP"}, std::vector<std::string>{"game", "--backup"}}) {
    SCOPED_TRACE(args[0]);
    RunningProgram p(args);
    EXPECT_TRUE(p.line.starts_with("Velmorant UI: http://127.0.0.1:")) << p.line;
    EXPECT_EQ(p.token.size(), 64u);
    Sandbox::Finished f = p.Stop();
    EXPECT_EQ(f.code, 0) << f.err;
    // Read after Stop, when the program has ended and can add nothing more to its log.
    std::string log = slurp(p.sandbox.Data("logs/velmorant.log"));
    EXPECT_NE(log.find("\"msg\":\"Velmorant starting\",\"version\":\"v0.19.11\""),
              std::string::npos);
    EXPECT_NE(log.find("\"startup complete\""), std::string::npos);
    EXPECT_EQ(log.find(p.token), std::string::npos) << "the token is never logged";
  }
}

// Checks one running program from several sides: an event reaching the page's stream, calls with
// and without the token, and the cover route with its refusals, byte ranges and conditional
// requests.
TEST(Entry, BridgeAndCoverRouteOfTheRealProgram) {
  RunningProgram p({}, [](Sandbox& s) {
    stdfs::create_directories(s.Data("cache/covers/sub"));
    std::ofstream(s.Data("cache/covers/cover.png")) << "\x89PNG\r\n\x1a\nimage";
    std::ofstream(s.Data("cache/covers/hero clip.mp4")) << "0123456789abcdefghij";
    // This file really exists one level above the covers, so a 404 for the paths and the link that
    // lead to it shows a refusal and not merely a missing file.
    std::ofstream(s.Data("cache/secret.txt")) << "secret";
    // Links planted among the covers, and a FIFO.
    stdfs::create_symlink(s.Data("cache/secret.txt"), s.Data("cache/covers/link.png"));
    stdfs::create_symlink("/etc/passwd", s.Data("cache/covers/passwd.png"));
    ASSERT_EQ(::mkfifo(s.Data("cache/covers/pipe.png").c_str(), 0644), 0);
  });
  ASSERT_GT(p.port, 0) << p.line;

  // Events: the page's stream sees the toast of its own call.
  std::string stream;
  // Holds the toast back until the event stream is open. An event sent before the stream is
  // connected could be missed, and the reader would then wait for it without end.
  std::promise<void> connected;
  std::thread reader([&] {
    bool announced = false;
    httplib::Client cli("127.0.0.1", p.port);
    (void)cli.Get("/__bridge/events?token=" + p.token, [&](const char* d, size_t n) {
      // Data may arrive in pieces of any size, so both searches run over all that has been
      // gathered and not over the latest piece.
      stream.append(d, n);
      // A promise can be set only once; a second set_value would throw.
      if (!announced && stream.find(": connected") != std::string::npos) {
        announced = true;
        connected.set_value();
      }
      // Returning false makes the client drop the connection. The stream has no end of its own
      // while the program runs, so this is what lets the thread finish once the toast has come.
      return stream.find("\"toast\"") == std::string::npos;
    });
    // Reached without the greeting when the request failed or ended early: the main thread is
    // released anyway and the checks below report the failure.
    if (!announced) connected.set_value();
  });
  connected.get_future().get();
  auto toast = p.Call(R"({"method":"Toast","args":["success","Снимок готов"]})");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->body, R"({"result":null})");
  // After the join no other thread touches stream, so it can be read without a lock.
  reader.join();
  EXPECT_NE(stream.find(
                R"(data: {"name":"toast","payload":{"level":"success","message":"Снимок готов"}})"),
            std::string::npos)
      << stream;

  auto version = p.Call(R"({"method":"AppVersion"})");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, R"({"result":"v0.19.11"})");
  auto refused = p.Call(R"({"method":"OpenURL","args":["file:///etc/passwd"]})");
  ASSERT_TRUE(refused);
  // Compared as parsed JSON, so spacing and escapes do not count. The text is the one browse()
  // builds for a scheme it does not allow, here "file".
  EXPECT_EQ(json::parse(refused->body),
            json({{"error", "address not allowed: file:///etc/passwd"}}));
  httplib::Client cli("127.0.0.1", p.port);
  auto noToken = cli.Post("/__bridge/call", R"({"method":"Toast"})", "application/json");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 403);

  // Escapes in these paths stand for characters that matter in a file name: %2e is a dot, %2f a
  // slash, %5c a backslash, %3a a colon and %00 a zero byte. Refused, missing and special files
  // all give the same status and body, so the answer does not tell which it was.
  struct {
    std::string path;
    int status;
    std::string body;
  } covers[] = {
      {"/covers/cover.png", 200, "\x89PNG\r\n\x1a\nimage"},
      {"/covers/hero%20clip.mp4", 200, "0123456789abcdefghij"},
      {"/covers/", 404, "404 page not found"},
      {"/covers/%2e%2e%2fsecret.txt", 404, "404 page not found"},
      {"/covers/..%5csecret.txt", 404, "404 page not found"},
      {"/covers/%2E%2E", 404, "404 page not found"},
      {"/covers/sub%2fx.png", 404, "404 page not found"},
      {"/covers/a%00b.png", 404, "404 page not found"},
      {"/covers/c%3acover.png", 404, "404 page not found"},
      {"/covers/sub", 404, "404 page not found"},
      {"/covers/missing.png", 404, "404 page not found"},
      {"/covers/link.png", 404, "404 page not found"},
      {"/covers/passwd.png", 404, "404 page not found"},
      {"/covers/pipe.png", 404, "404 page not found"},
      {"/elsewhere", 404, "404 page not found"},
  };
  for (const auto& c : covers) {
    SCOPED_TRACE(c.path);
    auto r = cli.Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  auto png = cli.Get("/covers/cover.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");

  // Both ends of a byte range count: 10-14 is five bytes, and in the 20-byte clip offset 10 is
  // "a", which gives "abcde" and "bytes 10-14/20".
  auto part = cli.Get("/covers/hero%20clip.mp4", {{"Range", "bytes=10-14"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "abcde");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 10-14/20");
  EXPECT_EQ(part->get_header_value("Content-Type"), "video/mp4");
  // The last byte of the clip has offset 19, so a range from 20 starts just past the end and
  // cannot be met.
  auto past = cli.Get("/covers/hero%20clip.mp4", {{"Range", "bytes=20-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  // Sends the program's own Last-Modified back to it: an unchanged file must then be answered with
  // 304.
  auto same =
      cli.Get("/covers/cover.png", {{"If-Modified-Since", png->get_header_value("Last-Modified")}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);

  Sandbox::Finished f = p.Stop();
  EXPECT_EQ(f.code, 0) << f.err;
}

// A FIFO where the program reads a file (a manifest in the backup root, the
// vault, the vault's key): the page comes up, the call that reads it answers
// within the client's time-out, and SIGTERM ends the program.
TEST(Entry, AFifoWhereAFileShouldBeHoldsNothingUp) {
  // One place for the FIFO and the call that makes the program read there. Opening a FIFO for
  // reading normally blocks until a writer comes, and none ever does here. callFails tells whether
  // that call must answer with an error: a FIFO as the key fails it, a FIFO as the vault does not.
  struct Case {
    std::string name, rel;  // the FIFO, below the sandbox
    std::string call;
    bool callFails;
  };
  const std::string setKey = R"({"method":"SetSteamWebAPIKey","args":["k"]})";
  const std::vector<Case> cases = {
      {"a manifest in the backup root",
       "prefix/drive_c/LorvenBackup/game/20250101T000000Z__00000000.json",
       R"({"method":"AppVersion"})", false},
      {"the vault", "data/velmorant/secrets.dat", setKey, false},
      {"the vault's key", "config/velmorant/secrets.key", setKey, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningProgram p({}, [&](Sandbox& s) {
      const std::string fifo = s.dir.Sub(c.rel);
      stdfs::create_directories(stdfs::path(fifo).parent_path());
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    });
    ASSERT_GT(p.port, 0) << p.line;
    auto r = p.Call(c.call);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body).contains("error"), c.callFails) << r->body;
    Sandbox::Finished f = p.Stop();
    EXPECT_EQ(f.code, 0) << f.err;
  }
}

// A covers folder that was replaced by a link is never entered.
TEST(Entry, CoverRouteDoesNotEnterACoversFolderThatIsALink) {
  RunningProgram p({}, [](Sandbox& s) {
    stdfs::create_directories(s.Data("cache"));
    stdfs::remove_all(s.Data("cache/covers"));
    stdfs::create_symlink("/etc", s.Data("cache/covers"));
  });
  ASSERT_GT(p.port, 0) << p.line;
  httplib::Client cli("127.0.0.1", p.port);
  // The target /etc/passwd exists, so following the link would have produced a file; the 404 shows
  // that the link was not followed.
  auto r = cli.Get("/covers/passwd");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found");
  Sandbox::Finished f = p.Stop();
  EXPECT_EQ(f.code, 0) << f.err;
}

// The program starts on any prefix and with any runtime folder; a data
// folder it cannot write ends the start with a clear error and nothing
// written.
TEST(Entry, StartsWhereverItRuns) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> prepare;
    int code;               // 0 = serves the page, then ends with 0 on SIGTERM
    std::string stderrHas;  // for a start that fails
  };
  const std::vector<Case> cases = {
      {"prefix without z:", [](Sandbox& s) { stdfs::remove(s.dir.Sub("prefix/dosdevices/z:")); }, 0,
       ""},
      {"z: pointing elsewhere",
       [](Sandbox& s) {
         stdfs::remove(s.dir.Sub("prefix/dosdevices/z:"));
         stdfs::create_directories(s.dir.Sub("elsewhere"));
         stdfs::create_directory_symlink(s.dir.Sub("elsewhere"), s.dir.Sub("prefix/dosdevices/z:"));
       },
       0, ""},
      {"XDG_RUNTIME_DIR missing",
       [](Sandbox& s) { s.env["XDG_RUNTIME_DIR"] = s.dir.Sub("no/such/run"); }, 0, ""},
      {"XDG_RUNTIME_DIR unset", [](Sandbox& s) { s.env["XDG_RUNTIME_DIR"] = ""; }, 0, ""},
      {"XDG_RUNTIME_DIR too long for a socket path",
       [](Sandbox& s) {
         std::string run = s.dir.Sub("r");
         // Linux allows 108 bytes for a socket path, so the folder alone is already too long. A
         // start of 30 bytes gets a slash and 80 letters, 111 in all. The sandbox path must stay
         // within 110 bytes, or the unsigned subtraction wraps.
         run += "/" + std::string(110 - run.size(), 'x');  // 111 bytes with the slash
         stdfs::create_directories(run);
         s.env["XDG_RUNTIME_DIR"] = run;
       },
       0, ""},
      {"read-only data folder",
       [](Sandbox& s) {
         stdfs::create_directories(s.Data(""));
         chmod(s.Data("").c_str(), 0555);
       },
       1, "setup logging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == 0) {
      RunningProgram p({}, c.prepare);
      EXPECT_TRUE(p.line.starts_with("Velmorant UI: http://127.0.0.1:")) << p.line;
      // The failed start has been recorded by the check above. The child still has to be reaped
      // and its pipes closed before the next case begins.
      if (p.port == 0) {
        (void)p.Stop();
        continue;
      }
      auto version = p.Call(R"({"method":"AppVersion"})");
      ASSERT_TRUE(version);
      EXPECT_EQ(version->body, R"({"result":"v0.19.11"})");
      Sandbox::Finished f = p.Stop();
      EXPECT_EQ(f.code, 0) << f.err;
      EXPECT_NE(slurp(p.sandbox.Data("logs/velmorant.log")).find("\"startup complete\""),
                std::string::npos);
      EXPECT_TRUE(stdfs::exists(p.sandbox.Data("velmorant.db")));
    } else {
      Sandbox s;
      c.prepare(s);
      if (geteuid() == 0) {
        chmod(s.Data("").c_str(), 0755);
        continue;  // root writes into a read-only folder: nothing to show
      }
      Sandbox::Finished f = s.RunToEnd({});
      EXPECT_EQ(f.code, c.code) << f.err;
      EXPECT_NE(f.err.find(c.stderrHas), std::string::npos) << f.err;
      EXPECT_TRUE(stdfs::is_empty(s.Data(""))) << "nothing is written";
      chmod(s.Data("").c_str(), 0755);
    }
  }
}

// A second process of the same user with another runtime folder (a start
// from cron, another login) reaches the running program through its lock in
// the data folder; when the holder cannot be reached it ends with 4 and never
// works beside it.
TEST(Entry, SecondProcessWithAnotherRuntimeFolder) {
  RunningProgram first({});
  ASSERT_GT(first.port, 0) << first.line;
  Sandbox second;
  // The same prefix, settings and data folder as the first program; only the runtime folder is
  // changed below, so the data folder is what the two processes have in common.
  second.env = first.sandbox.env;
  stdfs::create_directories(second.dir.Sub("other-run"));
  chmod(second.dir.Sub("other-run").c_str(), 0700);
  second.env["XDG_RUNTIME_DIR"] = second.dir.Sub("other-run");
  // A stream launch ends with 0 even when no program is running, so the code alone proves nothing;
  // the game's name in the first program's log, read further down, does.
  Sandbox::Finished f = second.RunToEnd({"--stream-launch", "game_far"});
  EXPECT_EQ(f.code, 0) << f.err;
  f = second.RunToEnd({"--backup", "all"});
  EXPECT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_TRUE(f.out.starts_with("Velmorant is running, backing up \"all\" there...\n")) << f.out;
  // An empty value makes Start remove the variable, so this run has no runtime folder set at all.
  second.env["XDG_RUNTIME_DIR"] = "";
  f = second.RunToEnd({});
  EXPECT_EQ(f.code, 0) << f.err;
  // It serves no page of its own: it says where the running one is.
  EXPECT_EQ(f.out, first.line + "\n");
  EXPECT_EQ(first.Stop().code, 0);
  const std::string log = slurp(first.sandbox.Data("logs/velmorant.log"));
  EXPECT_NE(log.find("\"game\":\"game_far\""), std::string::npos) << "the stream launch arrived";

  // A holder whose socket is gone: the lock file stays locked by this test.
  Sandbox stale;
  stdfs::create_directories(stale.Data(""));
  // The test process takes the lock itself but listens nowhere, so the child finds the data folder
  // held and nobody to hand its work to.
  auto held = instancemsg::FolderLock::Take(stale.Data(""), "Velmorant-single-instance");
  ASSERT_TRUE(held) << held.error().message();
  f = stale.RunToEnd({"--backup", "all"});
  EXPECT_EQ(f.code, 4) << f.out << f.err;
  EXPECT_TRUE(f.out.starts_with("Velmorant is running in another Windows session (")) << f.out;
  f = stale.RunToEnd({});
  EXPECT_EQ(f.code, 4) << f.out << f.err;
  EXPECT_NE(f.err.find("another session holds the program"), std::string::npos) << f.err;
  EXPECT_FALSE(stdfs::exists(stale.Data("velmorant.db"))) << "never a second writer";
}

// The two ways the streaming host splits a command: only at double quotes
// (every other character, a single quote too, is ordinary), and as a shell
// does (quotes of both kinds and backslashes).
std::vector<std::string> splitAtDoubleQuotes(const std::string& text) {
  // The flag any records that a word has begun, even an empty one: a "" b gives three words with
  // an empty one in the middle, while a run of spaces adds none. Quotes are dropped and do not end
  // a word, so /opt/"x y"/z is one word.
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// Covers quoting and backslashes only. Variables, operators and wildcards stay ordinary
// characters, so equal results from the two splitters say nothing about a command that contains
// those.
std::vector<std::string> splitAsShell(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      any = true;
    } else if (c == '\'') {
      // Nothing is special inside single quotes. For 'a b' at position 0 the closing quote is at
      // 4, so three characters from 1 are taken and i moves to 4. Without a closing quote substr
      // takes the rest, and i set to the size ends the loop.
      const size_t close = text.find('\'', i + 1);
      word += text.substr(i + 1, close - i - 1);
      i = close == std::string::npos ? text.size() : close;
      any = true;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Inside double quotes a backslash escapes only these four characters and is dropped
        // before them; before any other it stays. So "a\"b" gives a"b, while "C:\x" keeps its
        // backslash.
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string("\"\\$`").find(text[i + 1]) != std::string::npos)
          ++i;
        word += text[i];
      }
      any = true;
    } else if (c == ' ' || c == '\t') {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// The preparation command a sync publishes splits into the same arguments
// either way, runs with no shell, and ends 0 when nobody takes the hand-off.
TEST(Entry, PreparationCommandRunsUnderEitherSplitter) {
  const std::string exe = stdfs::absolute(Sandbox::Exe()).string();
  // The second path has a space and letters outside ASCII, so it comes through as one argument
  // only if prepCmd quotes it in a way both splitters understand. It is only split, not run.
  for (const std::string& path : {exe, std::string("/opt/Мои игры/velmorant")}) {
    const std::string text = sunshine::prepCmd(path, "game_0123");
    EXPECT_EQ(splitAtDoubleQuotes(text),
              (std::vector<std::string>{path, "--stream-launch", "game_0123"}))
        << text;
    EXPECT_EQ(splitAsShell(text), splitAtDoubleQuotes(text)) << text;
  }
  const std::vector<std::string> argv = splitAtDoubleQuotes(sunshine::prepCmd(exe, "game_0123"));
  ASSERT_EQ(argv.front(), exe);
  Sandbox box;
  // RunToEnd puts the program's path in front by itself, so the first word is left out here.
  Sandbox::Finished f = box.RunToEnd({argv.begin() + 1, argv.end()});
  EXPECT_EQ(f.code, 0) << f.err;
}

// Both processes share every folder, the runtime one included, unlike the test with another
// runtime folder above. The later start passes its work on and ends with 0, and the first must
// still end cleanly afterwards.
TEST(Entry, SecondStartHandsOverAndEnds) {
  RunningProgram first({});
  ASSERT_GT(first.port, 0) << first.line;
  Sandbox second;
  second.env = first.sandbox.env;
  Sandbox::Finished f = second.RunToEnd({"--stream-launch", "game_1"});
  EXPECT_EQ(f.code, 0);
  f = second.RunToEnd({});
  EXPECT_EQ(f.code, 0) << f.err;
  // A second headless start serves no page of its own and prints the running
  // one's address, as that one's start did.
  EXPECT_EQ(f.out, first.line + "\n");
  EXPECT_EQ(first.Stop().code, 0);
}

}  // namespace
}  // namespace velmorant::app
