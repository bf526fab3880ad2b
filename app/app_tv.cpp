// The TV wake of the settings page: the three settings made ready to store
// (the MAC asked of the network when only the IP is given; the settings
// table stores them), the search for TVs, the state of the
// saved TV, a test packet, and the wake when a pad connects.
#include "app/app_tv.h"

#include <algorithm>

#include "app/bound_ops.h"
#include "app/services.h"
#include "internal/config/config.h"
#include "internal/logging/log.h"
#include "internal/tvdetect/tvdetect.h"
#include "internal/util/strings.h"
#include "internal/util/task_group.h"
#include "internal/wol/wol.h"

namespace velmorant::app {

using nlohmann::json;

Result<TVWakeSetting> prepareTVWake(const Facilities& f, bool enabled, std::string macText,
                                    std::string ipText) {
  std::string mac = strutil::TrimSpace(macText);
  const std::string ip = strutil::TrimSpace(ipText);
  if (!ip.empty() && !tvdetect::parseIPv4(ip))
    return Fail(Errorf("неверный IP {}", strutil::Quote(ip)));
  if (mac.empty() && !ip.empty())
    if (auto found = tvdetect::ResolveMAC(ip, *f.tvLan)) mac = *found;  // a TV that is off: no MAC
  if (!mac.empty()) {
    auto parsed = wol::ParseMAC(mac);
    if (!parsed) return Fail(parsed.error());
    mac = wol::FormatMAC(*parsed);
  }
  if (mac.empty() && enabled)
    return Fail(Error(
        "MAC телевизора не задан — включи телевизор, нажми «Найти» (если появится список, выбери "
        "в нём телевизор) или впиши MAC вручную"));
  return TVWakeSetting{enabled, std::move(mac), ip};
}

tvdetect::TVStatus CheckTV(const Facilities& f) {
  const std::string ip = f.cfg->Snapshot().TVWakeIP;
  if (ip.empty()) return {false, "", "IP не задан"};
  auto mac = tvdetect::ResolveMAC(ip, *f.tvLan);
  if (!mac) return {false, "", mac.error().message()};
  return {true, *mac, ""};
}

Status TestTVWake(const Facilities& f) {
  const std::string mac = f.cfg->Snapshot().TVWakeMAC;
  if (mac.empty()) return Fail(Error("MAC телевизора не задан"));
  return f.sendWake(mac);
}

void wakeTV(const Facilities& f, const std::string& reason) {
  const std::string mac = f.cfg->Snapshot().TVWakeMAC;
  if (mac.empty()) return;
  if (Status st = f.sendWake(mac); !st) {
    logging::Warn("tv wake", {{"reason", reason}, {"err", st.error()}});
    return;
  }
  logging::Info("tv wake", {{"reason", reason}});
}

namespace {

const BoundOps kTVOps({
    {"FindTVs",
     [](const Facilities& f, const std::shared_ptr<const Services>& s,
        const Args&) -> Result<json> {
       const Context ctx = s ? s->tasks->ctx() : Context::Background();
       auto found = tvdetect::Discover(ctx, *f.tvLan);
       if (!found) return Fail(found.error());
       if (found->empty()) return NoResult();  // nobody answered: null
       return Answer(*found);
     }},
    {"CheckTV",
     [](const Facilities& f, const Args&) -> Result<json> { return Answer(CheckTV(f)); }},
    {"TestTVWake",
     [](const Facilities& f, const Args&) -> Result<json> { return NoResult(TestTVWake(f)); }},
});

}  // namespace
}  // namespace velmorant::app
