// The process modes the entry runs before settings or logging exist: the
// update splash and the elevated streaming-host helper, plus the
// command-line backup that runs after them.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/entry.h"
#include "internal/clibackup/clibackup.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/machine/machine.h"
#include "internal/platform/pads/pads.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/updatesplash/updatesplash.h"
#include "internal/util/jsonin.h"

namespace velmorant::app {
namespace {

std::string asWindowsPath(const std::string& p) {
  return winpath::IsAbs(p) ? p : platform::Current()->WindowsPath(p);
}

// Whether `req` is an object whose members have the request's types.
bool validRequest(const nlohmann::json& req) {
  if (!req.is_object()) return false;
  static const char* kTexts[] = {"backupTo", "msi",     "msiLog",  "msiDir", "apps",
                                 "covers",   "rebuild", "certOut", "log"};
  for (const char* k : kTexts)
    if (req.contains(k) && !req[k].is_string() && !req[k].is_null()) return false;
  for (const char* k : {"clearCovers", "restart"})
    if (req.contains(k) && !req[k].is_boolean() && !req[k].is_null()) return false;
  if (req.contains("creds") && !req["creds"].is_null()) {
    const auto& c = req["creds"];
    if (!c.is_object()) return false;
    for (const char* k : {"user", "pass"})
      if (c.contains(k) && !c[k].is_string()) return false;
  }
  return req.contains("log") && req["log"].is_string() && !req["log"].get<std::string>().empty();
}

std::string Text(const nlohmann::json& req, const char* key) {
  return req.contains(key) && req[key].is_string() ? req[key].get<std::string>() : "";
}

// The log the parent tails: every line is written out before the next step.
class HelperLog {
 public:
  explicit HelperLog(std::string path) : path_(std::move(path)) {}
  Status Create() { return fs::WriteFile(path_, "", 0644); }
  void Line(const std::string& line) {
    text_ += line + "\n";
    (void)fs::WriteFile(path_, text_, 0644);  // a lost log line must not change the outcome
  }

 private:
  std::string path_;
  std::string text_;
};

}  // namespace

int runUpdateSplash(const std::vector<std::string>& args) { return updatesplash::Run(args); }

void signalUpdateReady() { updatesplash::SignalReady(); }

int runSunshineHelper(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string reqPath = asWindowsPath(args[0]);
  Result<std::string> text = fs::ReadFile(reqPath, {.maxBytes = 1 << 20, .followLink = false});
  (void)fs::Remove(reqPath);  // it may hold a password: gone whatever happens next
  if (!text) return 3;
  Result<nlohmann::json> parsed = util::ParseJson(*text);
  if (!parsed || !validRequest(*parsed)) return 4;
  nlohmann::json& req = *parsed;

  HelperLog log(asWindowsPath(req["log"].get<std::string>()));
  if (!log.Create()) return 5;

  const bool restart =
      req.contains("restart") && req["restart"].is_boolean() && req["restart"].get<bool>();
  const bool login = req.contains("creds") && req["creds"].is_object();
  const std::pair<bool, std::string> steps[] = {
      {!Text(req, "rebuild").empty(), "Пересобираю устройство " + Text(req, "rebuild")},
      {!Text(req, "backupTo").empty(), "Бэкап конфига Sunshine → " + Text(req, "backupTo")},
      {!Text(req, "msi").empty(), "Устанавливаю Sunshine (msiexec, тихо)…"},
      {login, "Задаю логин веб-панели…"},
      {!Text(req, "apps").empty(), "Записываю apps.json и обложки…"},
      {restart, "Перезапускаю службу…"},
  };
  int total = 0;
  for (const auto& [asked, title] : steps) total += asked ? 1 : 0;
  for (const auto& [asked, title] : steps) {
    if (!asked) continue;
    log.Line("[1/" + std::to_string(total) + "] " + title);
    log.Line("ОШИБКА: the streaming host's service is not available on this system");
    return 1;
  }
  log.Line("Готово ✅");
  return 0;
}

int runRebuildPad(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  // The id came from the unprivileged program: the rebuild checks it again
  // against this machine's device tree before it writes anything.
  if (Status st = pads::RebuildUSBDevice("/sys", args[0]); !st) {
    std::fprintf(stderr, "rebuild pad: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

int runCliBackup(config::Config& cfg, const std::vector<std::string>& args) {
  // The entry hands over what follows "--backup"; the command parses it back in.
  std::vector<std::string> all{"--backup"};
  all.insert(all.end(), args.begin(), args.end());
  return clibackup::Main(cfg, kLockID, all);
}

}  // namespace velmorant::app
