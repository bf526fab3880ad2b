#include "internal/zip/zip_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/chunk_buffer.h"
#include "internal/util/sha256.h"
#include "internal/zip/zip_writer.h"

namespace velmorant::zip {
namespace {

// Deflate cannot expand data more than about 1032 times; an archive that
// claims more than that in total holds lying headers or entries sharing their
// data (a bomb), never a save.
constexpr uint64_t kMaxExpansion = 1032;

// One entry may expand at most this many times once it is larger than the
// floor: far below what deflate can do, far above what save data packs to.
// Below the floor nothing is refused: preallocated save files and emulator
// memory cards of a few MiB can be nearly all zeros and pack a thousand times.
constexpr int64_t kMaxEntryRatio = 200;
constexpr int64_t kEntryRatioFloor = int64_t{32} << 20;

// libzip's text for an error code, after `what`.
Error codeError(std::string_view what, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  Error err = Errorf("{}: {}", what, zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return err;
}

}  // namespace

Result<std::unique_ptr<Archive>> Archive::Open(const fs::File& f, const std::string& path) {
  int fd = hostfs::DupCall(f.fd());
  if (fd < 0) return Fail(Errorf("{}: {}", path, std::strerror(errno)));
  int code = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (za == nullptr) {
    hostfs::CloseCall(fd);
    return Fail(codeError(path, code));
  }
  return std::unique_ptr<Archive>(new Archive(za));
}

Result<int64_t> Archive::StreamEntry(zip_uint64_t index, const std::string& name, int64_t limit,
                                     const std::function<Status(std::string_view)>& sink) const {
  zip_file_t* zf = zip_fopen_index(za_, index, 0);
  if (zf == nullptr) return Fail(Errorf("open {}: {}", name, zip_strerror(za_)));
  std::span<char> buf = util::ChunkBuffer();
  std::optional<Error> err;
  int64_t read = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      err = Errorf("read {}: {}", name, zip_file_strerror(zf));
      break;
    }
    if (n == 0) break;
    if (n > limit - read) {
      err = ErrEntryTooLong;
      break;
    }
    if (Status st = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !st) {
      err = st.error();
      break;
    }
    read += n;
  }
  int closeCode = zip_fclose(zf);
  if (err) return Fail(*err);
  if (closeCode != 0) return Fail(codeError("read " + name, closeCode));
  return read;
}

Result<std::unique_ptr<ArchiveFile>> ArchiveFile::Open(const std::string& path) {
  auto f = fs::File::OpenRegular(path);
  if (!f) return Fail(f.error());
  auto info = f->Stat();
  if (!info) return Fail(info.error());
  auto zip = Archive::Open(*f, path);
  if (!zip) return Fail(zip.error());
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(std::move(*zip), info->size));
}

Result<std::vector<ArchiveEntry>> ArchiveFile::Files() const {
  zip_t* za = zip_->get();
  std::vector<ArchiveEntry> out;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; i++) {
    zip_stat_t sb;
    zip_stat_init(&sb);
    // The name as stored: a name without the UTF-8 flag is not converted
    // from CP437, so each byte a save file's name held comes back.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &sb) != 0) {
      return Fail(Error(zip_strerror(za)));
    }
    std::string name = sb.name ? sb.name : "";
    if (name.empty() || name.back() == '/') continue;
    ArchiveEntry e{.index = static_cast<zip_uint64_t>(i),
                   .name = name,
                   .size = static_cast<int64_t>(
                       std::min<zip_uint64_t>(sb.size, std::numeric_limits<int64_t>::max())),
                   .packed = static_cast<int64_t>(
                       std::min<zip_uint64_t>(sb.comp_size, std::numeric_limits<int64_t>::max())),
                   .crc = sb.crc,
                   .mtime = static_cast<int64_t>(sb.mtime)};
    // The extended timestamp is exact and in UTC; the MS-DOS time is local
    // and has two-second steps.
    zip_uint16_t len = 0;
    const zip_uint8_t* ext =
        zip_file_extra_field_get_by_id(za, e.index, kExtraTimeID, 0, &len, ZIP_FL_CENTRAL);
    if (ext != nullptr && len >= 5 && (ext[0] & 1) != 0) {
      e.mtime = static_cast<int64_t>(static_cast<uint32_t>(ext[1]) | (uint32_t(ext[2]) << 8) |
                                     (uint32_t(ext[3]) << 16) | (uint32_t(ext[4]) << 24));
      e.exactTime = true;
    }
    out.push_back(std::move(e));
  }
  return out;
}

Status ArchiveFile::CheckExpansion(uint64_t bytes) const {
  const uint64_t packed = static_cast<uint64_t>(std::max<int64_t>(packed_, 0));
  if (bytes / kMaxExpansion > packed) {
    return Fail(Errorf("архив отклонён: {} Б данных в архиве из {} Б — такого сжатия не бывает",
                       bytes, packed));
  }
  return Ok();
}

Status ArchiveFile::CheckEntry(std::string_view name, int64_t size, int64_t packed) const {
  // A header may claim more packed bytes than the file holds; the data cannot.
  packed = std::clamp<int64_t>(packed, 0, std::max<int64_t>(packed_, 0));
  if (size > kEntryRatioFloor && size / kMaxEntryRatio > packed) {
    return Fail(Errorf("архив отклонён: {} — {} Б из {} Б сжатых данных, больше чем в {} раз", name,
                       size, packed, kMaxEntryRatio));
  }
  return Ok();
}

Status ArchiveFile::CheckSizes(const std::vector<ArchiveEntry>& entries, const std::string& dest,
                               const Listing* listed) const {
  uint64_t total = 0;
  for (const auto& e : entries) {
    if (listed) {
      auto it = listed->find(e.name);
      if (it == listed->end()) {
        return Fail(Errorf("архив отклонён: {} нет в описи снэпшота", e.name));
      }
      if (it->second.size != e.size) {
        return Fail(Errorf("архив отклонён: {} — {} Б, а в описи снэпшота {} Б", e.name, e.size,
                           it->second.size));
      }
    } else if (Status st = CheckEntry(e.name, e.size, e.packed); !st) {
      return st;
    }
    uint64_t add = static_cast<uint64_t>(e.size);
    total = add > std::numeric_limits<uint64_t>::max() - total
                ? std::numeric_limits<uint64_t>::max()
                : total + add;
  }
  if (Status st = CheckExpansion(total); !st) return st;
  std::string at = dest;
  while (!fs::Exists(at)) {
    std::string up = winpath::Dir(at);
    if (up == at) return Ok();  // no folder to ask: the writes will tell
    at = up;
  }
  auto free = fs::FreeBytes(at);
  if (free && total > *free) {
    return Fail(Errorf("недостаточно места: нужно {} Б, свободно {} Б", total, *free));
  }
  return Ok();
}

Result<int64_t> ArchiveFile::CopyTo(const Context& ctx, const ArchiveEntry& e, fs::File& out,
                                    const Listing* listed) const {
  const ListedFile* want = nullptr;
  if (listed) {
    auto it = listed->find(e.name);
    if (it == listed->end()) {
      return Fail(Errorf("read {}: нет в описи снэпшота", e.name));
    }
    want = &it->second;
  }
  std::optional<util::Sha256> sha;
  if (want) sha.emplace();
  auto written = zip_->StreamEntry(e.index, e.name, e.size, [&](std::string_view chunk) -> Status {
    if (ctx.Done()) return Fail(ctx.Err());
    if (sha) sha->Update(chunk);
    return out.Write(chunk);
  });
  if (!written && Is(written.error(), ErrEntryTooLong)) {
    return Fail(Errorf("read {}: данных больше, чем указано в архиве ({} Б)", e.name, e.size));
  }
  if (!written) return Fail(written.error());
  if (*written != e.size) {
    return Fail(Errorf("read {}: данных меньше, чем указано в архиве ({} из {} Б)", e.name,
                       *written, e.size));
  }
  if (sha && sha->HexDigest() != want->sha256) {
    return Fail(Errorf("read {}: содержимое не совпадает с описью снэпшота", e.name));
  }
  return *written;
}

}  // namespace velmorant::zip
