/*
 * Loads registry files into shared read-only hives and answers key and value lookups on them. A
 * load maps the file, lets the parser build a RegHive from it and drops the mapping; on failure an
 * empty hive takes its place, so lookups simply find nothing. OpenKey walks a path from node 0 and
 * collects layers, each a hive plus a node inside it. RegKey methods go through these layers in
 * order, so a name in an earlier layer hides the same name in a later one.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/logging/log.h"
#include "internal/platform/machine/registry_internal.h"
#include "internal/util/strings.h"

namespace velmorant::platform {
namespace {

using detail::kNoNode;
using detail::RegHive;
using detail::RegNode;

constexpr int kMaxLinkHops = 8;

// Maps the whole file and parses it. A missing file is an empty hive; one
// that is not a regular file (a FIFO, which a blocking open would wait on
// for ever) is an error.
Result<std::shared_ptr<const RegHive>> loadHive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::shared_ptr<const RegHive>(std::make_shared<RegHive>());
    return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close() may overwrite errno, so the code is saved before it for the message.
    int e = errno;
    ::close(fd);
    return Fail(Errorf("stat {}: {}", path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Errorf("open {}: not a regular file", path));
  }
  // mmap rejects a length of zero, so an empty file goes to the parser as empty text. The parser
  // finds no header and fails, so unlike a missing file an empty one is logged.
  if (st.st_size == 0) {
    ::close(fd);
    return Registry::ParseHive("", path);
  }
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed; only errno has to be kept across
  // close().
  int e = errno;
  ::close(fd);
  if (map == MAP_FAILED) return Fail(Errorf("read {}: {}", path, std::strerror(e)));
  // The parser copies names, texts and bytes into the hive's own containers, which is why the
  // mapping can go right after this call.
  auto hive = Registry::ParseHive(
      std::string_view(static_cast<const char*>(map), static_cast<size_t>(st.st_size)), path);
  ::munmap(map, static_cast<size_t>(st.st_size));
  return hive;
}

std::shared_ptr<const RegHive> loadOrEmpty(const std::string& path) {
  auto hive = loadHive(path);
  if (hive) return *hive;
  logging::Warn("registry file unreadable", {{"path", path}, {"err", hive.error()}});
  return std::make_shared<RegHive>();
}

// Follows `path` from the root of `hive`, jumping through link keys that
// point into the machine hive (Wine links Wow6432Node\Classes that way).
struct Found {
  // The hive that holds `node`; after a link jump this is the machine hive, whichever hive the
  // walk began in.
  std::shared_ptr<const RegHive> hive;
  uint32_t node = kNoNode;
};

// When an element is a link, the walk restarts in the machine hive with the target plus the rest
// of the path. With a link at Software\Wow6432Node\Classes to Software\Classes, the path
// Software\Wow6432Node\Classes\CLSID leaves "\CLSID" and restarts as Software\Classes\CLSID. An
// empty path yields the root, node 0.
Found resolve(const std::shared_ptr<const RegHive>& hive,
              const std::shared_ptr<const RegHive>& machine, std::string_view path, int hops) {
  uint32_t node = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      node = hive->Child(node, path.substr(start, end - start));
      if (node == kNoNode) return {};
      // Once 8 jumps are used up, a link counts as an ordinary key, which ends a cycle of links.
      // So does a link without a target in the machine hive.
      if (machine && hive->nodes[node].isLink && hops < kMaxLinkHops) {
        std::string target = detail::LinkTarget(hive->nodes[node]);
        if (!target.empty())
          return resolve(machine, machine, target + std::string(path.substr(end)), hops + 1);
      }
    }
    start = end + 1;
  }
  return {hive, node};
}

}  // namespace

Registry::Registry() : machine_(std::make_shared<RegHive>()), user_(std::make_shared<RegHive>()) {}

Registry Registry::Load(const std::string& systemRegPath, const std::string& userRegPath) {
  return FromHives(loadOrEmpty(systemRegPath), loadOrEmpty(userRegPath));
}

Registry Registry::FromHives(std::shared_ptr<const detail::RegHive> machine,
                             std::shared_ptr<const detail::RegHive> user) {
  Registry r;
  // A null argument leaves the empty hive from the constructor in place, because resolve
  // dereferences the hive it is given.
  if (machine) r.machine_ = std::move(machine);
  if (user) r.user_ = std::move(user);
  return r;
}

std::optional<RegKey> Registry::OpenKey(Hive hive, std::string_view path) const {
  RegKey key;
  auto add = [&](const std::shared_ptr<const RegHive>& h, std::string_view p) {
    Found f = resolve(h, machine_, p, 0);
    // The node pointer points into the hive's vector, so the layer stores the shared_ptr next to
    // it to keep that vector alive.
    if (f.node != kNoNode) key.layers_.push_back({f.hive, &f.hive->nodes[f.node]});
  };
  switch (hive) {
    case Hive::LocalMachine:
      add(machine_, path);
      break;
    case Hive::CurrentUser:
      add(user_, path);
      break;
    // The user hive is added first so that its values and sub-keys win over the machine's.
    case Hive::ClassesRoot: {
      std::string p = "Software\\Classes\\" + std::string(path);
      add(user_, p);
      add(machine_, p);
      break;
    }
  }
  if (key.layers_.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> Registry::GetString(Hive hive, std::string_view key,
                                               std::string_view name) const {
  auto k = OpenKey(hive, key);
  if (!k) return std::nullopt;
  return k->GetString(name);
}

std::optional<uint64_t> Registry::GetNumber(Hive hive, std::string_view key,
                                            std::string_view name) const {
  auto k = OpenKey(hive, key);
  if (!k) return std::nullopt;
  return k->GetNumber(name);
}

const std::string& RegKey::Name() const { return layers_.front().node->name; }
std::string RegKey::Path() const {
  const auto& layer = layers_.front();
  // The node's offset from the start of the vector is its index. A key reached through a link
  // reports the path of the target.
  return layer.hive->PathOf(static_cast<uint32_t>(layer.node - layer.hive->nodes.data()));
}

std::vector<std::string> RegKey::SubKeyNames() const {
  std::vector<std::string> names;
  for (const auto& layer : layers_) {
    for (uint32_t c : layer.node->children) {
      const std::string& n = layer.hive->nodes[c].name;
      bool seen = false;
      // Names within one hive are already unique regardless of case, so the quadratic check runs
      // only when layers are merged.
      if (layers_.size() > 1)
        for (const auto& have : names) seen = seen || strutil::EqualFold(have, n);
      if (!seen) names.push_back(n);
    }
  }
  return names;
}

// Each layer is walked on its own and dropped if it lacks the path, so the result may have fewer
// layers than this key but keeps their order.
std::optional<RegKey> RegKey::OpenSubKey(std::string_view path) const {
  RegKey key;
  for (const auto& layer : layers_) {
    // Link keys below an open key are not followed (OpenKey follows them).
    uint32_t node = static_cast<uint32_t>(layer.node - layer.hive->nodes.data());
    size_t start = 0;
    while (start <= path.size() && node != kNoNode) {
      size_t end = path.find('\\', start);
      if (end == std::string_view::npos) end = path.size();
      if (end > start) node = layer.hive->Child(node, path.substr(start, end - start));
      start = end + 1;
    }
    if (node != kNoNode) key.layers_.push_back({layer.hive, &layer.hive->nodes[node]});
  }
  if (key.layers_.empty()) return std::nullopt;
  return key;
}

std::vector<std::string> RegKey::ValueNames() const {
  std::vector<std::string> names;
  for (const auto& layer : layers_) {
    for (const auto& v : layer.node->values) {
      bool seen = false;
      if (layers_.size() > 1)
        for (const auto& have : names) seen = seen || strutil::EqualFold(have, v.name);
      if (!seen) names.push_back(v.name);
    }
  }
  return names;
}

std::optional<RegValue> RegKey::Value(std::string_view name) const {
  for (const auto& layer : layers_)
    for (const auto& v : layer.node->values)
      if (strutil::EqualFold(v.name, name)) return v;
  return std::nullopt;
}

std::optional<std::string> RegKey::GetString(std::string_view name) const {
  auto v = Value(name);
  if (!v || !v->IsText()) return std::nullopt;
  return v->text;
}

// Big-endian dwords count too, as the parser has already turned their bytes into a plain number.
std::optional<uint64_t> RegKey::GetNumber(std::string_view name) const {
  auto v = Value(name);
  if (!v || (v->kind != RegKind::Dword && v->kind != RegKind::Qword &&
             v->kind != RegKind::DwordBigEndian))
    return std::nullopt;
  return v->number;
}

}  // namespace velmorant::platform
