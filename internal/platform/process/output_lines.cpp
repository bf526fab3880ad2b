/*
 * Cuts chunks into lines with state kept between calls: partial_ holds the unfinished line, and
 * skipping_ says that the rest of a cut line is still to be dropped.
 */
#include "internal/platform/process/output_lines.h"

#include <algorithm>

namespace velmorant::platform {

void OutputLines::emit() {
  if (!partial_.empty()) line_(partial_);
  partial_.clear();
}

void OutputLines::Feed(std::string_view chunk) {
  size_t i = 0;
  while (i < chunk.size()) {
    size_t end = i;
    while (end < chunk.size() && chunk[end] != '\n' && chunk[end] != '\r') ++end;
    const bool ended = end < chunk.size();
    looked_ += end - i + (ended ? 1 : 0);
    if (!skipping_) {
      const size_t take = std::min(kMaxLine - partial_.size(), end - i);
      partial_.append(chunk.substr(i, take));
      // A line of exactly 4096 bytes is handed over here too, before its end is seen.
      if (partial_.size() == kMaxLine) {
        emit();
        skipping_ = true;
      }
    }
    if (ended) {
      if (!skipping_) emit();
      partial_.clear();
      skipping_ = false;
    }
    // Steps over the line end; "\r\n" thus makes an empty line, which emit() leaves out.
    i = end + 1;
  }
}

void OutputLines::Finish() {
  if (!skipping_) emit();
  partial_.clear();
  skipping_ = false;
}

}  // namespace velmorant::platform
