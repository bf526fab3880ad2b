// The host's local web API: HTTPS on 127.0.0.1 at the web port, HTTP Basic
// authentication on every request, and exactly one trusted certificate, the
// host's own, pinned in "sunshine-cert.pem" of the local data folder. The
// pin comes from the host's own "credentials/cacert.pem" when it can be
// read, and only without it from the first contact.
//
//   Result<Client> c = Client::New(layout, creds);
//   if (!c) return Fail(c.error());   // host not answering, no certificate
//   Result<std::vector<PairedClient>> list = c->Clients();
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/sunshine/host.h"
#include "internal/util/context.h"

namespace velmorant::sunshine {

// The web login.
struct Creds {
  std::string User;
  std::string Pass;
};
void to_json(nlohmann::ordered_json& j, const Creds& c);

inline const Error ErrAPIUnauthorized = Error::Sentinel("Sunshine отклонил логин/пароль");
inline const Error ErrAPINotFound = Error::Sentinel("not found");

struct PairedClient {
  std::string Name;
  std::string UUID;
};
void to_json(nlohmann::ordered_json& j, const PairedClient& c);

struct PendingPairing {
  std::string ID;
  std::string Name;
  std::string Address;
};
void to_json(nlohmann::ordered_json& j, const PendingPairing& p);

struct GamepadOption {
  std::string Name;
  std::string Label;
  bool Enabled = false;
  std::string Note;  // left out of the JSON when empty
};
void to_json(nlohmann::ordered_json& j, const GamepadOption& o);

struct GamepadMode {
  std::string Current;
  std::vector<GamepadOption> Options;
  bool ViGEm = false;
  bool VirtualHID = false;
  bool ConfBOM = false;
};
void to_json(nlohmann::ordered_json& j, const GamepadMode& m);

// The pin file's path.
std::string pinPath(const Layout& l);
// Deletes the pin file (a missing one is no error).
void ForgetPinnedCert(const Layout& l);

// Removes leading byte-order-mark bytes (EF, BB, BF in any order and number)
// from every key of the object; a cleaned key that already exists keeps its
// value and the marked one is dropped. Whether anything changed.
bool stripBOMKeys(nlohmann::json& obj);

// The six gamepad options for the installed drivers.
std::vector<GamepadOption> gamepadOptions(bool virtualHID);

class Client {
 public:
  // A client for the login: takes the web port and the pinned certificate
  // (pinning one first when there is none). Fails with "Sunshine не
  // отвечает на порту %d: …" or "Sunshine не прислал сертификат".
  // Every request of the client ends when `ctx` ends.
  static Result<Client> New(const Layout& l, const Creds& creds,
                            const Context& ctx = Context::Background());

  // One request; `timeout` 0 keeps 10 s. 401 is ErrAPIUnauthorized, 404
  // ErrAPINotFound, another status than 200 "Sunshine API %s: %s %s"; a
  // certificate other than the pinned one "сертификат Sunshine не совпал с
  // запомненным — …" (and nothing was sent). Blocks.
  Result<void> doTimeout(const std::string& method, const std::string& path,
                         const nlohmann::json* body, nlohmann::json* out,
                         std::chrono::milliseconds timeout) const;

  Result<void> Check() const;
  Result<std::vector<PairedClient>> Clients() const;
  // The pending pairings, and whether the host cannot list them (404; then
  // the list is empty and there is no error).
  Result<std::pair<std::vector<PendingPairing>, bool>> Pending() const;
  // Submits the PIN (the id only when not empty), up to 60 s; "Sunshine не
  // принял PIN — …" unless the answer's "status" is true.
  Result<void> Pair(const std::string& id, const std::string& pin, const std::string& name) const;
  Result<void> Unpair(const std::string& uuid) const;
  Result<GamepadMode> Gamepad() const;
  // Saves "sunshine.conf" into `backupDir`, posts the configuration with
  // the new type and asks the host to restart.
  Result<void> SetGamepad(const std::string& type, const std::string& backupDir) const;

 private:
  Client() = default;
  Layout layout_;
  std::string base_;
  Creds creds_;
  std::string pinDER_;
  Context ctx_ = Context::Background();
};

}  // namespace velmorant::sunshine
