// A host machine in a temporary folder for the package's tests: the
// layout's folders, and helpers that write the host's files into them.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/sunshine/host.h"
#include "internal/testing/temp_dir.h"

namespace velmorant::sunshine {

// The layout of a host tree under `root` (also built by the helper stub).
inline Layout treeLayout(const std::string& root) {
  Layout l;
  l.configDir = root + "/config/sunshine";
  l.unitDirs = {root + "/units/a", root + "/units/b"};
  l.dpkgStatus = root + "/dpkg/status";
  l.dpkgInfoDir = root + "/dpkg/info";
  l.path = root + "/bin1:" + root + "/bin2";
  l.dataDir = root + "/data";
  return l;
}

struct HostTree {
  testing::TempDir dir;
  Layout layout = treeLayout(dir.path());

  // Writes `text` to the tree-relative path, making its folders.
  std::string Write(const std::string& rel, const std::string& text, unsigned mode = 0644) const {
    std::string p = rel.starts_with('/') ? rel : dir.Sub(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string Conf(const std::string& rel, const std::string& text) const {
    return Write("config/sunshine/" + rel, text);
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace velmorant::sunshine
