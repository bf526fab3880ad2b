// The in-memory form of one parsed registry hive (private to vm_machine).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/machine/registry.h"

namespace velmorant::platform::detail {

inline constexpr uint32_t kNoNode = UINT32_MAX;

struct RegNode {
  std::string name;  // as written; the path is the chain of parents (see PathOf)
  uint32_t parent = kNoNode;
  std::vector<uint32_t> children;  // in file order
  std::vector<RegValue> values;    // in file order
  bool isLink = false;             // "#link": the key is a symbolic link
};

struct RegHive {
  std::string fileName;
  std::vector<RegNode> nodes;  // nodes[0] is the root
  // (parent index, lower-cased child name) -> child index.
  std::unordered_map<std::string, uint32_t> childIndex;

  RegHive();
  static std::string ChildKey(uint32_t parent, std::string_view lowerName);
  // The child of `parent` named `name` (any letter case), or kNoNode.
  uint32_t Child(uint32_t parent, std::string_view name) const;
  // The node at a '\'-separated path (empty elements skipped), or kNoNode;
  // link keys are not followed here.
  uint32_t Find(std::string_view path) const;
  // The '\'-separated path of node `idx` from the root. Built on demand so
  // that a deep key costs its names once, not once per ancestor.
  std::string PathOf(uint32_t idx) const;
};

// The target path of a link key inside the machine hive, without the
// "\Registry\Machine\" start; "" when the node is no link or points elsewhere.
std::string LinkTarget(const RegNode& node);

}  // namespace velmorant::platform::detail
