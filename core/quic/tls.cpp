/*
 * Turns a secret key into a self-signed certificate held by GnuTLS credentials, and configures
 * sessions that identify the other side by the Ed25519 key in its certificate. Credentials come
 * first, then setup() ties them to a session, and bind() attaches that session to an ngtcp2
 * connection. During the handshake GnuTLS calls back into the static functions, which find their
 * object through the session pointer and ref_. Their findings stay in the object: peer_key_ after
 * acceptance, refusal_ after a key is turned down.
 */
#include "core/quic/tls.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace sk::quic::detail {
namespace {

// TLS 1.3 only, AEADs QUIC can use, no middlebox compatibility records (QUIC forbids them).
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE";

Error tls_error(std::string_view what, int rc) {
  return Error::format("{}: {}", what, gnutls_strerror(rc));
}

// Returns nothing for DER that does not parse or for another key type, so verify() handles both
// with one refusal.
std::optional<PublicKey> ed25519_key_of_cert(const gnutls_datum_t& der) {
  gnutls_pubkey_t pub = nullptr;
  if (gnutls_pubkey_init(&pub) < 0) return std::nullopt;
  std::optional<PublicKey> out;
  gnutls_ecc_curve_t curve{};
  // Zeroed so that the frees below are harmless when the export never ran; an Ed25519 key has no y
  // coordinate anyway.
  gnutls_datum_t x{}, y{};
  if (gnutls_pubkey_import_x509_raw(pub, &der, GNUTLS_X509_FMT_DER, 0) >= 0 &&
      gnutls_pubkey_get_pk_algorithm(pub, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
      gnutls_pubkey_export_ecc_raw2(pub, &curve, &x, &y, 0) >= 0) {
    // The size is checked before the copy because exactly 32 bytes are read from x.
    if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
      PublicKey key;
      std::memcpy(key.data(), x.data, 32);
      out = key;
    }
  }
  gnutls_free(x.data);
  gnutls_free(y.data);
  gnutls_pubkey_deinit(pub);
  return out;
}

}  // namespace

// Each step runs only while rc is not negative, so the first failing code reaches the error
// message. Until the credentials take the key over, every failure path must call cleanup().
Result<std::shared_ptr<const Credentials>> Credentials::make(const SecretKey& seed) {
  std::shared_ptr<Credentials> c(new Credentials());
  c->public_key_ = public_key_of(seed);

  gnutls_privkey_t key = nullptr;
  gnutls_pubkey_t pub = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (pub) gnutls_pubkey_deinit(pub);
    if (key) gnutls_privkey_deinit(key);
  };
  int rc = gnutls_privkey_init(&key);
  gnutls_datum_t x{const_cast<unsigned char*>(c->public_key_.data()), 32};
  gnutls_datum_t k{const_cast<unsigned char*>(seed.data()), 32};
  if (rc >= 0) rc = gnutls_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rc < 0) {
    cleanup();
    return tls_error("importing the identity key", rc);
  }
  rc = gnutls_pubkey_init(&pub);
  if (rc >= 0) rc = gnutls_pubkey_import_privkey(pub, key, 0, 0);
  if (rc >= 0) rc = gnutls_x509_crt_init(&crt);
  if (rc >= 0) rc = gnutls_x509_crt_set_version(crt, 3);
  const unsigned char serial[] = {1};
  if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  std::time_t now = std::time(nullptr);
  // Starting a day back keeps the certificate active for a peer whose clock runs up to a day
  // behind. The end is 20 * 365 * 86,400 = 630,720,000 seconds ahead, leap days not counted.
  if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt, now - 86'400);
  if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt, now + 20LL * 365 * 86'400);
  const std::string dn = "CN=" + key_to_hex(c->public_key_);
  if (rc >= 0) rc = gnutls_x509_crt_set_dn(crt, dn.c_str(), nullptr);
  if (rc >= 0) rc = gnutls_x509_crt_set_pubkey(crt, pub);
  // Issuer and subject are the same certificate. Signing comes last because the signature covers
  // the fields set above.
  if (rc >= 0) rc = gnutls_x509_crt_privkey_sign(crt, crt, key, GNUTLS_DIG_SHA512, 0);
  if (rc < 0) {
    cleanup();
    return tls_error("making the certificate", rc);
  }
  gnutls_pcert_st pcert;
  rc = gnutls_pcert_import_x509(&pcert, crt, 0);
  if (rc < 0) {
    cleanup();
    return tls_error("making the certificate", rc);
  }
  rc = gnutls_certificate_allocate_credentials(&c->cred_);
  if (rc >= 0) rc = gnutls_certificate_set_key(c->cred_, nullptr, 0, &pcert, 1, key);
  if (rc < 0) {
    // A failed call leaves the certificate copy and the key with this function, so both are
    // released here; the destructor of `c` frees cred_.
    gnutls_pcert_deinit(&pcert);
    cleanup();
    return tls_error("setting the certificate", rc);
  }
  key = nullptr;  // owned by the credentials now, with the certificate
  cleanup();
  return std::shared_ptr<const Credentials>(std::move(c));
}

// No key pair is set, so public_key_ keeps its zero-initialized value.
Result<std::shared_ptr<const Credentials>> Credentials::make_keyless() {
  std::shared_ptr<Credentials> c(new Credentials());
  int rc = gnutls_certificate_allocate_credentials(&c->cred_);
  if (rc < 0) return tls_error("setting up tls", rc);
  return std::shared_ptr<const Credentials>(std::move(c));
}

Credentials::~Credentials() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

TlsSession::~TlsSession() {
  if (session_) gnutls_deinit(session_);
}

ngtcp2_conn* TlsSession::get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<TlsSession*>(ref->user_data)->conn_;
}

// Call once, before bind(). The session keeps a pointer to the credentials rather than a copy, so
// `creds` must outlive it.
Status TlsSession::setup(bool server, const Credentials& creds, const std::vector<std::string>& alpns,
                         std::optional<PublicKey> expected) {
  server_ = server;
  expected_ = expected;
  ref_.get_conn = &TlsSession::get_conn;
  // The address of this object is stored here and that of ref_ in the session, so the object must
  // stay where it is.
  ref_.user_data = this;
  // QUIC does not use TLS's EndOfEarlyData message, hence the flag.
  int rc = gnutls_init(&session_, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rc < 0) return tls_error("starting tls", rc);
  rc = server ? ngtcp2_crypto_gnutls_configure_server_session(session_)
              : ngtcp2_crypto_gnutls_configure_client_session(session_);
  // The ngtcp2 helpers do not return a GnuTLS code, so there is no text to look up with
  // tls_error().
  if (rc != 0) return Error("starting tls: cannot configure the session for quic");
  if ((rc = gnutls_priority_set_direct(session_, kPriority, nullptr)) < 0) return tls_error("starting tls", rc);
  if ((rc = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, creds.get())) < 0)
    return tls_error("starting tls", rc);
  // ngtcp2's GnuTLS callbacks expect a conn_ref in this slot, and verify() casts it back to the
  // same type; storing `this` directly would break both.
  gnutls_session_set_ptr(session_, &ref_);
  gnutls_session_set_verify_function(session_, &TlsSession::verify);
  std::vector<gnutls_datum_t> protos;
  for (const auto& a : alpns)
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                      static_cast<unsigned>(a.size())});
  if ((rc = gnutls_alpn_set_protocols(session_, protos.data(), static_cast<unsigned>(protos.size()),
                                      server ? GNUTLS_ALPN_MANDATORY : 0)) < 0)
    return tls_error("starting tls", rc);
  if (server) {
    // Without this request a client need not send a certificate, and the acceptor would have no
    // key to record.
    gnutls_certificate_server_set_request(session_, GNUTLS_CERT_REQUIRE);
    // A client that offers no protocol list at all passes GNUTLS_ALPN_MANDATORY: refuse it here.
    gnutls_handshake_set_hook_function(session_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                       &TlsSession::client_hello_hook);
  }
  return {};
}

// Needs a session from setup(). Until this runs, get_conn() returns null. The connection is not
// owned: the destructor frees only the session.
void TlsSession::bind(ngtcp2_conn* conn) {
  conn_ = conn;
  ngtcp2_conn_set_tls_native_handle(conn, session_);
}

std::string TlsSession::alpn() const {
  // GnuTLS lends these bytes with a length and no promised terminator, so they are copied by size.
  gnutls_datum_t p{};
  if (!session_ || gnutls_alpn_get_selected_protocol(session_, &p) < 0) return {};
  return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

// Runs after the ClientHello has been processed, when a protocol has been selected if there is to
// be one; a negative return ends the handshake.
int TlsSession::client_hello_hook(gnutls_session_t s, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t p{};
  if (gnutls_alpn_get_selected_protocol(s, &p) < 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  return 0;
}

// A nonzero return aborts the handshake. Identity rests on the key alone: the certificate's name,
// dates and issuer are not consulted.
int TlsSession::verify(gnutls_session_t s) {
  auto* self = static_cast<TlsSession*>(static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s))->user_data);
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(s, &n);
  if (!certs || n == 0) {
    self->refusal_ = "the other side shows no key";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // The peer's own certificate comes first in the list; further entries are ignored.
  auto key = ed25519_key_of_cert(certs[0]);
  if (!key) {
    self->refusal_ = "the other side's key is not an ed25519 key";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // With no expected key, this check is skipped and whichever Ed25519 key was shown is recorded.
  if (self->expected_ && *self->expected_ != *key) {
    self->refusal_ = "the other side's key is " + key_to_hex(*key) + ", not the one expected";
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  if (!self->server_) {
    // The client checks the chosen protocol itself as well.
    gnutls_datum_t p{};
    if (gnutls_alpn_get_selected_protocol(s, &p) < 0) {
      self->refusal_ = "no common application protocol";
      return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
  }
  // Set only after the checks above pass, so a refused peer leaves peer_key_ empty.
  self->peer_key_ = key;
  return 0;
}

}  // namespace sk::quic::detail
