/*
 * Takes the chunks of arriving items, checks them against what was offered and brings each item to
 * its end. chunk_arrived runs take_chunk under mu_, and the ItemOutcome it yields is acted on by
 * settle_outcome after the lock is released, because that calls the host and takes mu_ again.
 * Items kept in memory are hashed here. File items go to the writer, whose reports come back
 * through on_writer_report into the same settling. settle_item then strikes the item off its
 * offer, and the offer is handed to the host once nothing in it is pending.
 */
#include "core/transfer/receiving/incoming.h"

#include <algorithm>

#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/transfer/chunks.h"
#include "core/transfer/disk/disk.h"

namespace sk::transfer {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::transfer::incoming";
}  // namespace

std::shared_ptr<IncomingTransfers> IncomingTransfers::create(Options options) {
  // Taken out first, because the next line moves the whole of options into the constructor, which
  // does not keep the spawn function.
  FileWriter::Spawn spawn = std::move(options.spawn);
  std::shared_ptr<IncomingTransfers> reg(new IncomingTransfers(std::move(options)));
  // The writer is made only after the registry is held by a shared_ptr, since its callback needs a
  // weak_ptr to it. A strong pointer there would be a cycle: the registry owns the writer, which
  // holds the callback.
  std::weak_ptr<IncomingTransfers> weak = reg;
  // The writer's reports reach the registry only while it lives.
  reg->writer_.emplace(
      [weak](WriterReport report) {
        if (auto self = weak.lock()) self->on_writer_report(std::move(report));
      },
      std::move(spawn));
  return reg;
}

// The clock is borrowed, not owned, so one passed in the options must outlive the registry.
// writer_ stays empty until create fills it, so nothing may submit a job before then.
IncomingTransfers::IncomingTransfers(Options options)
    : partial_dir_(std::move(options.partial_dir)),
      place_label_(std::move(options.place_label)),
      progress_interval_(options.progress_interval),
      clock_(options.clock ? options.clock : &system_clock()) {}

IncomingTransfers::~IncomingTransfers() = default;

void IncomingTransfers::set_host(std::shared_ptr<TransferHost> host) {
  std::lock_guard lock(host_mu_);
  if (host_) {
    log::warn(kTarget, "incoming transfers already have a host");
    return;
  }
  host_ = std::move(host);
}

std::shared_ptr<TransferHost> IncomingTransfers::host() const {
  static const Kept<std::shared_ptr<TransferHost>> kDefault(std::make_shared<TransferHost>());
  std::lock_guard lock(host_mu_);
  return host_ ? host_ : *kDefault;
}

Result<Path> IncomingTransfers::new_part_path() { return transfer::new_part_path(partial_dir_, part_counter_, *clock_); }

std::vector<std::string> IncomingTransfers::snapshot_incoming() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& [key, item] : items_) out.push_back(key.peer);
  return out;
}

std::vector<Path> IncomingTransfers::offer_folders() const {
  std::lock_guard lock(mu_);
  std::vector<Path> out;
  for (const auto& [k, o] : offers_) {
    if (o.folder) out.push_back(*o.folder);
  }
  return out;
}

// The key goes when the offer's last pending item settles, so ask before settle_item if the answer
// decides which kind of cancel to send.
bool IncomingTransfers::key_set_contains(const OfferKey& key) const {
  std::lock_guard lock(mu_);
  return file_offers_.count(key) != 0;
}

std::size_t IncomingTransfers::item_count() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::size_t IncomingTransfers::offer_count() const {
  std::lock_guard lock(mu_);
  return offers_.size();
}

std::optional<std::uint32_t> IncomingTransfers::next_chunk_of(const ItemKey& key) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second.next_chunk;
}

// Memory sinks need no work here. The map entry is left in place, and the caller must erase or
// overwrite it.
void IncomingTransfers::dispose(IncomingItem& item) {
  if (auto* f = std::get_if<FileSink>(&item.sink)) writer_->submit(job::Discard{f->path, f->file_id});
}

void IncomingTransfers::insert_item(ItemKey key, IncomingItem item) {
  auto it = items_.find(key);
  if (it != items_.end()) {
    // Overwriting the entry would lose the old part file's path and id, so its discard is queued
    // first.
    dispose(it->second);
    it->second = std::move(item);
    return;
  }
  items_.emplace(std::move(key), std::move(item));
}

// ---- chunks and writer reports ----

void IncomingTransfers::chunk_arrived(const std::string& peer, IncomingChunk chunk, Hold hold) {
  std::uint64_t seq = chunk.seq;
  std::uint16_t item = chunk.item;
  ItemOutcome outcome;
  {
    std::lock_guard lock(mu_);
    // The outcome is carried out of this scope because settle_outcome locks mu_ itself, and a
    // std::mutex must not be locked twice by one thread.
    outcome = take_chunk(peer, chunk, hold);
  }
  hold.reset();  // a chunk that did not go to the writer is done with
  settle_outcome(peer, seq, item, std::move(outcome));
}

// Runs under mu_. May move the data out of chunk, and hold with it, when the bytes go to the
// writer. On a fault the item is removed before Failed is returned, so later chunks for it are
// ignored and it fails once.
ItemOutcome IncomingTransfers::take_chunk(const std::string& peer, IncomingChunk& chunk, Hold& hold) {
  Instant t = now();
  // Noted before the lookup, so even a chunk for an unknown item counts as news from this
  // computer.
  last_arrival_[peer] = t;
  ItemKey key{peer, chunk.seq, chunk.item};
  auto it = items_.find(key);
  if (it == items_.end()) return outcome::Ignored{};
  IncomingItem& it_item = it->second;
  // After a resume from chunk 5, leftovers 2 to 4 of the earlier session are dropped quietly,
  // while chunk 7 arriving where 6 is due still fails below. Until a resume is asked for, whatever
  // arrives for a waiting item is dropped.
  if (it_item.waiting_for_sender || (it_item.resume_asked && chunk.index < it_item.next_chunk)) {
    return outcome::Ignored{};
  }
  std::uint64_t size = item_len(it_item.offered);
  if (chunk.index != it_item.next_chunk) {
    std::uint32_t expected = it_item.next_chunk;
    dispose(it_item);
    items_.erase(it);
    return outcome::Failed{fmt::format("chunk {} arrived where {} was expected", chunk.index, expected), false};
  }
  // Compared with what remains rather than as a sum, so it cannot overflow; received_bytes grows
  // only past this check and so stays within size. With 100000 announced and 65536 received, 34464
  // remain and a chunk of 40000 fails.
  if (chunk.data.size() > size - it_item.received_bytes) {
    dispose(it_item);
    items_.erase(it);
    return outcome::Failed{fmt::format("sender exceeded the {} bytes it announced", size), false};
  }
  // The write position is the total before this chunk is added, which is right only because chunks
  // are taken strictly in order.
  std::uint64_t offset = it_item.received_bytes;
  it_item.received_bytes += chunk.data.size();
  it_item.next_chunk = chunk.index + 1;
  it_item.last_activity = t;
  if (auto* f = std::get_if<FileSink>(&it_item.sink)) {
    writer_->submit(job::Write{key, std::move(chunk.data), f->file_id, offset, std::move(hold)});
  } else {
    auto& m = std::get<MemorySink>(it_item.sink);
    m.data.insert(m.data.end(), chunk.data.begin(), chunk.data.end());
    m.sha.update(chunk.data);
  }
  // An empty item has a chunk count of 1, so it too is completed by a chunk, one without data.
  if (it_item.next_chunk < chunk_count(size)) {
    return outcome::Progress{it_item.received_bytes, size};
  }
  // Moved out before the erase, which ends the life of what it_item refers to.
  IncomingItem done = std::move(it_item);
  items_.erase(it);
  // A chunk that was too short shows up here, at the last index: one chunk of 90 bytes for an item
  // of 100 gives "got 90 bytes, expected 100".
  if (done.received_bytes != size) {
    dispose(done);
    return outcome::Failed{fmt::format("got {} bytes, expected {}", done.received_bytes, size), false};
  }
  if (auto* f = std::get_if<FileSink>(&done.sink)) {
    // The item has left items_, so this entry is what lets the writer's report be matched to it.
    // The Progress returned is complete and announces nothing; the real result comes with that
    // report.
    finishing_[f->file_id] = key;
    writer_->submit(job::Finish{key, done.offered, f->file_id});
    return outcome::Progress{done.received_bytes, size};
  }
  auto& m = std::get<MemorySink>(done.sink);
  if (m.sha.finish_hex() != item_hash(done.offered)) {
    return outcome::Failed{"content does not match the hash it was offered under", false};
  }
  return outcome::InMemory{std::move(m.data), std::move(done.offered)};
}

void IncomingTransfers::on_writer_report(WriterReport report) {
  std::optional<ItemOutcome> outcome;
  {
    std::lock_guard lock(mu_);
    outcome = writer_reported(report);
  }
  if (outcome) settle_outcome(report.key.peer, report.key.seq, report.key.item, std::move(*outcome));
}

// Runs under mu_ and decides whether a report still concerns anyone. A finished report without a
// finishing_ entry has no taker, so its file is discarded. An unfinished one ends the item,
// whether that was still receiving or already waiting for its finish.
std::optional<ItemOutcome> IncomingTransfers::writer_reported(const WriterReport& report) {
  auto as_outcome = [&]() -> ItemOutcome {
    if (auto* s = std::get_if<WriterSaved>(&report.result)) return outcome::Saved{s->path, s->offered};
    const auto& f = std::get<WriterFailed>(report.result);
    return outcome::Failed{f.text, f.verbatim, f.error};
  };
  bool found = false;
  auto fin = finishing_.find(report.file_id);
  if (fin != finishing_.end()) {
    finishing_.erase(fin);
    if (report.finished) return as_outcome();
    found = true;
  } else if (report.finished) {
    writer_->submit(job::Discard{report.path, report.file_id});
    return std::nullopt;
  }
  auto it = items_.find(report.key);
  if (it != items_.end()) {
    auto* f = std::get_if<FileSink>(&it->second.sink);
    // The same key may by now belong to a newer item with another part file, which a report on the
    // older file must not end.
    if (f && f->file_id == report.file_id) {
      items_.erase(it);
      found = true;
    }
  }
  // A further report on the same file finds neither entry and yields nothing, so one item does not
  // fail twice.
  writer_->submit(job::Discard{report.path, report.file_id});
  if (found) return as_outcome();
  return std::nullopt;
}

// ---- reasons ----

std::string IncomingTransfers::told_name(TransferHost& host) const {
  std::string name = host.own_name();
  return name.empty() ? place_label_ : name;
}

IncomingTransfers::Reason IncomingTransfers::about_this_computer(fmt::format_string<const std::string&> pattern,
                                                                const std::string& told) const {
  // The pattern "there is not enough free space on {}" gives "on this computer" here and "on
  // Birch" for a sender that knows this computer by that name.
  return {fmt::format(pattern, place_label_), fmt::format(pattern, told)};
}

std::string IncomingTransfers::not_saved_on(const std::string& told, const std::string& error) {
  return fmt::format("it could not be saved on {}: {}", told, error);
}

// ---- settling ----

void IncomingTransfers::send_cancel(const std::string& peer, bool file_offer, std::uint64_t seq,
                                    std::uint16_t item, std::string reason) {
  // The closing false is from_sender: the cancel comes from the receiving side.
  protocol::Message m = file_offer ? protocol::Message(protocol::Message::FileCancel{seq, item, std::move(reason), false})
                                   : protocol::Message(protocol::Message::ClipboardCancel{seq, item, std::move(reason), false});
  host()->send_message(peer, std::move(m));
}

// Must be entered without mu_ held. It locks only to copy out what it needs, then calls the host
// unlocked. An Ignored outcome matches no branch and does nothing.
void IncomingTransfers::settle_outcome(const std::string& peer, std::uint64_t seq, std::uint16_t item,
                                       ItemOutcome outcome) {
  auto h = host();
  if (auto* p = std::get_if<outcome::Progress>(&outcome)) {
    // Complete progress is left out before the throttle is touched, so it does not use up an
    // interval.
    if (p->received == p->total) return;
    std::string name;
    {
      std::lock_guard lock(mu_);
      Instant t = now();
      // One throttle serves all items and computers together. At 100 ms, a report at 0 lets the
      // next through at 110 but not at 50, even for another item.
      if (last_progress_ && t - *last_progress_ < progress_interval_) return;
      last_progress_ = t;
      auto o = offers_.find({peer, seq});
      if (o != offers_.end()) {
        auto n = o->second.names.find(item);
        if (n != o->second.names.end()) name = n->second;
      }
    }
    h->item_progress(peer, name, p->received, p->total);
  } else if (auto* m = std::get_if<outcome::InMemory>(&outcome)) {
    h->item_in_memory(peer, seq, item, std::move(m->data), m->offered);
  } else if (auto* s = std::get_if<outcome::Saved>(&outcome)) {
    std::optional<Path> folder;
    std::optional<std::string> name;
    {
      std::lock_guard lock(mu_);
      auto o = offers_.find({peer, seq});
      // If the offer is gone or the item is no longer pending, name stays empty and the arrived
      // file is deleted below.
      if (o != offers_.end() && o->second.pending.count(item)) {
        folder = o->second.folder;
        auto n = o->second.names.find(item);
        if (n != o->second.names.end()) name = n->second;
      }
    }
    if (!name) {
      delete_file(s->path, kTarget);
      return;
    }
    // Called unlocked, so the offer can change meanwhile; settle_item therefore looks it up
    // afresh.
    Result<Path> placed = h->place_file(folder, *name, s->path, s->offered);
    if (!placed) {
      log::warn(kTarget, "could not save {} from {}: {}", *name, h->computer_name(peer), placed.error());
      delete_file(s->path, kTarget);
      // The host's own error goes to the log alone. The failure text stays general, and no cancel
      // is sent.
      std::string text = fmt::format("it arrived, but could not be saved on {}", place_label_);
      h->item_failed(peer, seq, item, text);
      settle_item(peer, seq, item, std::nullopt, text);
      return;
    }
    settle_item(peer, seq, item, SavedFile{*placed, item_hash(s->offered)}, std::nullopt);
  } else if (auto* f = std::get_if<outcome::Failed>(&outcome)) {
    log::warn(kTarget, "transfer from {} failed: {}", h->computer_name(peer), f->reason);
    std::string text = f->verbatim ? f->reason : fmt::format("what arrived was not what was offered: {}", f->reason);
    h->item_failed(peer, seq, item, text);
    // A write that failed is told in the sender's terms; a check that failed reads alike on both.
    std::string told = f->verbatim ? not_saved_on(told_name(*h), f->write_error) : f->reason;
    // key_set_contains has to run before settle_item, which may erase the key and make a file
    // offer look like a clipboard one.
    send_cancel(peer, key_set_contains({peer, seq}), seq, item, std::move(told));
    settle_item(peer, seq, item, std::nullopt, text);
  }
}

// Erasing from pending is the gate: a second settling of the same item erases nothing and changes
// nothing. finished and orphan carry the work out of the lock, so the file is deleted and the host
// called without it.
void IncomingTransfers::settle_item(const std::string& peer, std::uint64_t seq, std::uint16_t item,
                                    std::optional<SavedFile> saved, std::optional<std::string> failure) {
  std::optional<IncomingOffer> finished;
  std::optional<Path> orphan;
  {
    std::lock_guard lock(mu_);
    auto o = offers_.find({peer, seq});
    if (o == offers_.end()) {
      // No offer to belong to: a saved file is not kept.
      if (saved) orphan = std::move(saved->path);
    } else if (o->second.pending.erase(item)) {
      settle_in(o, peer, seq, item, std::move(saved), std::move(failure), finished);
    }
  }
  if (orphan) delete_file(*orphan, kTarget);
  if (finished) host()->offer_finished(peer, seq, std::move(*finished));
}

// Runs under mu_. When the last pending item settles, o is erased and must not be used again by
// the caller.
void IncomingTransfers::settle_in(std::map<OfferKey, IncomingOffer>::iterator o, const std::string& peer,
                                  std::uint64_t seq, std::uint16_t item, std::optional<SavedFile> saved,
                                  std::optional<std::string> failure, std::optional<IncomingOffer>& finished) {
  IncomingOffer& offer = o->second;
  if (saved) {
    offer.saved[item] = std::move(*saved);
  } else {
    ++offer.failed;
    if (!offer.first_failure && failure) offer.first_failure = std::move(failure);
  }
  if (offer.pending.empty()) {
    file_offers_.erase({peer, seq});
    // offer refers into the map's entry, so it is moved out before the erase.
    finished = std::move(offer);
    offers_.erase(o);
  }
}

}  // namespace sk::transfer
