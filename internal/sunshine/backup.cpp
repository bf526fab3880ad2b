/*
 * Copies the host's configuration and proves each copy by hashing source and copy after the write.
 * The whole-folder backup walks the tree into a ".partial" folder and renames it to its final name
 * only when every file matched, so a folder under the final name is complete. The single-file
 * backup writes straight to its destination.
 */
#include "internal/sunshine/backup.h"

#include "internal/platform/hostfs/hostfs.h"
#include "internal/util/clock.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

std::string backupFolderName(int64_t unixSeconds, const std::string& tag) {
  return UTCStamp(unixSeconds) + "-" + tag;
}

namespace {

// Copies the tree below `src` (its folder `rel`, "" at the top) into
// `partial`, each file checked against its original.
Result<void> copyTree(const std::string& src, const std::string& rel, const std::string& partial,
                      int& count, const AfterCopy& after) {
  const std::string from = rel.empty() ? src : src + "/" + rel;
  Result<std::vector<hostfs::Entry>> entries = hostfs::List(from);
  if (!entries) return Fail(Errorf("{}: {}", src, entries.error().message()));
  for (const hostfs::Entry& e : *entries) {
    const std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
    const std::string to = partial + "/" + sub;
    if (e.kind == hostfs::Kind::Dir) {
      // A folder that already exists is accepted; any other failure ends the walk.
      if (Result<void> made = hostfs::Mkdir(to, 0700); !made && !Is(made.error(), hostfs::ErrExist))
        return Fail(Wrap(made.error(), sub));
      if (Result<void> r = copyTree(src, sub, partial, count, after); !r) return r;
      continue;
    }
    if (e.kind != hostfs::Kind::File) continue;  // links and special files are not the host's data
    // This comes after the folder branch, so it leaves out files only. The text may stand anywhere
    // in the name: "trace.LOG.old" is skipped too.
    if (strutil::Contains(strutil::ToLowerASCII(e.name), ".log")) continue;
    if (Result<void> c = hostfs::CopyFile(src + "/" + sub, to, 0600); !c)
      return Fail(Wrap(c.error(), sub));
    if (after) after(sub);
    // Hashing the source again after the copy also catches a file the host rewrote meanwhile.
    Result<std::string> a = hostfs::FileSHA256(src + "/" + sub);
    Result<std::string> b = hostfs::FileSHA256(to);
    if (!a || !b || *a != *b) return Fail(Errorf("{}: копия не совпала с оригиналом", sub));
    ++count;
  }
  return {};
}

}  // namespace

Result<int> backupConfig(const Layout& l, const std::string& dest, const AfterCopy& after) {
  if (!hostfs::Exists(l.configDir)) return 0;
  const std::string partial = dest + ".partial";
  (void)hostfs::MkdirAll(hostfs::Dir(partial));
  // Plain Mkdir fails on a leftover partial folder, so old files never mix into a new backup.
  if (Result<void> made = hostfs::Mkdir(partial, 0700); !made) return Fail(made.error());
  (void)hostfs::Chmod(partial, 0700);
  int count = 0;
  // A failed walk and a failed rename both reach the removal below; only success returns before
  // it.
  Result<void> walked = copyTree(l.configDir, "", partial, count, after);
  if (walked) {
    // Never over an earlier backup: two of one tag in one second collide.
    Result<void> moved = hostfs::RenameNoReplace(partial, dest);
    if (moved) return count;
    walked = Fail(moved.error());
  }
  (void)hostfs::RemoveAll(partial);
  return Fail(walked.error());
}

Result<void> backupConf(const Layout& l, const std::string& destDir) {
  const std::string src = l.configDir + "/" + kConfFile;
  if (!hostfs::IsRegularFile(src)) return {};
  if (Result<void> made = hostfs::MkdirAll(destDir); !made) return Fail(made.error());
  const std::string to = destDir + "/" + kConfFile;
  if (Result<void> c = hostfs::CopyFile(src, to); !c) return Fail(c.error());
  Result<std::string> a = hostfs::FileSHA256(src);
  Result<std::string> b = hostfs::FileSHA256(to);
  // An empty hash counts as a failure, so two empty results cannot pass for a match.
  if (!a || a->empty() || !b || *a != *b)
    return Fail(Error("копия sunshine.conf не совпала с оригиналом"));
  return {};
}

}  // namespace velmorant::sunshine
