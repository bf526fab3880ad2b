// A private PulseAudio daemon for tests: `pulseaudio -n` with only a native
// socket in a temporary folder and the null devices the test asks for, never
// the machine's own server. Sets PULSE_SERVER, PULSE_RUNTIME_PATH and HOME
// for this process while it lives.
//
//   auto pa = testing::PulseServer::Start({"speakers", "tv"}, {"mic"});
//   if (!pa && testing::ToolAbsent(pa.error())) GTEST_SKIP() << pa.error().message();
//   ASSERT_TRUE(pa) << pa.error().message();
//   (*pa)->Kill();     // the server goes away
//   (*pa)->Restart();  // and comes back on the same socket
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/testing/child.h"
#include "internal/testing/temp_dir.h"
#include "internal/util/error.h"

namespace velmorant::testing {

class PulseServer {
 public:
  // Null sinks and null sources with these names; each one's description is
  // its name with the first letter in upper case ("speakers" -> "Speakers").
  // Fails with "pulseaudio is not installed" when it cannot be run.
  static Result<std::unique_ptr<PulseServer>> Start(std::vector<std::string> sinks,
                                                    std::vector<std::string> sources);
  ~PulseServer();

  void Kill();       // SIGKILL and wait: the server is gone
  Status Restart();  // starts it again with the same devices

 private:
  PulseServer(std::vector<std::string> sinks, std::vector<std::string> sources)
      : sinks_(std::move(sinks)), sources_(std::move(sources)) {}
  Status run();
  TempDir dir_;
  std::vector<std::string> sinks_, sources_;
  pid_t pid_ = -1;
};

}  // namespace velmorant::testing
