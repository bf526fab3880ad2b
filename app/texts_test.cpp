// The texts a user meets name what this build does: none of the program's
// sources (tests and test helpers aside) holds a user-facing text that names
// a Windows program, dialog or mechanism the build replaces (polkit for UAC,
// the autostart entry for the registry's shell value, the Debian package for
// msiexec, logind for LockWorkStation, uinput for the ViGEm bus). A
// user-facing text is a Russian one, an error's text or the usage text;
// names the code needs as data (registry key paths, a parser's markers) are
// no such text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

struct Literal {
  std::string text;
  std::string before;  // the source text just before it, for the call it is in
};

// The string literals of a C++ source (plain and raw), comments skipped.
std::vector<Literal> literalsOf(const std::string& src) {
  std::vector<Literal> out;
  size_t i = 0;
  auto lead = [&](size_t at) { return src.substr(at < 40 ? 0 : at - 40, at < 40 ? at : 40); };
  while (i < src.size()) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (src[i] == '\'') {
      for (++i; i < src.size() && src[i] != '\''; ++i) {
        if (src[i] == '\\') ++i;
      }
      ++i;
    } else if (src.compare(i, 2, "R\"") == 0) {
      const size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const size_t end = src.find(close, open);
      out.push_back({src.substr(open + 1, end - open - 1), lead(i)});
      i = end + close.size();
    } else if (src[i] == '"') {
      std::string text;
      const size_t start = i;
      for (++i; i < src.size() && src[i] != '"'; ++i) {
        if (src[i] == '\\') text += src[i++];
        text += src[i];
      }
      ++i;
      out.push_back({text, lead(start)});
    } else {
      ++i;
    }
  }
  return out;
}

bool cyrillic(const std::string& s) {
  // U+0400..U+04FF in UTF-8: lead bytes 0xD0..0xD3.
  for (unsigned char c : s) {
    if (c >= 0xD0 && c <= 0xD3) return true;
  }
  return false;
}

// Whether the literal is a text for the user: Russian, the usage text, or
// the text of an error (its message or the context it wraps a cause in).
bool userFacing(const Literal& l) {
  static const std::regex errorCall(
      R"re((\bError|\bErrorf|\bWrap|\bWrapf|\bnamed)\((?:[^;()"]|\([^;()"]*\))*$)re");
  return cyrillic(l.text) || l.text.starts_with("usage:") || std::regex_search(l.before, errorCall);
}

// The names of Windows programs, dialogs and mechanisms this build replaces.
// An English text may still say "Windows" (a Windows program runs through
// Wine); a Russian one tells the user about this machine and may not.
bool namesAMechanism(const Literal& l) {
  static const std::regex names(
      R"(UAC|netplwiz|\bLSA\b|Explorer|\bexplorer\b|%LOCALAPPDATA%|\bMSI\b|msiexec|)"
      R"(shutdown\.exe|WM_QUERYENDSESSION|LockWorkStation|ExitWindowsEx|Velmorant\.exe|ViGEm|)"
      R"(write registry|реестр|Диспетчер задач|Проводник)");
  return std::regex_search(l.text, names) ||
         (cyrillic(l.text) && l.text.find("Windows") != std::string::npos);
}

std::vector<std::string> sources(const fsys::path& root) {
  std::vector<std::string> out;
  for (const char* top : {"app", "internal"}) {
    for (const auto& e : fsys::recursive_directory_iterator(root / top)) {
      const std::string p = e.path().string();
      if (!e.is_regular_file() || p.ends_with("_test.cpp") ||
          p.find("/internal/testing/") != std::string::npos || p.find("/e2e/") != std::string::npos)
        continue;
      if (p.ends_with(".cpp") || p.ends_with(".h")) out.push_back(p);
    }
  }
  return out;
}

TEST(TextsTest, TheReaderFindsUserTextsOnly) {
  const std::string src = R"src(
    // "Windows" in a comment
    Fail(Error("запрос UAC отклонён"));
    Fail(Wrap(st.error(), "write registry"));
    Errorf("{}: {}", named(x, "LockWorkStation"), y);
    constexpr auto kUsage = "usage: Velmorant.exe --backup";
    reg.OpenKey(Hive::CurrentUser, "Software\\Microsoft\\Windows\\Explorer");
    auto raw = R"(Откройте Windows)";
    Fail(Error("Windows programs need Wine"));
    Fail(Error("закройте окна Проводника"));
  )src";
  std::vector<std::string> found;
  for (const Literal& l : literalsOf(src)) {
    if (userFacing(l) && namesAMechanism(l)) found.push_back(l.text);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"запрос UAC отклонён", "write registry",
                                             "LockWorkStation", "usage: Velmorant.exe --backup",
                                             "Откройте Windows", "закройте окна Проводника"}));
}

TEST(TextsTest, NoUserTextNamesAWindowsMechanismThisBuildReplaces) {
  const char* dir = std::getenv("VELMORANT_SOURCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VELMORANT_SOURCE_DIR is not set (ctest sets it)";
  std::vector<std::string> offenders;
  for (const std::string& path : sources(dir)) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    for (const Literal& l : literalsOf(buf.str())) {
      if (userFacing(l) && namesAMechanism(l))
        offenders.push_back(fsys::relative(path, dir).string() + ": " + l.text);
    }
  }
  EXPECT_EQ(offenders, std::vector<std::string>{});
}

}  // namespace
