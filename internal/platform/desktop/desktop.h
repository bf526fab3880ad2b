// Package desktop: starting the desktop's own programs around the window — the
// default handler of a web address and the file manager. Programs are started
// with an argument vector (posix_spawnp, never a shell); paths are host paths.
//
//   std::shared_ptr<desktop::Launcher> l = desktop::SystemLauncher();
//   Status s = l->OpenURI("https://example.org/");
//   s = l->ShowInFileManager("/home/me/Backups/save.zip", /*select=*/true);
//
// Tests use desktop::FakeLauncher (fake.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::desktop {

// A host process id, for the code above this layer that starts programs and
// must not include the host's headers itself.
using ProcessID = pid_t;

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Opens `uri` with the user's default handler (xdg-open). Returns once the
  // handler has started; fails with its start error, or with the opener's
  // own verdict when it ends at once without opening anything
  // ("xdg-open <uri>: no method available"). Blocks for at most about 1.5 s.
  // ShowInFileManager without `select` and OpenFolder answer the same way.
  virtual Status OpenURI(const std::string& uri) = 0;

  // Shows `hostPath` in the file manager: with `select` false the folder
  // itself opens (xdg-open); with `select` true its folder opens with it
  // selected (the FileManager1 service; when that answers with a failure,
  // the folder is opened instead). Returns once the program has started;
  // fails with its start error. A thread waits for the program to end.
  virtual Status ShowInFileManager(const std::string& hostPath, bool select) = 0;

  // Opens the folder `hostFolder` with its default handler. Fails with
  // "not a folder: <path>" for anything else, so it never runs a file.
  virtual Status OpenFolder(const std::string& hostFolder) = 0;
};

// The launcher of this desktop (xdg-open, dbus-send). Thread-safe.
std::shared_ptr<Launcher> SystemLauncher();

// Starts `argv[0]` (looked up on PATH) with `argv` and this environment, and
// returns its process id. Fails with "start <argv0>: <reason>" when it cannot
// be started. The caller must reap it (see Reap).
Result<ProcessID> Spawn(const std::vector<std::string>& argv);

// Waits for `pid` on a detached thread and then calls `done` (may be null)
// with its exit status (-1 when it did not exit normally).
void Reap(ProcessID pid, void (*done)(int status, const std::string& arg), std::string arg);

// "file://" + `hostPath` with every byte other than unreserved characters and
// "/" percent-encoded.
std::string FileURI(const std::string& hostPath);

}  // namespace velmorant::desktop
