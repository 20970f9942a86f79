/*
 * Orders incoming pieces by sequence number and moves them to the ready queue. A piece that is due
 * is delivered, and parked pieces that follow on are then drained after it; early ones wait in a
 * sorted map. While the next number is unset the receiver has lost its place, and only a key piece
 * can set it again. Nearly every piece given up is added to the drop count.
 */
#include "core/video/receiver.h"

namespace sk::video {

namespace {

void ask_for_keyframe(StreamReceiver& r) {
  if (!r.keyframe_asked) r.want_keyframe = true;
}

void park(StreamReceiver& r, StreamPiece p) {
  std::uint64_t seq = p.seq;
  // A second copy of a parked number replaces the first, so it takes no extra place and is not
  // counted as dropped.
  r.waiting.insert_or_assign(seq, std::move(p));
}

void drain(StreamReceiver& r) {
  while (r.next) {
    // Parked pieces behind the next number can no longer be delivered, and left at the front they
    // would block the ones after them.
    while (!r.waiting.empty() && r.waiting.begin()->first < *r.next) {
      r.waiting.erase(r.waiting.begin());
      ++r.dropped;
    }
    if (r.waiting.empty() || r.waiting.begin()->first != *r.next) return;
    // Looked at just above: the map is not empty here, so the pop needs no check of its own.
    StreamPiece p = std::move(r.waiting.begin()->second);
    r.waiting.erase(r.waiting.begin());
    // A failed delivery has unset the next number; what is still parked stays for a later key
    // piece.
    if (!deliver_piece(r, std::move(p)) || !r.next) return;
  }
}

}  // namespace

bool deliver_piece(StreamReceiver& r, StreamPiece p) {
  if (p.key) {
    r.next = p.seq + 1;
    r.dropped += r.ready.size();
    r.ready.clear();
    // Parked pieces seven or more past the key piece are dropped: after key 40, 45 stays but 47
    // goes. The check keeps the sum from wrapping near the maximum.
    std::uint64_t bound = p.seq > UINT64_MAX - 7 ? UINT64_MAX : p.seq + 7;
    for (auto it = r.waiting.lower_bound(bound); it != r.waiting.end();) {
      it = r.waiting.erase(it);
      ++r.dropped;
    }
    r.ready.push_back(std::move(p));
    r.want_keyframe = false;
    r.keyframe_asked = false;
    return true;
  }
  if (!r.next || p.seq != *r.next) {
    r.next.reset();
    ++r.dropped;
    ask_for_keyframe(r);
    return false;
  }
  r.next = p.seq + 1;
  if (r.ready.size() >= r.max_ready) {
    // The decoder has fallen behind; dropping one piece would break those after it, so all go, the
    // new one included.
    r.dropped += r.ready.size() + 1;
    r.ready.clear();
    r.next.reset();
    ask_for_keyframe(r);
    return false;
  }
  r.ready.push_back(std::move(p));
  return true;
}

void accept_piece(StreamReceiver& r, StreamPiece p) {
  if (p.key) {
    // With 150 due, key 100 is 50 behind and dropped as late. Key 20 with 200 due is too far
    // behind, and numbers under 16 are never taken as late; both restart the order.
    if (r.next && p.seq >= 16 && *r.next > p.seq && *r.next - p.seq <= 120) {
      ++r.dropped;  // a late copy of a keyframe already passed
      return;
    }
    deliver_piece(r, std::move(p));
    drain(r);
    return;
  }
  if (!r.next) {
    ask_for_keyframe(r);
    park(r, std::move(p));
    // The lowest numbers go first, as the newest are likeliest to follow the coming key piece.
    while (r.waiting.size() > kMaxWaiting) {
      r.waiting.erase(r.waiting.begin());
      ++r.dropped;
    }
    return;
  }
  if (p.seq > *r.next) {
    park(r, std::move(p));
    // Up to six pieces wait for the gap to fill; a seventh gives it up.
    if (r.waiting.size() <= kMaxWaiting) return;
    r.dropped += r.waiting.size();
    r.waiting.clear();
    r.next.reset();
    ask_for_keyframe(r);
    return;
  }
  if (p.seq < *r.next) {
    ++r.dropped;
    return;
  }
  deliver_piece(r, std::move(p));
  drain(r);
}

// Starts over without counting the discarded pieces or asking for a keyframe; the drop count
// carries on.
void reset_receiver(StreamReceiver& r) {
  r.ready.clear();
  r.waiting.clear();
  r.next.reset();
  r.want_keyframe = false;
  r.keyframe_asked = false;
}

// Unlike the internal request, this one is raised even when a keyframe was already asked for.
void want_keyframe(StreamReceiver& r) {
  r.dropped += r.waiting.size() + r.ready.size();
  r.waiting.clear();
  r.ready.clear();
  r.next.reset();
  r.want_keyframe = true;
  r.keyframe_asked = false;
}

void clear_ready(StreamReceiver& r) { r.ready.clear(); }

}  // namespace sk::video
