// The settings and own-window operations of the window that other
// parts of the program call directly (the bound setters live in
// app_settings.cpp only, as the rows of its settings table).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// A row of the settings table: the setter operation and the settings file's
// key that it changes.
struct SettingKey {
  std::string op;
  std::string key;
  // What the setter takes: a text, a whole number, or true or false.
  enum Kind { Text, Number, Flag } kind = Text;
};
// Every row of the settings table that takes one value, in table order.
std::vector<SettingKey> SettingKeys();

// The shared settings record as JSON under its file keys (no user data folder).
nlohmann::json GetConfig(const Facilities& f);
// Minutes clamped to 1..1440, in milliseconds.
int64_t DebounceMsFromMinutes(int64_t minutes);
// A retention count clamped to 0..1000 (0 keeps everything).
int64_t ClampRetention(int64_t n);

// Whether the save-folder watcher runs now; false before start-up and
// without a database.
bool IsWatcherEnabled(const std::shared_ptr<const Services>& s);
// The settings table's "WatcherToggle" row, which the tray calls too: saves
// "watcherEnabled" = `on` first (a save error is returned and nothing else
// changes), then starts or stops the watcher and ticks or clears the tray's
// checkbox. A start error is returned as is: the setting stays saved
// as on and the checkbox is left alone. Blocks while the watcher starts or
// stops.
Status WatcherToggle(const Face& face, const Facilities& f,
                     const std::shared_ptr<const Services>& s, bool on);

// With the framework context: marks a real quit (the before-close hook then
// lets the window close) and asks the framework to quit; before start-up it
// does nothing.
void QuitApp(Face& face);
// Minimises the program's window once the framework context exists.
void MinimizeSelf(const Face& face, const std::shared_ptr<const Services>& s);
// Once the framework context exists: un-minimises and shows the window,
// brings it to the front (always-on-top on and off) and, in shell mode while
// no monitor pick spans the screens, fits it to its monitor.
void RestoreSelf(const Face& face, const Facilities& f, const std::shared_ptr<const Services>& s);
// The toggle hotkey's action while a game runs: sends the game to the back
// and brings the program forward, or the other way round.
void toggleForegroundGame(const Face& face, const Facilities& f,
                          const std::shared_ptr<const Services>& s);

}  // namespace velmorant::app
