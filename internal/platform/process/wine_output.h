// What Wine writes on the standard error of the Windows programs that the
// process facility starts, read on a task of its own: passed on to this
// program's standard error, cut into bounded lines (output_lines.h) and
// searched for the reports that tell a failure's Windows code. Private to
// the facility's Linux sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "internal/platform/process/output_lines.h"
#include "internal/platform/process/process.h"

namespace velmorant::platform::detail {

// The read end of one started program's pipe (non-blocking), the line being
// read and the reports so far. The reader task owns the descriptor and
// closes it; a waiter takes what the pipe holds at the program's end under
// `mu`. Every process the program starts shares the pipe, so a fault report
// may be a helper's: the recent ones are kept and the program's own exit
// code tells which one was its own.
struct WineOutput {
  std::mutex mu;
  int fd = -1;
  bool eof = false;
  OutputLines lines{[this](std::string_view l) { line(l); }};
  struct Fault {
    uint32_t code = 0;
    std::chrono::system_clock::time_point at{};
  };
  std::deque<Fault> faults;  // oldest first, the last kKeptFaults
  static constexpr size_t kKeptFaults = 16;
  std::optional<WineReport> status;

  // Takes one line of the output.
  void line(std::string_view l);
  // Reads what the pipe holds now, passing it on to this program's standard
  // error. Under mu.
  void drainLocked();
  // The Windows code of an exit whose status Wine cut to its low 8 bits: a
  // reported exception or failed start whose low byte is that status. Any
  // other exit (a clean one among them) keeps its own code, whatever a
  // helper reported. Under mu.
  uint32_t codeOfLocked(uint32_t unixCode) const;
};

// Reads `out` until every writer has closed the pipe (Wine's server and the
// programs it starts may hold it on after the program itself ended), then
// closes it. The body of the reader task.
void ReadWineOutput(std::shared_ptr<WineOutput> out);

}  // namespace velmorant::platform::detail
