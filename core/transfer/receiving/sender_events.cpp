// What the sending computer tells the registry besides chunks: it is done, it
// cancels, it went away and came back; and giving up on items that stall.

#include <algorithm>
#include <tuple>

#include "core/base/log.h"
#include "core/transfer/receiving/incoming.h"

namespace sk::transfer {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::transfer::incoming";

Duration since(Instant now, Instant then) { return then > now ? Duration::zero() : now - then; }
}  // namespace

void IncomingTransfers::sender_finished(const std::string& peer, std::uint64_t seq, std::uint16_t item) {
  std::lock_guard lock(mu_);
  auto it = items_.find({peer, seq, item});
  if (it == items_.end() || it->second.waiting_for_sender) return;
  it->second.sender_done = true;
  it->second.last_activity = now();
}

CancelResult IncomingTransfers::cancelled_by_sender(const std::string& peer, std::uint64_t seq, std::uint16_t item,
                                                    const std::string& reason, std::optional<bool> from_sender) {
  if (from_sender == false) return CancelResult::OwnSend;
  bool found = false;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find({peer, seq, item});
    if (it != items_.end()) {
      dispose(it->second);
      items_.erase(it);
      found = true;
    }
  }
  if (!found) return from_sender ? CancelResult::Nothing : CancelResult::OwnSend;
  auto h = host();
  std::string name = h->computer_name(peer);
  log::info(kTarget, "{} cancelled a transfer: {}", name, reason);
  std::string text = fmt::format("{} stopped sending it: {}", name, reason);
  h->item_failed(peer, seq, item, text);
  settle_item(peer, seq, item, std::nullopt, text);
  return CancelResult::Handled;
}

void IncomingTransfers::drop_for_session_end(const std::string& peer, const std::set<std::uint64_t>& keep) {
  Instant t = now();
  for (auto it = items_.lower_bound({peer, 0, 0}); it != items_.end() && it->first.peer == peer;) {
    IncomingItem& item = it->second;
    if (std::holds_alternative<MemorySink>(item.sink) || !keep.count(it->first.seq)) {
      dispose(item);
      it = items_.erase(it);
      continue;
    }
    item.waiting_for_sender = true;
    item.sender_done = false;
    item.last_activity = t;
    writer_->submit(job::Release{std::get<FileSink>(item.sink).file_id});
    ++it;
  }
}

std::uint64_t IncomingTransfers::sender_session_ended(const std::string& peer, bool resumable) {
  std::vector<std::pair<std::uint64_t, IncomingOffer>> given_up;
  std::uint64_t still_pending = 0;
  {
    std::lock_guard lock(mu_);
    std::set<std::uint64_t> file_seqs;
    for (auto k = file_offers_.lower_bound({peer, 0}); k != file_offers_.end() && k->peer == peer; ++k) {
      file_seqs.insert(k->seq);
    }
    std::set<std::uint64_t> keep = resumable ? file_seqs : std::set<std::uint64_t>();
    drop_for_session_end(peer, keep);
    for (auto o = offers_.lower_bound({peer, 0}); o != offers_.end() && o->first.peer == peer;) {
      if (keep.count(o->first.seq)) {
        still_pending += o->second.pending.size();
        ++o;
        continue;
      }
      if (file_seqs.count(o->first.seq)) {
        // A file offer that cannot carry on: what was pending failed.
        o->second.failed += o->second.pending.size();
        o->second.pending.clear();
        given_up.emplace_back(o->first.seq, std::move(o->second));
      }
      o = offers_.erase(o);
    }
    for (auto k = file_offers_.lower_bound({peer, 0}); k != file_offers_.end() && k->peer == peer;) {
      k = keep.count(k->seq) ? std::next(k) : file_offers_.erase(k);
    }
  }
  auto h = host();
  for (auto& [seq, offer] : given_up) h->offer_finished(peer, seq, std::move(offer));
  return still_pending;
}

std::uint64_t IncomingTransfers::resume_from(const std::string& peer, bool resumable) {
  if (!resumable) return 0;
  std::vector<std::tuple<std::uint64_t, std::uint16_t, std::uint32_t, std::string>> asks;
  {
    std::lock_guard lock(mu_);
    Instant t = now();
    for (auto it = items_.lower_bound({peer, 0, 0}); it != items_.end() && it->first.peer == peer; ++it) {
      IncomingItem& item = it->second;
      if (!item.waiting_for_sender) continue;
      item.waiting_for_sender = false;
      item.resume_asked = true;
      item.last_activity = t;
      asks.emplace_back(it->first.seq, it->first.item, item.next_chunk, item_hash(item.offered));
    }
  }
  std::sort(asks.begin(), asks.end());
  auto h = host();
  for (auto& [seq, item, from, hash] : asks) {
    h->send_message(peer, protocol::Message::FileResume{seq, item, from, std::move(hash)});
  }
  return asks.size();
}

std::vector<std::pair<std::uint64_t, std::uint16_t>> IncomingTransfers::supersede_older_copies(const std::string& peer) {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> dropped;
  {
    std::lock_guard lock(mu_);
    std::set<std::uint64_t> file_seqs;
    for (auto k = file_offers_.lower_bound({peer, 0}); k != file_offers_.end() && k->peer == peer; ++k) {
      file_seqs.insert(k->seq);
    }
    for (auto it = items_.lower_bound({peer, 0, 0}); it != items_.end() && it->first.peer == peer;) {
      if (file_seqs.count(it->first.seq)) {
        ++it;
        continue;
      }
      dispose(it->second);
      dropped.emplace_back(it->first.seq, it->first.item);
      it = items_.erase(it);
    }
    for (auto o = offers_.lower_bound({peer, 0}); o != offers_.end() && o->first.peer == peer;) {
      o = file_seqs.count(o->first.seq) ? std::next(o) : offers_.erase(o);
    }
  }
  for (auto [seq, item] : dropped) send_cancel(peer, false, seq, item, "a newer copy took its place");
  return dropped;
}

std::vector<IncomingTransfers::Expired> IncomingTransfers::collect_expired(Instant t) {
  std::vector<Expired> out;
  for (auto it = items_.begin(); it != items_.end();) {
    const IncomingItem& item = it->second;
    Duration idle = since(t, item.last_activity);
    const char* reason = nullptr;
    if (item.sender_done) {
      Duration quiet = idle;
      auto last = last_arrival_.find(it->first.peer);
      if (last != last_arrival_.end()) quiet = std::min(idle, since(t, last->second));
      if (quiet > kDoneGrace) reason = "the sender finished with chunks missing";
    }
    if (!reason && idle > kIdleLimit) {
      reason = item.waiting_for_sender ? "the sender never came back to finish it" : "nothing arrived for it for a day";
    }
    if (!reason) {
      ++it;
      continue;
    }
    out.push_back({it->first.peer, reason, it->first.seq, it->first.item});
    dispose(it->second);
    it = items_.erase(it);
  }
  return out;
}

void IncomingTransfers::expire_stale(Instant t) {
  std::vector<Expired> expired;
  {
    std::lock_guard lock(mu_);
    expired = collect_expired(t);
  }
  auto h = host();
  for (Expired& e : expired) {
    std::string name = "an item";
    bool is_file;
    {
      std::lock_guard lock(mu_);
      auto o = offers_.find({e.peer, e.seq});
      if (o != offers_.end()) {
        auto n = o->second.names.find(e.item);
        if (n != o->second.names.end()) name = n->second;
      }
      is_file = file_offers_.count({e.peer, e.seq}) != 0;
    }
    if (log::enabled(log::Level::Warn, kTarget)) {
      log::warn(kTarget, "gave up on {} from {}: {}", name, h->computer_name(e.peer), e.reason);
    }
    send_cancel(e.peer, is_file, e.seq, e.item, e.reason);
    std::string text = fmt::format("gave up waiting for it: {}", e.reason);
    h->item_failed(e.peer, e.seq, e.item, text);
    settle_item(e.peer, e.seq, e.item, std::nullopt, text);
  }
}

}  // namespace sk::transfer
