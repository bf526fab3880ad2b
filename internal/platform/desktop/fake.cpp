/*
 * Turns each launcher call into one line of text and hands it to Record, which journals the line
 * and answers Ok or the error set for that kind of call; one mutex guards both.
 */
#include "internal/platform/desktop/fake.h"

namespace velmorant::desktop {

Status FakeLauncher::Record(const std::string& op, std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  // Each error serves once, and the failed call is in the journal too.
  if (auto it = failures_.find(op); it != failures_.end()) {
    Error err = it->second;
    failures_.erase(it);
    return Fail(err);
  }
  return Ok();
}

Status FakeLauncher::OpenURI(const std::string& uri) { return Record("uri", "uri " + uri); }

Status FakeLauncher::ShowInFileManager(const std::string& hostPath, bool select) {
  return Record("file-manager",
                std::string("file-manager ") + (select ? "select " : "open ") + hostPath);
}

Status FakeLauncher::OpenFolder(const std::string& hostFolder) {
  return Record("folder", "folder " + hostFolder);
}

void FakeLauncher::FailNext(const std::string& op, Error err) {
  std::lock_guard lock(mu_);
  // Errors do not queue: a second one for `op` replaces the first.
  failures_.insert_or_assign(op, std::move(err));
}

std::vector<std::string> FakeLauncher::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace velmorant::desktop
