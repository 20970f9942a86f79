#pragma once
// TLS 1.3 for QUIC with GnuTLS: a self-signed certificate made from the Ed25519 identity key, and
// sessions in which each side proves that key; the dialler names the key it expects.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/base/error.h"
#include "core/quic/types.h"

namespace sk::quic::detail {

class Credentials {
 public:
  static Result<std::shared_ptr<const Credentials>> make(const SecretKey& seed);
  // Credentials that show no key at all (to test that such a peer is refused).
  static Result<std::shared_ptr<const Credentials>> make_keyless();
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  gnutls_certificate_credentials_t get() const { return cred_; }
  const PublicKey& public_key() const { return public_key_; }

 private:
  Credentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
  PublicKey public_key_{};
};

// One TLS session bound to one ngtcp2 connection.
class TlsSession {
 public:
  TlsSession() = default;
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // expected: the key the other side must prove (dialler); none for the acceptor, which
  // requires a key and records it.
  Status setup(bool server, const Credentials& creds, const std::vector<std::string>& alpns,
               std::optional<PublicKey> expected);
  void bind(ngtcp2_conn* conn);

  gnutls_session_t session() const { return session_; }
  ngtcp2_crypto_conn_ref* conn_ref() { return &ref_; }
  const std::optional<PublicKey>& peer_key() const { return peer_key_; }
  // The negotiated application protocol, empty when none.
  std::string alpn() const;
  // Why this side refused the other's key, empty when it did not.
  const std::string& refusal() const { return refusal_; }

 private:
  static int verify(gnutls_session_t s);
  static int client_hello_hook(gnutls_session_t s, unsigned htype, unsigned when, unsigned incoming,
                               const gnutls_datum_t* msg);
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);

  gnutls_session_t session_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_conn* conn_ = nullptr;
  bool server_ = false;
  std::optional<PublicKey> expected_;
  std::optional<PublicKey> peer_key_;
  std::string refusal_;
};

}  // namespace sk::quic::detail
