#include "internal/logging/setup/setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::logging {
namespace {

// The JSON handler together with the log file it writes to: the file closes
// when the last entry in flight through this handler is done.
class FileHandler : public Handler {
 public:
  explicit FileHandler(fs::File file)
      : file_(std::move(file)),
        json_(std::make_shared<JSONHandler>(file_.fd(), STDERR_FILENO, Level::Info)) {}
  bool Enabled(Level level) const override { return json_->Enabled(level); }
  void Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) override {
    json_->Handle(level, msg, attrs);
  }

 private:
  fs::File file_;
  std::shared_ptr<Handler> json_;
};

// Descriptors 0-2 that are closed get /dev/null, so that no file opened
// later is handed out as standard error and receives its copies.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (nul < 0) return;  // nothing better to do; the file still gets its lines
    if (nul != fd) {
      ::dup2(nul, fd);
      ::close(nul);
    }
  }
}

}  // namespace

Status Setup(const std::string& dir) {
  ensureStandardDescriptors();
  ::signal(SIGPIPE, SIG_IGN);
  if (Status st = fs::MkdirAll(dir, 0755); !st) return st;
  Result<fs::File> file = fs::File::Open(winpath::Join(dir, "velmorant.log"),
                                         fs::kWrite | fs::kCreate | fs::kAppend, 0644);
  if (!file) return Fail(file.error());
  SetDefault(std::make_shared<FileHandler>(std::move(*file)));
  return Ok();
}

}  // namespace velmorant::logging
