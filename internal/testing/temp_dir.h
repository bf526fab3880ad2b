// Package testing: helpers shared by the tests of every package (never
// linked into the program).
//
//   testing::TempDir dir;                    // removed with its contents at scope end
//   std::string f = dir.path() + "/a.txt";   // host path
#pragma once

#include <string>
#include <string_view>

namespace velmorant::testing {

// A fresh host folder under $TMPDIR (or /tmp); the destructor removes the
// whole tree. Aborts the test on failure to create.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Sub(std::string_view rel) const;

 private:
  std::string path_;
};

// The whole content of host file `path` ("" when it cannot be read).
std::string ReadHostFile(const std::string& path);
// Whether host path `path` names anything.
bool HostExists(const std::string& path);

}  // namespace velmorant::testing
