// The TV wake of the application object (app_tv.cpp): the settings, the
// state check, the test packet, and the wake that the pads' adapter starts
// when a pad connects.
#pragma once

#include <string>
#include <string_view>

#include "internal/util/error.h"

namespace velmorant::tvdetect {
struct TVStatus;
}

namespace velmorant::app {

struct Facilities;

// The TV wake's three settings as they are stored: "tvWakeOnController",
// "tvWakeMac" and "tvWakeIp".
struct TVWakeSetting {
  bool enabled = false;
  std::string mac, ip;
};
// The page's values made ready to store (the settings table's "SetTVWake"
// row stores and saves them): the MAC in upper-case colon form, asked of the
// network by ARP when only the IP is given, and the IP trimmed. Fails with
// "неверный IP %q", the MAC's text error, or "MAC телевизора не задан — …"
// when the wake is on without a MAC. Blocks while ARP is asked.
Result<TVWakeSetting> prepareTVWake(const Facilities& f, bool enabled, std::string macText,
                                    std::string ipText);
// Whether the saved IP answers ARP, with its MAC; {false, "", "IP не задан"}
// without one.
tvdetect::TVStatus CheckTV(const Facilities& f);
// One wake of the saved MAC; "MAC телевизора не задан" without one.
Status TestTVWake(const Facilities& f);
// The wake for `reason` when a MAC is saved: WARN "tv wake" {reason, err}
// when nothing went out, else INFO "tv wake" {reason}. Blocks about 400 ms.
void wakeTV(const Facilities& f, const std::string& reason);

}  // namespace velmorant::app
