// Save migration: copies one save location of a game into another.
#include <vector>

#include "internal/backup/engine.h"
#include "internal/backup/restore_guard.h"
#include "internal/backup/tree.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/storage/sqlite/store.h"
#include "internal/util/chunk_buffer.h"

namespace velmorant::backup {
namespace {

// Copies the open source `in` into `out` (the temporary file of the target);
// an ended `ctx` (checked before each block) fails with ctx.Err().
Status copyContent(const Context& ctx, fs::File& in, fs::File& out) {
  std::span<char> buf = util::ChunkBuffer();
  for (;;) {
    if (ctx.Done()) return Fail(ctx.Err());
    auto n = in.Read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (auto st = out.Write(std::string_view(buf.data(), *n)); !st) return st;
  }
  return in.Close();
}

// Copies the regular file `src` to `target` below the writer's root, through
// a temporary file that is fsynced and renamed over it; nothing on the way is
// followed through a link.
Status copyFile(const Context& ctx, const detail::ConfinedWriter& writer, const std::string& src,
                const std::string& target) {
  auto in = fs::File::OpenRegular(src);
  if (!in) return Fail(in.error());
  auto place = writer.Place(target, true);
  if (!place) return Fail(place.error());
  return detail::ConfinedWriter::Write(place->first, place->second,
                                       [&](fs::File& out) { return copyContent(ctx, *in, out); });
}

}  // namespace

Status Engine::MigrateSave(const Context& ctx, const std::string& gameID, const std::string& srcID,
                           const std::string& dstID, MigrateResult* result) {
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
  std::string srcCanon = detail::canonicalPath(src->Path),
              dstCanon = detail::canonicalPath(dst->Path);
  if (srcCanon == dstCanon) return Fail(Error("источник и назначение совпадают"));
  if (srcInfo->isDir && fs::HostIsWithin(dstCanon, srcCanon)) {
    return Fail(Error("назначение находится внутри источника"));
  }
  std::string fileTarget = dst->Path;
  if (!srcInfo->isDir) {
    if (fs::IsDirectory(fileTarget))
      fileTarget = winpath::Join(fileTarget, winpath::Base(src->Path));
    if (detail::canonicalPath(fileTarget) == srcCanon)
      return Fail(Error("источник и назначение совпадают"));
  }

  // The safety snapshot must exist before anything is overwritten.
  if (auto made = BackupGameStrict(ctx, gameID, std::string(domain::TriggerPreMigrate)); !made) {
    logging::Warn("preMigrate backup", {{"err", made.error()}});
    return Fail(
        Wrap(made.error(), "не удалось сохранить сейвы перед переносом — ничего не тронуто"));
  }

  MigrateResult out;
  auto others = detail::OtherGamesInside::Of(db_, gameID, dst->Path);
  if (!others) return Fail(Wrap(others.error(), "копирование"));
  detail::SkippedFiles skipped;
  if (srcInfo->isDir) {
    auto writer = detail::ConfinedWriter::Open(dst->Path, true);
    Status st = writer ? Ok() : Status(Fail(writer.error()));
    if (st) {
      st = detail::walkTree(ctx, src->Path, true, [&](const detail::TreeEntry& e) -> Status {
        std::string target = winpath::Join(dst->Path, winpath::FromSlash(e.rel));
        if (e.info.isDir) {
          auto place = writer->Place(target, true);
          if (!place) return Fail(place.error());
          auto made = place->first.Sub(place->second, true);
          return made ? Ok() : Status(Fail(made.error()));
        }
        // Only regular files are copied: a link would carry in what it points
        // to, and a special file is no save.
        if (!e.info.isRegular) return Ok();
        if (others->Holds(target)) {
          skipped.Add(target);
          return Ok();
        }
        if (auto cp = copyFile(ctx, *writer, e.path, target); !cp) return cp;
        out.Files++;
        return Ok();
      });
    }
    if (!st && ctx.Done() && Is(st.error(), ctx.Err())) return Fail(ctx.Err());
    if (!st) return Fail(Wrap(st.error(), "копирование"));
  } else if (others->Holds(fileTarget)) {
    skipped.Add(fileTarget);
  } else {
    auto writer = detail::ConfinedWriter::Open(winpath::Dir(fileTarget), true);
    Status st =
        writer ? copyFile(ctx, *writer, src->Path, fileTarget) : Status(Fail(writer.error()));
    if (!st && ctx.Done() && Is(st.error(), ctx.Err())) return Fail(ctx.Err());
    if (!st) return Fail(Wrap(st.error(), "копирование файла"));
    out.Files = 1;
  }
  out.SkippedOtherGame = skipped.count;
  out.FirstSkippedOtherGame = skipped.first;
  if (skipped.count > 0) {
    logging::Warn("migrate skipped files of another game",
                  {{"dest", dst->Path}, {"count", skipped.count}, {"first", skipped.first}});
  }
  if (result) *result = out;

  if (auto info = fs::Stat(dst->Path); info) {
    domain::SaveLocation loc = *dst;
    if (info->isDir) {
      fs::DirTotals t = fs::DirSizeAndCount(loc.Path);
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
