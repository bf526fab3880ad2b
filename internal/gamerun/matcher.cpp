// Which running processes belong to a game, and how an exit is explained.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "internal/domain/domain.h"
#include "internal/domain/folder_names.h"
#include "internal/domain/store_clients.h"
#include "internal/gamerun/monitor.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/strings.h"

namespace velmorant::gamerun {
namespace {

// Reduces a game's installations to folder keys, full exe keys and bare exe names, then filters
// process snapshots against them. newMatcher fills these once per session; find tells the watch
// which processes are the game, while killable picks what Kill may end and demands a known path.
// The exit half keeps no state: describeExit explains a code and hexCode formats the same code for
// display. Two lookups in the store client table serve the time-out message and the search for the
// client's window.
struct knownCode {
  uint32_t code;
  const char* cause;
  const char* hint;
};

// Matched by exact code before any range check. Entries below 0xC0000000, such as 0x80000003,
// count as crashes only because they are listed here.
constexpr knownCode kKnownExitCodes[] = {
    {0xC0000135, "не найдена нужная DLL",
     "Обычно не установлен Visual C++ Redistributable, DirectX (June 2010) или .NET. Поставьте их "
     "или проверьте целостность файлов игры."},
    {0xC06D007E, "не найдена DLL, загружаемая по требованию",
     "Установите Visual C++ Redistributable / DirectX и проверьте целостность файлов игры."},
    {0xC0000139, "в DLL не найдена нужная функция",
     "Версия одной из DLL не подходит игре: обновите Wine и Visual C++ Redistributable, "
     "проверьте файлы игры."},
    {0xC000007B, "неподходящий формат исполняемого файла",
     "Смешаны 32- и 64-битные DLL или файл повреждён. Переустановите Visual C++ Redistributable "
     "(x86 и x64) и проверьте файлы игры."},
    {0xC0000142, "не удалось инициализировать DLL",
     "Перезагрузите ПК; если не поможет — проверьте файлы игры и антивирус."},
    {0xC0000005, "игра упала (нарушение доступа к памяти)",
     "Проверьте целостность файлов, обновите драйвер видеокарты, отключите моды/оверлеи."},
    {0xC0000409, "аварийное завершение (fail-fast / переполнение буфера)",
     "Обычно баг игры или мода. Проверьте файлы игры, обновите драйвер видеокарты."},
    {0xC0000374, "повреждение кучи (heap corruption)",
     "Баг игры или мода/инжектора. Отключите моды и оверлеи, проверьте файлы игры."},
    {0xC00000FD, "переполнение стека",
     "Баг игры или мода — проверьте файлы игры и отключите моды."},
    {0xC000001D, "процессор не поддерживает нужную инструкцию",
     "Игра требует набор инструкций (например AVX/AVX2), которого нет у этого CPU."},
    {0xC0000096, "запрещённая инструкция процессора",
     "Проверьте файлы игры; возможно, несовместимый CPU или мод."},
    {0xC0000094, "деление на ноль внутри игры",
     "Баг игры — попробуйте другие настройки графики или обновление игры."},
    {0xC0000417, "ошибка рантайма C++ (недопустимый параметр)",
     "Переустановите Visual C++ Redistributable и проверьте файлы игры."},
    {0xE0434352, "необработанное исключение .NET",
     "Установите/восстановите .NET Framework / .NET Runtime, проверьте файлы игры."},
    {0x40000015, "игра аварийно прервала работу (abort)",
     "Проверьте файлы игры и логи в её папке."},
    {0x80000003, "сработала точка останова (assert) внутри игры",
     "Баг игры — проверьте файлы и обновления."},
};

// The sentinel is tested as a suffix since it can end a full path, as in C:\Games\Foo\_no_exe_.
bool hasExe(const std::string& exe) {
  return !exe.empty() && !strutil::HasSuffix(exe, domain::NoExeSentinel);
}

}  // namespace

// A folder shared by many programs must not become a scope: find would claim unrelated processes
// and killable would offer them for termination.
bool tooBroad(const std::string& path) {
  std::string p = winpath::Clean(path);
  if (winpath::Dir(p) == p) return true;
  std::string base = strutil::ToLower(winpath::Base(p));
  return domain::IsBroadFolderName(base);
}

matcher newMatcher(const std::vector<domain::Installation>& insts) {
  matcher m;
  for (const auto& in : insts) {
    std::string exe = hasExe(in.ExePath) ? in.ExePath : "";
    if (!exe.empty()) {
      // Recorded before the folder is judged, so an installation whose folder is dropped below can
      // still be found by name and closed by exact path.
      m.names.insert(strutil::ToLower(winpath::Base(exe)));
      m.exes.insert(winpath::Key(exe));
    }
    std::string folder;
    if (!in.RootPath.empty()) {
      std::string root = winpath::Clean(in.RootPath);
      // The root is used only when the exe lies strictly below it or there is no exe. Root
      // C:\Games\Foo with exe D:\Bin\Foo\foo.exe gives D:\Bin\Foo instead.
      if (exe.empty() ||
          winpath::IsWithin(strutil::ToLower(exe), winpath::Key(root), {.self = false})) {
        folder = root;
      } else {
        folder = winpath::Dir(exe);
      }
    } else if (!exe.empty()) {
      folder = winpath::Dir(exe);
    }
    // If no installation yields a folder, dirs stays empty, which switches find to names.
    if (folder.empty() || tooBroad(folder)) continue;
    m.dirs.push_back(winpath::Key(folder));
  }
  return m;
}

std::vector<platform::ProcEntry> matcher::find(
    const std::vector<platform::ProcEntry>& procs) const {
  std::vector<platform::ProcEntry> out;
  for (const auto& p : procs) {
    bool match = false;
    // A known path decides alone once there is a folder to compare with, so a namesake elsewhere
    // is rejected. The name counts only when the path is unreadable or dirs is empty.
    if (!p.path.empty() && !dirs.empty()) {
      std::string lp = strutil::ToLower(p.path);
      match = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) {
        return winpath::IsWithin(lp, d, {.self = false});
      });
    } else {
      match = names.count(strutil::ToLower(p.name)) > 0;
    }
    if (match) out.push_back(p);
  }
  return out;
}

std::vector<platform::ProcEntry> matcher::killable(
    const std::vector<platform::ProcEntry>& procs) const {
  std::vector<platform::ProcEntry> out;
  for (const auto& p : procs) {
    // A bare name could belong to a foreign program, and what is returned here gets terminated.
    if (p.path.empty()) continue;
    std::string lp = strutil::ToLower(p.path);
    bool inside = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) {
      return winpath::IsWithin(lp, d, {.self = false});
    });
    // The exact exe key keeps a game in a broad folder closable: C:\Games\foo.exe passes, its
    // neighbour bar.exe does not.
    if (inside || exes.count(winpath::Key(p.path)) > 0) out.push_back(p);
  }
  return out;
}

exitInfo describeExit(uint32_t code) {
  for (const auto& k : kKnownExitCodes) {
    if (k.code == code) return {true, k.cause, k.hint};
  }
  // Catches unlisted codes in the top range, for example 0xC0001234.
  if (code >= 0xC0000000u) {
    return {true, fmt::format("аварийное завершение (код 0x{:08X})", code),
            "Поищите этот код вместе с названием игры; проверьте целостность файлов и драйверы."};
  }
  // Not a crash; Monitor's finish then ignores this text and judges by run time and window.
  return {false, fmt::format("процесс завершился с кодом {}", code), ""};
}

std::string hexCode(uint32_t code) {
  if (code <= 0xFFFF) return std::to_string(code);
  return fmt::format("0x{:08X}", code);
}

std::vector<std::string> clientExes(const std::string& source) {
  std::vector<std::string> out;
  if (source.empty()) return out;
  // The outer loop over roles puts main executables ahead of helpers whatever the table order; the
  // time-out check takes the front entry as the client itself.
  for (unsigned role : {domain::kClientMain, domain::kClientHelper}) {
    for (const domain::StoreClientExe& e : domain::StoreClientExes())
      if (e.source == source && (e.roles & role)) out.push_back(strutil::ToLower(e.fileName));
  }
  return out;
}

// An empty result also tells the time-out code that the source has no known client, which selects
// a general hint.
std::string clientDisplayName(const std::string& source) {
  if (source.empty()) return "";
  for (const domain::StoreClientExe& e : domain::StoreClientExes())
    if (e.source == source && (e.roles & domain::kClientMain)) return std::string(e.displayName);
  return "";
}

}  // namespace velmorant::gamerun
