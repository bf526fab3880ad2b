/*
 * Makes a uniquely named folder and deletes its tree on destruction, beside two small helpers that
 * look at host files.
 */
#include "internal/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velmorant::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vmtest-XXXXXX";
  // mkdtemp fills in the X characters in place, so tmpl then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // best effort: a leftover temp folder harms nothing
}

std::string TempDir::Sub(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  // A file that did not open adds nothing, which leaves the result empty.
  ss << f.rdbuf();
  return ss.str();
}

bool HostExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace velmorant::testing
