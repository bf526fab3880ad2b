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
//   winpath::IsWithin("c:\\games\\foo", "C:\\Games") == true
//   winpath::IsWithin("C:\\GamesX", "C:\\Games")     == false
//   winpath::Key("C:/Games/Foo/") == "c:\\games\\foo"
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

// Whether TrimTrailingSeparators keeps the separator of a root.
enum class Root { Keep, Drop };

// The path without trailing separators, not cleaned otherwise.
//   Root::Keep: the separator of a root stays ("C:\" and "\" stay,
//     "C:\a\" -> "C:\a"): the path still names the same folder.
//   Root::Drop: a root's goes too ("C:\" -> "C:", "\" -> "", "C:\a\\" ->
//     "C:\a"), so that whatever continues it begins with a separator: the
//     form of keys and of prefixes that are joined by hand.
std::string TrimTrailingSeparators(std::string_view path, Root root);

// The comparison key of a path: cleaned, every trailing separator dropped (a
// root's too: "C:\" -> "c:"), lower-cased. Two paths that name one file
// lexically, in any letter case or separator form, have one key; a key is
// within another's folder when it continues it after a '\'.
//   Key("D:/Games//Foo\..\Bar\") == "d:\games\bar"
std::string Key(std::string_view path);

// How IsWithin reads its two paths.
struct Within {
  // `path` equal to `dir` counts as within (false: only what lies under it).
  bool self = true;
  // Clean both first and compare volume, rootedness and each element with
  // Unicode simple case folding ("C:\Games\..\Other" is not within
  // "C:\Games"). Otherwise the text is compared as it stands: for keys and
  // paths already cleaned, cheap enough for a loop over every process.
  bool clean = false;
};

// Whether `path` is `dir` or lies under it. An empty `dir` holds nothing.
// As written (the default): `dir` must be a prefix of `path` that ends at an
// element boundary (the end of `path`, a separator in `path`, or a trailing
// separator of `dir`), compared with Unicode simple case folding over the
// same number of bytes, '/' equal to '\'; ".." is an element like any other.
//   IsWithin("c:\games\foo", "C:\Games") and IsWithin("c:\games", "c:\games")
//   not IsWithin("c:\games", "c:\games", {.self = false}); not ("c:\gamesx", "c:\games")
//   IsWithin("c:\x", "c:\") and ("c:\x", "c:"); not ("C:Games", "C:\", {.clean = true})
//   IsWithin("C:\a\..\b", "C:\a") but not with {.clean = true}
bool IsWithin(std::string_view path, std::string_view dir, Within how = {});

// Whether the two paths name the same file lexically: Clean, trim trailing
// separators, then compare with Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// The elements of the cleaned path after its volume and root:
// "C:\Games\Foo\" -> {"Games", "Foo"}; "..\a" -> {"..", "a"}; "C:\" -> {}.
std::vector<std::string> Split(std::string_view path);

// The elements after the volume as written, not cleaned: separators of both
// kinds, empty elements skipped; views into `path`.
// "C:\a\..\\b\" -> {"a", "..", "b"}; "\\srv\share\x" -> {"x"}; "C:" -> {}.
std::vector<std::string_view> Elements(std::string_view path);

// '\' -> '/' and '/' -> '\' respectively; nothing else changes.
std::string ToSlash(std::string_view path);
std::string FromSlash(std::string_view path);

// The relative path that joined to `base` gives `target`, compared case-
// insensitively ("C:\a", "c:\A\b\c" -> "b\c"; "C:\a\b", "C:\a\c" -> "..\c").
// Fails with "Rel: can't make <target> relative to <base>" when the volumes
// or rootedness differ or `base` climbs with "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace velmorant::winpath
