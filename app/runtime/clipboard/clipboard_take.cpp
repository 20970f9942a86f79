// Another computer's clipboard offer: what this computer takes of it, and the
// items that arrive of what it took, put on the clipboard.

#include <fmt/format.h>

#include "app/clipboard/clipboard.h"
#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/clipboard/png.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/receiving/items.h"
#include "core/transfer/sending/source.h"

namespace sk::shared_clipboard {

namespace {

using clip_history::ClipStage;
using protocol::ClipItem;

// One refused item on its way to both of its readers. The item is a whole copy because step 6
// summarizes it for the history after the judging loop has ended, and index is its position in the
// offer, which the answer must carry.
struct Skipped {
  std::uint16_t index;
  ClipItem item;
  std::string reason;
  std::string told;  // the reason as the offering computer is told it
};

// Copies the shared pointer under the lock, so the registry stays alive while the caller works on
// it without holding incoming_mu. The result can be null, and the caller has to test for that.
std::shared_ptr<transfer::IncomingTransfers> registry(Runtime& rt) {
  std::lock_guard lock(rt.clip->incoming_mu);
  return rt.clip->incoming;
}

// Fills what incoming records have in common. The origin and texts are left unset here; only the
// moving records of step 8 add them.
clip_history::NewRecord in_record(const std::string& from, const std::string& name, const ClipSummary& s,
                                  ClipStage state) {
  clip_history::NewRecord r;
  r.direction = ui::ClipDirection::in;
  r.peer = from;
  r.peer_name = name;
  r.what = s.what;
  r.detail = s.detail;
  r.state = std::move(state);
  return r;
}

// True for anything that exists and is not a folder, a link being judged by what it points to. A
// path with no entry gives false, so a file deleted since it was placed is fetched again instead
// of being reused.
bool names_a_file(const std::filesystem::path& p) {
  const auto e = transfer::file_io::entry(p, /*follow_links=*/true);
  return e && e->kind != transfer::file_io::Kind::folder;
}

// Tells the offering computer that an item will not be asked for, so its entry ends.
void answer_not_taken(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t index,
                      std::string reason) {
  (void)net::send_to_computer(*rt.net, from, protocol::Message::ClipboardCancel{seq, index, std::move(reason), false});
}

}  // namespace

// Judges one offer in a fixed order: cap, sharing switch, older copies, settings, single items,
// refusals, staging folder, records, hand-over. An item ends up accepted, skipped, found here, or
// silently passed over because its content is already on the clipboard. Each history_mu block ends
// before messages are sent or the registry is called.
void apply_remote_clipboard(Runtime& rt, const std::string& from, std::uint64_t seq, std::vector<ClipItem> items) {
  auto& c = *rt.clip;
  // 1. Cap.
  std::vector<ClipItem> rest;
  // The tests show a cap of 202: an offer of 205 items leaves 3 in rest, and one of 202 or fewer
  // leaves rest empty.
  if (items.size() > kMaxOfferItems) {
    // The tail has to be moved out before the resize, which destroys it. Step 6 needs its length
    // to record and answer what was cut off.
    rest.assign(std::make_move_iterator(items.begin() + kMaxOfferItems), std::make_move_iterator(items.end()));
    items.resize(kMaxOfferItems);
  }
  const std::string name = runtime::peer_display_name(rt, from);
  // 2. Sharing off or paused.
  if (!is_sharing_active(rt)) {
    // The same refusal in two wordings: reason is for this computer's own history, told names this
    // computer for the reader at the other end.
    const std::string reason = sharing_refusal_reason(rt);
    const std::string told = sharing_refusal_reason(rt, runtime::own_display_name(rt));
    {
      std::unique_lock lock(c.history_mu);
      bool added = false;
      // Records go by summary, and a summary can cover several files, while the answers below go
      // item by item because the other side is told about single indexes.
      for (const auto& s : summarize_items(items))
        added |= clip_history::add_record(c.history, in_record(from, name, s, {ClipStage::Skipped, reason}), *rt.clock);
      // The lock is moved into publish_history, so nothing after this call in the block may touch
      // the history. The same pattern repeats in each history block below.
      if (added) publish_history(rt, std::move(lock));
    }
    for (std::size_t i = 0; i < items.size(); ++i) answer_not_taken(rt, from, seq, std::uint16_t(i), told);
    return;
  }
  // 3. Older copies from the same computer end.
  auto incoming = registry(rt);
  // The registry is null when transfers are not running. The offer is still judged and recorded
  // then, and step 11 logs that nothing can be fetched.
  if (incoming) {
    auto ended = incoming->supersede_older_copies(from);
    if (!ended.empty()) {
      const std::string text = fmt::format("a newer copy from {} took its place", name);
      std::unique_lock lock(c.history_mu);
      bool changed = false;
      // Each pair is the offer number and item index of a transfer that was ended. The |= runs
      // mark_skipped for every pair and publishes once, and only if some entry changed.
      for (const auto& [s, i] : ended) changed |= clip_history::mark_skipped(c.history, from, s, i, text);
      if (changed) publish_history(rt, std::move(lock));
    }
  }
  // 4. Settings.
  bool images, files;
  std::uint64_t limit;
  {
    // Read together under one lock, so one set of settings judges the whole offer even if they are
    // edited meanwhile. The main switch is read again because it can have changed since step 2.
    std::lock_guard lock(rt.config_mu);
    images = rt.config.share_clipboard && rt.config.share_clipboard_images;
    files = rt.config.share_clipboard && rt.config.share_clipboard_files;
    limit = clipboard::limit_bytes(rt.config.max_clipboard_mb);
  }
  PlacedHere placed;
  {
    // A copy is taken so that placed_mu is not held while names_a_file looks at the disk below.
    std::lock_guard lock(c.placed_mu);
    placed = c.placed_here;
  }
  // What is left of the limit for this copy; accept() lowers it, and limit stays whole for the
  // messages. With 64 MB, a 40 MB file leaves 24 MB, so a second 40 MB file is refused although it
  // would fit alone.
  std::uint64_t budget = limit;
  const std::string own = runtime::own_display_name(rt);
  // 5. Item by item.
  std::vector<transfer::Candidate> accepted;
  std::vector<Skipped> skipped;
  // Files of this offer whose content is already on this computer, keyed by their index in the
  // offer. They are not charged to the budget.
  std::map<std::uint16_t, transfer::LocalCopy> here;
  for (std::size_t n = 0; n < items.size(); ++n) {
    const auto index = std::uint16_t(n);
    const ClipItem& item = items[n];
    const std::uint64_t len = transfer::item_len(item);
    const std::string& hash = transfer::item_hash(item);
    auto skip = [&](std::string reason) { skipped.push_back({index, item, reason, reason}); };
    // A reason about this computer, its settings or its version: the offering computer is told
    // it by this computer's name, so that it does not read as its own.
    auto skip_told = [&](std::string reason, std::string told) {
      skipped.push_back({index, item, std::move(reason), std::move(told)});
    };
    // Formats one pattern twice, so the wording kept here and the wording told cannot drift apart.
    // The pattern needs exactly one placeholder, for the computer.
    auto skip_here = [&](fmt::format_string<std::string_view> pattern) {
      skip_told(fmt::format(pattern, std::string_view("this computer")), fmt::format(pattern, std::string_view(own)));
    };
    auto skip_over_limit = [&] {
      skip_told(clipboard_limit_message(limit, len), clipboard_limit_message(limit, len, own));
    };
    // "a kind of image this version cannot read", and "... the version on Birch ..." told.
    auto skip_unreadable = [&](std::string_view kind, std::string_view after) {
      skip_told(fmt::format("a kind of {} this version cannot read{}", kind, after),
                fmt::format("a kind of {} the version on {} cannot read{}", kind, own, after));
    };
    // "1.2 MB of text is too much to take", and "... too much for Birch to take" told.
    auto skip_too_much = [&](std::string_view kind, std::string_view after) {
      const std::string size = transfer::mb_text(len);
      skip_told(fmt::format("{} of {} is too much to take{}", size, kind, after),
                fmt::format("{} of {} is too much for {} to take{}", size, kind, own, after));
    };
    // Callers must have checked that len is no more than budget: the subtraction is unsigned, and
    // a larger len would wrap it round to a huge allowance for the items that follow.
    auto accept = [&] {
      accepted.push_back({index, item});
      budget -= len;
    };
    if (auto* img = std::get_if<ClipItem::Image>(&item.value)) {
      // This test comes before the settings and the limits, so an image already placed brings no
      // refusal even when images are switched off.
      if (placed.contents.count(hash)) {
        // Already on this clipboard: neither fetched nor recorded.
      } else if (!images) {
        skip_here("images are not shared on {} (Settings \u2192 Clipboard)");
      } else if (img->format != protocol::ClipImageFormat::Png) {
        skip_unreadable("image", "");
      } else if (len > budget) {
        log::info(kTarget, "declining a {} clipboard image from {}: over the limit", transfer::mb_text(len), name);
        skip_over_limit();
      } else if (std::uint64_t(img->width) * img->height > clipboard::kMaxPicturePixels) {
        // 8000 by 4000 is exactly 32,000,000 pixels and passes; 8001 by 4000 is 32,004,000 and
        // lands here. The product is taken in 64 bits, since two 32-bit sides could overflow
        // before the comparison.
        skip(fmt::format("more than {} megapixels, the most a picture on the clipboard can have",
                         clipboard::kMaxPicturePixels / 1'000'000));
      } else {
        accept();
      }
    } else if (auto* rich = std::get_if<ClipItem::Rich>(&item.value)) {
      if (placed.contents.count(hash)) {
      } else if (rich->format == protocol::ClipRichFormat::Text) {
        // Both the copy's remaining budget and the fixed cap for text must hold, and either
        // failure gives the same sentence. 1,000,000 bytes pass and 1,000,001 do not.
        if (len <= budget && len <= kMaxTextBytes) accept();
        else skip_too_much("text", "");
      } else if (rich->format == protocol::ClipRichFormat::Html) {
        if (len <= budget && len <= clipboard::kMaxHtmlBytes) accept();
        else skip_too_much("formatting", "; the plain text came");
      } else {
        skip_unreadable("formatting", "; the plain text came");
      }
    } else {
      // Neither an image nor rich text, so it has to be a file; std::get throws if the variant
      // holds anything else.
      const auto& f = std::get<ClipItem::File>(item.value);
      auto known = placed.paths.find(hash);
      if (known != placed.paths.end() && names_a_file(known->second)) {
        // The file is reused from its known path, whatever the file setting or the budget says,
        // because nothing has to be fetched for it.
        here[index] = {known->second, hash, f.name, f.folder};
      } else if (!files) {
        skip_here("files are not shared on {} (Settings \u2192 Clipboard)");
      } else if (len > budget) {
        log::info(kTarget, "declining a {} clipboard file from {}: over the limit", transfer::mb_text(len), name);
        skip_over_limit();
      } else {
        accept();
      }
    }
  }
  // 6. Refusals, each also answered so the sender's entry ends.
  if (!skipped.empty() || !rest.empty()) {
    std::unique_lock lock(c.history_mu);
    bool added = false;
    // Everything over the cap shares a single record, while the loop further down still answers
    // those items one by one.
    if (!rest.empty()) {
      ClipSummary s{"The rest of the copy", fmt::format("{} more item{}", rest.size(), rest.size() == 1 ? "" : "s")};
      added |= clip_history::add_record(
          c.history,
          in_record(from, name, s, {ClipStage::Skipped, fmt::format("no more than {} files go in one copy", kFilesInOneCopy)}),
          *rt.clock);
    }
    for (const auto& k : skipped) {
      // Summarizing one item at a time gives each refused file its own entry with its own reason.
      // The result can be empty, so front() is guarded.
      auto s = summarize_items({k.item});
      if (!s.empty()) added |= clip_history::add_record(c.history, in_record(from, name, s.front(), {ClipStage::Skipped, k.reason}), *rt.clock);
    }
    if (added) publish_history(rt, std::move(lock));
  }
  for (const auto& k : skipped) answer_not_taken(rt, from, seq, k.index, k.told);
  // Indexes continue where the cap cut the offer. The wire index has 16 bits, so positions beyond
  // 65535 are all answered as 65535 instead of wrapping round to items that may have been
  // accepted.
  for (std::size_t i = 0; i < rest.size(); ++i)
    answer_not_taken(rt, from, seq, std::uint16_t(std::min<std::size_t>(kMaxOfferItems + i, 0xffff)),
                     fmt::format("no more than {} files go in one copy", kFilesInOneCopy));
  // 7. A staging folder for the files.
  const bool any_file =
      std::any_of(accepted.begin(), accepted.end(), [](const auto& a) { return transfer::as_file(a.offered); });
  // Stays empty when no file is to be fetched and when the folder could not be made; step 11
  // depends on that.
  std::optional<std::filesystem::path> staging_dir;
  if (any_file) {
    // Starts as an error, so that having no staging object takes the same failure path as a folder
    // that could not be created.
    Result<std::filesystem::path> made = Error("no folder for clipboard files");
    {
      std::lock_guard lock(c.staging_mu);
      if (c.staging) made = staging::create_staging_dir(*c.staging, *rt.clock);
    }
    if (made) {
      staging_dir = *made;
    } else {
      const std::string err = made.error().to_string();
      log::warn(kTarget, "cannot receive files from {}: {}", name, err);
      // Only the accepted files are lost here. They are recorded as failed, answered and then
      // erased from accepted, and images and text go on to the next steps.
      std::vector<ClipItem> group;
      for (const auto& a : accepted)
        if (transfer::as_file(a.offered)) group.push_back(a.offered);
      std::unique_lock lock(c.history_mu);
      bool added = false;
      for (const auto& s : summarize_items(group))
        added |= clip_history::add_record(
            c.history,
            in_record(from, name, s, {ClipStage::Failed, "there was nowhere on this computer to put them: " + err}),
            *rt.clock);
      if (added) publish_history(rt, std::move(lock));
      for (const auto& a : accepted)
        if (transfer::as_file(a.offered)) answer_not_taken(rt, from, seq, a.item, "there was nowhere to put it");
      std::erase_if(accepted, [](const auto& a) { return transfer::as_file(a.offered) != nullptr; });
    }
  }
  // 8. What comes, recorded as moving: accepted items, then files already here.
  if (!accepted.empty() || !here.empty()) {
    std::vector<ClipItem> coming;
    // Translates a place in coming back to an index in the offer. With items 0 and 4 accepted and
    // item 2 already here, position is 0, 4, 2, so a summary naming place 2 means offer item 2.
    std::vector<std::uint16_t> position;
    for (const auto& a : accepted) {
      coming.push_back(a.offered);
      position.push_back(a.item);
    }
    for (const auto& [i, l] : here) {
      coming.push_back(items[i]);
      position.push_back(i);
    }
    std::unique_lock lock(c.history_mu);
    bool added = false;
    for (auto& s : summarize_items(coming)) {
      std::set<std::uint16_t> indexes;
      for (auto k : s.indexes) indexes.insert(position[k]);
      // A group made up wholly of files already here has nothing left to arrive, so a moving
      // record for it would wait for nothing. A group that mixes both kinds is recorded with all
      // its indexes.
      if (std::all_of(indexes.begin(), indexes.end(), [&](std::uint16_t i) { return here.count(i) > 0; })) continue;
      auto r = in_record(from, name, s, {ClipStage::Moving, {}});
      r.origin = clip_history::OfferOrigin{s.file_group, seq, indexes};
      r.texts = s.hashes;
      added |= clip_history::add_record(c.history, std::move(r), *rt.clock);
    }
    if (added) publish_history(rt, std::move(lock));
  }
  // The latest copy changes only when something was accepted. An offer that was wholly refused, or
  // whose content is already here, leaves the earlier copy current.
  if (!accepted.empty()) {
    // 9-10.
    set_status_note(rt, fmt::format("Receiving {} from {}", clipboard::clip_kind_text(accepted.back().offered), name));
    // The sender queues the copy's plain text before its offer: the text held now is this copy's.
    std::optional<std::string> plain;
    {
      std::lock_guard lock(rt.last_sent_mu);
      if (auto it = rt.last_sent.find(from); it != rt.last_sent.end()) plain = it->second[0];
    }
    std::lock_guard lock(c.latest_mu);
    // The arrival number is drawn now, when the offer is taken, and not when its items land. Slow
    // items therefore still rank by the order of the copies.
    c.latest_copy = LatestCopy{from, seq, next_arrival(rt), std::move(plain)};
  }
  // 11. Hand-over.
  if (incoming) {
    // Called even when nothing was accepted. Local copies go along only with a staging folder,
    // that is, when at least one file of the same offer is being fetched.
    incoming->accept_file_offer(from, seq, false, accepted, staging_dir,
                                staging_dir ? here : std::map<std::uint16_t, transfer::LocalCopy>{});
  } else if (!accepted.empty()) {
    log::warn(kTarget, "cannot fetch clipboard items from {}: transfers are not running", name);
  }
}

// Returns a copy of the latest offer if peer and seq both match it. There is one latest copy for
// all computers, so an offer accepted from another one also ends this one. A mismatch is not a
// pure check: it writes the overtaken mark to the history, after latest_mu is released.
std::optional<LatestCopy> copy_still_current(Runtime& rt, const std::string& peer, std::uint64_t seq,
                                             std::uint16_t index) {
  auto& c = *rt.clip;
  {
    std::lock_guard lock(c.latest_mu);
    if (c.latest_copy && c.latest_copy->peer == peer && c.latest_copy->seq == seq) return c.latest_copy;
  }
  mark_overtaken(rt, peer, seq, index);
  return std::nullopt;
}

bool check_copy_still_current(Runtime& rt, const std::string& peer, std::uint64_t seq, std::uint16_t index) {
  return copy_still_current(rt, peer, seq, index).has_value();
}

void mark_overtaken(Runtime& rt, const std::string& peer, std::uint64_t seq, std::uint16_t index) {
  log::info(kTarget, "not putting a copy from {} on the clipboard: something newer is there",
            runtime::peer_display_name(rt, peer));
  change_history(rt, [&](auto& h) { return clip_history::mark_skipped(h, peer, seq, index, kOvertaken); });
}

// The addition is atomic, so two threads never draw the same number, and a higher number means a
// later arrival.
std::uint64_t next_arrival(Runtime& rt) { return rt.clip->arrivals.fetch_add(1) + 1; }

// Writes to the clipboard unless something that arrived later is already there. An empty written
// means the write was not tried; the flag beside it then says whether the newer content carries
// this same plain text. put_mu is held from the comparison to the bookkeeping, so two writers
// cannot pass the check together.
ReceivedPut put_received(Runtime& rt, std::uint64_t arrival, const std::optional<std::string>& plain,
                         const std::function<Status(platform::ClipboardBackend&)>& write) {
  auto& c = *rt.clip;
  std::lock_guard lock(c.put_mu);
  // Items of one copy share an arrival number and are not refused by each other, since only a
  // smaller one is. If formatted text with arrival 2 is there with the plain text "one", the text
  // "one" with arrival 1 is not written but is reported as present.
  if (arrival < c.put_arrival) return {std::nullopt, plain && c.put_plain == plain};
  // Raised before and after the write, so the counter is odd while one is under way and even at
  // rest. The second step must run for a failed write too.
  c.own_writes.fetch_add(1);
  Status written = write(*c.backend);
  c.own_writes.fetch_add(1);
  // A failed write leaves the clipboard as it was, so an older item may still go there.
  if (written) {
    c.put_arrival = arrival;
    c.put_plain = plain;
  }
  return {std::move(written)};
}

void receive_clipboard_item(Runtime& rt, const std::string& peer, std::uint64_t seq, std::uint16_t index,
                            std::vector<std::uint8_t> data, const ClipItem& item) {
  constexpr const char* kTransfers = "skerrivale::runtime::transfers";
  auto& c = *rt.clip;
  auto* rich = std::get_if<ClipItem::Rich>(&item.value);
  auto* image = std::get_if<ClipItem::Image>(&item.value);
  // Files and formatting of an unknown kind are not checked; they leave at the dispatch below
  // without touching the clipboard.
  const bool checked = image || (rich && rich->format != protocol::ClipRichFormat::Unknown);
  // 1. Checks.
  std::optional<LatestCopy> taken;
  if (checked) {
    // The arrival number and plain text remembered with the offer come back here, and put_received
    // is given them further down.
    taken = copy_still_current(rt, peer, seq, index);
    if (!taken) {
      set_status_note(rt, std::nullopt);
      return;
    }
    // Sharing can have been paused or switched off between taking the offer and the arrival of its
    // bytes.
    if (!is_sharing_active(rt)) {
      const std::string reason = sharing_refusal_reason(rt);
      change_history(rt, [&](auto& h) { return clip_history::mark_skipped(h, peer, seq, index, reason); });
      set_status_note(rt, std::nullopt);
      return;
    }
  }
  // 2. Dispatch.
  if (!checked || !c.backend) {
    if (rich) log::warn(kTransfers, "dropped formatting from {} that this version cannot read", peer);
    set_status_note(rt, std::nullopt);
    return;
  }
  const std::string hash = transfer::item_hash(item);
  const std::string name = runtime::peer_display_name(rt, peer);
  ReceivedPut put;
  clip_history::ClipPayload kept;
  const char* failed_as = "";
  std::string done_line;
  if (rich && rich->format == protocol::ClipRichFormat::Text) {
    auto text = text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Slot 0 is the one apply_remote_clipboard reads as the copy's plain text.
    runtime::note_last_sent(rt, peer, 0, text);
    kept = clip_history::payload::Text{std::make_shared<const std::string>(text)};
    put = put_received(rt, taken->arrival, text, [&](auto& b) { return clipboard::set_text(b, text); });
    done_line = fmt::format("clipboard: {} of text from {}", transfer::mb_text(data.size()), name);
    failed_as = "the text";
  } else if (rich) {
    auto html = text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // The plain text beside it is the one held when the offer was taken, not
    // whatever the computer sent since.
    const std::optional<std::string>& plain = taken->plain;
    kept = clip_history::payload::Rich{html, plain};
    put = put_received(rt, taken->arrival, plain,
                       [&](auto& b) { return clipboard::set_formatted_text(b, html, plain); });
    done_line = fmt::format("clipboard: formatted text from {}", name);
    failed_as = "the formatted text";
  } else {
    // The bytes are moved into shared storage, so the history entry and the clipboard write use
    // one buffer. data must not be read after this line.
    auto png = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    kept = clip_history::payload::Picture{png, clipboard::clip_kind_text(item)};
    // A picture has no plain text, so an older text arriving after it is never reported as already
    // present.
    put = put_received(rt, taken->arrival, std::nullopt, [&](auto& b) { return clipboard::set_image(b, *png); });
    done_line = fmt::format("clipboard: {} from {}", clipboard::clip_kind_text(item), name);
    failed_as = "the image";
  }
  // An empty written means newer content won, which is recorded as overtaken and not as a failure.
  if (!put.written) {
    mark_overtaken(rt, peer, seq, index);
    set_status_note(rt, std::nullopt);
    return;
  }
  const Status& written = *put.written;
  std::optional<std::string> error;
  if (written) {
    log::info(kTransfers, "{}", done_line);
    std::lock_guard lock(c.placed_mu);
    // Replaces the whole record: the clipboard now holds just this content and no files. An offer
    // with the same hash is passed over from now on.
    c.placed_here = {{hash}, {}};
  } else {
    error = written.error().to_string();
    log::warn(kTransfers, "could not put {} on the clipboard: {}", failed_as, *error);
  }
  // An empty error completes the entry and a filled one fails it.
  change_history(rt, [&](auto& h) { return clip_history::put_item_or_fail(h, peer, seq, index, error, std::move(kept)); });
  if (image && written) flash_status_note(rt, fmt::format("Image from {} ready to paste", name));
  else set_status_note(rt, std::nullopt);
}

}  // namespace sk::shared_clipboard
