// The path layer's probe reader: any UDP payload or relayed packet opened with a fixed pair of
// keys; and, so the reader behind the seal is reached too, any plaintext sealed properly.
#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "core/quic/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk::quic;
  static const SecretKey seed = [] {
    SecretKey s{};
    s[0] = 1;
    return s;
  }();
  static const PublicKey other = [] {
    SecretKey s{};
    s[0] = 2;
    return public_key_of(s);
  }();
  static const BoxKey key = *box_key(seed, other);
  if (size == 0) return 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  Bytes wire(in.begin(), in.end());
  if (data[0] & 1) {
    // kind, sender, nonce, then the plaintext sealed
    wire.assign(1, in.empty() ? 1 : in[0]);
    wire.insert(wire.end(), other.begin(), other.end());
    wire.resize(1 + 32 + crypto_box_NONCEBYTES, 0);
    wire.resize(wire.size() + in.size() + crypto_box_MACBYTES);
    crypto_box_easy_afternm(wire.data() + 57, in.data(), in.size(), wire.data() + 33, key.data());
  }
  (void)probe_sender(wire);
  if (auto p = open_probe(wire, key)) {
    if (p->candidates.size() > kMaxCandidates) __builtin_trap();
    for (const auto& c : p->candidates) (void)usable_candidate(c);
  }
  return 0;
}
