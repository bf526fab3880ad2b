/*
 * Generates a login for the host's web API, keeps it as JSON in the vault under "sunshine"/"web",
 * and polls until the host accepts it. VerifyLogin receives its loading, checking, output and
 * clock from the caller, so it depends on neither the vault nor the network.
 */
#include "internal/sunshine/creds.h"

#include <openssl/rand.h>

#include "internal/secrets/secrets.h"
#include "internal/util/jsonin.h"

namespace velmorant::sunshine {

std::pair<std::string, std::string> NewCreds() {
  std::string pass;
  const size_t n = kPasswordAlphabet.size();
  // With 57 characters, 256 % 57 is 28 and the limit 228, four full rounds of the alphabet; bytes
  // 228 to 255 are skipped.
  const unsigned limit = 256 - 256 % n;  // rejection keeps every character equally likely
  while (pass.size() < 20) {
    unsigned char b[32];
    if (RAND_bytes(b, sizeof b) != 1) continue;
    for (unsigned char c : b)
      if (c < limit && pass.size() < 20) pass += kPasswordAlphabet[c % n];
  }
  return {"velmorant", pass};
}

Result<Creds> LoadCreds(secrets::Vault* vault) {
  if (!vault) return Fail(Error("хранилище секретов недоступно"));
  Result<std::string> raw = vault->Get("sunshine", "web");
  if (!raw) return Fail(raw.error());
  Result<nlohmann::json> j = util::ParseJson(*raw);
  // An unparsable entry or one without a user name counts as not stored. Indexing a missing key
  // yields null here, so is_string is simply false.
  if (!j || !j->is_object() || !(*j)["user"].is_string() || (*j)["user"].get<std::string>().empty())
    return Fail(secrets::ErrSecretNotFound);
  Creds c;
  c.User = (*j)["user"].get<std::string>();
  c.Pass = (*j)["pass"].is_string() ? (*j)["pass"].get<std::string>() : "";
  return c;
}

Result<void> StoreCreds(secrets::Vault* vault, const Creds& c) {
  if (!vault) return Fail(Error("хранилище секретов недоступно"));
  nlohmann::ordered_json j = c;
  return vault->Set("sunshine", "web", j.dump());
}

void VerifyLogin(const std::function<Result<Creds>()>& load,
                 const std::function<Result<void>(const Creds&)>& check, const Emit& emit,
                 const Clock& clock, std::stop_token stop) {
  auto say = [&](const std::string& line) {
    if (emit) emit(line);
  };
  Result<Creds> creds = load();
  if (!creds) {
    say("Логин Sunshine Velmorant'у неизвестен — pairing из Velmorant недоступен, пока не введёшь "
        "его");
    return;
  }
  const auto deadline = clock.Steady() + std::chrono::seconds(90);
  std::string last;
  while (clock.Steady() < deadline) {
    Result<void> r = check(*creds);
    if (r) {
      say("API Sunshine отвечает, логин принят ✅");
      return;
    }
    last = r.error().message();
    // A refused login will not improve by waiting; other errors may just mean the host is still
    // starting.
    if (Is(r.error(), ErrAPIUnauthorized)) break;
    // A requested stop ends the wait without a closing line.
    if (!clock.SleepFor(stop, std::chrono::seconds(3))) return;
  }
  say("ВНИМАНИЕ: API Sunshine не подтвердил логин: " + last);
}

}  // namespace velmorant::sunshine
