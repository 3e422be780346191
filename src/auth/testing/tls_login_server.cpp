/*
 * Answers HTTPS requests with replies that a test's handler chooses. Construction makes a key and
 * a certificate signed with it, writes the certificate out for clients to trust, builds the TLS
 * context and only then starts listening. For each connection serve() does the handshake, reads
 * and records one request, runs the handler, and sends the reply, perhaps late, or drops it. The
 * test's thread and the connection threads share the handler, the recorded requests and the stop
 * flag, all under mu_.
 */
#include "auth/testing/tls_login_server.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "platform/testing/loopback_server.hpp"
#include "platform/testing/sockets.hpp"

namespace orv::testing {

namespace {

// When this throws out of the constructor, tls_ is already a complete member, so its destructor
// frees the OpenSSL objects stored there so far.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test login server: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are the same certificate because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("certificate extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Through memory, so that the file is opened by its path on every system: a FILE* would
// take the name in the narrow code page on Windows.
void write_certificate(const std::filesystem::path& file, X509* cert) {
  BIO* pem = BIO_new(BIO_s_mem());
  if (pem == nullptr || PEM_write_bio_X509(pem, cert) != 1) {
    BIO_free(pem);
    fail("certificate");
  }
  char* data = nullptr;
  // data points into the BIO's own memory, so the BIO is freed only after the bytes are written.
  const long size = BIO_get_mem_data(pem, &data);
  std::ofstream out(file, std::ios::binary);
  out.write(data, size);
  // Closing flushes the stream, so the check at the end also sees a write that fails only then.
  out.close();
  BIO_free(pem);
  if (!out) fail("write certificate");
}

}  // namespace

// Owns the OpenSSL objects. The free functions accept null, so a set-up that stopped halfway can
// be destroyed too.
struct TlsLoginServer::Tls {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TlsLoginServer::TlsLoginServer(const std::filesystem::path& folder, Handler handler)
    : tls_(std::make_unique<Tls>()), ca_file_(folder / "login-ca.pem") {
  // A client that gave up (a time-out under test) must not kill the test when the late
  // answer is written.
  ignore_broken_pipes();
  set_handler(std::move(handler));
  tls_->key = EVP_EC_gen("P-256");
  if (tls_->key == nullptr) fail("key");
  tls_->cert = X509_new();
  X509* cert = tls_->cert;
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago, so a slightly slow clock still accepts it, until 24 * 3600 = 86400
  // seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, tls_->key);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // The identifier is a hash of the public key, so the key must be set before this.
  add_extension(cert, NID_subject_key_identifier, "hash");
  // curl over Schannel (Windows) matches the host against the names only, never against the
  // addresses, so the address is given as a name too; OpenSSL takes the address entry.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1");
  // The signature covers all the fields and extensions above, so nothing in the certificate may
  // change after it.
  if (X509_sign(cert, tls_->key, EVP_sha256()) == 0) fail("sign");

  write_certificate(ca_file_, cert);

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, tls_->key) != 1) {
    fail("TLS context");
  }

  // Started last: a connection may come at once, and serve() needs the TLS context and the
  // handler.
  auto server = LoopbackServer::start([this](int fd) { serve(fd); }, 16);
  if (!server) fail("listen");
  server_ = *std::move(server);
}

// A late answer waits for its time or for the end; then the server closes the connections.
TlsLoginServer::~TlsLoginServer() {
  {
    MutexLock lock(mu_);
    // Set under the lock, so that a waiting connection cannot check the flag and then miss the
    // wake-up. The lock is released before stop(), because a woken thread must take mu_ again to
    // go on.
    stopping_ = true;
    stopping_cv_.notify_all();
  }
  server_->stop();
}

// Counts for requests that have not yet picked up their handler; one already being answered keeps
// its own copy.
void TlsLoginServer::set_handler(Handler handler) {
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

std::string TlsLoginServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(server_->port());
}

std::vector<HttpRequest> TlsLoginServer::requests() const {
  MutexLock lock(mu_);
  return requests_;
}

void TlsLoginServer::serve(int fd) {
  set_receive_timeout(fd, std::chrono::seconds(5));
  SSL* ssl = SSL_new(tls_->ctx);
  // OpenSSL takes a Windows SOCKET as an int too (sockets.hpp).
  SSL_set_fd(ssl, fd);
  // Frees the TLS state only; SSL_set_fd leaves the socket open when the SSL object goes.
  const auto finish = [&] { SSL_free(ssl); };
  if (SSL_accept(ssl) != 1) return finish();

  std::string data;
  char buffer[4096];
  std::size_t header_end;
  // Reads until the blank line that ends the headers. The last read may bring part of the body
  // too, which stays in data.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return finish();
    data.append(buffer, static_cast<std::size_t>(n));
  }
  HttpRequest request;
  std::size_t line_end = data.find("\r\n");
  const std::string first = data.substr(0, line_end);
  request.method = first.substr(0, first.find(' '));
  // The text between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and 6, so 6
  // - 3 - 1 = 2 characters are taken from 4, "/a".
  request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
  for (std::size_t at = line_end + 2; at < header_end;) {
    const std::size_t end = data.find("\r\n", at);
    const std::string line = data.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Lower case makes the lookup of content-length work however the client writes it. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t value_at = colon + 1;
    while (value_at < line.size() && line[value_at] == ' ') ++value_at;
    // A header that comes twice keeps its last value.
    request.headers[name] = line.substr(value_at);
  }
  const std::size_t length = request.headers.contains("content-length")
                                 ? std::stoul(request.headers["content-length"])
                                 : 0;
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return finish();
    request.body.append(buffer, static_cast<std::size_t>(n));
  }

  Handler handler;
  {
    MutexLock lock(mu_);
    // Recorded before the answer is sent, so a client that has its answer can count on requests()
    // holding the request. The handler is copied and runs without the lock, so it may itself take
    // time or call requests().
    requests_.push_back(request);
    handler = handler_;
  }
  const HttpReply reply = handler(request);
  if (reply.delay.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + reply.delay;
    MutexLock lock(mu_);
    // A wait may end early, so the time left is worked out anew each round; stopping_ ends the
    // delay at once.
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      stopping_cv_.wait_for(mu_, until - std::chrono::steady_clock::now());
    }
  }
  // Checked after recording and delay, so a dropped request still shows in requests() and may be
  // dropped late.
  if (reply.drop) return finish();
  const std::string answer =
      "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n" +
      "Content-Type: " + reply.content_type + "\r\n" +
      "Content-Length: " + std::to_string(reply.body.size()) + "\r\n" +
      (reply.location.empty() ? "" : "Location: " + reply.location + "\r\n") +
      "Connection: close\r\n\r\n" + reply.body;
  SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
  SSL_shutdown(ssl);
  finish();
}

}  // namespace orv::testing
