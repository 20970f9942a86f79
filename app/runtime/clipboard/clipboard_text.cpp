// Plain text: the once-a-second watch that pushes changed text to computers
// that want it, and text that arrives inline from another computer.

#include "app/clipboard/clipboard.h"
#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/transfer/receiving/items.h"
#include "core/util/sha256.h"

namespace sk::shared_clipboard {

namespace {

using clip_history::ClipStage;

void reset_watch(ClipboardSharing& c) {
  std::lock_guard lock(c.watch_mu);
  c.watch.last_hash.reset();
  c.watch.writes_seen = 0;
  c.watch.looked = false;
}

// Claims the text for the computer unless it went there last, or a send the person
// asked for runs for it now: that send takes what is on the clipboard itself.
bool claim_for_watch(Runtime& rt, const std::string& id, const std::string& text) {
  std::lock_guard lock(rt.last_sent_mu);
  if (rt.asked_sends.contains(id)) return false;
  auto& last = rt.last_sent[id][0];
  if (last && *last == text) return false;
  last = text;
  return true;
}

std::optional<std::string> usable_text(std::optional<std::string> text) {
  if (!text || text->empty() || text->size() > kMaxTextBytes) return std::nullopt;
  return text;
}

}  // namespace

void clipboard_watch_tick(Runtime& rt) {
  auto& c = *rt.clip;
  std::vector<std::string> ids;
  if (c.backend && is_sharing_active(rt)) {
    std::lock_guard lock(rt.engine_mu);
    for (const auto& [id, d] : rt.engine.peers)
      if (d.wants_clipboard) ids.push_back(id);
  }
  std::erase_if(ids, [&](const std::string& id) { return !net::is_connected(*rt.net, id); });
  if (ids.empty()) {
    reset_watch(c);
    return;
  }
  {
    std::lock_guard lock(c.watch_mu);
    if (c.watch.running) return;
    c.watch.running = true;
  }
  runtime::spawn_runtime_task(rt, [ids = std::move(ids)](Runtime& r) { clipboard_watch_task(r, ids); });
}

void clipboard_watch_task(Runtime& rt, const std::vector<std::string>& ids) {
  auto& c = *rt.clip;
  std::optional<std::string> text;
  if (!c.backend->marked_private()) text = usable_text(clipboard::read_text(*c.backend));
  std::optional<std::string> hash;
  if (text) hash = util::digest_hex(*text);
  const std::uint64_t writes = c.own_writes.load();
  bool changed;
  std::uint64_t seen_before;
  {
    std::lock_guard lock(c.watch_mu);
    changed = c.watch.looked && c.watch.last_hash != hash;
    seen_before = c.watch.writes_seen;
    c.watch.writes_seen = writes;
    c.watch.last_hash = hash;
    c.watch.looked = true;
    c.watch.running = false;
  }
  if (changed && seen_before == writes) {
    // Copied here: items still on their way from another computer are outdated.
    std::lock_guard lock(c.latest_mu);
    c.latest_copy.reset();
  }
  if (!changed || !text || !is_sharing_active(rt)) return;
  for (const auto& id : ids) {
    if (!claim_for_watch(rt, id, *text)) continue;
    const bool queued = net::send_to_computer(*rt.net, id, protocol::Message::Clipboard{*text});
    record_local_copy(rt, id, *text, queued);
  }
}

bool on_clipboard_text(Runtime& rt, const std::string& from, const std::string& text) {
  auto r = text_record(ui::ClipDirection::in, from, runtime::peer_display_name(rt, from), text);
  std::optional<clip_history::ClipPayload> kept;
  bool pass = true;
  if (text.size() > kMaxTextBytes) {
    // Neither put on the clipboard nor passed on: the engine would forward it.
    r.state = {ClipStage::Skipped, transfer::mb_text(text.size()) + " of text is too much to take"};
    pass = false;
  } else {
    runtime::note_last_sent(rt, from, 0, text);
    if (is_sharing_active(rt)) {
      {
        std::lock_guard lock(rt.clip->latest_mu);
        rt.clip->latest_copy.reset();
      }
      r.state = {ClipStage::Moving, {}};
      r.texts = {util::digest_hex(text)};
      kept = clip_history::payload::Text{std::make_shared<const std::string>(text)};
    } else {
      r.state = {ClipStage::Skipped, sharing_refusal_reason(rt)};
    }
  }
  std::unique_lock lock(rt.clip->history_mu);
  if (!clip_history::add_record(rt.clip->history, std::move(r), *rt.clock)) return pass;
  if (kept) clip_history::set_newest_payload(rt.clip->history, std::move(*kept));
  publish_history(rt, std::move(lock));
  return pass;
}

void put_text_task(Runtime& rt, std::string text, std::uint64_t arrival) {
  auto& c = *rt.clip;
  const std::string hash = util::digest_hex(text);
  ClipStage outcome{ClipStage::Done, {}};
  auto put = put_received(rt, arrival, text, [&](auto& b) { return clipboard::set_text(b, text); });
  if (!put.written) {
    // A copy that arrived later is there; when it is this text with its formatting, the text is there too.
    if (!put.plain_there) {
      log::info(kTarget, "not putting a text on the clipboard: something newer is there");
      outcome = {ClipStage::Skipped, kOvertaken};
    }
  } else if (!*put.written) {
    const std::string error = put.written->error().to_string();
    log::warn(kTarget, "could not set clipboard: {}", error);
    outcome = {ClipStage::Failed, "could not put it on the clipboard: " + error};
  } else {
    std::lock_guard lock(c.placed_mu);
    c.placed_here = {};
  }
  std::unique_lock lock(c.history_mu);
  for (auto it = c.history.records.rbegin(); it != c.history.records.rend(); ++it) {
    if (it->direction != ui::ClipDirection::in || it->state.kind != ClipStage::Moving) continue;
    if (std::find(it->texts.begin(), it->texts.end(), hash) == it->texts.end()) continue;
    it->state = std::move(outcome);
    publish_history(rt, std::move(lock));
    return;
  }
}

}  // namespace sk::shared_clipboard
