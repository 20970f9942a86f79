#pragma once
// What both message fuzz targets check of a message that was read.

#include <cmath>
#include <cstdlib>

#include "core/protocol/message.h"

namespace sk::protocol::fuzzing {

// A wheel number beyond binary32's range reads as an infinity, which is written as null
// and cannot be read again: the one message a reader accepts that has no way back.
inline bool writable(const Message& m) {
  auto* wheel = m.get<Message::MouseWheel>();
  return !wheel || (std::isfinite(wheel->dx) && std::isfinite(wheel->dy));
}

inline void check_json_round_trip(const Message& m) {
  if (!writable(m)) return;
  auto again = decode_message_json(encode_message(m));
  if (!again || !(*again == m)) std::abort();
}

}  // namespace sk::protocol::fuzzing
