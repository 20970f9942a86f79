#include "core/transfer/clip_history.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "fmt/format.h"

namespace sk::clip_history {

namespace {

constexpr std::string_view kTarget = "skerrivale::clip_history";

bool matches(const ClipRecord& r, ClipDirection direction, const std::string& peer) {
  return r.direction == direction && r.peer == peer;
}

ClipStage failed(std::string reason) { return {ClipStage::Failed, std::move(reason)}; }

}  // namespace

std::string stage_text(const ClipStage& s) {
  switch (s.kind) {
    case ClipStage::Offered: return "Offered";
    case ClipStage::Moving: return "Moving";
    case ClipStage::Done: return "Done";
    case ClipStage::Failed: return fmt::format("Failed({})", text::debug_quoted(s.reason));
    case ClipStage::Skipped: return fmt::format("Skipped({})", text::debug_quoted(s.reason));
  }
  return {};
}

std::uint64_t payload_size(const ClipPayload& p) {
  struct {
    std::uint64_t operator()(const payload::Text& t) const { return t.text ? t.text->size() : 0; }
    std::uint64_t operator()(const payload::Rich& r) const { return r.html.size() + (r.plain ? r.plain->size() : 0); }
    std::uint64_t operator()(const payload::Picture& p) const { return p.encoded ? p.encoded->size() : 0; }
    std::uint64_t operator()(const payload::Files& f) const {
      std::uint64_t n = 0;
      // The path's stored form: on Windows two bytes a unit.
      for (const auto& s : f.placed) n += s.path.native().size() * sizeof(std::filesystem::path::value_type) + s.hash.size();
      return n;
    }
  } size;
  return std::visit(size, p);
}

bool add_record(ClipHistory& h, NewRecord r, const Clock& clock) {
  std::uint64_t when = clock.system_ms();
  if (r.state.kind == ClipStage::Skipped) {
    std::size_t looked = 0;
    for (auto it = h.records.rbegin(); it != h.records.rend() && looked < kSkipRepeatWindow; ++it, ++looked) {
      if (it->direction == r.direction && it->peer == r.peer && it->what == r.what && it->detail == r.detail &&
          it->state == r.state) {
        return false;
      }
    }
  }
  log::info(kTarget, "clipboard history: {} {} {} ({}) -- {}", r.what, r.direction == ClipDirection::out ? "to" : "from",
            r.peer_name, h.next_id, stage_text(r.state));
  ClipRecord rec;
  rec.id = h.next_id++;
  rec.when_ms = when;
  rec.direction = r.direction;
  rec.peer = std::move(r.peer);
  rec.peer_name = std::move(r.peer_name);
  rec.what = std::move(r.what);
  rec.detail = std::move(r.detail);
  rec.state = std::move(r.state);
  rec.origin = std::move(r.origin);
  rec.texts = std::move(r.texts);
  while (h.records.size() >= kMaxEntries) h.records.pop_front();
  h.records.push_back(std::move(rec));
  return true;
}

ClipRecord* find_entry(ClipHistory& h, ClipDirection direction, const std::string& peer, std::uint64_t seq,
                       std::uint16_t item) {
  for (auto it = h.records.rbegin(); it != h.records.rend(); ++it) {
    if (matches(*it, direction, peer) && it->origin && it->origin->seq == seq && it->origin->items.count(item)) {
      return &*it;
    }
  }
  return nullptr;
}

bool mark_failed(ClipHistory& h, ClipDirection direction, const std::string& peer, std::uint64_t seq,
                 std::uint16_t item, const std::string& reason) {
  ClipRecord* r = find_entry(h, direction, peer, seq, item);
  if (!r) return false;
  auto k = r->state.kind;
  if (k == ClipStage::Failed || k == ClipStage::Skipped || (direction == ClipDirection::in && k == ClipStage::Done)) {
    return false;
  }
  r->note = reason;
  if (direction == ClipDirection::in && r->origin->files) return false;  // the group settles as a whole
  r->state = failed(reason);
  return true;
}

bool mark_skipped(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item,
                  const std::string& reason) {
  ClipRecord* r = find_entry(h, ClipDirection::in, peer, seq, item);
  if (!r || !r->state.before_done()) return false;
  r->state = {ClipStage::Skipped, reason};
  return true;
}

bool mark_moving(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item) {
  ClipRecord* r = find_entry(h, ClipDirection::out, peer, seq, item);
  if (!r || r->state.kind != ClipStage::Offered) return false;
  r->state = {ClipStage::Moving, {}};
  r->unasked = false;
  return true;
}

bool mark_item_sent(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item) {
  ClipRecord* r = find_entry(h, ClipDirection::out, peer, seq, item);
  if (!r || !r->state.before_done()) return false;
  r->sent.insert(item);
  if (!std::includes(r->sent.begin(), r->sent.end(), r->origin->items.begin(), r->origin->items.end())) return false;
  r->state = {ClipStage::Done, {}};
  return true;
}

bool fail_moving(ClipHistory& h, const std::string& peer, const std::string& text) {
  bool changed = false;
  for (ClipRecord& r : h.records) {
    if (r.peer == peer && r.state.kind == ClipStage::Moving) {
      r.state = failed(text);
      changed = true;
    }
  }
  return changed;
}

bool put_item_or_fail(ClipHistory& h, const std::string& peer, std::uint64_t seq, std::uint16_t item,
                      const std::optional<std::string>& error, std::optional<ClipPayload> payload) {
  ClipRecord* r = find_entry(h, ClipDirection::in, peer, seq, item);
  if (!r || !r->state.before_done()) return false;
  r->state = error ? failed(fmt::format("could not put it on the clipboard: {}", *error)) : ClipStage{ClipStage::Done, {}};
  r->payload = std::move(payload);
  trim_payloads(h);
  return true;
}

bool settle_file_group(ClipHistory& h, const std::string& peer, std::uint64_t seq,
                       std::vector<transfer::SavedFile> placed, std::uint64_t missing,
                       const std::optional<std::string>& error) {
  ClipRecord* r = nullptr;
  for (auto it = h.records.rbegin(); it != h.records.rend(); ++it) {
    if (matches(*it, ClipDirection::in, peer) && it->origin && it->origin->files && it->origin->seq == seq) {
      r = &*it;
      break;
    }
  }
  if (!r || !r->state.before_done()) return false;
  std::string reason = r->note.value_or("it did not arrive");
  std::uint64_t count = placed.size();
  if (count == 0) {
    r->state = failed(reason);
  } else {
    r->payload = payload::Files{std::move(placed)};
    if (error) {
      r->state = failed(fmt::format("could not put them on the clipboard: {}", *error));
    } else if (missing == 0) {
      r->state = {ClipStage::Done, {}};
    } else {
      r->state = failed(fmt::format("only {} of {} arrived ({}); those are ready to paste", count, count + missing, reason));
    }
  }
  trim_payloads(h);
  return true;
}

void set_newest_payload(ClipHistory& h, ClipPayload payload) {
  if (h.records.empty()) return;
  h.records.back().payload = std::move(payload);
  trim_payloads(h);
}

void trim_payloads(ClipHistory& h) {
  std::uint64_t total = 0;
  for (const ClipRecord& r : h.records) {
    if (r.payload) total += payload_size(*r.payload);
  }
  for (ClipRecord& r : h.records) {
    if (total <= kPayloadCap) break;
    if (!r.payload) continue;
    total -= payload_size(*r.payload);
    r.payload.reset();
  }
}

void clear(ClipHistory& h) { h.records.clear(); }

std::vector<const ClipRecord*> visible(const ClipHistory& h) {
  std::vector<const ClipRecord*> out;
  for (const ClipRecord& r : h.records) {
    if (!r.unasked) out.push_back(&r);
  }
  return out;
}

std::vector<ui::ClipEntry> to_view(const ClipHistory& h) {
  std::vector<ui::ClipEntry> out;
  for (const ClipRecord* r : visible(h)) {
    ui::ClipState state;
    switch (r->state.kind) {
      case ClipStage::Offered: state = ui::clip_state::offered{}; break;
      case ClipStage::Moving: state = ui::clip_state::moving{}; break;
      case ClipStage::Done: state = ui::clip_state::done{}; break;
      case ClipStage::Failed: state = ui::clip_state::failed{r->state.reason}; break;
      case ClipStage::Skipped: state = ui::clip_state::skipped{r->state.reason}; break;
    }
    out.push_back({r->id, r->when_ms, r->direction, r->peer, r->peer_name, r->what, r->detail, std::move(state),
                   r->payload.has_value()});
  }
  return out;
}

std::string text_preview(std::string_view t) {
  std::string_view chosen;
  for (std::size_t start = 0; start <= t.size();) {
    std::size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view line = t.substr(start, end - start);
    if (!text::trim_white_space(line).empty()) {
      chosen = line;
      break;
    }
    start = end + 1;
  }
  // Cut before trimming, so leading blanks count against the 80.
  std::string_view preview = text::trim_white_space(text::first_scalars(chosen, 80));
  bool more = text::count_scalars(text::trim_white_space(chosen)) > 80 || text::trim_white_space(t).find('\n') != std::string_view::npos;
  std::size_t n = text::count_scalars(t);
  return fmt::format("\u201c{}{}\u201d \u00b7 {} character{}", preview, more ? "\u2026" : "", n, n == 1 ? "" : "s");
}

}  // namespace sk::clip_history
