// Package signin: what the graphical session starts when the user signs in.
// On this desktop that is an XDG autostart entry, "velmorant-shell.desktop"
// in "$XDG_CONFIG_HOME/autostart" (else "~/.config/autostart"), whose Exec
// line names one program. Every path here is a host path; the caller says
// which entry file it means (EntryPath from the environment, or EntryIn a
// config folder it knows).
//
//   auto entry = signin::EntryPath();
//   Status s = signin::Register(*entry, "/home/me/.local/share/velmorant/bin/velmorant-watchdog");
//   Result<bool> on = signin::IsRegistered(*entry, watchdogHostPath);
//   Status off = signin::Unregister(*entry);
//
// Without a graphical session the entry is still written, but only a
// graphical sign-in reads it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform::signin {

// The entry's host path from the environment. Fails with "neither $HOME nor
// $XDG_CONFIG_HOME is set" when both are empty (a relative XDG value is
// ignored, as the XDG rules say).
Result<std::string> EntryPath();
// The entry's host path in the config folder `configHome` (host path).
std::string EntryIn(const std::string& configHome);

// The entry's text for starting `program`: Type=Application, a Name and the
// Exec line (ExecValue).
std::string EntryText(const std::string& program);

// `program` as the value of an Exec key: the argument in double quotes with
// '"', '`', '$' and '\' escaped by a backslash, '%' doubled (a field code
// otherwise), and then the string-value escapes (backslash, line ends).
std::string ExecValue(std::string_view program);

// The arguments of an Exec value, undoing ExecValue: string-value escapes,
// then quoted and unquoted arguments split at spaces, then "%%". Field codes
// such as %f are kept as they stand.
std::vector<std::string> ExecArgs(std::string_view value);

// Writes the entry `entry` for `program` atomically (a temporary file beside
// it, fsync, rename, fsync of the folder), creating its folder. Fails with
// "write autostart entry <path>: <reason>".
Status Register(const std::string& entry, const std::string& program);

// Whether the entry starts `program`: the entry exists, is not Hidden=true,
// and its Exec's first argument, white space trimmed, equals `program`
// ignoring letter case. A missing entry is false without an error; an entry
// that cannot be read fails with "read autostart entry <path>: <reason>".
Result<bool> IsRegistered(const std::string& entry, const std::string& program);

// Deletes the entry `entry`; a missing one is success. Fails with "remove autostart
// entry <path>: <reason>".
Status Unregister(const std::string& entry);

}  // namespace velmorant::platform::signin
