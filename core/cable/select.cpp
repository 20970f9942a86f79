/*
 * Chooses which path a connection should move to, or none when it should stay. select_path folds
 * the measured paths into candidates, one for each way of reaching the other side. pick_path
 * compares those and favours the one in use, and index turns its choice back into a position in
 * the caller's list. Nothing is kept between calls.
 */
#include "core/cable/select.h"

namespace sk::cable {
namespace {

// Lower is better. IPv6 at 12 ms scores 9 ms and beats IPv4 at 10 ms; below 3 ms it goes negative,
// hence the signed type.
std::int64_t score(const PathCandidate& c) {
  return c.rtt.count() - (c.ipv6 ? 3'000'000 : 0);
}

// Paths that reach the other side the same way are one candidate.
bool same_remote(const quic::PathInfo& a, const quic::PathInfo& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case quic::PathInfo::Kind::Relay: return a.relay_url == b.relay_url && a.remote == b.remote;
    case quic::PathInfo::Kind::Custom: return a.custom == b.custom;
    case quic::PathInfo::Kind::Direct: break;
  }
  return a.remote == b.remote;
}

}  // namespace

std::optional<std::size_t> pick_path(const std::vector<PathCandidate>& candidates, std::optional<std::size_t> current) {
  if (candidates.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    const auto& b = candidates[best];
    if (c.rank < b.rank || (c.rank == b.rank && score(c) < score(b))) best = i;
  }
  if (!current || *current >= candidates.size()) return best;
  const auto& cur = candidates[*current];
  const auto& b = candidates[best];
  if (cur.rank != b.rank) return best;
  // Added to the raw round trip, not the score, so IPv6's 3 ms credit is already taken off. With
  // IPv4 in use at 20 ms, IPv6 at 19 ms gives 21 and the path stays; at 17 ms it gives 19 and the
  // path changes.
  const std::int64_t margin = b.ipv6 ? 2'000'000 : 5'000'000;
  if (score(cur) < b.rtt.count() + margin) return *current;
  return best;
}

std::optional<std::size_t> select_path(const std::vector<quic::PathInfo>& paths, std::optional<std::size_t> current,
                                       const OverCable& over_cable) {
  std::vector<PathCandidate> candidates;
  std::vector<std::size_t> index;  // candidate -> path
  std::optional<std::size_t> current_candidate;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& p = paths[i];
    if (!p.rtt) continue;
    const auto rtt = std::chrono::duration_cast<std::chrono::nanoseconds>(*p.rtt);
    std::optional<std::size_t> same;
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (same_remote(paths[index[k]], p)) same = k;
    if (same) {
      if (rtt < candidates[*same].rtt) {
        candidates[*same].rtt = rtt;
        index[*same] = i;
      }
    } else {
      PathCandidate c;
      c.rtt = rtt;
      switch (p.kind) {
        case quic::PathInfo::Kind::Relay: c.rank = 2; break;
        case quic::PathInfo::Kind::Custom: c.rank = 0; break;
        case quic::PathInfo::Kind::Direct:
          c.rank = over_cable && over_cable(p) ? 0 : 1;
          c.ipv6 = p.remote.address().is_v6() && !p.remote.address().to_v6().is_v4_mapped();
          break;
      }
      candidates.push_back(c);
      index.push_back(i);
      same = candidates.size() - 1;
    }
    // The path in use may have been folded into a quicker twin; picking that candidate then means
    // no change.
    if (current && *current == i) current_candidate = same;
  }
  auto pick = pick_path(candidates, current_candidate);
  if (!pick || (current_candidate && *pick == *current_candidate)) return std::nullopt;
  return index[*pick];
}

}  // namespace sk::cable
