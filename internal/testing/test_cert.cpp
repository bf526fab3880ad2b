/*
 * Generates a P-256 key and a self-signed certificate in memory, exports them as text and DER, and
 * runs an HTTPS server from the text forms. The server binds its port in the constructor, so
 * Port() is known before Start() launches the listening thread.
 */
#include "internal/testing/test_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>

namespace velmorant::testing {
namespace {

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied before the caller frees it.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "MakeTestCert: %s\n", what);
  std::abort();
}

}  // namespace

TestCert MakeTestCert(const std::string& name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) die("key");
  X509* x = X509_new();
  static long serial = 1;
  // The serial rises with each call, so two certificates for the same name still differ.
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Valid from 60 seconds ago, which tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Using the subject as issuer makes it self-signed; this must precede signing, as the signature
  // covers both names.
  X509_set_issuer_name(x, subject);
  if (!X509_sign(x, key, EVP_sha256())) die("sign");

  TestCert out;
  BIO* cb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, x);
  out.certPem = bioText(cb);
  BIO_free(cb);
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.keyPem = bioText(kb);
  BIO_free(kb);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
  int n = i2d_X509(x, &der);
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

LoopbackHttps::LoopbackHttps(const TestCert& cert) {
  BIO* cb = BIO_new_mem_buf(cert.certPem.data(), static_cast<int>(cert.certPem.size()));
  X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(cert.keyPem.data(), static_cast<int>(cert.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (!x || !key) die("read back");
  srv_ = std::make_unique<httplib::SSLServer>(x, key);  // the context keeps its own references
  X509_free(x);
  EVP_PKEY_free(key);
  port_ = srv_->bind_to_any_port("127.0.0.1");
}

LoopbackHttps::~LoopbackHttps() {
  // Stopping makes listen_after_bind return; without it the join would not end.
  srv_->stop();
  if (thread_.joinable()) thread_.join();
}

// Returns only once the server reports that it is running, so a test can connect straight away.
void LoopbackHttps::Start() {
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::yield();
}

}  // namespace velmorant::testing
