// The covers cache: one file per downloaded picture in the covers folder
// (`CoversDir` of the settings), named "<game id>_<kind>_<12 hex><ext>" where
// the hex digits are the first 6 bytes of SHA-1 over "<game id>|<kind>|<source
// address>". The cover service writes these files, the page's cover route and
// the streaming host's application list read them; all three go through the
// two functions below, so a name that could leave the folder is never written
// or served.
//
//   Result<std::string> name = meta::CacheFileName(game.ID, "cover", url, ".jpg");
//   Result<std::string> path = meta::CachePath(cfg.CoversDir(), *name);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::meta {

// The cache file name of a picture. Fails with "game id cannot name a cache
// file" for an id that is empty or holds a "/", "\", ":" (a drive or a
// stream), a NUL or "..": ids of games made from files found on disk reach
// this code.
Result<std::string> CacheFileName(std::string_view gameID, std::string_view kind,
                                  std::string_view address, std::string_view ext);

// The Windows-form path of cache file `name` inside `coversDir`. Fails with
// "not a cache file name" unless `name` is a bare file name: not empty, not
// ".", and without "..", "/", "\", ":" or NUL.
Result<std::string> CachePath(std::string_view coversDir, std::string_view name);

// The extension a download is stored with: from the content type
// (lower-cased; "png", "webp", "jpeg"/"jpg", "gif", "webm", "mp4", "icon",
// first match), else from the address's ending before any "?" (".jpeg"
// gives ".jpg"), else "".
std::string guessExt(std::string_view contentType, std::string_view address);

// The largest picture accepted: each side at most kMaxSide pixels and at most
// kMaxPixels in all (a small file that claims more is a decompression bomb).
inline constexpr int kMaxSide = 8192;
inline constexpr long long kMaxPixels = 32LL * 1024 * 1024;

// Whether `bytes` are a whole picture of sane size for extension `ext`:
// PNG, JPEG and GIF are decoded (stb), WebP and ICO (at most 64 images, each
// inside the file and of sane size) are checked by their header, and the
// videos (".webm", ".mp4") by their signature. Fails with the reason.
Status CheckImage(std::string_view ext, std::string_view bytes);

}  // namespace velmorant::meta
