/*
 * Keeps the rules of a table of sends keyed by seq. make_file_send builds an offer and its entry,
 * which the caller puts in the table; requests and resumes then hand out items, and ended items,
 * lost sessions or passing time take entries out. Functions that act for a computer compare the
 * entry's peer, so a seq alone does not reach another's send. Nothing here locks, so the caller
 * must. stream_item does not touch the table and learns of a cancel through its callback.
 */
#include "core/transfer/sending/sends.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/config/files/files.h"
#include "core/transfer/chunks.h"
#include "core/transfer/sending/copied.h"
#include "core/transfer/notes.h"

namespace sk::transfer {

namespace {

// An unknown seq and another computer's send both give null, so the asker cannot tell them apart.
// The pointer holds until that entry is erased.
OutgoingSend* asker_send(Sends& sends, const std::string& asker, std::uint64_t seq) {
  auto it = sends.find(seq);
  return it != sends.end() && it->second.peer == asker ? &it->second : nullptr;
}

// Copies what the caller needs to report, so it has to run before the entry is erased.
EndedSend ended(const OutgoingSend& s) { return {s.peer, s.note, !s.pending.empty()}; }

// A time that is unset or later than now does not count as waited. The limit itself is enough:
// exactly 30 s against a limit of 30 s is true.
bool waited(Instant now, const std::optional<Instant>& since, Duration limit) {
  return since && now >= *since && now - *since >= limit;
}

// Strict where waited is inclusive: exactly 120 s against a limit of 120 s is false, 121 s is
// true.
bool waited_longer(Instant now, const std::optional<Instant>& since, Duration limit) {
  return since && now > *since && now - *since > limit;
}

}  // namespace

NewSend make_file_send(const CopiedFiles& files, std::uint64_t seq, const std::string& to, const std::string& to_name,
                       bool keep, Instant now) {
  protocol::Message::FileOffer offer{seq, {}};
  OutgoingSend send;
  send.peer = to;
  send.seq = seq;
  send.keep = keep;
  send.began = now;
  send.note = sending_note(files.files.size(), to_name);
  for (const CopiedFile& f : files.files) {
    ClipItem item = offered_file(f);
    // The size before the push is this item's index. The same number is its place in the offer, in
    // send.items and in pending, and later requests name the item by it.
    send.pending.insert(static_cast<std::uint16_t>(offer.items.size()));
    // Copied here and moved on the next line; the other way round, the offer would get an emptied
    // item.
    offer.items.push_back(item);
    send.items.push_back({{f.path}, std::move(item)});
  }
  return {protocol::Message(std::move(offer)), std::move(send)};
}

std::optional<SendItem> request_item(Sends& sends, const std::string& asker, std::uint64_t seq, std::uint16_t item) {
  OutgoingSend* send = asker_send(sends, asker, seq);
  if (!send) return std::nullopt;
  // Being served again: the finish before this one no longer counts toward its expiry.
  send->finished_at.reset();
  // Otherwise take_abandoned_sends would drop the send 30 s after the session began, though it is
  // being served.
  send->resumed_at.reset();
  // Set before the item is looked up, so a number past the end counts as a request too, though
  // nothing is handed out.
  send->requested = true;
  return clone_file_items(send->items, send->seq, seq, item);
}

std::optional<SendItem> resume_item(Sends& sends, const std::string& asker, std::uint64_t seq, std::uint16_t item,
                                    const std::string& hash, std::uint32_t from) {
  OutgoingSend* send = asker_send(sends, asker, seq);
  if (!send || item >= send->items.size()) return std::nullopt;
  const ClipItem& offered = send->items[item].item;
  // from may equal the chunk count: a one-chunk item resumed from 1 has nothing left to send but
  // is accepted, while 2 is refused. Every check comes before the first change, so a refused
  // resume leaves the send as it was.
  if (item_hash(offered) != hash || from > chunk_count(item_len(offered))) return std::nullopt;
  send->finished_at.reset();
  send->resumed_at.reset();
  send->requested = true;
  // Back from finished to pending, so that end_item waits for it again. A cancelled mark left in
  // place would make still_wanted stop the stream before its first chunk.
  send->pending.insert(item);
  send->finished.erase(item);
  send->cancelled.erase(item);
  return clone_file_items(send->items, send->seq, seq, item);
}

std::optional<std::string> end_item(Sends& sends, const std::string& peer, std::uint64_t seq, std::uint16_t item,
                                    Instant now) {
  auto it = sends.find(seq);
  if (it == sends.end() || it->second.peer != peer) return std::nullopt;
  OutgoingSend& send = it->second;
  send.pending.erase(item);
  send.finished.insert(item);
  if (!send.pending.empty()) return std::nullopt;
  // Copied first, as erasing the entry below destroys the send it belongs to.
  std::string note = send.note;
  if (send.keep) {
    // Starts the count of kFinishedSendLimit in take_expired_sends; until then the asker can still
    // resume.
    send.finished_at = now;
  } else {
    sends.erase(it);
  }
  return note;
}

void note_cancelled_item(Sends& sends, const std::string& peer, std::uint64_t seq, std::uint16_t item) {
  // Only a mark: the item stays pending until end_item is called for it.
  if (OutgoingSend* send = asker_send(sends, peer, seq)) send->cancelled.insert(item);
}

bool still_wanted(const Sends& sends, const std::string& peer, std::uint64_t seq, std::uint16_t item) {
  auto it = sends.find(seq);
  return it != sends.end() && it->second.peer == peer && !it->second.cancelled.count(item);
}

std::vector<EndedSend> end_session_sends(Sends& sends, const std::string& peer, Instant now) {
  std::vector<EndedSend> out;
  std::vector<Sends::iterator> interrupted;
  for (auto it = sends.begin(); it != sends.end();) {
    OutgoingSend& s = it->second;
    if (s.peer == peer && !s.keep) {
      out.push_back(ended(s));
      it = sends.erase(it);
      continue;
    }
    if (s.peer == peer) {
      s.interrupted_at = now;
      // The short wait belongs to a live session. From here on only the day counted from
      // interrupted_at applies.
      s.resumed_at.reset();
    }
    // Gathered for every computer, as the limit is over all of them. Erasing other map entries
    // leaves these iterators valid.
    if (s.interrupted_at) interrupted.push_back(it);
    ++it;
  }
  if (interrupted.size() > kInterruptedSendLimit) {
    // Equal instants keep the table's order, older offers first.
    std::stable_sort(interrupted.begin(), interrupted.end(),
                     [](auto x, auto y) { return *x->second.interrupted_at < *y->second.interrupted_at; });
    // Sorted oldest first, so cutting to the surplus leaves just those to drop: of 70 waiting, the
    // first 6.
    interrupted.resize(interrupted.size() - kInterruptedSendLimit);
    for (auto it : interrupted) {
      out.push_back(ended(it->second));
      sends.erase(it);
    }
  }
  return out;
}

void resume_session_sends(Sends& sends, const std::string& peer, Instant now) {
  for (auto& [seq, s] : sends) {
    if (s.peer != peer || !s.keep) continue;
    // Takes the send out of the interrupted count and the day's limit; resumed_at starts the 30 s
    // wait instead.
    s.interrupted_at.reset();
    s.resumed_at = now;
  }
}

std::vector<EndedSend> take_abandoned_sends(Sends& sends, Instant now) {
  std::vector<EndedSend> out;
  for (auto it = sends.begin(); it != sends.end();) {
    const OutgoingSend& s = it->second;
    // A send being served in a running session has neither time set, so it stays.
    if (waited(now, s.resumed_at, kResumeWait) || waited(now, s.interrupted_at, kInterruptedLimit)) {
      out.push_back(ended(s));
      it = sends.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<EndedSend> take_expired_sends(Sends& sends, Instant now) {
  std::vector<EndedSend> out;
  for (auto it = sends.begin(); it != sends.end();) {
    const OutgoingSend& s = it->second;
    // A send being served is never cut off by its age: that would stop it without a word.
    if (waited_longer(now, s.finished_at, kFinishedSendLimit) ||
        (!s.requested && waited_longer(now, s.began, kUnaskedSendLimit))) {
      out.push_back(ended(s));
      it = sends.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

StreamResult stream_item(SendSource& source, std::uint32_t from, const std::function<bool()>& wanted,
                         const std::function<bool(IncomingChunk)>& hand_over) {
  // When from equals the chunk count the loop does not run, and the result is Sent at once.
  for (std::uint32_t n = from; n < source.chunks; ++n) {
    // Asked before the read, so a cancel takes effect between two chunks. An empty function means
    // nobody can stop it.
    if (wanted && !wanted()) return {StreamEnd::Stopped, std::nullopt};
    auto chunk = read_send_source(source, n);
    if (!chunk) return {StreamEnd::ReadFailed, std::move(chunk).error()};
    if (!chunk->has_value()) break;
    if (!hand_over(std::move(**chunk))) return {StreamEnd::Closed, std::nullopt};
  }
  return {StreamEnd::Sent, std::nullopt};
}

}  // namespace sk::transfer
