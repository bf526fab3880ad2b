// A launcher for tests: records every call and answers with scripted errors.
//
//   auto fake = std::make_shared<desktop::FakeLauncher>();
//   fake->FailNext("file-manager", Error("no explorer"));
//   ... EXPECT_EQ(fake->Calls()[0], "file-manager select /tmp/x/a.sav");
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/desktop/desktop.h"

namespace velmorant::desktop {

class FakeLauncher : public Launcher {
 public:
  Status OpenURI(const std::string& uri) override;
  Status ShowInFileManager(const std::string& hostPath, bool select) override;
  Status OpenFolder(const std::string& hostFolder) override;

  // The next call of `op` ("uri", "file-manager", "folder") fails with `err`.
  void FailNext(const std::string& op, Error err);
  // Calls in order: "uri <uri>", "file-manager open|select <path>", "folder <path>".
  std::vector<std::string> Calls() const;

 private:
  Status Record(const std::string& op, std::string call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, Error> failures_;
};

}  // namespace velmorant::desktop
