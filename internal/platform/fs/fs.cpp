#include "internal/platform/fs/fs.h"

namespace velmorant::fs {
namespace {
Error notYet() { return Error("not yet"); }
}  // namespace
Result<std::string> HostPath(std::string_view) { return Fail(notYet()); }
Result<FileInfo> Stat(std::string_view) { return Fail(notYet()); }
Result<FileInfo> Lstat(std::string_view) { return Fail(notYet()); }
bool Exists(std::string_view) { return false; }
bool IsDirectory(std::string_view) { return false; }
Result<std::vector<FileInfo>> ReadDir(std::string_view) { return Fail(notYet()); }
Result<std::string> ReadFile(std::string_view) { return Fail(notYet()); }
Status WriteFile(std::string_view, std::string_view, uint32_t) { return Fail(notYet()); }
Status WriteFileAtomic(std::string_view, std::string_view, uint32_t) { return Fail(notYet()); }
Status MkdirAll(std::string_view, uint32_t) { return Fail(notYet()); }
Status Mkdir(std::string_view, uint32_t) { return Fail(notYet()); }
Status Remove(std::string_view) { return Fail(notYet()); }
Status RemoveAll(std::string_view) { return Fail(notYet()); }
Status Rename(std::string_view, std::string_view) { return Fail(notYet()); }
Status Symlink(std::string_view, std::string_view) { return Fail(notYet()); }
Result<std::string> Readlink(std::string_view) { return Fail(notYet()); }
Status SetModTime(std::string_view, int64_t, int64_t) { return Fail(notYet()); }
void Walk(std::string_view, const WalkFunc&) {}

Result<File> File::Open(std::string_view, int, uint32_t) { return Fail(notYet()); }
File::File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
File& File::operator=(File&& o) noexcept {
  std::swap(fd_, o.fd_);
  std::swap(path_, o.path_);
  return *this;
}
File::~File() = default;
Result<size_t> File::Read(std::span<char>) { return Fail(notYet()); }
Result<size_t> File::ReadAt(std::span<char>, int64_t) { return Fail(notYet()); }
Status File::Write(std::string_view) { return Fail(notYet()); }
Status File::Sync() { return Fail(notYet()); }
Result<FileInfo> File::Stat() const { return Fail(notYet()); }
Status File::Close() { return Fail(notYet()); }

Result<TempFile> TempFile::Create(std::string_view, uint32_t) { return Fail(notYet()); }
TempFile::TempFile(TempFile&& o) noexcept : file_(std::move(o.file_)), tempPath_(std::move(o.tempPath_)), done_(o.done_) {
  o.done_ = true;
}
TempFile& TempFile::operator=(TempFile&& o) noexcept {
  std::swap(file_, o.file_);
  std::swap(tempPath_, o.tempPath_);
  std::swap(done_, o.done_);
  return *this;
}
TempFile::~TempFile() = default;
Status TempFile::Write(std::string_view) { return Fail(notYet()); }
Status TempFile::Commit(std::string_view) { return Fail(notYet()); }
Status TempFile::Discard() { return Fail(notYet()); }

namespace testing {
void InjectFault(Op, std::string, Error, int) {}
void ClearFaults() {}
}  // namespace testing

}  // namespace velmorant::fs
