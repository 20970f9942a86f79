#pragma once
// For tests: a self-signed certificate for 127.0.0.1 and its key, written as PEM files into a
// fresh temporary folder that goes with the object.

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/files/test_dir.h"

namespace sk::relay::testing {

struct TestCert {
  sk::testing::TempDir tmp;
  std::filesystem::path dir = tmp.path(), cert = dir / "cert.pem", key = dir / "key.pem";

  TestCert() {
    gnutls_x509_privkey_t k;
    gnutls_x509_privkey_init(&k);
    gnutls_x509_privkey_generate(k, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    gnutls_x509_crt_t c;
    gnutls_x509_crt_init(&c);
    gnutls_x509_crt_set_version(c, 3);
    unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    gnutls_x509_crt_set_serial(c, serial, sizeof serial);
    const std::time_t now = std::time(nullptr);
    gnutls_x509_crt_set_activation_time(c, now - 3600);
    gnutls_x509_crt_set_expiration_time(c, now + 86400);
    gnutls_x509_crt_set_dn_by_oid(c, GNUTLS_OID_X520_COMMON_NAME, 0, "127.0.0.1", 9);
    const unsigned char ip[4] = {127, 0, 0, 1};
    gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_IPADDRESS, ip, 4, GNUTLS_FSAN_SET);
    gnutls_x509_crt_set_subject_alt_name(c, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_APPEND);
    gnutls_x509_crt_set_basic_constraints(c, 1, -1);
    gnutls_x509_crt_set_key(c, k);
    gnutls_x509_crt_sign2(c, c, k, GNUTLS_DIG_SHA256, 0);
    write(cert, [&](gnutls_datum_t* d) { return gnutls_x509_crt_export2(c, GNUTLS_X509_FMT_PEM, d); });
    write(key, [&](gnutls_datum_t* d) { return gnutls_x509_privkey_export2(k, GNUTLS_X509_FMT_PEM, d); });
    gnutls_x509_crt_deinit(c);
    gnutls_x509_privkey_deinit(k);
  }
 private:
  template <typename F>
  static void write(const std::filesystem::path& p, F&& f) {
    gnutls_datum_t d{};
    if (f(&d) < 0) return;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(d.data), d.size);
    gnutls_free(d.data);
  }
};

}  // namespace sk::relay::testing
