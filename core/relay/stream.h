#pragma once
// A byte stream to or from a relay: plain TCP, or TLS over TCP with GnuTLS. One reader and one
// writer may wait on it at the same time; both run on the socket's executor.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <gnutls/gnutls.h>

#include "core/base/error.h"

namespace sk::relay {

// Server certificate and key, loaded once and shared by every TLS connection.
class ServerCredentials {
 public:
  static Result<std::shared_ptr<ServerCredentials>> load(const std::string& cert_file, const std::string& key_file);
  ~ServerCredentials();
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  ServerCredentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// What a client trusts: the system's authorities, or those of one file.
class ClientTrust {
 public:
  static Result<std::shared_ptr<ClientTrust>> load(const std::optional<std::string>& ca_file);
  ~ClientTrust();
  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  ClientTrust() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

class Stream {
 public:
  explicit Stream(asio::ip::tcp::socket socket);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Runs the TLS handshake as a server or as a client checking `host` against its certificate.
  asio::awaitable<Status> tls_accept(std::shared_ptr<ServerCredentials> creds);
  asio::awaitable<Status> tls_connect(std::shared_ptr<ClientTrust> trust, const std::string& host);

  // Some bytes into `out`; 0 at the end of the stream.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> out);
  asio::awaitable<Status> write_all(std::span<const std::uint8_t> data);

  // The TLS exporter value (RFC 9266) that ties an answer to this one session; empty over TCP.
  std::vector<std::uint8_t> channel_binding() const;
  bool is_tls() const { return session_ != nullptr; }
  asio::ip::tcp::socket& socket() { return socket_; }
  void close();

 private:
  asio::awaitable<Status> handshake();
  asio::ip::tcp::socket socket_;
  gnutls_session_t session_ = nullptr;
  // Keep the credentials alive as long as the session uses them.
  std::shared_ptr<void> creds_;
};

}  // namespace sk::relay
