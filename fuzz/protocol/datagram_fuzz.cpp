// Any datagram: never a crash, and whatever decodes comes back equal through both encoders.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/protocol/datagram.h"
#include "fuzz/protocol/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk::protocol;
  auto message = decode_datagram(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  if (auto compact = encode_compact_datagram(*message)) {
    auto again = decode_datagram(*compact);
    if (!again || !(*again == *message)) std::abort();
  }
  fuzzing::check_json_round_trip(*message);
  return 0;
}
