// Wine's output reader and the reports read from its lines.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/process/wine_output.h"
#include "internal/util/numbers.h"

namespace velmorant::platform {
namespace detail {

// Runs from the callback of `lines`, so during a Feed or a Finish in drainLocked and with `mu`
// held. Faults gather in a list, while a failed start simply replaces the one before it. A line
// without a report changes nothing.
void WineOutput::line(std::string_view l) {
  std::optional<WineReport> r = WineReportOf(l);
  if (!r) return;
  if (r->fault) {
    faults.push_back({r->code, std::chrono::system_clock::now()});
    // The seventeenth fault pushes out the oldest, so a helper that keeps faulting can't grow the
    // list.
    if (faults.size() > kKeptFaults) faults.pop_front();
  } else {
    status = r;
  }
}

// The descriptor is non-blocking, so the loop ends when read fails with EAGAIN rather than waiting
// for more. Both the reader task and a waiter may call this; `eof` and a negative `fd` turn a late
// call into nothing.
void WineOutput::drainLocked() {
  char buf[4096];
  while (fd >= 0 && !eof) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more for now
    if (n == 0) {
      eof = true;
      lines.Finish();
      return;
    }
    (void)!::write(STDERR_FILENO, buf, static_cast<size_t>(n));
    lines.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
}

// The newest fault wins when several share a low byte, and faults go before a failed start. With
// unixCode 5, a kept 0xC0000005 matches (its low byte is 0x05) and is returned whole; with 3 and
// only that fault kept, 3 comes back.
uint32_t WineOutput::codeOfLocked(uint32_t unixCode) const {
  for (auto it = faults.rbegin(); it != faults.rend(); ++it)
    if ((it->code & 0xFFu) == unixCode) return it->code;
  if (status && (status->code & 0xFFu) == unixCode) return status->code;
  return unixCode;
}

void ReadWineOutput(std::shared_ptr<WineOutput> out) {
  NameThisThread("wine-stderr");
  while (true) {
    // The wait happens without `mu`, so that a waiter can drain the pipe meanwhile. If the waiter
    // meets the end first, poll still returns for the hang-up and the loop sees `eof`.
    pollfd p{out->fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    std::lock_guard lock(out->mu);
    out->drainLocked();
    if (out->eof) break;
  }
  // The loop's lock is released by the break, so taking it again can't deadlock. Closing and
  // setting -1 under one lock keeps a waiter from reading a descriptor number that has since been
  // reused.
  std::lock_guard lock(out->mu);
  ::close(out->fd);
  out->fd = -1;
}

}  // namespace detail

std::optional<WineReport> WineReportOf(std::string_view line) {
  // "wine: Unhandled <what> ..." as Wine names the exceptions it reports.
  constexpr std::string_view kUnhandled = "wine: Unhandled ";
  if (size_t at = line.find(kUnhandled); at != std::string_view::npos) {
    const std::string_view what = line.substr(at + kUnhandled.size());
    static constexpr std::pair<std::string_view, uint32_t> kNamed[] = {
        {"page fault", 0xC0000005},
        {"illegal instruction", 0xC000001D},
        {"stack overflow", 0xC00000FD},
        {"division by zero", 0xC0000094},
        {"privileged instruction", 0xC0000096},
        {"breakpoint", 0x80000003},
        {"array bounds", 0xC000008C},
        {"overflow", 0xC0000095},
        {"alignment", 0x80000002},
    };
    // Names are compared with the start of the text, so "stack overflow" is not taken for
    // "overflow".
    for (const auto& [name, code] : kNamed) {
      if (what.starts_with(name)) return WineReport{code, true};
    }
    constexpr std::string_view kException = "exception 0x";
    if (what.starts_with(kException)) {
      const std::string_view hex = what.substr(kException.size(), 8);
      if (auto code = strutil::ParseUint<uint32_t>(hex, 16)) return WineReport{*code, true};
    }
    return std::nullopt;
  }
  // "wine: failed to open \"C:\\x.exe\": c0000135" of a program Wine could
  // not load.
  constexpr std::string_view kOpen = "failed to open ";
  if (size_t at = line.find(kOpen); at != std::string_view::npos) {
    std::string_view rest = line.substr(at + kOpen.size());
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
    // The code is looked for from the end, as the path may hold ": " itself. The last ten
    // characters must be ": " and eight digits, as in ": c0000135".
    if (rest.size() > 10 && rest.substr(rest.size() - 10, 2) == ": ") {
      const std::string_view hex = rest.substr(rest.size() - 8);
      auto code = strutil::ParseUint<uint32_t>(hex, 16);
      // Values below 0xC0000000 are not of NTSTATUS error severity and don't count as a failed
      // start.
      if (code && *code >= 0xC0000000u) return WineReport{*code, false};
    }
  }
  // "... failed, status c0000135" of a program whose start failed.
  constexpr std::string_view kStatus = "failed, status ";
  if (size_t at = line.find(kStatus); at != std::string_view::npos) {
    const std::string_view hex = line.substr(at + kStatus.size(), 8);
    auto code = strutil::ParseUint<uint32_t>(hex, 16);
    if (hex.size() == 8 && code && *code >= 0xC0000000u) return WineReport{*code, false};
  }
  return std::nullopt;
}

}  // namespace velmorant::platform
