#include "core/net/sessions/lanes.h"

#include "core/protocol/datagram.h"

namespace sk::net {

namespace {
using M = protocol::Message;

LaneKey lane_of(const M& m) {
  if (auto* p = m.get<M::MirrorPointer>()) return {true, p->monitor};
  return {false, 0};
}

std::uint64_t* seq_of(M& m) {
  if (auto* p = m.get<M::MouseMove>()) return &p->seq;
  if (auto* p = m.get<M::MouseRelMove>()) return &p->seq;
  if (auto* p = m.get<M::MirrorPointer>()) return &p->seq;
  return nullptr;
}
}  // namespace

bool is_pointer(const M& m) { return m.is<M::MouseMove>() || m.is<M::MouseRelMove>() || m.is<M::MirrorPointer>(); }

bool PointerLanes::must_flush_before(const M& m) const {
  // A relative move must not throw away the absolute position waiting before it.
  if (!m.is<M::MouseRelMove>()) return false;
  auto it = pending_.find(lane_of(m));
  return it != pending_.end() && it->second.is<M::MouseMove>();
}

void PointerLanes::hold(M m) {
  const auto key = lane_of(m);
  auto it = pending_.find(key);
  if (it != pending_.end()) {
    auto* old = it->second.get<M::MouseRelMove>();
    auto* add = m.get<M::MouseRelMove>();
    if (old && add) {
      old->dx += add->dx;
      old->dy += add->dy;
      return;
    }
    it->second = std::move(m);
    return;
  }
  pending_.emplace(key, std::move(m));
}

std::vector<M> PointerLanes::take() {
  std::vector<M> out;
  out.reserve(pending_.size());
  for (auto& [key, m] : pending_) {
    auto& counter = sent_[key];
    *seq_of(m) = ++counter;
    out.push_back(std::move(m));
  }
  pending_.clear();
  return out;
}

bool PointerLanes::check_incoming(const M& m) {
  if (!is_pointer(m)) return true;
  const std::uint64_t seq = *seq_of(const_cast<M&>(m));
  if (seq == 0) return true;
  const auto key = lane_of(m);
  auto it = marks_.find(key);
  if (it == marks_.end()) {
    if (marks_.size() >= kIncomingLanes) marks_.erase(std::prev(marks_.end()));
    marks_.emplace(key, seq);
    return true;
  }
  if (seq <= it->second) return false;
  it->second = seq;
  return true;
}

std::optional<std::string> datagram_bytes(const M& m, DatagramMode mode) {
  if (mode == DatagramMode::None) return std::nullopt;
  if (mode == DatagramMode::Compact)
    if (auto c = protocol::encode_compact_datagram(m)) return c;
  return protocol::encode_message(m);
}

}  // namespace sk::net
