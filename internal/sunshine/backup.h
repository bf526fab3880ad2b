// Verified copies of the host's configuration, taken before any change to
// it. A whole-folder copy holds the host's key and its paired devices, so it
// is readable by the user alone (folders 0700, files 0600); the copy of
// "sunshine.conf" alone keeps the backup root's ordinary modes.
#pragma once

#include <functional>
#include <string>

#include "internal/sunshine/host.h"

namespace velmorant::sunshine {

// The backup folder's name for a tag at a Unix time: "<stamp>-<tag>" with the
// UTC stamp "20250131T235959Z".
std::string backupFolderName(int64_t unixSeconds, const std::string& tag);

// Called after each file was copied, with its path relative to the
// configuration folder (tests change the source there).
using AfterCopy = std::function<void(const std::string& rel)>;

// Copies the configuration folder into `dest` (through "<dest>.partial",
// renamed at the end; an existing `dest` is never replaced) and checks every
// copy by its SHA-256. Files whose lower-cased name contains ".log" are left
// out. Returns the number of files saved; 0 and nothing created when there
// is no configuration folder. Fails with "<rel>: <copy error>", "<rel>: копия
// не совпала с оригиналом", the walk's or the rename's error; on every
// failure neither "<dest>.partial" nor `dest` is left behind.
Result<int> backupConfig(const Layout& l, const std::string& dest, const AfterCopy& after = {});

// Copies "sunshine.conf" into the folder `destDir` (made with its parents)
// and checks it; nothing when the host has no such file. Fails with the
// copy's error or "копия sunshine.conf не совпала с оригиналом".
Result<void> backupConf(const Layout& l, const std::string& destDir);

}  // namespace velmorant::sunshine
