// The first-contact look at a local TLS server's certificate: one handshake
// without verification, the leaf taken, the connection closed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/platform/http/http.h"

namespace velmorant::http {
namespace {

// Closes the socket on each way out of PeerCertificate. It owns the descriptor, so a copy would
// close it twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The socket is non-blocking just for the connect, so that poll can bound it. Afterwards the old
// flags return and the same timeout is set for each blocking read and write of the handshake. On
// failure the caller still has to close fd.
Result<void> connectWithin(int fd, const sockaddr_in& addr, std::chrono::milliseconds timeout) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Fail(Errorf("connect: {}", std::strerror(errno)));
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, static_cast<int>(timeout.count()));
    if (n == 0) return Fail(Error("connect: timed out"));
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket means only that the attempt has ended; SO_ERROR holds 0 for success or the
    // reason, such as a refusal.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (n < 0 || err != 0) return Fail(Errorf("connect: {}", std::strerror(n < 0 ? errno : err)));
  }
  fcntl(fd, F_SETFL, flags);
  // For example, 1500 ms becomes 1 s and 500000 microseconds.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return Ok();
}

}  // namespace

Result<std::string> PeerCertificate(const std::string& host, int port,
                                    std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return Fail(Error("connect: not an IPv4 address"));
  Fd sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return Fail(Errorf("connect: {}", std::strerror(errno)));
  if (Status st = connectWithin(sock.fd, addr, timeout); !st) return Fail(st.error());

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) return Fail(Error("connect: no TLS context"));
  // A self-signed certificate must not end the handshake, since fetching it is the purpose. The
  // result is what the server presented and proves no identity.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl) return Fail(Error("connect: no TLS session"));
  SSL_set_fd(ssl.get(), sock.fd);
  if (SSL_connect(ssl.get()) != 1) {
    // The code is 0 when OpenSSL queued no error, and the message then carries no reason. Clearing
    // the queue keeps leftovers from being taken for the failure of a later call on this thread.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    return Fail(Errorf("connect: TLS handshake failed{}{}", e ? ": " : "",
                       e ? ERR_reason_error_string(e) ? ERR_reason_error_string(e) : "" : ""));
  }
  std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(ssl.get()), X509_free);
  SSL_shutdown(ssl.get());
  if (!leaf) return Fail(ErrNoCertificate);
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it is freed here once copied.
  // The length is passed on because DER may contain zero bytes.
  unsigned char* der = nullptr;
  int n = i2d_X509(leaf.get(), &der);
  if (n <= 0) return Fail(ErrNoCertificate);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace velmorant::http
