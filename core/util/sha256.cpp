/*
 * Computes SHA-256 with GnuTLS, either piece by piece through update and finish or in one call
 * through digest_hex. A Sha256 owns one hash handle; a move takes it and leaves null behind, and
 * the next update or finish makes a new one. Failure to create or copy a state is thrown as
 * std::bad_alloc.
 */
#include "core/util/sha256.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "core/base/encoding.h"

namespace sk::util {

namespace {

gnutls_hash_hd_t make() {
  gnutls_hash_hd_t hd = nullptr;
  if (gnutls_hash_init(&hd, GNUTLS_DIG_SHA256) < 0) throw std::bad_alloc();
  return hd;
}

gnutls_hash_hd_t handle(void* p) { return static_cast<gnutls_hash_hd_t>(p); }

}  // namespace

Sha256::Sha256() : hd_(make()) {}

Sha256::~Sha256() {
  if (hd_) gnutls_hash_deinit(handle(hd_), nullptr);
}

Sha256::Sha256(const Sha256& o) {
  // A moved-from state copies as a fresh one.
  hd_ = o.hd_ ? gnutls_hash_copy(handle(o.hd_)) : make();
  if (!hd_) throw std::bad_alloc();
}

Sha256& Sha256::operator=(const Sha256& o) {
  if (this != &o) {
    // Copying into a local object first leaves this one unchanged if the copy throws.
    Sha256 copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Sha256::Sha256(Sha256&& o) noexcept : hd_(std::exchange(o.hd_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& o) noexcept {
  // Without this check a self-move would free the handle and then keep it.
  if (this != &o) {
    if (hd_) gnutls_hash_deinit(handle(hd_), nullptr);
    hd_ = std::exchange(o.hd_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!hd_) hd_ = make();
  if (bytes.empty()) return;
  gnutls_hash(handle(hd_), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  // A moved-from object, like one given no input, yields the digest of empty data.
  if (!hd_) hd_ = make();
  Digest d{};
  // gnutls_hash_output hands out the digest and resets the state for reuse.
  gnutls_hash_output(handle(hd_), d.data());
  return d;
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

std::string hex_encode(std::span<const std::uint8_t> bytes) { return encoding::hex_lower(bytes); }

std::string digest_hex(std::span<const std::uint8_t> bytes) {
  std::uint8_t d[Sha256::kSize];
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), d) < 0) throw std::bad_alloc();
  return hex_encode(d);
}

}  // namespace sk::util
