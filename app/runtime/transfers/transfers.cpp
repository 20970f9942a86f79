// Transfer messages from other computers, on the runtime thread: offers of files,
// requests for what this computer offered, resumes, and the computers' sessions
// coming and going while items are on their way.

#include "app/runtime/transfers/transfers.h"

#include <fmt/format.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/transfer/notes.h"

namespace sk::runtime {

namespace transfers {

namespace {

using M = protocol::Message;
using clip_history::ClipDirection;

void send(Runtime& rt, const std::string& to, M m) { net::send_to_computer(*rt.net, to, std::move(m)); }

void change_clips(Runtime& rt, const std::function<bool(clip_history::ClipHistory&)>& mark) {
  shared_clipboard::change_history(rt, mark);
}

// The receiver gave up on an item this computer sends: turned it down, or failed it.
void receiver_cancelled(Runtime& rt, const std::string& from, bool is_file, std::uint64_t seq, std::uint16_t item,
                        const std::string& reason) {
  // A file's failure is booked in the sends table, the connection history and the status line. A
  // clipboard item has no entry in that table, so its failure goes to the clip history through
  // fail_outgoing_clip.
  if (is_file) {
    std::optional<std::string> kind;
    {
      std::lock_guard lock(rt.transfers.sends_mu);
      // Its sending stops before the next chunk.
      transfer::note_cancelled_item(rt.transfers.sends, from, seq, item);
      // The table is keyed by seq alone, so the peer is compared as well. The item number comes
      // from the other computer and is checked before it indexes: with 3 items, 0 to 2 pass and 3
      // leaves kind empty.
      auto it = rt.transfers.sends.find(seq);
      if (it != rt.transfers.sends.end() && it->second.peer == from && item < it->second.items.size())
        kind = clipboard::clip_kind_text(it->second.items[item].item);
    }
    // clear_send_note locks sends_mu itself, and a std::mutex cannot be locked twice by one
    // thread, so the scope above has to be closed by now.
    clear_send_note(rt, from, true, seq, item);
    connection_history::record_file_transfer(rt, from, connection_history::Direction::Failed, 0);
    // With no matching send there is nothing to call the item by: the failure is still counted,
    // but no line is shown.
    if (!kind) return;
    const std::string name = peer_display_name(rt, from);
    log::debug(kTransfersTarget, "{} gave up on {}: {}", name, *kind, reason);
    shared_clipboard::flash_status_note(rt, fmt::format("{} could not take {}: {}", name, *kind, reason));
  } else {
    fail_outgoing_clip(rt, from, seq, item, fmt::format("{} gave up on it: {}", peer_display_name(rt, from), reason));
  }
}

}  // namespace

void send_cancel(Runtime& rt, const std::string& to, bool is_file, std::uint64_t seq, std::uint16_t item,
                 std::string reason) {
  if (is_file) send(rt, to, M::FileCancel{seq, item, std::move(reason), true});
  else send(rt, to, M::ClipboardCancel{seq, item, std::move(reason), true});
}

// An id the engine does not know answers false, like a computer that does not resume. This takes
// engine_mu, so no caller may already hold it.
bool peer_resumes_files(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.engine_mu);
  auto it = rt.engine.peers.find(id);
  return it != rt.engine.peers.end() && it->second.resumes_files;
}

// Tries each message type in turn. The registry is dereferenced at once, so start_transfers must
// have run before the first message. File requests go straight to serve_item_request, while
// clipboard requests pass through on_clipboard_request, which also updates the clip history.
bool on_message(Runtime& rt, const std::string& from, const M& m) {
  auto& incoming = *rt.transfers.incoming;
  if (auto* o = m.get<M::FileOffer>()) {
    take_file_offer(rt, from, o->seq, o->items);
  } else if (auto* r = m.get<M::FileRequest>()) {
    serve_item_request(rt, from, r->seq, r->item, true);
  } else if (auto* r = m.get<M::ClipboardRequest>()) {
    on_clipboard_request(rt, from, r->seq, r->item);
  } else if (auto* r = m.get<M::FileResume>()) {
    resume_send(rt, from, r->seq, r->item, r->from, r->hash);
  } else if (auto* d = m.get<M::FileDone>()) {
    incoming.sender_finished(from, d->seq, d->item);
  } else if (auto* d = m.get<M::ClipboardDone>()) {
    incoming.sender_finished(from, d->seq, d->item);
  } else if (auto* c = m.get<M::FileCancel>()) {
    // A cancel can be about an item coming here or one going out, so the registry is asked first.
    // Only when it answers OwnSend is the item one this computer sends, and the sending side's
    // records are then settled.
    if (incoming.cancelled_by_sender(from, c->seq, c->item, c->reason, c->from_sender) ==
        transfer::CancelResult::OwnSend)
      receiver_cancelled(rt, from, true, c->seq, c->item, c->reason);
  } else if (auto* c = m.get<M::ClipboardCancel>()) {
    if (incoming.cancelled_by_sender(from, c->seq, c->item, c->reason, c->from_sender) ==
        transfer::CancelResult::OwnSend)
      receiver_cancelled(rt, from, false, c->seq, c->item, c->reason);
  } else {
    return false;
  }
  return true;
}

void on_item_arrived(Runtime& rt, net::event::ItemArrived chunk) {
  // Only the payload is moved out here, so the id and the permit can still be read below. The
  // permit's hold travels with the chunk into the registry instead of ending with this call.
  transfer::IncomingChunk c{std::move(chunk.payload), chunk.seq, chunk.chunk, chunk.item};
  rt.transfers.incoming->chunk_arrived(chunk.id, std::move(c), std::move(chunk.permit.hold));
}

void take_file_offer(Runtime& rt, const std::string& from, std::uint64_t seq,
                     const std::vector<protocol::ClipItem>& items) {
  // The line is set before the screening, so one that the registry's host shows from then on is
  // not overwritten by it. The text is kept so that exactly this line can be named for clearing
  // when the screening answers 0.
  const std::string note = transfer::receiving_note(items, peer_display_name(rt, from));
  shared_clipboard::set_status_note(rt, note);
  if (rt.transfers.incoming->screen_file_offer(from, seq, items) == 0)
    shared_clipboard::clear_status_note_if(rt, note);
}

void on_peer_transfers_gone(Runtime& rt, const std::string& id, bool resumes, bool announce) {
  bool moving_out = false;
  {
    // This scan reads the stages before fail_moving below gets to change them. Only outgoing
    // entries count: a computer that was merely sending here keeps its last offer.
    std::lock_guard lock(rt.clip->history_mu);
    for (const auto& r : rt.clip->history.records)
      moving_out |= r.peer == id && r.direction == ClipDirection::out && r.state.kind == clip_history::ClipStage::Moving;
  }
  // Its later clipboard requests are refused: the offer last sent to it is no longer current.
  if (moving_out) shared_clipboard::forget_last_offer(rt, id);
  const std::string name = peer_display_name(rt, id);
  change_clips(rt, [&](clip_history::ClipHistory& h) {
    return clip_history::fail_moving(h, id, transfer::connection_dropped_text(name));
  });
  bool clear = false;
  {
    std::lock_guard lock(rt.view_mu);
    // Only a receiving line that names this computer is cleared; one about another computer stays.
    // The answer is worked out under view_mu and acted on after its release.
    clear = rt.status.clipboard && transfer::is_receiving_note_about(*rt.status.clipboard, name);
  }
  if (clear) shared_clipboard::set_status_note(rt, std::nullopt);
  // The registry is told even when announce is false; that flag only silences the line. The line
  // comes after the clearing above, which could otherwise take it away again.
  const std::uint64_t waiting = rt.transfers.incoming->sender_session_ended(id, resumes);
  if (announce && waiting != 0) shared_clipboard::flash_status_note(rt, transfer::went_away_note(name, waiting));
}

void on_session_started(Runtime& rt, const std::string& id, bool resumes) {
  // Whatever an earlier session left moving is settled first, without a line, so that resume_from
  // below starts from items already marked as waiting or gone.
  on_peer_transfers_gone(rt, id, resumes, false);
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    transfer::resume_session_sends(rt.transfers.sends, id, rt.clock->now());
  }
  const std::uint64_t n = rt.transfers.incoming->resume_from(id, resumes);
  if (n == 0) return;
  const std::string name = peer_display_name(rt, id);
  log::info(kTransfersTarget, "carrying on with {} from {}", transfer::count_text(n), name);
  shared_clipboard::set_status_note(rt, transfer::carrying_on_note(n, name));
}

void on_session_ended(Runtime& rt, const std::string& id) {
  // The ended sends are handed out by value, so their notes can be cleared once sends_mu is
  // released.
  std::vector<transfer::EndedSend> gone;
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    gone = transfer::end_session_sends(rt.transfers.sends, id, rt.clock->now());
  }
  for (const auto& s : gone) shared_clipboard::clear_status_note_if(rt, s.note);
}

void on_clipboard_request(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t item) {
  // Marked as moving before it is served, because serving may mark the same entry failed. In the
  // other order a refused item would be left showing as moving.
  change_clips(rt, [&](clip_history::ClipHistory& h) { return clip_history::mark_moving(h, from, seq, item); });
  serve_item_request(rt, from, seq, item, false);
}

void serve_item_request(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t item, bool is_file) {
  std::optional<transfer::SendItem> request;
  if (is_file) {
    {
      std::lock_guard lock(rt.transfers.sends_mu);
      request = transfer::request_item(rt.transfers.sends, from, seq, item);
    }
    if (!request) {
      send_cancel(rt, from, true, seq, item, std::string(transfer::kSendIsOver));
      return;
    }
  } else {
    // Sharing is checked when the item is asked for, not just when it was offered, so an offer
    // made earlier is refused once sharing is off.
    if (!shared_clipboard::is_sharing_active(rt)) {
      shared_clipboard::drop_pending_offers(rt);
      const std::string reason = shared_clipboard::sharing_refusal_reason(rt);
      change_clips(rt, [&](clip_history::ClipHistory& h) {
        return clip_history::mark_failed(h, ClipDirection::out, from, seq, item, reason);
      });
      // The reason is worded twice: this computer's own history got the plain one above, while the
      // other computer gets one made with this computer's name.
      send_cancel(rt, from, false, seq, item, shared_clipboard::sharing_refusal_reason(rt, own_display_name(rt)));
      return;
    }
    request = shared_clipboard::offered_item(rt, from, seq, item);
    if (!request) {
      change_clips(rt, [&](clip_history::ClipHistory& h) {
        return clip_history::mark_failed(
            h, ClipDirection::out, from, seq, item,
            fmt::format("something else was copied here before {} asked for it", peer_display_name(rt, from)));
      });
      send_cancel(rt, from, false, seq, item, "that clipboard has been replaced");
      return;
    }
  }
  // A fresh request starts at chunk 0. The source is opened with sends_mu released, and a failure
  // to open travels inside the Result for start_item_send to report.
  start_item_send(rt, from, seq, item, 0, is_file, transfer::open_send_source(std::move(*request)));
}

void resume_send(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t item, std::uint32_t at,
                 const std::string& hash) {
  std::optional<transfer::SendItem> request;
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    // Both the hash and the chunk number come from the other computer and are put to resume_item,
    // which may answer with nothing. The send is then refused with a cancel instead of being
    // started over from chunk 0.
    request = transfer::resume_item(rt.transfers.sends, from, seq, item, hash, at);
  }
  const std::string name = peer_display_name(rt, from);
  if (!request) {
    log::info(kTransfersTarget, "{} asked to carry on with a send that is over", name);
    send_cancel(rt, from, true, seq, item, std::string(transfer::kSendIsOverSendAgain));
    return;
  }
  auto source = transfer::open_send_source(std::move(*request));
  log::info(kTransfersTarget, "carrying on with a send to {} from chunk {}", name, at);
  start_item_send(rt, from, seq, item, at, true, std::move(source));
}

// Here from is a chunk number, not a computer's id as in the handlers above. The reading task is
// given neither seq nor item and works from the source; the two serve the failure path below.
void start_item_send(Runtime& rt, const std::string& to, std::uint64_t seq, std::uint16_t item, std::uint32_t from,
                     bool is_file, Result<transfer::SendSource> source) {
  // A file asked for (or carried on with) now counts in flight: windows are told, as no line
  // changes with it.
  if (is_file) runtime::note_change(rt);
  auto queue = net::blob_channel_of(*rt.net, to);
  if (!queue) return;  // no session: the item stays as it was
  if (source) {
    const bool resumes = peer_resumes_files(rt, to);
    // The task owns a strong reference, which keeps the runtime alive while it reads. If the
    // runtime is already being destroyed the lock yields nothing and no task starts.
    auto self = rt.transfers.self.lock();
    if (!self) return;
    kit::spawn_blocking([src = std::make_shared<transfer::SendSource>(std::move(*source)), to, self,
                         q = std::move(*queue), from, is_file, resumes]() mutable {
      transfer_read_task(std::move(*src), std::move(to), std::move(self), std::move(q), from, is_file, resumes);
    });
    return;
  }
  const Error& e = source.error();
  log::warn(kTransfersTarget, "cannot send an item to {}: {}", peer_display_name(rt, to), e);
  // These calls need no check of the kind: mark_send_failed does nothing for files, and
  // clear_send_note does nothing for clipboard items. The cancel goes out for both, so the asker
  // is not left waiting.
  mark_send_failed(rt, to, is_file, seq, item, fmt::format("it could not be read: {}", e));
  send_cancel(rt, to, is_file, seq, item, e.to_string());
  clear_send_note(rt, to, is_file, seq, item);
}

void clear_send_note(Runtime& rt, const std::string& id, bool is_file, std::uint64_t seq, std::uint16_t item) {
  if (!is_file) return;
  std::optional<std::string> note;
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    // Ending the item is needed whether or not a note comes back; the note only says which status
    // line may now go.
    note = transfer::end_item(rt.transfers.sends, id, seq, item, rt.clock->now());
  }
  if (note) shared_clipboard::clear_status_note_if(rt, *note);
}

void mark_send_failed(Runtime& rt, const std::string& id, bool is_file, std::uint64_t seq, std::uint16_t item,
                      const std::string& reason) {
  if (is_file) return;
  fail_outgoing_clip(rt, id, seq, item, reason);
}

std::uint64_t sends_in_flight(Runtime& rt, const std::map<ui::Id, ui::Link>& connected) {
  std::uint64_t n = 0;
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    // Each send adds 0 or 1, however many items it has. One asked for with 3 items pending adds 1;
    // one not yet asked for, or with nothing pending, adds 0. Two incoming items from a connected
    // computer and one from an absent one then add 2, making 3.
    for (const auto& [seq, s] : rt.transfers.sends) n += s.requested && !s.pending.empty();
  }
  // Each item on its way here, while its computer is connected; items waiting for a computer
  // to come back are not moving.
  for (const auto& peer : rt.transfers.incoming->snapshot_incoming()) n += connected.count(peer);
  return n;
}

void on_housekeeping(Runtime& rt) {
  // One reading of the clock serves all three checks, so they judge age by the same moment.
  const Instant now = rt.clock->now();
  rt.transfers.incoming->expire_stale(now);
  std::vector<transfer::EndedSend> expired;
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    expired = transfer::take_expired_sends(rt.transfers.sends, now);
  }
  for (const auto& s : expired) shared_clipboard::clear_status_note_if(rt, s.note);
  // Kept sends that will never be carried on with: the person learns to send them again.
  std::vector<transfer::EndedSend> abandoned;
  {
    std::lock_guard lock(rt.transfers.sends_mu);
    abandoned = transfer::take_abandoned_sends(rt.transfers.sends, now);
  }
  std::set<std::string> told;
  for (const auto& s : abandoned) {
    shared_clipboard::clear_status_note_if(rt, s.note);
    // One line per computer is enough. The unfinished check comes first, so a finished send does
    // not use up its computer's turn: for finished, unfinished, unfinished to one computer, only
    // the second is told. The note above is cleared for all three.
    if (!s.unfinished || !told.insert(s.peer).second) continue;
    const std::string name = peer_display_name(rt, s.peer);
    log::info(kTransfersTarget, "a send to {} broke off and was not carried on with", name);
    shared_clipboard::flash_status_note(rt, fmt::format("the transfer to {} broke off; send it again", name));
  }
}

}  // namespace transfers

void fail_outgoing_clip(Runtime& rt, const std::string& id, std::uint64_t seq, std::uint16_t item,
                        const std::string& text) {
  // The direction is passed along with the numbers because the registry's host marks incoming
  // entries through the same mark_failed.
  shared_clipboard::change_history(rt, [&](clip_history::ClipHistory& h) {
    return clip_history::mark_failed(h, clip_history::ClipDirection::out, id, seq, item, text);
  });
}

}  // namespace sk::runtime
