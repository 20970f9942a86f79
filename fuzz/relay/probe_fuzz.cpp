// The relay probe readers take any UDP payload.
#include <cstddef>
#include <cstdint>

#include "core/relay/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk::relay;
  std::span<const std::uint8_t> in(data, size);
  // A nonce that reads must build a probe of exactly kProbeSize bytes.
  if (auto n = read_probe(in); n && make_probe(*n).size() != kProbeSize) __builtin_trap();
  // Rebuilding from the two fields must give the input back byte for byte.
  if (auto a = read_probe_answer(in)) {
    if (make_probe_answer(a->nonce, a->seen) != Bytes(in.begin(), in.end())) __builtin_trap();
  }
  return 0;
}
