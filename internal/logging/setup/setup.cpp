#include "internal/logging/setup/setup.h"

#include <memory>

#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/hostinfo/hostinfo.h"
#include "internal/platform/winpath/winpath.h"

namespace velmorant::logging {
namespace {

// The JSON handler together with the log file it writes to: the file closes
// when the last entry in flight through this handler is done.
class FileHandler : public Handler {
 public:
  explicit FileHandler(fs::File file)
      : file_(std::move(file)),
        json_(std::make_shared<JSONHandler>(file_.fd(), platform::kStandardErrorFd, Level::Info)) {}
  bool Enabled(Level level) const override { return json_->Enabled(level); }
  void Handle(Level level, std::string_view msg, const std::vector<Attr>& attrs) override {
    json_->Handle(level, msg, attrs);
  }

 private:
  fs::File file_;
  std::shared_ptr<Handler> json_;
};

}  // namespace

Status Setup(const std::string& dir) {
  platform::EnsureStandardDescriptors();
  platform::IgnoreBrokenPipes();
  if (Status st = fs::MkdirAll(dir, 0755); !st) return st;
  Result<fs::File> file = fs::File::Open(winpath::Join(dir, "velmorant.log"),
                                         fs::kWrite | fs::kCreate | fs::kAppend, 0644);
  if (!file) return Fail(file.error());
  SetDefault(std::make_shared<FileHandler>(std::move(*file)));
  return Ok();
}

}  // namespace velmorant::logging
