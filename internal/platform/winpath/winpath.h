// Package winpath: lexical functions on Windows-form paths (C:\Games\Foo).
//
// Records keep Windows-form paths; every rule that splits, joins or compares
// paths goes through here. Nothing touches the file system. Both '\' and '/'
// are separators on input; results use '\'. Volume names are "C:" (drive)
// and "\\server\share" (UNC); device paths "\\?\C:" and "\\.\X" are volumes
// too. Semantics are those of Go's path/filepath on Windows:
//
//   winpath::Clean("C:/Games//Foo/../Bar\\")   == "C:\\Games\\Bar"
//   winpath::Join("C:\\Games", "Foo", "save.dat") == "C:\\Games\\Foo\\save.dat"
//   winpath::HasPrefixFold("c:\\games\\foo", "C:\\Games") == true
//   winpath::HasPrefixFold("C:\\GamesX", "C:\\Games")     == false
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::winpath {

inline constexpr char kSeparator = '\\';

// '\' or '/'.
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The shortest lexically equal path: one separator between elements, no "."
// elements, ".." removed with the element before it, ".." above a root
// dropped, '/' turned into '\', no trailing separator except for a root.
// "" -> "."; "C:" -> "C:."; "C:\" -> "C:\"; "\\srv\share" stays as is.
std::string Clean(std::string_view path);

// The elements joined with '\' and cleaned; empty elements are ignored, an
// element after a bare drive ("C:") is not given a separator ("C:" + "f" ->
// "C:f"). All empty -> "".
std::string Join(std::initializer_list<std::string_view> elems);
std::string JoinAll(const std::vector<std::string>& elems);
template <class... Parts>
requires(sizeof...(Parts) >= 2) std::string Join(const Parts&... parts) {
  return Join({std::string_view(parts)...});
}

// Everything but the last element, cleaned. Dir("C:\a\b") == "C:\a",
// Dir("C:\") == "C:\", Dir("C:a") == "C:.", Dir("a") == ".",
// Dir("\\srv\share\x") == "\\srv\share\".
std::string Dir(std::string_view path);

// The last element, trailing separators ignored. "" -> ".", "C:\" -> "\".
std::string Base(std::string_view path);

// The extension of the last element, dot included ("a\b.tar.gz" -> ".gz"),
// or "" when it has none.
std::string Ext(std::string_view path);

// The leading volume: "C:" for "C:\x" and "C:x", "\\srv\share" for a UNC
// path, "\\?\C:" / "\\.\COM1" for device paths, "" for a relative path.
std::string VolumeName(std::string_view path);

// Whether the path is fully qualified: a drive with a root ("C:\x"), or UNC /
// device. "C:x", "\x" and "x" are not.
bool IsAbs(std::string_view path);

// The path without trailing separators, keeping the separator of a root
// ("C:\" and "\" stay, "C:\a\" -> "C:\a"). Not cleaned otherwise.
std::string TrimTrailingSeparators(std::string_view path);

// The path without any trailing separator, a root's included ("C:\" ->
// "C:", "\" -> "", "C:\a\\" -> "C:\a"), so that whatever continues it
// begins with a separator. The form of path keys and of prefixes that are
// joined by hand. Not cleaned otherwise.
std::string TrimAllTrailingSeparators(std::string_view path);

// Whether `path` is `dir` or lies under it, on the text as it stands (no
// cleaning): `dir` must be a prefix of `path` that ends at an element
// boundary (the end of `path`, a separator in `path`, or a trailing separator
// of `dir`), compared with Unicode simple case folding over the same number of
// bytes, '/' equal to '\'. For keys and paths already cleaned (cheap enough
// for a loop over every process); HasPrefixFold cleans first.
// An empty `dir` holds nothing. IsBelow is the same with `path` longer than
// `dir` (under it, not the folder itself).
//   IsWithin("c:\games\foo", "c:\games") and IsWithin("c:\games", "c:\games")
//   IsBelow("c:\games\foo", "C:\Games"), not IsBelow("c:\games", "c:\games")
//   not IsWithin("c:\gamesx", "c:\games"); IsWithin("c:\x", "c:\") and ("c:\x", "c:")
bool IsWithin(std::string_view path, std::string_view dir);
bool IsBelow(std::string_view path, std::string_view dir);

// Whether the two paths name the same file lexically: Clean, trim trailing
// separators, then compare with Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Whether `path` is `prefix` or lies under it, comparing cleaned paths case-
// insensitively on element boundaries: C:\Games\Foo is under C:\Games and
// under C:\; C:\GamesX is not under C:\Games. An empty prefix matches nothing.
bool HasPrefixFold(std::string_view path, std::string_view prefix);

// The elements of the cleaned path after its volume and root:
// "C:\Games\Foo\" -> {"Games", "Foo"}; "..\a" -> {"..", "a"}; "C:\" -> {}.
std::vector<std::string> Split(std::string_view path);

// '\' -> '/' and '/' -> '\' respectively; nothing else changes.
std::string ToSlash(std::string_view path);
std::string FromSlash(std::string_view path);

// The relative path that joined to `base` gives `target`, compared case-
// insensitively ("C:\a", "c:\A\b\c" -> "b\c"; "C:\a\b", "C:\a\c" -> "..\c").
// Fails with "Rel: can't make <target> relative to <base>" when the volumes
// or rootedness differ or `base` climbs with "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace velmorant::winpath
