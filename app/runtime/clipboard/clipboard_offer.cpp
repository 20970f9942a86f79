// Offering this computer's clipboard to another computer: plain text inline,
// long text, formatted text, files and a picture as one offer whose items the
// other computer asks for; and the sends the person or the runtime asks for.

#include <fmt/format.h>

#include <algorithm>

#include "app/clipboard/clipboard.h"
#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/files/files.h"
#include "core/transfer/receiving/items.h"
#include "core/util/sha256.h"

namespace sk::shared_clipboard {

namespace {

using clip_history::ClipStage;
using protocol::ClipItem;

struct TargetFlags {
  bool long_text = false;
  bool rich = false;
  bool folders = false;
  bool monitors = false;
};

TargetFlags target_flags(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.engine_mu);
  auto it = rt.engine.peers.find(id);
  if (it == rt.engine.peers.end()) return {};
  const DeviceInfo& d = it->second;
  return {d.long_text, d.rich_clipboard, d.copies_folders, !d.monitors.empty()};
}

transfer::SharedBytes shared_bytes(std::string_view s) {
  return std::make_shared<const transfer::Bytes>(s.begin(), s.end());
}

std::string text_of(const transfer::SharedBytes& b) { return text::lossy_utf8(std::string(b->begin(), b->end())); }

void add_record_and_publish(Runtime& rt, clip_history::NewRecord r) {
  change_history(rt, [&](auto& h) { return clip_history::add_record(h, std::move(r), *rt.clock); });
}

clip_history::NewRecord out_record(const std::string& target, const std::string& name, std::string what,
                                   std::string detail, ClipStage state) {
  clip_history::NewRecord r;
  r.direction = ui::ClipDirection::out;
  r.peer = target;
  r.peer_name = name;
  r.what = std::move(what);
  r.detail = std::move(detail);
  r.state = std::move(state);
  return r;
}

// The files of the copied paths, with what was left out told in the history.
void offer_files(Runtime& rt, const std::string& target, const std::string& name, std::uint64_t limit,
                 bool folders_ok, std::vector<transfer::OfferedItem>& items, PlacedHere& placed) {
  auto paths = clipboard::read_files(*rt.clip->backend);
  if (!paths || paths->empty()) return;
  std::uint64_t refused = 0;
  std::vector<std::filesystem::path> kept;
  for (auto& p : *paths) {
    std::error_code ec;
    if (!folders_ok && std::filesystem::is_directory(p, ec)) {
      log::info(kTarget, "not copying a folder: that computer's Skerrivale cannot take one");
      ++refused;
      continue;
    }
    kept.push_back(std::move(p));
  }
  auto copied = transfer::collect_copied_files(kept, limit, rt.clip->file_hashes);
  // Counted as they happened: an empty folder or two folders of one name leave nothing out.
  std::uint64_t left_out = refused + copied.paths_left_out;
  for (const auto& [folder, n] : copied.left_out) left_out += n;
  if (left_out > 0 || copied.truncated) {
    std::string what = left_out == 0 ? fmt::format("files after the first {}", kFilesInOneCopy)
                                     : transfer::count_text(left_out);
    if (left_out > 0 && copied.truncated) what = fmt::format("{} and more", what);
    const std::string limit_text = transfer::mb_text(limit);
    std::string reason =
        folders_ok ? fmt::format("files over the {} limit in Settings \u2192 Clipboard, and files that cannot be read, "
                                 "are left out",
                                 limit_text)
                   : fmt::format("folders, files over the {} limit in Settings \u2192 Clipboard, and files that cannot "
                                 "be read are left out; a folder goes by dropping it on a computer's row, or by copying "
                                 "it once {} is on a newer Skerrivale",
                                 limit_text, name);
    if (copied.truncated) reason += fmt::format("; no more than {} files go in one copy", kFilesInOneCopy);
    add_record_and_publish(rt, out_record(target, name, std::move(what), {}, {ClipStage::Skipped, std::move(reason)}));
  }
  for (auto& f : copied.files) {
    placed.contents.insert(f.hash);
    placed.paths[f.hash] = f.path;
    items.push_back({{f.path}, transfer::offered_file(f)});
  }
}

// The kept copy of one summary's items, when it covers any.
std::optional<clip_history::ClipPayload> kept_copy(const ClipSummary& s, const std::vector<transfer::OfferedItem>& items,
                                                   const std::optional<std::string>& plain) {
  if (s.indexes.empty()) return std::nullopt;
  if (s.file_group) {
    clip_history::payload::Files f;
    for (auto i : s.indexes)
      if (auto* p = std::get_if<transfer::Path>(&items[i].source.from))
        f.placed.push_back({*p, transfer::item_hash(items[i].item)});
    return f;
  }
  const auto& item = items[*s.indexes.begin()];
  auto* bytes = std::get_if<transfer::SharedBytes>(&item.source.from);
  if (!bytes) return std::nullopt;
  if (std::holds_alternative<ClipItem::Image>(item.item.value))
    return clip_history::payload::Picture{*bytes, clipboard::clip_kind_text(item.item)};
  auto* rich = std::get_if<ClipItem::Rich>(&item.item.value);
  if (rich && rich->format == protocol::ClipRichFormat::Html) return clip_history::payload::Rich{text_of(*bytes), plain};
  return clip_history::payload::Text{std::make_shared<const std::string>(text_of(*bytes))};
}

void record_offer(Runtime& rt, const std::string& target, const std::string& name, std::uint64_t seq,
                  const std::vector<transfer::OfferedItem>& items, const std::optional<std::string>& plain) {
  auto& c = *rt.clip;
  std::unique_lock lock(c.history_mu);
  bool changed = false;
  for (auto& s : summarize_items(clipboard::clone_clip_items(items))) {
    // An echo: the other computer sent this very content here.
    bool echo = false;
    for (const auto& r : c.history.records) {
      if (r.direction != ui::ClipDirection::in || r.peer != target) continue;
      if (std::all_of(s.hashes.begin(), s.hashes.end(), [&](const std::string& h) {
            return std::find(r.texts.begin(), r.texts.end(), h) != r.texts.end();
          })) {
        echo = true;
        break;
      }
    }
    auto kept = kept_copy(s, items, plain);
    auto rec = out_record(target, name, s.what, s.detail, {ClipStage::Offered, {}});
    rec.origin = clip_history::OfferOrigin{s.file_group, seq, s.indexes};
    rec.texts = s.hashes;
    if (!clip_history::add_record(c.history, std::move(rec), *rt.clock)) continue;
    if (kept) clip_history::set_newest_payload(c.history, std::move(*kept));
    if (echo) {
      const std::uint64_t id = c.history.records.back().id;
      c.history.records.back().unasked = true;
      std::erase_if(c.history.records,
                    [&](const clip_history::ClipRecord& r) { return r.unasked && r.peer == target && r.id != id; });
    } else {
      changed = true;
    }
  }
  if (changed) publish_history(rt, std::move(lock));
}

}  // namespace

std::optional<std::string> offer_clipboard(Runtime& rt, const std::string& target, OfferMode mode,
                                           std::uint64_t number) {
  auto& c = *rt.clip;
  const std::string name = runtime::peer_display_name(rt, target);
  if (!c.backend) return "There is nothing on the clipboard to send";
  // 1. A copy its app marked private stays here.
  if (c.backend->marked_private()) {
    log::debug(kTarget, "not offering the clipboard: what is on it was marked private");
    {
      std::lock_guard lock(c.placed_mu);
      c.placed_here = {};
    }
    add_record_and_publish(rt, out_record(target, name, "Private copy", {},
                                          {ClipStage::Skipped,
                                           "the app it was copied from marked it private, so it stays on this computer"}));
    return "The app it was copied from marked the clipboard private, so it stays on this computer";
  }
  PlacedHere placed;
  std::vector<transfer::OfferedItem> items;
  bool text_sent = false;
  bool text_among_items = false;
  const TargetFlags flags = target_flags(rt, target);
  // 3. Text.
  std::optional<std::string> text = clipboard::read_text(*c.backend);
  if (text && (text->empty() || text->size() > kMaxTextBytes)) text.reset();
  if (text) {
    if (text->size() > kInlineTextBytes && flags.long_text) {
      auto bytes = shared_bytes(*text);
      const std::string hash = util::digest_hex(*text);
      placed.contents.insert(hash);
      items.push_back({{bytes}, ClipItem(ClipItem::Rich{protocol::ClipRichFormat::Text, bytes->size(), hash})});
      text_among_items = true;
    } else if (runtime::note_last_sent(rt, target, 0, *text)) {
      text_sent = net::send_to_computer(*rt.net, target, protocol::Message::Clipboard{*text});
      record_local_copy(rt, target, *text, text_sent);
    }
  }
  // 4. Formatted text beside a plain text that went inline.
  if (text && !text_among_items && flags.rich) {
    if (auto html = clipboard::read_html(*c.backend)) {
      const std::string hash = util::digest_hex(*html);
      placed.contents.insert(hash);
      auto bytes = shared_bytes(*html);
      items.push_back({{bytes}, ClipItem(ClipItem::Rich{protocol::ClipRichFormat::Html, bytes->size(), hash})});
    }
  }
  // 5. Settings.
  bool files_on, images_on;
  std::uint64_t limit;
  {
    std::lock_guard lock(rt.config_mu);
    files_on = rt.config.share_clipboard && rt.config.share_clipboard_files;
    images_on = rt.config.share_clipboard && rt.config.share_clipboard_images;
    limit = clipboard::limit_bytes(rt.config.max_clipboard_mb);
  }
  // 6. Files.
  if (files_on) offer_files(rt, target, name, limit, flags.folders, items, placed);
  // 7. A picture, unless files are offered.
  const bool has_files = std::any_of(items.begin(), items.end(), [](const auto& i) { return transfer::as_file(i.item); });
  if (images_on && !has_files) {
    if (auto png = clipboard::read_png(*c.backend)) {
      placed.contents.insert(png->hash);
      items.push_back({{png->png}, ClipItem(ClipItem::Image{protocol::ClipImageFormat::Png, png->width, png->height,
                                                             png->png->size(), png->hash})});
    }
  }
  // 8.
  {
    std::lock_guard lock(c.placed_mu);
    c.placed_here = placed;
  }
  // 9-10.
  if (items.empty()) return text_sent ? std::nullopt : std::optional<std::string>("There is nothing on the clipboard to send");
  if (!target_flags(rt, target).monitors) {
    if (text_sent) return std::nullopt;
    return fmt::format("{} takes only text, and there is none on the clipboard", name);
  }
  // 11.
  std::vector<std::string> hashes;
  for (const auto& i : items) hashes.push_back(transfer::item_hash(i.item));
  const std::string key = fmt::format("{}", fmt::join(hashes, "+"));
  // 12. Not connected.
  if (!net::is_connected(*rt.net, target)) {
    std::unique_lock lock(c.history_mu);
    bool added = false;
    for (auto& s : summarize_items(clipboard::clone_clip_items(items)))
      added |= clip_history::add_record(
          c.history, out_record(target, name, s.what, s.detail, {ClipStage::Failed, name + " is not connected"}),
          *rt.clock);
    if (added) publish_history(rt, std::move(lock));
    return fmt::format("{} is not connected, so the clipboard was not sent", name);
  }
  // 13. The same set of items as the last offer to it.
  if (!runtime::note_last_sent(rt, target, 1, key)) return std::nullopt;
  // 14.
  if (text_among_items) runtime::note_last_sent(rt, target, 0, *text);
  // 15. Pending offers.
  std::uint64_t seq;
  std::vector<ClipItem> announce;
  std::vector<transfer::OfferedItem> sources;
  {
    std::lock_guard lock(c.offers_mu);
    auto it = std::find_if(c.pending.begin(), c.pending.end(), [&](const PendingOffer& p) { return p.key == key; });
    const bool all = mode == OfferMode::All;
    // Told before the list grows: an iterator into it means nothing after a push_back.
    const bool fresh = it == c.pending.end();
    if (fresh) {
      c.pending.push_back({all, number, key, items, c.next_seq.fetch_add(1), rt.clock->now(), std::nullopt});
    } else if (all) {
      it->for_all = true;
      it->number = number;
    }
    if (fresh || all)
      std::erase_if(c.pending, [&](const PendingOffer& p) {
        return p.key != key && !(all && p.for_all && p.number == number);
      });
    auto& offer = *std::find_if(c.pending.begin(), c.pending.end(), [&](const PendingOffer& p) { return p.key == key; });
    seq = offer.seq;
    announce = clipboard::clone_clip_items(offer.items);
    sources = offer.items;
  }
  // 16.
  record_offer(rt, target, name, seq, sources, text_among_items ? std::nullopt : text);
  // 17.
  (void)net::send_to_computer(*rt.net, target, protocol::Message::ClipboardOffer{seq, std::move(announce)});
  return std::nullopt;
}

std::optional<transfer::SendItem> offered_item(Runtime& rt, const std::string& asker, std::uint64_t seq,
                                               std::uint16_t item) {
  std::optional<std::string> key;
  {
    std::lock_guard lock(rt.last_sent_mu);
    if (auto it = rt.last_sent.find(asker); it != rt.last_sent.end()) key = it->second[1];
  }
  if (!key) return std::nullopt;
  std::lock_guard lock(rt.clip->offers_mu);
  for (auto& p : rt.clip->pending) {
    if (p.key != *key || p.seq != seq) continue;
    p.taken_at = rt.clock->now();
    return transfer::clone_file_items(p.items, p.seq, seq, item);
  }
  return std::nullopt;
}

void expire_offers(Runtime& rt) {
  const Instant now = rt.clock->now();
  auto older_than = [&](const std::optional<Instant>& mark, std::chrono::seconds limit) {
    return mark && now > *mark && now - *mark > limit;
  };
  std::vector<std::string> gone;
  {
    std::lock_guard lock(rt.clip->offers_mu);
    std::erase_if(rt.clip->pending, [&](const PendingOffer& p) {
      const bool expired =
          older_than(p.offered_at, std::chrono::seconds(86'400)) || older_than(p.taken_at, std::chrono::seconds(120));
      if (expired) gone.push_back(p.key);
      return expired;
    });
  }
  if (gone.empty()) return;
  // An offer no longer held must not count as already sent.
  std::lock_guard lock(rt.last_sent_mu);
  for (auto& [id, slots] : rt.last_sent)
    if (slots[1] && std::find(gone.begin(), gone.end(), *slots[1]) != gone.end()) slots[1].reset();
}

void forget_last_offer(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.last_sent_mu);
  if (auto it = rt.last_sent.find(id); it != rt.last_sent.end()) it->second[1].reset();
}

namespace {

// Marks the computers as taken by an asked send and forgets what went to them, so that
// the copy goes again; the watch leaves them alone until each mark ends.
void begin_asked(Runtime& rt, const std::vector<std::string>& ids) {
  std::lock_guard lock(rt.last_sent_mu);
  for (const auto& id : ids) {
    ++rt.asked_sends[id];
    rt.last_sent.erase(id);
  }
}

// Ends the marks of an asked send, each as its computer is done, the rest at the end.
class AskedMarks {
 public:
  AskedMarks(Runtime& rt, std::vector<std::string> ids) : rt_(rt), ids_(std::move(ids)) {}
  ~AskedMarks() {
    for (const auto& id : ids_) end(id);
  }
  AskedMarks(const AskedMarks&) = delete;
  AskedMarks& operator=(const AskedMarks&) = delete;
  void done(const std::string& id) {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return;
    ids_.erase(it);
    end(id);
  }

 private:
  void end(const std::string& id) {
    std::lock_guard lock(rt_.last_sent_mu);
    auto it = rt_.asked_sends.find(id);
    if (it != rt_.asked_sends.end() && --it->second == 0) rt_.asked_sends.erase(it);
  }
  Runtime& rt_;
  std::vector<std::string> ids_;
};

}  // namespace

void spawn_clipboard_send(Runtime& rt, const std::string& id, std::optional<std::uint64_t> ask) {
  if (ask) begin_asked(rt, {id});
  runtime::spawn_runtime_task(rt, [id, ask](Runtime& r) {
    std::optional<AskedMarks> marks;
    if (ask) marks.emplace(r, std::vector<std::string>{id});
    const std::string name = runtime::peer_display_name(r, id);
    auto result = offer_clipboard(r, id, OfferMode::One, 0);
    if (!ask) return;
    marks->done(id);
    flash_send_outcome(r, *ask, result ? *result : "Clipboard sent to " + name);
  });
}

void send_clipboard_to(Runtime& rt, const std::string& id) {
  const std::uint64_t ask = next_ask(rt);
  const std::string name = runtime::peer_display_name(rt, id);
  std::optional<DeviceInfo> record;
  {
    std::lock_guard lock(rt.engine_mu);
    if (auto it = rt.engine.peers.find(id); it != rt.engine.peers.end()) record = it->second;
  }
  if (record && !net::is_connected(*rt.net, id)) record.reset();
  auto reason = clipboard_pause_text(clipboard_state(rt));
  if (!reason && !record) reason = name + " is not connected";
  if (!reason && record->clipboard_off) reason = "Clipboard sharing is off on " + name;
  if (reason) {
    log::info(kTarget, "not sending the clipboard to {}: {}", name, *reason);
    flash_send_outcome(rt, ask, *reason + ", so the clipboard was not sent");
    return;
  }
  log::info(kTarget, "sending the clipboard to {}, as asked", name);
  spawn_clipboard_send(rt, id, ask);
}

void send_clipboard_to_all(Runtime& rt) {
  const std::uint64_t ask = next_ask(rt);
  if (auto reason = clipboard_pause_text(clipboard_state(rt))) {
    log::info(kTarget, "not sending the clipboard to every computer: {}", *reason);
    flash_send_outcome(rt, ask, *reason + ", so the clipboard was not sent");
    return;
  }
  std::vector<DeviceInfo> records;
  {
    std::lock_guard lock(rt.engine_mu);
    for (const auto& [id, d] : rt.engine.peers) records.push_back(d);
  }
  std::erase_if(records, [&](const DeviceInfo& d) { return !net::is_connected(*rt.net, d.id); });
  std::stable_sort(records.begin(), records.end(),
                   [](const DeviceInfo& a, const DeviceInfo& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
  std::vector<std::pair<std::string, std::string>> targets;
  std::vector<std::string> reasons;
  for (const auto& d : records) {
    std::string name = runtime::peer_display_name(rt, d.id);
    if (d.clipboard_off) reasons.push_back("Clipboard sharing is off on " + name);
    else targets.emplace_back(d.id, std::move(name));
  }
  log::info(kTarget, "sending the clipboard to {} computers, as asked; {} left out", targets.size(), reasons.size());
  if (targets.empty()) {
    flash_send_outcome(rt, ask, send_outcome_text({}, reasons));
    return;
  }
  std::vector<std::string> ids;
  for (const auto& t : targets) ids.push_back(t.first);
  begin_asked(rt, ids);
  std::uint64_t number;
  {
    std::lock_guard lock(rt.clip->offers_mu);
    number = ++rt.clip->batch_number;
  }
  runtime::spawn_runtime_task(rt, [targets, reasons, number, ask, ids](Runtime& r) mutable {
    AskedMarks marks(r, std::move(ids));
    std::vector<std::string> names;
    for (const auto& [id, name] : targets) {
      if (auto err = offer_clipboard(r, id, OfferMode::All, number)) reasons.push_back(*err);
      else names.push_back(name);
      marks.done(id);
    }
    flash_send_outcome(r, ask, send_outcome_text(names, reasons));
  });
}

}  // namespace sk::shared_clipboard
