#pragma once
// Pointer lanes: at most one pending pointer message per lane, relative moves added up, sent at
// most every 4 ms with a sequence number per lane; the receiver drops what is not newer.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/protocol/message.h"

namespace sk::net {

inline constexpr auto kPointerPace = std::chrono::milliseconds(4);
inline constexpr std::size_t kIncomingLanes = 32;

// (is MirrorPointer, monitor); MouseMove and MouseRelMove share (false, 0).
using LaneKey = std::pair<bool, std::uint32_t>;

enum class DatagramMode : std::uint8_t { None = 0, Json = 1, Compact = 2 };

bool is_pointer(const protocol::Message& m);

class PointerLanes {
 public:
  // Holds the message in its lane. True when a waiting MouseMove must go first: the caller
  // flushes, then calls again.
  bool must_flush_before(const protocol::Message& m) const;
  void hold(protocol::Message m);
  bool empty() const { return pending_.empty(); }
  // Takes the pending messages in lane order, each stamped with its lane's next seq.
  std::vector<protocol::Message> take();
  // Whether a received message passes; a passing pointer message's seq becomes its lane's mark.
  bool check_incoming(const protocol::Message& m);

 private:
  std::map<LaneKey, protocol::Message> pending_;
  std::map<LaneKey, std::uint64_t> sent_;
  std::map<LaneKey, std::uint64_t> marks_;
};

// The datagram bytes of a pointer message in a mode; nothing in mode None.
std::optional<std::string> datagram_bytes(const protocol::Message& m, DatagramMode mode);

}  // namespace sk::net
