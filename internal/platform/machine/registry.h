// Package platform: the Windows registry of a Wine-style prefix, read only.
//
// HKLM comes from <prefix>/system.reg, HKCU from <prefix>/user.reg (Wine's
// "WINE REGISTRY Version 2" text format); HKCR is HKLM\Software\Classes
// overlaid by HKCU\Software\Classes. Key and value names are compared case-
// insensitively; sub-keys keep file order. Texts are UTF-8.
//
//   const platform::Registry& reg = platform::Current()->Registry();
//   if (auto k = reg.OpenKey(platform::Hive::CurrentUser, "Software\\Valve\\Steam"))
//     if (auto v = k->Value("SteamPath")) use(v->text);
//   std::optional<std::string> p = reg.GetString(Hive::LocalMachine, "Software\\X", "Path");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform {

enum class Hive { LocalMachine, CurrentUser, ClassesRoot };

// The Windows value types (the REG_* numbers).
enum class RegKind : uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ: text with %VAR% references, kept unexpanded
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD (little-endian)
  DwordBigEndian = 5,
  Link = 6,
  MultiString = 7,  // REG_MULTI_SZ
  ResourceList = 8,
  FullResourceDescriptor = 9,
  ResourceRequirementsList = 10,
  Qword = 11,  // REG_QWORD
};

struct RegValue {
  std::string name;   // "" is the key's default value (written "@")
  uint32_t type = 0;  // the raw REG_* number, also for kinds not listed above
  RegKind kind = RegKind::None;
  std::string text;  // String/ExpandString/Link: the text; MultiString: parts joined by "\n"
  std::vector<std::string> multi;  // MultiString: the parts (trailing empty terminators dropped)
  uint64_t number = 0;             // Dword/DwordBigEndian/Qword: the number
  // The raw data of a value written in hex (binary, kinds this reader does
  // not interpret, UTF-16LE texts written as hex(2)/hex(7)) and the four
  // bytes of a dword; empty for quoted texts.
  std::vector<uint8_t> bytes;

  bool IsText() const { return kind == RegKind::String || kind == RegKind::ExpandString; }
};

namespace detail {
struct RegNode;
struct RegHive;
}  // namespace detail

// One open key. Cheap to copy; keeps its hive data alive.
class RegKey {
 public:
  // The key's own name as written in the file ("Steam") and its path from
  // the hive root ("Software\Valve\Steam").
  const std::string& Name() const;
  std::string Path() const;

  // Names of the direct sub-keys in file order (for HKCR: the user's first,
  // then the machine's not already listed).
  std::vector<std::string> SubKeyNames() const;

  // A sub-key by relative path ("A\B"), case-insensitive; nullopt if missing.
  std::optional<RegKey> OpenSubKey(std::string_view path) const;

  // Value names in file order ("" for the default value).
  std::vector<std::string> ValueNames() const;

  // A value by name, case-insensitive ("" = default value); nullopt if missing.
  std::optional<RegValue> Value(std::string_view name) const;

  // The text of a String/ExpandString value (unexpanded); nullopt if missing
  // or of another kind.
  std::optional<std::string> GetString(std::string_view name) const;

  // A Dword or Qword value; nullopt if missing or of another kind.
  std::optional<uint64_t> GetNumber(std::string_view name) const;

 private:
  friend class Registry;
  struct Layer {
    std::shared_ptr<const detail::RegHive> hive;
    const detail::RegNode* node;
  };
  std::vector<Layer> layers_;  // first layer wins
};

// The parsed hives. Immutable after construction; any thread may read.
class Registry {
 public:
  Registry();  // empty hives

  // Parses both files; a missing file is an empty hive. A file that cannot be
  // read or parsed gives an empty hive and one WARN log "registry file
  // unreadable" with the error; it never fails the machine.
  static Registry Load(const std::string& systemRegPath, const std::string& userRegPath);

  // Parses one file's text. Fails with "<fileName>:1: <what>" when the text
  // is not in Wine's registry format (no header). A malformed line is skipped
  // with one WARN "registry line skipped" whose "err" is
  // "<fileName>:<line>: <what>"; a skipped key line takes its values with it.
  static Result<std::shared_ptr<const detail::RegHive>> ParseHive(std::string_view text,
                                                                  std::string_view fileName);
  static Registry FromHives(std::shared_ptr<const detail::RegHive> machine,
                            std::shared_ptr<const detail::RegHive> user);

  // The key at `path` ("Software\Valve\Steam", '\' separated, case-
  // insensitive; "" is the hive root), or nullopt when it does not exist.
  std::optional<RegKey> OpenKey(Hive hive, std::string_view path) const;

  // The text of a String/ExpandString value (unexpanded), or nullopt.
  std::optional<std::string> GetString(Hive hive, std::string_view key,
                                       std::string_view name) const;

  // A Dword/Qword value, or nullopt.
  std::optional<uint64_t> GetNumber(Hive hive, std::string_view key, std::string_view name) const;

 private:
  std::shared_ptr<const detail::RegHive> machine_;
  std::shared_ptr<const detail::RegHive> user_;
};

}  // namespace velmorant::platform
