// A loopback stand-in for Steam's community site, for tests and the test
// build: the profile document and the public games page of each account it
// holds, and the OpenID provider. Its sign-in page answers at once for one
// account: a redirect back to the relying party's return address carrying a
// positive assertion; the direct verification answers "is_valid:true".
//
//   stores::FakeSteam steam({{.id = "76561197960287930", .persona = "Ann",
//                             .games = {{620, "Portal 2", "12.5"}}}});
//   stores::SteamProvider provider(hc, {steam.Base(), steam.Base(), steam.Base()});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/stores/steam_openid.h"

namespace velmorant::testing {
class LoopbackHttp;
}

namespace velmorant::stores {

// A positive assertion of the provider at `community` for the account `id`,
// as it sends it back to `returnTo`: every field the relying party checks,
// signed, with a fixed signature.
OpenIDParams FakeSteamAssertion(const std::string& community, const std::string& returnTo,
                                const std::string& id);

class FakeSteam {
 public:
  struct Game {
    int64_t appID = 0;
    std::string name;
    std::string hoursForever;  // as the games page writes it ("1,234.5"), may be ""
  };
  struct Account {
    std::string id;  // SteamID64
    std::string persona;
    std::vector<Game> games;
  };

  // Serves `accounts` on 127.0.0.1 (a free port) from now on; the sign-in
  // page signs in as `signInID` (the first account's when empty). Unknown
  // profiles answer 404. Stops and joins in the destructor.
  explicit FakeSteam(std::vector<Account> accounts, std::string signInID = "");
  ~FakeSteam();
  FakeSteam(const FakeSteam&) = delete;
  FakeSteam& operator=(const FakeSteam&) = delete;

  // "http://127.0.0.1:<port>"
  std::string Base() const;

 private:
  const Account* find(const std::string& id) const;

  std::vector<Account> accounts_;
  std::string signInID_;
  std::unique_ptr<testing::LoopbackHttp> http_;
};

}  // namespace velmorant::stores
