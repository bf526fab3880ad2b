// The composition root: the one list of the services the application
// object builds at start-up, in build order. Start-up builds them in that
// order and starts what runs in the background once the record is
// published; shut-down stops them in the reverse order, so that a service
// stops before those it was built over (the database closes last).
//
//   std::shared_ptr<Services> s = BuildServices(app, std::move(db));
//   publish(s);
//   StartServices(app, *s);
//   ...
//   StopServices(app, *s);
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace velmorant::sqlite {
class Store;
}

namespace velmorant::app {

class App;
struct Services;

// Builds every service of the list over the open database `db` (none of
// them fails; the secrets vault may be empty), then puts back what an
// interrupted removal job left (RecoverStorageJobs). Returns the record, not
// yet published. Start-up thread.
std::shared_ptr<Services> BuildServices(App& app, std::shared_ptr<sqlite::Store> db);

// Starts, in list order, what runs once the record is published: the
// console presence watcher, the play-time tracker, the save-folder watcher
// when "watcherEnabled" is on (WARN "watcher start" when it cannot), the
// pads' poll loop and the toggle hotkey. Returns without waiting for them.
void StartServices(App& app, const Services& s);

// Stops every service in the reverse of the list (the tray icon at its
// place among them), then closes the database (WARN "close db" on failure).
// Blocks until every thread of theirs has ended.
void StopServices(App& app, const Services& s);

// The names of the list's rows in build order ("database" first).
std::vector<std::string_view> ServiceOrder();

}  // namespace velmorant::app
