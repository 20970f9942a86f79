#pragma once
// CableFirst: the path preference that puts a phone's cable before every other path of a
// connection, then direct paths before relayed ones, then the quicker path.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/quic/types.h"

namespace sk::cable {

struct PathCandidate {
  std::chrono::nanoseconds rtt{0};
  bool ipv6 = false;
  std::uint8_t rank = 1;  // 0: over a cable, 1: other direct, 2: relayed
};

// The index of the candidate to use; none for an empty list. A path in use of the best rank
// stays until another is better by 5 ms of score (IPv6 counts 3 ms quicker).
std::optional<std::size_t> pick_path(const std::vector<PathCandidate>& candidates, std::optional<std::size_t> current);

// Whether a direct path runs over one of the phone cables (the caller reads the cable list).
using OverCable = std::function<bool(const quic::PathInfo&)>;

// The index into `paths` of the path to switch to; none when the one in use should stay.
std::optional<std::size_t> select_path(const std::vector<quic::PathInfo>& paths, std::optional<std::size_t> current,
                                       const OverCable& over_cable);

}  // namespace sk::cable
