// The client on libcurl's multi interface: one easy handle per request, driven
// by a poll loop that a stop request wakes at once.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stop_token>

#include "internal/platform/http/http.h"
#include "internal/util/strings.h"

namespace velmorant::http {
namespace {

// How long one poll waits at most; also how soon a deadline on a test clock is
// seen.
constexpr int kPollMs = 50;

// libcurl's global set-up has to come before the first handle is made. Do may run on several
// threads at once, and call_once makes the late ones wait until the set-up is complete.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one request shares with its libcurl callbacks, which get it as their user pointer. It owns
// nothing: the response and the sink belong to the running call of Do.
struct Transfer {
  std::size_t limit = 0;
  Response* res = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::size_t received = 0;  // body bytes handed to the sink
  bool refused = false;      // the sink said stop
};

// Hands the sink no more than the rest of the limit. With a limit of 10 and 8 bytes received, a
// chunk of 5 gives the sink 2 bytes, sets truncated and returns 2. A count below the chunk's size
// makes libcurl stop with a write error, which Do then judges by the two flags.
size_t toSink(Transfer* t, char* data, size_t len) {
  const size_t room = t->limit - t->received;
  const size_t take = len > room ? room : len;
  if (take > 0 && !(*t->sink)(std::string_view(data, take))) {
    t->refused = true;
    return 0;
  }
  t->received += take;
  if (take < len) t->res->truncated = true;
  return take;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (*t->sink) return toSink(t, data, len);
  // A body that fills the limit exactly is not truncated: room is then 0, and only a further byte
  // takes the branch below.
  const size_t room = t->limit - t->res->body.size();
  if (len > room) {
    // Keep what fits and stop the transfer (libcurl reports a write error).
    t->res->body.append(data, room);
    t->res->truncated = true;
    return room;
  }
  t->res->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->res->headers.clear();  // a new answer (after a redirect or 100 Continue)
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    // For "HTTP/1.1 404 Not Found" rest is now "404 Not Found", so the next space is at 3 and the
    // reason starts at 4. A status line with nothing after the code gives an empty reason.
    rest = rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
    size_t sp = rest.find(' ');
    t->res->reason = sp == std::string_view::npos ? "" : strutil::TrimSpace(rest.substr(sp + 1));
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->res->headers.emplace_back(strutil::TrimSpace(line.substr(0, colon)),
                                 strutil::TrimSpace(line.substr(colon + 1)));
  }
  return len;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  bool added = false;
  // The order matters: the easy handle leaves the multi handle before either is freed, and the
  // header list goes last because the easy handle refers to it. Null members are fine, so Do can
  // return at any point.
  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

// The cause of every failure where the host was not reached (no name, no
// route, refused).
const Error& unreached() {
  static const Error err = Error::Sentinel("no answer");
  return err;
}

// A time-out before any status came: ErrTimeout, told apart from one while
// an answer was arriving.
const Error& timedOutUnanswered() {
  static const Error err = Wrap(ErrTimeout, "no answer");
  return err;
}

// The pin of one transfer, reached from the verify callback through the
// SSL_CTX's application data.
struct Pin {
  const std::string* der = nullptr;
  bool mismatch = false;
};

// The slot number under which installPin stores the Pin and verifyPinned finds it. It is reserved
// once per process; a new one for each call would make the two miss each other.
int pinIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Accepts the chain only when its leaf is the pinned certificate; every
// other depth is left to the leaf's verdict.
int verifyPinned(int, X509_STORE_CTX* store) {
  // Depth 0 is the leaf. An error further up, such as an unknown issuer, is cleared so that
  // verification goes on.
  if (X509_STORE_CTX_get_error_depth(store) != 0) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* pin = static_cast<Pin*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex()));
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  bool same = false;
  if (pin && leaf) {
    unsigned char* der = nullptr;
    // With a null der OpenSSL allocates the buffer itself, hence the OPENSSL_free below. A
    // negative n means the encoding failed and counts as no match.
    int n = i2d_X509(leaf, &der);
    same = n > 0 &&
           std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)) == *pin->der;
    OPENSSL_free(der);
  }
  // Returning 0 aborts the handshake; the flag lets Do report the pin as the cause instead of a
  // general TLS error.
  if (!same) {
    if (pin) pin->mismatch = true;
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// libcurl calls this after its own TLS set-up and before the handshake, so the verify mode set
// here replaces the one that SSL_VERIFYPEER 0 chose.
CURLcode installPin(CURL*, void* sslctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set_ex_data(ctx, pinIndex(), user);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyPinned);
  return CURLE_OK;
}

}  // namespace

Request Request::Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::Post(std::string url, std::string body, std::string_view contentType) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::string(contentType));
  return r;
}

std::string Response::StatusLine() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// Do returns these two errors, the first wrapped with libcurl's reason, just where no host
// answered. A plain ErrTimeout, given once a status had come, is not matched.
bool NoAnswer(const Error& err) { return Is(err, unreached()) || Is(err, timedOutUnanswered()); }

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strutil::ToLowerASCII(k) == strutil::ToLowerASCII(name)) return v;
  }
  return "";
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  const std::string scheme = strutil::ToLowerASCII(req.url.substr(0, req.url.find(':')));
  if (req.url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    return Fail(Error("unsupported scheme"));
  }
  if (hasLineBreak(req.method)) return Fail(Error("invalid method"));
  if (ctx.Done()) return Fail(Wrap(ctx.Err(), "request"));
  globalInit();

  Handles h;
  h.multi = curl_multi_init();
  h.easy = curl_easy_init();
  if (!h.multi || !h.easy) return Fail(Error("request failed: out of memory"));
  for (const auto& [name, value] : req.headers) {
    // A line break inside a name or value would end the header there and send the rest as a header
    // of its own.
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value)) {
      return Fail(Error("invalid header"));
    }
    // "Name;" is libcurl's form of a header sent with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The append copies the line and leaves the old list intact when it fails, so h.headers is
    // replaced only after success and the list is still freed.
    curl_slist* next = curl_slist_append(h.headers, line.c_str());
    if (!next) return Fail(Error("request failed: out of memory"));
    h.headers = next;
  }

  Response res;
  Transfer transfer{req.maxBody ? req.maxBody : opts_.maxBody, &res, &req.sink};
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for its time-outs, which does not go well with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The scheme check above sees only the first address; the redirect option holds later ones to
  // the same two schemes.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, opts_.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(opts_.maxRedirects));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
  if (opts_.lowSpeedWindow.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(opts_.lowSpeedBytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts_.lowSpeedWindow.count()));
  }
  if (opts_.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, opts_.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every decoding libcurl has
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  // The callbacks reach this local through a raw pointer, so it has to live until the transfer is
  // over.
  Pin pin{&opts_.pinnedCertDER, false};
  if (!opts_.pinnedCertDER.empty()) {
    // libcurl's own checks would refuse a self-signed certificate; the
    // verify callback replaces them, and no session is resumed unchecked.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, installPin);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &pin);
  }
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // An empty POST also needs its size and data set, or libcurl would ask its read callback for a
  // body.
  if (req.method == "POST" || !req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // libcurl keeps this pointer without copying, so req.body must stay unchanged until the loop
    // below ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    // Setting POSTFIELDS turns the request into a POST; this puts the GET back on the request
    // line.
    if (req.method == "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  }

  if (curl_multi_add_handle(h.multi, e) != CURLM_OK) {
    return Fail(Error("request failed: out of memory"));
  }
  h.added = true;

  bool ended = false;
  {
    CURLM* multi = h.multi;
    // curl_multi_wakeup may be called from another thread, so a stop cuts the poll short. The
    // inner scope destroys the callback, waiting for one that is running, before the multi handle
    // is freed.
    std::stop_callback wake(ctx.stop(), [multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(h.multi, &running) != CURLM_OK) break;
      // Tested before the context, so a transfer that finished in this round counts even when the
      // context ended too.
      if (running == 0) break;
      if (ctx.Done()) {
        ended = true;
        break;
      }
      if (curl_multi_poll(h.multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
    }
  }
  if (ended) return Fail(Wrap(ctx.Err(), "request"));

  // Stays a failure when the loop broke off and no finished message was queued.
  CURLcode code = CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) code = msg->data.result;
  }
  if (code == CURLE_WRITE_ERROR && transfer.refused) return Fail(ErrBodyRefused);
  // The write error came from onBody or toSink cutting the body at the limit, which is a success
  // with truncated set.
  if (code == CURLE_WRITE_ERROR && res.truncated) code = CURLE_OK;
  if (code != CURLE_OK && pin.mismatch) return Fail(ErrPinMismatch);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Connect, overall and low-speed time-outs share this code; a status of 0 means that no status
  // line had arrived.
  if (code == CURLE_OPERATION_TIMEDOUT)
    return Fail(status == 0 ? timedOutUnanswered() : ErrTimeout);
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
      code == CURLE_COULDNT_CONNECT)
    return Fail(Wrapf(unreached(), "request failed: {}", curl_easy_strerror(code)));
  if (code != CURLE_OK) return Fail(Errorf("request failed: {}", curl_easy_strerror(code)));

  res.status = static_cast<int>(status);
  return res;
}

std::string Escape(std::string_view s) { return strutil::PercentEncode(s); }

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair adds at least "=", so out is empty only before the first one. The pairs {"q", "a
    // b"} and {"x", "1&2"} give "q=a%20b&x=1%262".
    if (!out.empty()) out.push_back('&');
    out += Escape(name);
    out.push_back('=');
    out += Escape(value);
  }
  return out;
}

}  // namespace velmorant::http
