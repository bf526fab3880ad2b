// The monitors of the application object: the backup file of the saved
// layout and the display watch of the start-up (the monitor operations are
// bound in app_display.cpp).
#pragma once

#include <string>

namespace velmorant::app {

class Face;
struct Facilities;
struct Services;

// "display-backup.json" in the user data folder.
std::string displayBackupFile(const Facilities& f);

// Starts the display watch in its group of `s` for the whole session: its
// events go to the page, a layout change to the reactions' rule first.
void startDisplayWatch(const Face& face, const Services& s);

}  // namespace velmorant::app
