// Any frame body: never a crash, and every message read is written and read back equal.

#include <cstddef>
#include <cstdint>

#include "fuzz/protocol/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk::protocol;
  auto message = decode_message_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (message) fuzzing::check_json_round_trip(*message);
  return 0;
}
