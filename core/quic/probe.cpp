#include "core/quic/probe.h"

#include <cstring>

#include <sodium.h>

#include "core/relay/protocol.h"

namespace sk::quic {
namespace {
constexpr std::size_t kHead = 1 + 32 + crypto_box_NONCEBYTES;
}

bool is_probe(std::span<const std::uint8_t> packet) {
  return packet.size() > kHead + crypto_box_MACBYTES && (packet[0] & 0xC0) == 0 && packet[0] >= 1 && packet[0] <= 3;
}

std::optional<PublicKey> probe_sender(std::span<const std::uint8_t> packet) {
  if (!is_probe(packet)) return std::nullopt;
  PublicKey k;
  std::memcpy(k.data(), packet.data() + 1, 32);
  return k;
}

std::optional<BoxKey> box_key(const SecretKey& seed, const PublicKey& peer) {
  std::array<std::uint8_t, 32> their{}, mine{}, pk{};
  std::array<std::uint8_t, 64> sk{};
  if (crypto_sign_ed25519_pk_to_curve25519(their.data(), peer.data()) != 0) return std::nullopt;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  crypto_sign_ed25519_sk_to_curve25519(mine.data(), sk.data());
  BoxKey k{};
  const int rv = crypto_box_beforenm(k.data(), their.data(), mine.data());
  sodium_memzero(sk.data(), sk.size());
  sodium_memzero(mine.data(), mine.size());
  if (rv != 0) return std::nullopt;
  return k;
}

Bytes seal_probe(const Probe& probe, const PublicKey& from, const BoxKey& key) {
  Bytes plain{static_cast<std::uint8_t>(probe.kind)};
  plain.insert(plain.end(), probe.tx.begin(), probe.tx.end());
  if (probe.kind == Probe::Kind::Pong && probe.seen) relay::put_addr(plain, *probe.seen);
  if (probe.kind == Probe::Kind::Candidates) {
    const std::size_t n = std::min(probe.candidates.size(), kMaxCandidates);
    plain.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) relay::put_addr(plain, probe.candidates[i]);
  }
  Bytes out{static_cast<std::uint8_t>(probe.kind)};
  out.insert(out.end(), from.begin(), from.end());
  out.resize(kHead);
  randombytes_buf(out.data() + 33, crypto_box_NONCEBYTES);
  out.resize(kHead + plain.size() + crypto_box_MACBYTES);
  crypto_box_easy_afternm(out.data() + kHead, plain.data(), plain.size(), out.data() + 33, key.data());
  return out;
}

std::optional<Probe> open_probe(std::span<const std::uint8_t> packet, const BoxKey& key) {
  if (!is_probe(packet) || packet.size() > 2048) return std::nullopt;
  Bytes plain(packet.size() - kHead - crypto_box_MACBYTES);
  if (crypto_box_open_easy_afternm(plain.data(), packet.data() + kHead, packet.size() - kHead, packet.data() + 33,
                                   key.data()) != 0)
    return std::nullopt;
  // The kind outside must be the one sealed inside.
  if (plain.size() < 1 + 12 || plain[0] != packet[0]) return std::nullopt;
  Probe p;
  p.kind = static_cast<Probe::Kind>(plain[0]);
  std::memcpy(p.tx.data(), plain.data() + 1, 12);
  std::size_t pos = 13;
  std::span<const std::uint8_t> in(plain);
  switch (p.kind) {
    case Probe::Kind::Ping:
      break;
    case Probe::Kind::Pong:
      p.seen = relay::get_addr(in, pos);
      if (!p.seen) return std::nullopt;
      break;
    case Probe::Kind::Candidates: {
      if (pos >= in.size()) return std::nullopt;
      const std::size_t n = in[pos++];
      if (n > kMaxCandidates) return std::nullopt;
      for (std::size_t i = 0; i < n; ++i) {
        auto a = relay::get_addr(in, pos);
        if (!a) return std::nullopt;
        p.candidates.push_back(*a);
      }
      break;
    }
  }
  if (pos != in.size()) return std::nullopt;
  return p;
}

bool usable_candidate(const Addr& a) {
  auto ip = a.address();
  if (a.port() == 0 || ip.is_unspecified() || ip.is_multicast()) return false;
  if (ip.is_v4() && ip.to_v4() == asio::ip::address_v4::broadcast()) return false;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    auto v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    if (v4.is_unspecified() || v4.is_multicast() || v4 == asio::ip::address_v4::broadcast()) return false;
  }
  // The path layer's own virtual addresses never lead anywhere.
  if (ip.is_v6()) {
    auto b = ip.to_v6().to_bytes();
    if (b[0] == 0x01 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 0) return false;
  }
  return true;
}

}  // namespace sk::quic
