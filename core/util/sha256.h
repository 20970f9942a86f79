#pragma once
// SHA-256 through GnuTLS's hash facility (it uses the processor's SHA
// instructions), and the content-hash text that names items on the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sk::util {

// An incremental SHA-256. Copying one copies its running state.
class Sha256 {
 public:
  static constexpr std::size_t kSize = 32;
  using Digest = std::array<std::uint8_t, kSize>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256& o);
  Sha256& operator=(const Sha256& o);
  Sha256(Sha256&& o) noexcept;
  Sha256& operator=(Sha256&& o) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes) {
    update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  // The digest of everything fed so far; the state starts again empty.
  Digest finish();
  // finish() as 64 lower-case hex digits.
  std::string finish_hex();

 private:
  void* hd_ = nullptr;  // gnutls_hash_hd_t
};

// Two lower-case hex digits per byte, in order.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// The content hash of the bytes: their SHA-256 as 64 lower-case hex digits.
std::string digest_hex(std::span<const std::uint8_t> bytes);
inline std::string digest_hex(std::string_view bytes) {
  return digest_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace sk::util
