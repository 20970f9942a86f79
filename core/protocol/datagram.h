#pragma once
// The datagram path: a compact byte form for the three pointer messages, JSON for the rest.
//
// First byte 1 = MouseMove (seq, x, y, shape), 2 = MouseRelMove (seq, dx, dy),
// 3 = MirrorPointer (seq, monitor, optional x y). Numbers are unsigned LEB128, places
// little-endian binary32. Every other first byte marks a JSON datagram.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include "core/base/error.h"
#include "core/protocol/message.h"

namespace sk::protocol {

// The compact datagram of MouseMove, MouseRelMove or MirrorPointer; nothing for any other
// message. Places are narrowed to binary32 unchecked: the receiver refuses what is not finite.
std::optional<std::string> encode_compact_datagram(const Message& message);

// Any received datagram: a compact one by its first byte, everything else as JSON.
Result<Message> decode_datagram(std::string_view bytes);

}  // namespace sk::protocol
