/*
 * Converts between the platform layer's outputs and monitors, and builds on that the pick of one
 * monitor, its undo and a change watch. The pick lists the monitors, saves that list as JSON and
 * only then changes the layout; the undo parses the file, hands the layout to the platform layer
 * and deletes the file last. The backup file is all that the two pass between them. The watch
 * shares only the listing with them and keeps its remembered layout as text in a Watcher.
 */
#include "internal/display/display.h"

#include <fmt/format.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/logging/log.h"
#include "internal/platform/display/display_settings.h"
#include "internal/platform/fs/fs.h"
#include "internal/platform/winpath/winpath.h"
#include "internal/util/context.h"
#include "internal/util/jsonin.h"
#include "internal/util/jsonout.h"
#include "internal/util/strings.h"

namespace velmorant::display {

using platform::display::Output;

// The JSON library finds this through argument lookup, so a whole vector of monitors converts in
// saveBackup and Watch. The keys must stay the same as those in monitorsOf, where a missing key
// raises no error and just leaves the field at its default.
void to_json(nlohmann::ordered_json& j, const Monitor& m) {
  j = nlohmann::ordered_json{{"id", m.ID},
                             {"name", m.Name},
                             {"width", m.Width},
                             {"height", m.Height},
                             {"positionX", m.PositionX},
                             {"positionY", m.PositionY},
                             {"isPrimary", m.IsPrimary},
                             {"isEnabled", m.IsEnabled}};
}

namespace {

Monitor fromOutput(const Output& o) {
  // The two types order their numbers differently: size before position here, position before size
  // in toOutput. A mix-up would still compile, as all four are plain integers.
  return {o.id, o.name, o.width, o.height, o.x, o.y, o.primary, true};
}

Output toOutput(const Monitor& m) {
  return {m.ID, m.Name, m.PositionX, m.PositionY, m.Width, m.Height, m.IsPrimary};
}

}  // namespace

Result<std::vector<Monitor>> List(DisplaySettings& ds) {
  auto outputs = ds.List();
  if (!outputs) return Fail(outputs.error());
  std::vector<Monitor> list;
  for (const Output& o : *outputs) list.push_back(fromOutput(o));
  return list;
}

Status MakeSole(DisplaySettings& ds, const std::string& backupFile, const std::string& id) {
  auto list = List(ds);
  if (!list) return Fail(list.error());
  if (list->empty()) return Fail(Error("no displays found"));
  bool found = false;
  for (const Monitor& m : *list) found = found || m.ID == id;
  if (!found) return Fail(Errorf("target {} not in active monitor list", strutil::Quote(id)));
  // Checked after the id lookup, so a wrong id fails even with one monitor.
  if (list->size() == 1) return Ok();
  // Without a saved layout the change could not be undone from here, so a
  // failed save stops it.
  if (Status st = saveBackup(backupFile, *list); !st)
    return Fail(Wrap(st.error(), "save display backup"));
  return ds.MakeSole(id);
}

Status RestoreSaved(DisplaySettings& ds, const std::string& backupFile) {
  auto saved = loadBackup(backupFile);
  if (!saved) return Fail(saved.error());
  if (!saved->second) return Ok();
  std::vector<Output> outputs;
  for (const Monitor& m : saved->first) outputs.push_back(toOutput(m));
  if (Status st = ds.Restore(outputs); !st) return st;
  (void)fs::Remove(backupFile);  // a file left behind only restores the same layout again
  return Ok();
}

// The order of the list counts too: the same two monitors listed the other way round give a
// different text.
std::string fingerprint(const std::vector<Monitor>& list) {
  std::string out;
  for (const Monitor& m : list) {
    if (!out.empty()) out += ';';
    out += fmt::format("{}|{}x{}@{},{}", m.ID, m.Width, m.Height, m.PositionX, m.PositionY);
  }
  return out;
}

bool Watcher::Changed(const std::vector<Monitor>& list) {
  std::string fp = fingerprint(list);
  // Compared before the move below, which leaves fp unspecified. For the layouts A, none, B all
  // three results are false, since the empty text in between replaced A.
  const bool changed = !last_.empty() && !fp.empty() && fp != last_;
  last_ = std::move(fp);
  return changed;
}

void Watch(const Context& ctx, DisplaySettings& ds, const Emit& emit,
           std::chrono::milliseconds interval, const Changed& changed) {
  Watcher w;
  Clock::Duration wait = interval;
  while (ctx.Sleep(wait)) {
    // Reset on each round, so the long wait set below lasts for one sleep only.
    wait = interval;
    auto list = List(ds);
    if (!list) {
      if (!ds.MayAppear()) wait = kNoDisplayRetry;  // none can come up before then
      continue;
    }
    // A failed listing does not get here, so the remembered layout outlives it, while an empty
    // listing clears it. A true result implies a non-empty list.
    if (w.Changed(*list)) {
      if (changed) changed(*list);
      nlohmann::ordered_json payload = *list;
      emit("display:changed", nlohmann::json(payload));
    }
  }
}

std::string backupPath(const std::string& dataDir) {
  return winpath::Join(dataDir, "display-backup.json");
}

Status saveBackup(const std::string& path, const std::vector<Monitor>& list) {
  nlohmann::ordered_json j = list;
  if (list.empty()) j = nlohmann::ordered_json::array();
  if (Status st = fs::MkdirAll(winpath::Dir(path)); !st) return st;
  return fs::WriteFileAtomic(path, jsonout::Dump(j, {.indent = 2}) + "\n");
}

namespace {

// The monitors of a backup file's JSON, each field checked for its type;
// none when the text is no such list.
std::optional<std::vector<Monitor>> monitorsOf(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<Monitor> list;
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    Monitor m;
    bool ok = true;
    auto text = [&](const char* key, std::string& out) {
      if (auto it = e.find(key); it != e.end()) {
        if (it->is_string())
          out = it->get<std::string>();
        else
          ok = false;
      }
    };
    auto number = [&](const char* key, int32_t& out) {
      if (auto it = e.find(key); it != e.end()) {
        // The range is tested on the JSON value before it is narrowed: 99999999999 is above
        // 2147483647 and 1.5 is no integer, so both clear ok.
        if (it->is_number_integer() && *it >= INT32_MIN && *it <= INT32_MAX)
          out = it->get<int32_t>();
        else
          ok = false;
      }
    };
    auto flag = [&](const char* key, bool& out) {
      if (auto it = e.find(key); it != e.end()) {
        if (it->is_boolean())
          out = it->get<bool>();
        else
          ok = false;
      }
    };
    text("id", m.ID);
    text("name", m.Name);
    number("width", m.Width);
    number("height", m.Height);
    number("positionX", m.PositionX);
    number("positionY", m.PositionY);
    flag("isPrimary", m.IsPrimary);
    m.IsEnabled = true;
    flag("isEnabled", m.IsEnabled);
    // One bad field rejects the whole list, so a layout is not restored with that monitor left
    // out.
    if (!ok) return std::nullopt;
    list.push_back(std::move(m));
  }
  return list;
}

}  // namespace

Result<std::pair<std::vector<Monitor>, bool>> loadBackup(const std::string& path) {
  auto text = fs::ReadFile(path);
  if (!text) {
    // Only a missing file counts as nothing saved; other read errors fail and leave the file where
    // it is.
    if (Is(text.error(), fs::ErrNotExist)) return std::pair<std::vector<Monitor>, bool>{{}, false};
    return Fail(text.error());
  }
  auto j = util::ParseJson(*text);
  std::optional<std::vector<Monitor>> list;
  if (j) list = monitorsOf(*j);
  if (!list) {
    // Damaged: kept aside, so it is neither tried again nor written over.
    Error why = j ? Errorf("{}: not a list of monitors", path) : Wrap(j.error(), path);
    // If this fails too, the log entry has an empty keptAs and the caller still gets the parse or
    // type error.
    auto aside = fs::SetAside(path);
    logging::Warn("display backup damaged, kept aside",
                  {{"path", path}, {"err", why}, {"keptAs", aside ? *aside : std::string()}});
    return Fail(why);
  }
  return std::pair{std::move(*list), true};
}

}  // namespace velmorant::display
