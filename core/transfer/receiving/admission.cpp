// Admitting offers: which offered items this computer takes, against limits per
// sending computer and the free space, and the records that let them arrive.

#include <limits>

#include "core/base/log.h"
#include "core/transfer/receiving/incoming.h"
#include "core/transfer/sending/source.h"

namespace sk::transfer {

namespace {

constexpr std::string_view kTarget = "skerrivale_core::transfer::incoming";
// The lengths come from the sender. A plain sum could wrap around to a small number and slip under
// a limit, and a plain difference could wrap to a huge one.
constexpr auto sat_add = saturating_add;
constexpr auto sat_sub = saturating_sub;

}  // namespace

// First pass over a file offer: cancels what cannot be taken whatever else is going on, then hands
// the rest to accept_file_offer. The result counts the items handed on, and that call may still
// turn some of them down.
std::size_t IncomingTransfers::screen_file_offer(const std::string& peer, std::uint64_t seq,
                                                 const std::vector<ClipItem>& items) {
  auto h = host();
  std::string name = h->computer_name(peer);
  const std::string told = told_name(*h);
  std::vector<Candidate> candidates;
  // Spent in the order of the offer, and an item that does not fit takes nothing from it. With 10
  // left, lengths 6, 5 and 4 give 6 taken, 5 declined and 4 taken.
  std::uint64_t budget = kSendByteLimit;
  // Items are named by a 16-bit index; anything past that cannot be answered.
  std::size_t answerable = std::min<std::size_t>(items.size(), std::numeric_limits<std::uint16_t>::max() + 1);
  // i stays at or below 65535, so the cast to 16 bits keeps its value.
  for (std::size_t i = 0; i < answerable; ++i) {
    auto item = static_cast<std::uint16_t>(i);
    // Every item gets an answer, so the sender's send does not wait a day for one.
    if (i >= kFileOfferItemLimit) {
      send_cancel(peer, true, seq, item, "no more than 200 files go in one send");
      continue;
    }
    const ClipItem::File* f = as_file(items[i]);
    if (!f) {
      send_cancel(peer, true, seq, item, "only files can be sent this way");
      continue;
    }
    if (f->len <= budget) {
      budget -= f->len;
      candidates.push_back({item, items[i]});
      continue;
    }
    log::info(kTarget, "declining {} from {}: over the limit", clipboard::clip_kind_text(items[i]), name);
    send_cancel(peer, true, seq, item, fmt::format("it is larger than {} takes in one send", told));
  }
  if (candidates.empty()) return 0;
  Result<std::optional<Path>> folder = h->staging_folder();
  if (!folder) {
    log::warn(kTarget, "cannot receive files from {}: {}", name, folder.error());
    // Nothing is recorded for these items yet, so a cancel for each is the only answer needed.
    for (const Candidate& c : candidates) {
      send_cancel(peer, true, seq, c.item, not_saved_on(told, folder.error().to_string()));
    }
    return 0;
  }
  accept_file_offer(peer, seq, true, candidates, std::move(*folder), {});
  return candidates.size();
}

// Works in two steps. Under mu_ it decides which files fit and stores the offer's record; after
// releasing mu_ it registers, requests or turns down the items one by one. The record has to be
// stored before the first request goes out, so that whatever comes back finds its offer. Items
// that are not files skip the file limits and are checked against memory in the second step.
void IncomingTransfers::accept_file_offer(const std::string& peer, std::uint64_t seq, bool file_offer,
                                          const std::vector<Candidate>& candidates, std::optional<Path> destination,
                                          const std::map<std::uint16_t, LocalCopy>& local_copies) {
  auto h = host();
  std::vector<files::NamedItem> file_items;
  for (const Candidate& c : candidates) {
    if (const auto* f = as_file(c.offered)) file_items.push_back({c.item, f->name});
  }
  FreeSpace free;
  // Asked before mu_ is taken, and only if there is a file to write.
  if (!file_items.empty()) free = h->free_space(partial_dir_);
  const std::string told = told_name(*h);

  std::map<std::uint16_t, Reason> turned_down;
  {
    std::lock_guard lock(mu_);
    std::size_t other_sends = 0;
    // The offer's own number is left out, so it does not count against itself.
    for (const auto& [k, o] : offers_) other_sends += k.peer == peer && k.seq != seq;
    if (other_sends >= kMaxSendsPerSender) {
      // Only the files are turned down, and no record is made for the offer. Its other items still
      // get their try below.
      for (const auto& f : file_items) {
        turned_down[f.item] = about_this_computer("too many sends are already on their way to {}", told);
      }
    } else {
      std::uint64_t files_arriving = 0, bytes_on_the_way = 0, all_on_the_way = 0;
      for (const auto& [k, it] : items_) {
        // Items kept in memory take no disk space.
        if (!std::holds_alternative<FileSink>(it.sink)) continue;
        std::uint64_t left = sat_sub(item_len(it.offered), it.received_bytes);
        // Only the bytes still to come. They lower the free space whoever sends them, while the
        // count and byte limits below look at this sender alone.
        all_on_the_way = sat_add(all_on_the_way, left);
        if (k.peer != peer) continue;
        ++files_arriving;
        bytes_on_the_way = sat_add(bytes_on_the_way, left);
      }
      // When the free space is not known, room is 0 but is not looked at below, so the offer is
      // not turned down for it. With 10 GiB free and 3 GiB on the way, room is 7 GiB less the
      // reserve.
      std::uint64_t room = free.known ? sat_sub(sat_sub(free.bytes, all_on_the_way), kFreeSpaceReserve) : 0;
      for (const Candidate& c : candidates) {
        if (!as_file(c.offered)) continue;
        std::uint64_t len = item_len(c.offered);
        if (files_arriving >= kMaxFilesPerSender) {
          turned_down[c.item] = about_this_computer("too many files are already on their way to {}", told);
        } else if (sat_add(bytes_on_the_way, len) > kSendByteLimit) {
          turned_down[c.item] = about_this_computer("more is already on its way to {} than one send may carry", told);
        } else if (free.known && room < len) {
          turned_down[c.item] = about_this_computer("there is not enough free space on {}", told);
        } else {
          // An accepted file counts at once against the files after it; one turned down uses up
          // nothing. With room for 5 GiB, files of 4, 2 and 1 GiB give yes, no, yes.
          ++files_arriving;
          room = sat_sub(room, len);
          bytes_on_the_way = sat_add(bytes_on_the_way, len);
        }
      }
      // The record is made even if every file was turned down: those are in pending too, and
      // turn_down settles them one by one below.
      if (!file_items.empty()) {
        IncomingOffer offer;
        offer.folder = destination;
        offer.file_offer = file_offer;
        for (const Candidate& c : candidates) {
          const auto* f = as_file(c.offered);
          if (f && !f->folder.empty()) offer.folders[c.item] = files::folder_components(f->folder);
        }
        for (const auto& [item, copy] : local_copies) {
          if (!copy.folder.empty()) offer.folders[item] = files::folder_components(copy.folder);
        }
        files::UniqueNames flat;
        for (const auto& f : file_items) offer.names[f.item] = flat.take(f.name);
        // names covers only the files that are to arrive. folder_names takes in the local copies
        // as well, since both kinds end up in the same folders.
        std::vector<files::NamedItem> grouped = file_items;
        for (const auto& [item, copy] : local_copies) grouped.push_back({item, copy.name});
        offer.folder_names = files::names_per_folder(grouped, offer.folders);
        for (const auto& f : file_items) offer.pending.insert(f.item);
        // Local copies need no transfer, so they start out as saved and are not in pending.
        for (const auto& [item, copy] : local_copies) offer.saved[item] = SavedFile{copy.source, copy.hash};
        offers_[{peer, seq}] = std::move(offer);
        // Only an offer that has a record counts as a file offer in flight.
        if (file_offer) file_offers_.insert({peer, seq});
      }
    }
  }

  std::string name;
  // Looks the name up on first use and keeps it, so an offer with no trouble does not ask for it.
  auto computer = [&]() -> const std::string& {
    if (name.empty()) name = h->computer_name(peer);
    return name;
  };
  for (const Candidate& c : candidates) {
    ItemKey key{peer, seq, c.item};
    auto down = turned_down.find(c.item);
    if (down != turned_down.end()) {
      turn_down(peer, computer(), seq, c.item, file_offer, c.offered, down->second);
      continue;
    }
    // Called only once the item is registered; otherwise data could arrive for a key that items_
    // does not hold.
    auto request = [&] {
      h->send_message(peer, file_offer ? protocol::Message(protocol::Message::FileRequest{seq, c.item})
                                       : protocol::Message(protocol::Message::ClipboardRequest{seq, c.item}));
    };
    if (!as_file(c.offered)) {
      bool taken;
      {
        // The lock covers just the check and the insert. It is released before a message is sent
        // or the item is turned down.
        std::lock_guard lock(mu_);
        taken = register_memory_item(key, c.offered);
      }
      if (taken) {
        request();
      } else {
        turn_down(peer, computer(), seq, c.item, file_offer, c.offered,
                  about_this_computer("there is not enough memory free on {}", told));
      }
      continue;
    }
    Result<Path> part = new_part_path();
    if (part) {
      {
        std::lock_guard lock(mu_);
        register_file_item(key, c.offered, *part);
      }
      request();
      continue;
    }
    log::warn(kTarget, "cannot receive {} from {}: {}", clipboard::clip_kind_text(c.offered), computer(), part.error());
    // Only the sender of a file offer is told here. item_failed and settle_item run for both
    // kinds, so the item does not stay pending.
    if (file_offer) send_cancel(peer, true, seq, c.item, not_saved_on(told, part.error().to_string()));
    std::string text = fmt::format("there was nowhere on {} to write it", place_label_);
    h->item_failed(peer, seq, c.item, text);
    settle_item(peer, seq, c.item, std::nullopt, text);
  }
}

// Gives one refusal two wordings: reason.told goes to the sender, reason.here to the log, the host
// and the offer's record. Both calls above are made with mu_ released.
void IncomingTransfers::turn_down(const std::string& peer, const std::string& name, std::uint64_t seq,
                                  std::uint16_t item, bool file_offer, const ClipItem& offered,
                                  const Reason& reason) {
  log::info(kTarget, "turning down {} from {}: {}", clipboard::clip_kind_text(offered), name, reason.here);
  send_cancel(peer, file_offer, seq, item, reason.told);
  host()->item_failed(peer, seq, item, reason.here);
  settle_item(peer, seq, item, std::nullopt, reason.here);
}

// Called with mu_ held. The id ties the sink to the writer's job, and Open is submitted before the
// item appears in items_, so no data for it can be queued ahead of the opening.
void IncomingTransfers::register_file_item(const ItemKey& key, const ClipItem& offered, const Path& part) {
  // The part file exists already: new_part_path made it.
  std::uint64_t id = next_file_id_++;
  writer_->submit(job::Open{id, part});
  IncomingItem item{FileSink{part, id}, offered, now()};
  insert_item(key, std::move(item));
}

// Called with mu_ held. Counts the full length of each memory item, not what is left of it,
// because the bytes already received still occupy memory. An entry under the same key is not
// counted. On false nothing has been recorded.
bool IncomingTransfers::register_memory_item(const ItemKey& key, const ClipItem& offered) {
  std::uint64_t len = item_len(offered);
  std::uint64_t in_memory = 0;
  for (const auto& [k, it] : items_) {
    if (k != key && std::holds_alternative<MemorySink>(it.sink)) in_memory = sat_add(in_memory, item_len(it.offered));
  }
  if (sat_add(in_memory, len) > kMemoryInFlightLimit) return false;
  MemorySink sink;
  // The length is only the sender's claim, so the amount set aside up front is capped; a longer
  // item grows as its data arrives.
  sink.data.reserve(static_cast<std::size_t>(std::min(len, kMemoryReserveLimit)));
  insert_item(key, IncomingItem{std::move(sink), offered, now()});
  return true;
}

}  // namespace sk::transfer
