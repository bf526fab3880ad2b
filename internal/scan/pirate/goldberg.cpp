#include "internal/scan/pirate/goldberg.h"

#include <charconv>

#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::pirate {

std::optional<int64_t> parseSignedInt64(std::string_view text) {
  // from_chars takes a leading "-" but not "+": the sign is read here.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  // Read the magnitude as unsigned so that -9223372036854775808 fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

std::vector<GoldbergSave> ListGoldbergSaves() {
  const std::string appData = platform::Current()->Getenv("APPDATA");
  if (appData.empty()) return {};
  const std::string root = winpath::Join(appData, "Goldberg SteamEmu Saves");
  auto entries = fs::ReadDir(root);
  if (!entries) return {};
  std::vector<GoldbergSave> out;
  for (const fs::FileInfo& e : *entries) {
    if (!e.isDir) continue;
    if (auto id = parseSignedInt64(e.name)) out.push_back({*id, winpath::Join(root, e.name)});
  }
  return out;
}

}  // namespace velmorant::pirate
