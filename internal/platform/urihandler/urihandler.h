// URL-scheme handlers: whether a scheme ("steam", "com.epicgames.launcher")
// has a registered handler, and handing a URI to it.
//
// A scheme counts as registered when the Windows machine's classes root has a
// key of that name with a "URL Protocol" value (how Windows stores URL
// protocols), or when the desktop names a default handler for it
// (x-scheme-handler/<scheme>). Opening prefers the prefix: a scheme that the
// machine's classes root knows belongs to a client in the prefix (a desktop
// handler of the same name is often another client, the native Steam), and
// goes to Wine's "start" there; any other to the desktop's handler. Callers
// that know whose client a URI is for say so (OpenInPrefix, OpenOnDesktop).
//
//   std::shared_ptr<urihandler::Handlers> uris = urihandler::System();
//   if (uris->Registered("steam")) (void)uris->Open(uri);
#pragma once

#include <memory>
#include <string>

#include "internal/util/error.h"

namespace velmorant::platform {
class ProcessSystem;
}
namespace velmorant::desktop {
class Launcher;
}

namespace velmorant::urihandler {

class Handlers {
 public:
  virtual ~Handlers() = default;
  // Whether `scheme` (without ":") has a handler. Empty: false.
  virtual bool Registered(const std::string& scheme) = 0;
  // Hands the whole URI, unchanged, to its handler: Wine's "start" in the
  // machine's prefix when the prefix registers its scheme, else the desktop's
  // handler. Does not wait for it. No command interpreter ever sees the URI.
  virtual Status Open(const std::string& uri) = 0;
  // Hands the URI to Wine's "start" in the machine's prefix only, never to
  // the desktop: for a client in the prefix (the Windows Steam). Does not
  // wait for it; fails with the process facility's error when Wine cannot
  // be started.
  virtual Status OpenInPrefix(const std::string& uri) = 0;
  // Hands the URI to the desktop's own handler only, never to Wine: for a
  // native Linux client that must not be confused with a Windows one in the
  // prefix. Does not wait for it.
  virtual Status OpenOnDesktop(const std::string& uri) = 0;
};

// The scheme of `uri`: the text before the first ":" when that colon is not
// the first character, else the whole text.
std::string SchemeOf(const std::string& uri);

// This machine's handlers (the prefix's classes root and the desktop's),
// made on the first call and the same object after it. The program hands it
// to every package that opens URIs; tests hand them the fake
// (urihandler_fake.h). Any thread.
std::shared_ptr<Handlers> System();

// Handlers over the machine's registry and desktop handler table that start
// Wine through `procs` and open desktop URIs through `desktop` (neither may
// be null): System() is this over the process and desktop singletons; tests
// hand in fakes to see which road a URI takes.
std::shared_ptr<Handlers> NewHandlers(std::shared_ptr<platform::ProcessSystem> procs,
                                      std::shared_ptr<desktop::Launcher> desktop);

}  // namespace velmorant::urihandler
