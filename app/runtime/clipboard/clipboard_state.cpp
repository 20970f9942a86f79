// Whether the clipboard is shared now, the pause, the status note and the
// clip history as the window sees it.

#include <fmt/format.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/features.h"
#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"

namespace sk::shared_clipboard {

namespace {

bool sharing_setting(Runtime& rt) {
  std::lock_guard lock(rt.config_mu);
  return rt.config.share_clipboard;
}

bool paused_at(const ClipboardSharing& c, std::uint64_t now_ms) { return c.pause_set && now_ms < c.until_ms; }

}  // namespace

bool is_paused(Runtime& rt) {
  const std::uint64_t now = rt.clock->system_ms();
  std::lock_guard lock(rt.clip->pause_mu);
  return paused_at(*rt.clip, now);
}

bool is_sharing_active(Runtime& rt) { return sharing_setting(rt) && !is_paused(rt); }

std::string sharing_refusal_reason(Runtime& rt, std::string_view place) {
  return fmt::format("clipboard sharing is {} on {}", is_paused(rt) ? "paused" : "off", place);
}

ClipboardState clipboard_state(Runtime& rt) {
  ClipboardState s;
  s.sharing_on = sharing_setting(rt);
  const std::uint64_t now = rt.clock->system_ms();
  std::lock_guard lock(rt.clip->pause_mu);
  s.paused_now = paused_at(*rt.clip, now);
  s.until_ms = rt.clip->until_ms;
  return s;
}

void pause_or_resume(Runtime& rt, std::optional<std::uint32_t> minutes) {
  const bool on = sharing_setting(rt);
  auto& c = *rt.clip;
  {
    std::unique_lock lock(c.pause_mu);
    if (!minutes) {
      if (!c.pause_set) return;
      c.pause_set = false;
      lock.unlock();
      log::info(kTarget, "clipboard resumed");
    } else {
      // A pause asked for while sharing is off would outlive the setting unseen.
      if (!on) return;
      c.pause_set = true;
      c.until_ms = rt.clock->system_ms() + std::uint64_t(*minutes) * 60'000;
      lock.unlock();
      log::info(kTarget, "clipboard paused {}", pause_duration_text(*minutes));
    }
  }
  apply_pause_change(rt);
}

void apply_pause_change(Runtime& rt) {
  const bool active = is_sharing_active(rt);
  auto& c = *rt.clip;
  {
    const std::uint64_t now = rt.clock->system_ms();
    std::lock_guard pause(c.pause_mu);
    std::lock_guard view(rt.view_mu);
    rt.status.clipboard_paused_until = paused_at(c, now) ? std::optional(c.until_ms) : std::nullopt;
  }
  runtime::layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    auto settings = s.settings;
    settings.share_clipboard = active;
    ev = engine::apply_settings(s, settings);
  });
  if (!active) drop_pending_offers(rt);
  runtime::publish_clipboard_off(rt);
}

void drop_pending_offers(Runtime& rt) {
  {
    std::lock_guard lock(rt.clip->offers_mu);
    rt.clip->pending.clear();
  }
  std::lock_guard lock(rt.last_sent_mu);
  for (auto& [id, slots] : rt.last_sent) slots[1].reset();
}

// A note and its end change under both locks, note first, so that the tick
// never takes away a note set after it decided the last one was over.
void flash_status_note(Runtime& rt, std::string text) {
  {
    std::lock_guard lock(rt.clip->note_mu);
    rt.clip->note_expires = rt.clock->now() + std::chrono::seconds(6);
    std::lock_guard view(rt.view_mu);
    rt.status.clipboard = std::move(text);
  }
  runtime::note_change(rt);
}

std::uint64_t next_ask(Runtime& rt) {
  std::lock_guard lock(rt.clip->note_mu);
  return ++rt.clip->newest_ask;
}

void flash_send_outcome(Runtime& rt, std::uint64_t ask, std::string text) {
  {
    // Checked and shown under one lock, so a later ask's note is never covered.
    std::lock_guard lock(rt.clip->note_mu);
    if (ask != rt.clip->newest_ask) return;
    rt.clip->note_expires = rt.clock->now() + std::chrono::seconds(6);
    std::lock_guard view(rt.view_mu);
    rt.status.clipboard = std::move(text);
  }
  runtime::note_change(rt);
}

void set_status_note(Runtime& rt, std::optional<std::string> text) {
  {
    std::lock_guard lock(rt.clip->note_mu);
    rt.clip->note_expires.reset();
    std::lock_guard view(rt.view_mu);
    if (rt.status.clipboard == text) return;
    rt.status.clipboard = std::move(text);
  }
  runtime::note_change(rt);
}

void clear_status_note_if(Runtime& rt, const std::string& text) {
  {
    std::lock_guard lock(rt.view_mu);
    if (rt.status.clipboard != text) return;
    rt.status.clipboard.reset();
  }
  runtime::note_change(rt);
}

void on_housekeeping(Runtime& rt) {
  auto& c = *rt.clip;
  bool ended = false;
  {
    const std::uint64_t now = rt.clock->system_ms();
    std::lock_guard lock(c.pause_mu);
    if (c.pause_set && now >= c.until_ms) {
      c.pause_set = false;
      ended = true;
    }
  }
  if (ended) {
    log::info(runtime::kTarget, "the clipboard's pause is over");
    apply_pause_change(rt);
  }
  std::lock_guard lock(c.note_mu);
  if (c.note_expires && rt.clock->now() >= *c.note_expires) {
    c.note_expires.reset();
    std::lock_guard view(rt.view_mu);
    rt.status.clipboard.reset();
  }
}

void publish_history(Runtime& rt, std::unique_lock<std::mutex> held) {
  auto entries = clip_history::to_view(rt.clip->history);
  runtime::connection_history::record_use(rt, entries);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.clip_history = std::move(entries);
  }
  held.unlock();
  runtime::note_change(rt);
}

void change_history(Runtime& rt, const std::function<bool(clip_history::ClipHistory&)>& op) {
  std::unique_lock lock(rt.clip->history_mu);
  if (op(rt.clip->history)) publish_history(rt, std::move(lock));
}

clip_history::NewRecord text_record(ui::ClipDirection direction, const std::string& id, const std::string& name,
                                    const std::string& text) {
  clip_history::NewRecord r;
  r.direction = direction;
  r.peer = id;
  r.peer_name = name;
  r.what = "Text";
  r.detail = clip_history::text_preview(text);
  return r;
}

void record_local_copy(Runtime& rt, const std::string& id, const std::string& text, bool queued) {
  const std::string name = runtime::peer_display_name(rt, id);
  auto r = text_record(ui::ClipDirection::out, id, name, text);
  r.state = queued ? clip_history::ClipStage{clip_history::ClipStage::Done, {}}
                   : clip_history::ClipStage{clip_history::ClipStage::Failed, name + " is not connected"};
  std::unique_lock lock(rt.clip->history_mu);
  if (!clip_history::add_record(rt.clip->history, std::move(r), *rt.clock)) return;
  clip_history::set_newest_payload(rt.clip->history,
                                   clip_history::payload::Text{std::make_shared<const std::string>(text)});
  publish_history(rt, std::move(lock));
}

void clear_clip_history(Runtime& rt) {
  std::unique_lock lock(rt.clip->history_mu);
  clip_history::clear(rt.clip->history);
  publish_history(rt, std::move(lock));
}

}  // namespace sk::shared_clipboard

namespace sk::runtime::connection_history {

void record_use(Runtime& rt, const std::vector<ui::ClipEntry>& entries) {
  std::set<std::uint64_t>& counted = rt.clip->uses_counted;
  std::set<std::uint64_t> listed;
  std::vector<std::pair<std::string, Direction>> ended;
  for (const ui::ClipEntry& e : entries) {
    listed.insert(e.id);
    const bool done = std::holds_alternative<ui::clip_state::done>(e.state);
    const bool failed = std::holds_alternative<ui::clip_state::failed>(e.state);
    if ((!done && !failed) || !counted.insert(e.id).second) continue;
    ended.emplace_back(e.peer, failed                                ? Direction::Failed
                               : e.direction == ui::ClipDirection::out ? Direction::Sent
                                                                       : Direction::Received);
  }
  std::erase_if(counted, [&](std::uint64_t id) { return !listed.contains(id); });
  for (const auto& [peer, direction] : ended) record_item(rt, peer, history::UseKind::clipboard, direction, 0);
}

}  // namespace sk::runtime::connection_history
