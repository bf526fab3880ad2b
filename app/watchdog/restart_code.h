// The exit code by which the program asks the shell-mode watchdog to start it
// again; the one value both sides read.
#pragma once

namespace velmorant::watchdog {

// The exit code with which the program asks to be started again.
inline constexpr int kRestartCode = 42;

}  // namespace velmorant::watchdog
