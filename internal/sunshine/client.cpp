/*
 * Talks to the host's web API over HTTPS with one pinned certificate. Client::New settles the
 * certificate and the address; after that each call goes through doTimeout, which adds the login,
 * sends the request and turns the status into an error or parsed JSON. The public methods build
 * the request body and pick fields out of the answer, treating missing lists as empty. Changing
 * the gamepad is the one sequence with a fixed order: read the configuration, back up the file,
 * post the change, restart the host.
 */
#include "internal/sunshine/client.h"

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "internal/platform/hostfs/hostfs.h"
#include "internal/platform/http/http.h"
#include "internal/secrets/secrets.h"
#include "internal/sunshine/backup.h"
#include "internal/sunshine/formats.h"
#include "internal/util/jsonin.h"
#include "internal/util/strings.h"

namespace velmorant::sunshine {

using nlohmann::json;

void to_json(nlohmann::ordered_json& j, const Creds& c) {
  j = {{"user", c.User}, {"pass", c.Pass}};
}
void to_json(nlohmann::ordered_json& j, const PairedClient& c) {
  j = {{"name", c.Name}, {"uuid", c.UUID}};
}
void to_json(nlohmann::ordered_json& j, const PendingPairing& p) {
  j = {{"id", p.ID}, {"name", p.Name}, {"address", p.Address}};
}
void to_json(nlohmann::ordered_json& j, const GamepadOption& o) {
  j = {{"name", o.Name}, {"label", o.Label}, {"enabled", o.Enabled}};
  if (!o.Note.empty()) j["note"] = o.Note;
}
void to_json(nlohmann::ordered_json& j, const GamepadMode& m) {
  j = {{"current", m.Current},
       {"options", m.Options},
       {"vigem", m.ViGEm},
       {"virtualHid", m.VirtualHID},
       {"confBom", m.ConfBOM}};
}

std::string pinPath(const Layout& l) { return DataPath(l, "sunshine-cert.pem"); }

// The next Client::New then takes a certificate again, which is how a reinstalled host gets
// accepted.
void ForgetPinnedCert(const Layout& l) { (void)hostfs::Remove(pinPath(l)); }

namespace {

// The most of a host's error answer kept in the error text.
constexpr size_t kErrorText = 400;

const char* kMismatch =
    "сертификат Sunshine не совпал с запомненным — если Sunshine переустанавливали, нажми "
    "«Сбросить логин»";

// The DER bytes of the first CERTIFICATE block of `pem`, "" when none.
std::string derFromPEM(const std::string& pem) {
  // The BIO only reads from the string's memory and does not copy it, so `pem` has to outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return "";
  unsigned char* der = nullptr;
  // With a null `der`, OpenSSL allocates the buffer itself, so it must be released with
  // OPENSSL_free once the bytes are copied out.
  int n = i2d_X509(x, &der);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)) : "";
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

std::string pemFromDER(const std::string& der) {
  // d2i_X509 moves the pointer it is given past the bytes it read, hence a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the string is built before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return out;
}

// The pinned certificate: the pin file's, else the host's own cacert.pem
// (then saved as the pin), else the one the host presents now.
Result<std::string> pinnedCert(const Layout& l, int port) {
  const std::string path = pinPath(l);
  if (Result<std::string> pem = hostfs::ReadFile(path, 1 << 20)) {
    // A pin file that does not parse is passed over like a missing one, and the next source
    // replaces it.
    if (std::string der = derFromPEM(*pem); !der.empty()) return der;
  }
  if (Result<std::string> own =
          hostfs::ReadFile(l.configDir + "/credentials/cacert.pem", 1 << 20)) {
    if (std::string der = derFromPEM(*own); !der.empty()) {
      (void)hostfs::WriteFileAtomic(path, pemFromDER(der),
                                    0600);  // a lost pin is taken again next time
      return der;
    }
  }
  // Whatever certificate the port presents here becomes the pin, so this comes last, after both
  // files on disk have failed.
  Result<std::string> der = http::PeerCertificate("127.0.0.1", port, std::chrono::seconds(5));
  if (!der) {
    if (Is(der.error(), http::ErrNoCertificate))
      return Fail(Error("Sunshine не прислал сертификат"));
    return Fail(Wrap(der.error(), fmt::format("Sunshine не отвечает на порту {}", port)));
  }
  (void)hostfs::WriteFileAtomic(path, pemFromDER(*der),
                                0600);  // a lost pin is taken again next time
  return *der;
}

// Tests single bytes, not the three-byte mark as a whole, so a broken or repeated mark is removed
// too.
bool isBOMByte(char c) { return c == '\xEF' || c == '\xBB' || c == '\xBF'; }

}  // namespace

bool stripBOMKeys(json& obj) {
  if (!obj.is_object()) return false;
  bool changed = false;
  // The keys are collected first because erasing from the object while walking it would invalidate
  // the iterator.
  std::vector<std::string> marked;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!it.key().empty() && isBOMByte(it.key()[0])) marked.push_back(it.key());
  for (const std::string& key : marked) {
    size_t i = 0;
    while (i < key.size() && isBOMByte(key[i])) ++i;
    std::string clean = key.substr(i);
    json value = obj[key];
    obj.erase(key);
    // With both a marked and a plain "gamepad", the plain one keeps its value. If two marked keys
    // clean to the same name, the first in key order wins.
    if (!obj.contains(clean)) obj[clean] = std::move(value);
    changed = true;
  }
  return changed;
}

std::vector<GamepadOption> gamepadOptions(bool virtualHID) {
  // The note goes with the three types that need the driver, and is empty when the driver is
  // there.
  const std::string note = virtualHID ? "" : "нужен Virtual HID Driver (лицензия Sunshine)";
  return {
      {"auto", "Авто (как у геймпада в Moonlight)", true, ""},
      {"x360", "Xbox 360", true, ""},
      {"ds4", "DualShock 4", true, ""},
      {"xseries", "Xbox Series", virtualHID, note},
      {"ds5", "DualSense", virtualHID, note},
      {"switch", "Switch Pro", virtualHID, note},
  };
}

// The login is only stored here, not tried; a wrong password first shows as ErrAPIUnauthorized
// from a request such as Check.
Result<Client> Client::New(const Layout& l, const Creds& creds, const Context& ctx) {
  const int port = WebPort(l);
  Result<std::string> der = pinnedCert(l, port);
  if (!der) return Fail(der.error());
  Client c;
  c.layout_ = l;
  c.base_ = fmt::format("https://127.0.0.1:{}", port);
  c.creds_ = creds;
  c.pinDER_ = *der;
  c.ctx_ = ctx;
  return c;
}

Result<void> Client::doTimeout(const std::string& method, const std::string& path, const json* body,
                               json* out, std::chrono::milliseconds timeout) const {
  // The callers pass {} for the timeout, which is zero and so becomes 10 seconds.
  http::Client hc({.timeout = timeout.count() > 0 ? timeout : std::chrono::seconds(10),
                   .maxRedirects = 0,
                   .pinnedCertDER = pinDER_});
  http::Request req;
  req.method = method;
  req.url = base_ + path;
  if (body) {
    req.body = body->dump();
    req.headers.emplace_back("Content-Type", "application/json");
  }
  // The login goes out with the first request instead of waiting for a 401 challenge.
  req.headers.emplace_back("Authorization",
                           "Basic " + secrets::EncodeBase64(creds_.User + ":" + creds_.Pass));
  Result<http::Response> res = hc.Do(ctx_, req);
  if (!res) {
    if (Is(res.error(), http::ErrPinMismatch)) return Fail(Error(kMismatch));
    return Fail(res.error());
  }
  // These two get their own sentinels because callers test for them with Is: Pending takes a 404
  // as "this host cannot list pairings".
  if (res->status == 401) return Fail(ErrAPIUnauthorized);
  if (res->status == 404) return Fail(ErrAPINotFound);
  if (res->status != 200) {
    // The host's text, cut: an error answer of any size reaches the page as
    // a line of at most kErrorText bytes.
    std::string text = strutil::TrimSpace(res->body);
    if (text.size() > kErrorText) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. If a
      // two-byte Cyrillic letter fills bytes 399 and 400, byte 400 is a continuation and the cut
      // moves to 399.
      size_t cut = kErrorText;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = strutil::TrimSpace(text.substr(0, cut)) + "…";
    }
    return Fail(Errorf("Sunshine API {}: {} {}", path, httpStatusLine(res->status), text));
  }
  // With a null `out` the body is not parsed, so calls that need only the status accept any text.
  if (out) {
    Result<json> j = util::ParseJson(res->body);
    if (!j) return Fail(j.error());
    *out = std::move(*j);
  }
  return {};
}

// The list itself is ignored; a 200 shows that the host answers, the certificate matches and the
// login is accepted.
Result<void> Client::Check() const { return doTimeout("GET", "/api/apps", nullptr, nullptr, {}); }

Result<std::vector<PairedClient>> Client::Clients() const {
  json j;
  if (Result<void> r = doTimeout("GET", "/api/clients/list", nullptr, &j, {}); !r)
    return Fail(r.error());
  std::vector<PairedClient> out;
  if (j.is_object() && j.contains("named_certs") && j["named_certs"].is_array())
    for (const auto& c : j["named_certs"])
      if (c.is_object())
        out.push_back({util::StringField(c, "name"), util::StringField(c, "uuid")});
  return out;
}

Result<std::pair<std::vector<PendingPairing>, bool>> Client::Pending() const {
  json j;
  Result<void> r = doTimeout("GET", "/api/pin", nullptr, &j, {});
  // This test has to come before the general one, which would turn the 404 into a failure.
  if (!r && Is(r.error(), ErrAPINotFound))
    return std::pair<std::vector<PendingPairing>, bool>{{}, true};
  if (!r) return Fail(r.error());
  std::vector<PendingPairing> out;
  if (j.is_object() && j.contains("pairings") && j["pairings"].is_array())
    for (const auto& p : j["pairings"])
      if (p.is_object())
        out.push_back({util::StringField(p, "id"), util::StringField(p, "name"),
                       util::StringField(p, "address")});
  return std::pair<std::vector<PendingPairing>, bool>{out, false};
}

Result<void> Client::Pair(const std::string& id, const std::string& pin,
                          const std::string& name) const {
  json body = {{"pin", pin}, {"name", name}};
  if (!id.empty()) body["pairing_id"] = id;
  json answer;
  if (Result<void> r = doTimeout("POST", "/api/pin", &body, &answer, std::chrono::seconds(60)); !r)
    return r;
  // A 200 alone does not mean the PIN was taken. "status" must be the JSON value true; the string
  // "true" does not count.
  if (!(answer.is_object() && answer.contains("status") && answer["status"] == true))
    return Fail(
        Error("Sunshine не принял PIN — проверь цифры на экране Moonlight и попробуй ещё раз"));
  return {};
}

Result<void> Client::Unpair(const std::string& uuid) const {
  json body = {{"uuid", uuid}};
  return doTimeout("POST", "/api/clients/unpair", &body, nullptr, {});
}

Result<GamepadMode> Client::Gamepad() const {
  json conf;
  if (Result<void> r = doTimeout("GET", "/api/config", nullptr, &conf, {}); !r)
    return Fail(r.error());
  GamepadMode m;
  json vi;
  // This call may fail without failing Gamepad: any error, or an answer that is not an object,
  // leads to the device check in the else branch.
  if (doTimeout("GET", "/api/virtual-input/status", nullptr, &vi, {}) && vi.is_object()) {
    auto installed = [&](const char* k) {
      return vi.contains(k) && vi[k].is_object() && vi[k].contains("installed") &&
             vi[k]["installed"] == true;
    };
    m.ViGEm = installed("vigembus");
    m.VirtualHID = installed("virtualhid");
  } else {
    // A host without that call: its virtual pads need the kernel's
    // uinput and uhid devices, so those stand for the two drivers.
    m.ViGEm = bool(hostfs::CheckWritable("/dev/uinput"));
    m.VirtualHID = bool(hostfs::CheckWritable("/dev/uhid"));
  }
  // The keys are cleaned before "gamepad" is read; with a mark in front, the setting would look
  // missing and be shown as "auto".
  m.ConfBOM = stripBOMKeys(conf);
  std::string current = conf.is_object() ? util::StringField(conf, "gamepad") : "";
  m.Current = current.empty() ? "auto" : current;
  m.Options = gamepadOptions(m.VirtualHID);
  return m;
}

Result<void> Client::SetGamepad(const std::string& type, const std::string& backupDir) const {
  json conf;
  if (Result<void> r = doTimeout("GET", "/api/config", nullptr, &conf, {}); !r) return r;
  // The backup comes after the read and before the first write: a host that does not answer costs
  // no backup, and a failed backup leaves the host unchanged.
  if (Result<void> b = backupConf(layout_, backupDir); !b)
    return Fail(Wrap(b.error(), "бэкап sunshine.conf не удался, ничего не меняю"));
  // Erasing by key throws on a JSON value that is not an object, so anything else is replaced by
  // an empty object first.
  if (!conf.is_object()) conf = json::object();
  // These three come with the host's answer and are taken out so that they are not posted back
  // among the settings.
  for (const char* k : {"status", "platform", "version"}) conf.erase(k);
  stripBOMKeys(conf);
  conf["gamepad"] = type;
  // When the post fails, the host is not asked to restart.
  if (Result<void> r = doTimeout("POST", "/api/config", &conf, nullptr, {}); !r) return r;
  json empty = json::object();
  // The host drops the connection while it restarts: the outcome says nothing.
  (void)doTimeout("POST", "/api/restart", &empty, nullptr, std::chrono::seconds(5));
  return {};
}

}  // namespace velmorant::sunshine
