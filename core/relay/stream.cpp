/*
 * Carries bytes over a TCP socket, plain or through GnuTLS, behind the same read and write
 * coroutines. A stream starts plain; tls_accept() or tls_connect() creates session_, and from then
 * on read_some() and write_all() go through it. GnuTLS works directly on the non-blocking socket,
 * and when it cannot go on, the coroutine waits for the socket with asio and tries again.
 * Credentials are loaded separately, and each TLS stream keeps its own reference to them.
 */
#include "core/relay/stream.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sk::relay {
namespace {

Error tls_error(std::string_view what, int rv) { return Error::format("{}: {}", what, gnutls_strerror(rv)); }

// Waits until the socket can go on with what GnuTLS last tried.
asio::awaitable<bool> wait_for(asio::ip::tcp::socket& s, bool write) {
  asio::error_code ec;
  co_await s.async_wait(write ? asio::ip::tcp::socket::wait_write : asio::ip::tcp::socket::wait_read,
                        asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

bool retry_later(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
}

// GnuTLS takes the socket as an int; a Windows SOCKET is a small handle value that fits.
int tls_socket(asio::ip::tcp::socket& s) { return static_cast<int>(s.native_handle()); }

}  // namespace

Result<std::shared_ptr<ServerCredentials>> ServerCredentials::load(const std::string& cert_file,
                                                                   const std::string& key_file) {
  std::shared_ptr<ServerCredentials> c(new ServerCredentials);
  // On an early return c is the only owner, so its destructor frees what was allocated.
  if (int rv = gnutls_certificate_allocate_credentials(&c->cred_); rv < 0) return tls_error("tls credentials", rv);
  if (int rv = gnutls_certificate_set_x509_key_file(c->cred_, cert_file.c_str(), key_file.c_str(),
                                                    GNUTLS_X509_FMT_PEM);
      rv < 0)
    return tls_error("loading the certificate " + cert_file, rv);
  return c;
}
ServerCredentials::~ServerCredentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<std::shared_ptr<ClientTrust>> ClientTrust::load(const std::optional<std::string>& ca_file) {
  std::shared_ptr<ClientTrust> c(new ClientTrust);
  if (int rv = gnutls_certificate_allocate_credentials(&c->cred_); rv < 0) return tls_error("tls credentials", rv);
  // Both calls return the number of certificates loaded, so only a negative value is an error.
  int rv = ca_file ? gnutls_certificate_set_x509_trust_file(c->cred_, ca_file->c_str(), GNUTLS_X509_FMT_PEM)
                   : gnutls_certificate_set_x509_system_trust(c->cred_);
  if (rv < 0) return tls_error(ca_file ? "loading the authorities in " + *ca_file : "the system's authorities", rv);
  return c;
}
ClientTrust::~ClientTrust() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Stream::Stream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  asio::error_code ec;
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // Lets GnuTLS and the plain calls return at once when nothing can be done; a blocking socket
  // would hold up the whole executor.
  socket_.non_blocking(true, ec);
}

// This body runs before the members are destroyed, so the session goes before the credentials it
// points to.
Stream::~Stream() {
  if (session_) gnutls_deinit(session_);
}

asio::awaitable<Status> Stream::tls_accept(std::shared_ptr<ServerCredentials> creds) {
  if (int rv = gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NONBLOCK); rv < 0) co_return tls_error("tls", rv);
  // GnuTLS keeps a pointer to the credentials, not a copy, so the stream has to hold them as long
  // as the session.
  creds_ = creds;
  gnutls_set_default_priority(session_);
  gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, creds->get());
  // No certificate is asked of clients; they prove themselves later by answering the relay's
  // challenge.
  gnutls_certificate_server_set_request(session_, GNUTLS_CERT_IGNORE);
  gnutls_transport_set_int(session_, tls_socket(socket_));
  co_return co_await handshake();
}

// host is taken by reference and used across waits, so the caller must keep it until the handshake
// is done.
asio::awaitable<Status> Stream::tls_connect(std::shared_ptr<ClientTrust> trust, const std::string& host) {
  if (int rv = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK); rv < 0) co_return tls_error("tls", rv);
  creds_ = trust;
  gnutls_set_default_priority(session_);
  gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, trust->get());
  asio::error_code ec;
  (void)asio::ip::make_address(host, ec);
  // An error here means host is a name and not an IP address; server name indication carries only
  // DNS names.
  if (ec) gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size());
  // Moves the check of chain and host name into the handshake, which then fails if the certificate
  // does not fit.
  gnutls_session_set_verify_cert(session_, host.c_str(), 0);
  gnutls_transport_set_int(session_, tls_socket(socket_));
  co_return co_await handshake();
}

// Repeats gnutls_handshake() until it finishes or fails for good; non-fatal results such as
// warning alerts just go round again.
asio::awaitable<Status> Stream::handshake() {
  for (;;) {
    int rv = gnutls_handshake(session_);
    if (rv == 0) co_return Status{};
    if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) {
      // A direction of 1 means GnuTLS was stopped while writing. Waiting for the wrong side could
      // hang, as the peer may itself be waiting for our data.
      if (!co_await wait_for(socket_, gnutls_record_get_direction(session_) == 1)) co_return Error("tls handshake: closed");
      continue;
    }
    if (gnutls_error_is_fatal(rv)) {
      if (rv == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) co_return Error("the relay's certificate is not trusted");
      co_return tls_error("tls handshake", rv);
    }
  }
}

// Returns as soon as some bytes are there, and 0 at the end of the stream, so out must not be
// empty or the two could not be told apart.
asio::awaitable<Result<std::size_t>> Stream::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    // Checked on each turn because close() may have run during the wait, and GnuTLS still holds
    // the old descriptor number.
    if (!socket_.is_open()) co_return Error("the connection is closed");
    if (session_) {
      // Tried before any wait: GnuTLS may already hold decrypted bytes, which the socket would not
      // show as readable.
      ssize_t n = gnutls_record_recv(session_, out.data(), out.size());
      if (n >= 0) co_return static_cast<std::size_t>(n);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
        if (!co_await wait_for(socket_, false)) co_return Error("the connection is closed");
        continue;
      }
      // close() shuts the socket without a TLS goodbye, so a peer that ends this way counts as a
      // normal end.
      if (n == GNUTLS_E_PREMATURE_TERMINATION) co_return std::size_t{0};
      if (!gnutls_error_is_fatal(static_cast<int>(n))) continue;
      co_return tls_error("tls", static_cast<int>(n));
    }
    // The socket is non-blocking: this reads what is there or says it would block.
    asio::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(out.data(), out.size()), ec);
    if (!ec) co_return n;
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (retry_later(ec)) {
      if (!co_await wait_for(socket_, false)) co_return Error("the connection is closed");
      continue;
    }
    co_return Error::format("reading: {}", ec.message());
  }
}

// Returns only when all of data is sent or the connection fails; data must stay valid until then.
// A TLS send takes at most one record, so 20000 bytes can go as 16384 and then 3616.
asio::awaitable<Status> Stream::write_all(std::span<const std::uint8_t> data) {
  std::size_t off = 0;
  bool retry = false;  // GnuTLS wants the same call again after EAGAIN
  while (off < data.size()) {
    if (!socket_.is_open()) co_return Error("the connection is closed");
    if (session_) {
      // The null call resumes the record GnuTLS has already taken in, and its result counts those
      // bytes, so off moves on only then. Passing the data again could send it twice.
      ssize_t n = retry ? gnutls_record_send(session_, nullptr, 0)
                        : gnutls_record_send(session_, data.data() + off, data.size() - off);
      if (n > 0) {
        off += static_cast<std::size_t>(n);
        retry = false;
        continue;
      }
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
        retry = true;
        if (!co_await wait_for(socket_, true)) co_return Error("the connection is closed");
        continue;
      }
      co_return tls_error("tls", static_cast<int>(n));
    }
    asio::error_code ec;
    const std::size_t n = socket_.write_some(asio::buffer(data.data() + off, data.size() - off), ec);
    if (!ec) {
      off += n;
      continue;
    }
    if (retry_later(ec)) {
      if (!co_await wait_for(socket_, true)) co_return Error("the connection is closed");
      continue;
    }
    co_return Error::format("writing: {}", ec.message());
  }
  co_return Status{};
}

// Empty without TLS or when the export fails; after a TLS handshake the relay treats empty as a
// failure. GnuTLS allocates cb.data, so it is copied and released here.
std::vector<std::uint8_t> Stream::channel_binding() const {
  if (!session_) return {};
  gnutls_datum_t cb{};
  if (gnutls_session_channel_binding(session_, GNUTLS_CB_TLS_EXPORTER, &cb) < 0) return {};
  std::vector<std::uint8_t> out(cb.data, cb.data + cb.size);
  gnutls_free(cb.data);
  return out;
}

// Errors are ignored, so closing twice does no harm. Pending waits are cancelled, and the
// coroutines in them resume and return an error.
void Stream::close() {
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

}  // namespace sk::relay
