// Save migration: copies one save location of a game into another.
#include <vector>

#include "internal/backup/engine.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/folders.h"

namespace velmorant::backup {
namespace {

// Copies `src` over `dst` (created or truncated) and flushes it to disk.
Status copyFile(const std::string& src, const std::string& dst) {
  auto in = fs::File::Open(src, fs::kRead);
  if (!in) return Fail(in.error());
  auto out = fs::File::Open(dst, fs::kWrite | fs::kCreate | fs::kTruncate, 0644);
  if (!out) return Fail(out.error());
  std::span<char> buf = detail::chunkBuffer();
  for (;;) {
    auto n = in->Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (auto st = out->Write(std::string_view(buf.data(), *n)); !st) return st;
  }
  if (auto st = out->Sync(); !st) return st;
  if (auto st = out->Close(); !st) return st;
  return in->Close();
}

// The host form of a path, for telling whether two Windows paths name the
// same place (drive links, letter case); the cleaned path when it has none.
std::string canonical(const std::string& path) {
  auto host = fs::HostPath(path);
  if (!host) return winpath::Clean(path);
  std::string h = *host;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

bool within(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  std::string prefix = outer.ends_with('/') || outer.ends_with('\\') ? outer : outer + "/";
  if (inner.starts_with(prefix)) return true;
  // Cleaned Windows paths (no host form) use "\".
  prefix.back() = '\\';
  return inner.starts_with(prefix);
}

}  // namespace

Status Engine::MigrateSave(const Context& ctx, const std::string& gameID, const std::string& srcID,
                           const std::string& dstID) {
  if (srcID == dstID) return Fail(Error("источник и назначение совпадают"));
  auto src = db_.GetSaveLocation(srcID);
  if (!src) return Fail(Wrap(src.error(), "источник"));
  auto dst = db_.GetSaveLocation(dstID);
  if (!dst) return Fail(Wrap(dst.error(), "назначение"));
  if (src->GameID != gameID || dst->GameID != gameID) {
    return Fail(Error("локации принадлежат разным играм"));
  }
  auto srcInfo = fs::Stat(src->Path);
  if (!srcInfo) return Fail(Wrap(srcInfo.error(), "источник недоступен"));

  // Two rows can name one folder (letter case, another drive link): copying
  // it onto itself would truncate every file, and into a folder inside it
  // would never end.
  std::string srcCanon = canonical(src->Path), dstCanon = canonical(dst->Path);
  if (srcCanon == dstCanon) return Fail(Error("источник и назначение совпадают"));
  if (srcInfo->isDir && within(dstCanon, srcCanon)) {
    return Fail(Error("назначение находится внутри источника"));
  }
  std::string fileTarget = dst->Path;
  if (!srcInfo->isDir) {
    if (fs::IsDirectory(fileTarget))
      fileTarget = winpath::Join(fileTarget, winpath::Base(src->Path));
    if (canonical(fileTarget) == srcCanon) return Fail(Error("источник и назначение совпадают"));
  }

  // The safety snapshot must exist before anything is overwritten.
  if (auto made = BackupGameStrict(ctx, gameID, std::string(domain::TriggerPreMigrate)); !made) {
    logging::Warn("preMigrate backup", {{"err", made.error()}});
    return Fail(
        Wrap(made.error(), "не удалось сохранить сейвы перед переносом — ничего не тронуто"));
  }

  if (srcInfo->isDir) {
    Status st = fs::MkdirAll(dst->Path, 0755);
    if (st) {
      st = detail::walkTree(src->Path, true, [&](const detail::TreeEntry& e) -> Status {
        std::string target = winpath::Join(dst->Path, winpath::FromSlash(e.rel));
        if (e.info.isDir && !e.info.isSymlink) return fs::MkdirAll(target, 0755);
        if (auto mk = fs::MkdirAll(winpath::Dir(target), 0755); !mk) return mk;
        return copyFile(e.path, target);
      });
    }
    if (!st) return Fail(Wrap(st.error(), "копирование"));
  } else {
    if (auto st = copyFile(src->Path, fileTarget); !st)
      return Fail(Wrap(st.error(), "копирование файла"));
  }

  if (auto info = fs::Stat(dst->Path); info) {
    domain::SaveLocation loc = *dst;
    if (info->isDir) {
      util::DirTotals t = util::DirSizeAndCount(loc.Path);
      loc.SizeBytes = t.bytes;
      loc.FileCount = t.files;
      loc.Mtime = t.newestUnix;
    } else {
      loc.SizeBytes = info->size;
      loc.FileCount = 1;
      loc.Mtime = info->mtimeSec;
    }
    (void)db_.UpsertSaveLocation(loc);  // figures are advisory
  }
  return Ok();
}

}  // namespace velmorant::backup
