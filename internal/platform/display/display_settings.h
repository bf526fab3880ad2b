// The monitor layout facility: the active outputs of the desktop, making one
// of them the only active (and primary) one, and putting a saved layout back.
// On X11 it speaks XRandR (display_xrandr.cpp) over a connection of its own,
// opened on first use and again after a failed open, so a display that comes
// up after the program is found; tests hand the features the scripted fake
// (display_fake.h) instead.
//
//   auto ds = platform::display::Settings();
//   auto outputs = ds->List();
//   if (outputs && outputs->size() > 1) (void)ds->MakeSole((*outputs)[1].id);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/util/error.h"

namespace velmorant::platform::display {

// One active output.
struct Output {
  std::string id;    // the output's name ("DP-1", "HDMI-A-0", "DUMMY1")
  std::string name;  // the attached monitor's name from its EDID, else `id`
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;  // the current mode as shown (rotation applied)
  bool primary = false;
  bool operator==(const Output&) const = default;
};

// Every call blocks on the display server and may come from any thread (the
// connection sits behind one lock). Failures:
//   "no X11 display" without $DISPLAY and when the server went away during
//   the call (the next call connects again), "cannot open X11 display <d>"
//   when the server refuses or is not there, "X11 display <d> did not answer
//   in 5 s" when it accepts and never answers;
//   changes in a Wayland session ($WAYLAND_DISPLAY set, listing through
//   XWayland): "monitor layout cannot be changed in a Wayland session".
class DisplaySettings {
 public:
  virtual ~DisplaySettings() = default;
  // The outputs that hold a CRTC, in the server's output order; an output on
  // a CRTC already listed mirrors it and is left out. Primary: the server's
  // primary output, else the output at (0, 0).
  virtual Result<std::vector<Output>> List() = 0;
  // Leaves `id` as the only active output, at (0, 0), primary, with the
  // screen shrunk to it. Fails with "set primary <id>: ...", "disable <id>:
  // ..." or "commit: ..." naming the step and the server's answer ("...:
  // RRSetCrtcConfig returned <n>", 1 invalid config time, 2 invalid time,
  // 3 failed, an X error counting as 3); after a failed step the layout read
  // at the start is put back.
  virtual Status MakeSole(const std::string& id) = 0;
  // Puts every output of `saved` back at its position with a mode of its
  // size (the primary ones first), then makes the saved primary primary.
  // Fails with "restore <id>: ..." (the same answers; "restore <id>: output
  // not present" / "no mode <w>x<h>" / "no free CRTC"), and then puts back
  // the layout read at the start.
  virtual Status Restore(const std::vector<Output>& saved) = 0;
  // Whether a display that cannot be reached now may still come up for this
  // object, so that a watch should keep trying on its interval: false for
  // XRandR over $DISPLAY while that is unset (the program never sets it, and
  // an X server has no other way to be found), true otherwise and by
  // default. Does not block.
  virtual bool MayAppear() const { return true; }
};

// This machine's layout facility (XRandR over $DISPLAY), made on the first
// call and the same object after it. The program hands it to the display
// features; tests hand them the fake. Any thread.
std::shared_ptr<DisplaySettings> Settings();

// XRandR over `display` (":0"); an empty name reads $DISPLAY at each
// connection attempt.
std::shared_ptr<DisplaySettings> XRandR(std::string display = "");

// The monitor name in an EDID block (the 0xFC descriptor), "" when none.
// Pure.
std::string edidMonitorName(const uint8_t* edid, size_t size);

}  // namespace velmorant::platform::display
