// Cuts a program's output, read in pieces of any size, into the lines that
// its reader looks at: a line ends at '\n' or at '\r' (progress output
// rewrites one line with '\r'), and a line longer than kMaxLine is cut
// there, the rest up to its end dropped. Each byte fed is looked at once and
// the buffer never holds more than kMaxLine bytes, so output without any
// line end costs no more than output with many.
//
//   OutputLines lines([](std::string_view l) { use(l); });
//   lines.Feed(chunk);  // as often as reads give
//   lines.Finish();     // at the end of the output
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmorant::platform {

class OutputLines {
 public:
  static constexpr size_t kMaxLine = 4096;

  // `line` is called with each line (without its end), empty ones left out.
  explicit OutputLines(std::function<void(std::string_view)> line) : line_(std::move(line)) {}

  // Takes the next piece of the output; calls `line` for each line it ends.
  void Feed(std::string_view chunk);
  // The output ended: a last line without its end is handed over.
  void Finish();

  // The bytes of the line being read (at most kMaxLine).
  size_t Buffered() const { return partial_.size(); }
  // How many bytes the cutting has examined so far, repeats included.
  uint64_t Looked() const { return looked_; }

 private:
  void emit();

  std::function<void(std::string_view)> line_;
  std::string partial_;
  bool skipping_ = false;  // the line is past kMaxLine: the rest up to its end goes
  uint64_t looked_ = 0;
};

}  // namespace velmorant::platform
