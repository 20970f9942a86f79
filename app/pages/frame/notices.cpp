/*
 * Writes the bodies and titles of the pairing, introduction and nudge notices. Buttons record an
 * answer in the slot they were handed, together with the id it is about, and nothing is sent while
 * drawing. For nudges, nudge_requests turns the filled slots into requests afterwards. Computers
 * are named by what they call themselves, with the short form of their id standing in for an empty
 * name or shown beside it as the key.
 */
#include "app/pages/frame/notices.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "app/pages/frame/notice_strip.h"
#include "app/pages/settings/settings_notices.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/hotkeys/pairing.h"

namespace sk::ui::notices {
namespace {
using theme::e;

void muted(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(8), .wrap = true}); }

// A name made of white space counts as no name, or a title would open with a gap and say nobody in
// particular.
bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }
}  // namespace

std::string pairing_title(const std::string& id, const Asker& asker) {
  if (!blank(asker.name)) return fmt::format("{} wants to connect", asker.name);
  return fmt::format("{} wants to connect", identity::short_id(id));
}

// With a system name the line reads like "Linux · key" and the short id; without one it starts at
// "Key", so no lone dot is left in front.
std::string pairing_key_line(const std::string& id, const Asker& asker) {
  if (!asker.os.empty()) return fmt::format("{} \u00B7 key {}", asker.os, identity::short_id(id));
  return fmt::format("Key {}", identity::short_id(id));
}

// Each button stores the answer under the asker's id, so several prompts can share one slot type
// without mixing up whom an answer is for.
void pairing_answer_buttons(Ui& ui, AnswerSlot& slot, const std::string& id) {
  ui.horizontal([&](Ui& row) {
    if (widgets::button(row, "Allow", false, true).clicked) slot.set(id, ipc::RequestAnswer::Allow);
    if (widgets::button(row, "Not now", false, false).clicked) slot.set(id, ipc::RequestAnswer::NotNow);
    Response block = widgets::button(row, "Block", false, false);
    row.hover_text(block, "Never ask about this computer again. Undo it under Settings \u2192 Blocked computers.");
    if (block.clicked) slot.set(id, ipc::RequestAnswer::Block);
  });
}

void pairing_prompt_body(Ui& ui, const Asker& asker, const std::string& id, const View& v, AnswerSlot& slot) {
  muted(ui, "Let it share your mouse and keyboard?");
  ui.add_space(2);
  ui.label(pairing_key_line(id, asker), {.size = 11.5f, .color = e(9)});
  ui.add_space(2);
  TextFormat words = widgets::semibold_text(13);
  words.color = e(7);
  // The words are worked out from both ids, the local one first and then the asker's. Comparing
  // them with the other screen shows whether both sides are talking about the same pair of
  // computers.
  ui.label(pairing::pairing_words_text(v.engine.local.id, id), words);
  muted(ui, "The same four words should be on the other screen.");
  ui.add_space(4);
  pairing_answer_buttons(ui, slot, id);
}

std::string_view side_text(Direction side) {
  switch (side) {
    case Direction::left: return "on the left";
    case Direction::right: return "on the right";
    case Direction::up: return "above";
    case Direction::down: return "below";
  }
  // Reached only by a value outside the four directions. It gives the caller some text, where
  // running off the end of the function would be undefined.
  return "on the left";
}

std::string nudge_title(const Nudge& n) { return fmt::format("{} is on this network", n.name); }

// Takes one of three forms. Without an id several computers fit, so it only points to the list and
// offers no buttons; with an id it either asks for the pairing or, while not ready, shows how far
// the push has come. The last two share the button row. The early return also guards the reads of
// the id below.
void nudge_body(Ui& ui, const Nudge& n, Color accent, NudgeSlots& slots) {
  std::string_view side = side_text(n.side);
  if (!n.id) {
    muted(ui, fmt::format("{} of them, so pick one from the list below.", n.count));
    return;
  }
  if (n.ready) {
    muted(ui, fmt::format("Pair with it and place it {}? Key {} -- only if that is the computer you meant.", side,
                          identity::short_id(*n.id)));
  } else {
    muted(ui, fmt::format("Keep pushing to offer to pair it, placed {}.", side));
    // NaN and values outside 0..1 draw as an empty or a full bar.
    float share = std::isnan(n.progress) ? 0.f : float(std::clamp(n.progress, 0.0, 1.0));
    Response bar = ui.allocate({ui.available_width(), 4}, Sense::Hover);
    Painter p = ui.painter();
    p.fill_rect(bar.rect, e(5), 2);
    // At a progress of 0.25 a bar 200 wide is filled for 50. At zero nothing is drawn over the
    // track.
    if (share > 0) p.fill_rect({bar.rect.min, {bar.rect.min.x + bar.rect.width() * share, bar.rect.max.y}}, accent, 2);
  }
  // The buttons hug the right edge.
  ui.horizontal([&](Ui& row) {
    // One lambda serves both the measuring and the drawing, so the width used for the gap is that
    // of the buttons that appear.
    auto buttons = [&](Ui& r) { not_this_one_buttons(r, n, slots.never, slots.dismiss, slots.confirm); };
    float w = row.measure([&](Ui& m) { m.horizontal(buttons); }).x;
    // With 280 available, buttons 150 wide and a spacing of 8, the gap is 122. When the buttons
    // are wider than the row the gap stops at 0 and they start at the left.
    row.add_space(std::max(0.f, row.available_width() - w - row.style().item_spacing.x));
    buttons(row);
  });
}

void block_prompt(Ui& ui, AnswerSlot& slot, const std::string& id) {
  // Drawn left to right here, in the order they read on screen.
  if (widgets::button(ui, "Allow", true, true).clicked) slot.set(id, ipc::RequestAnswer::Allow);
  if (ui.button("Not now").clicked) slot.set(id, ipc::RequestAnswer::NotNow);
  Response block = ui.button("Block");
  ui.hover_text(block, "Never ask about this computer again. Undo it under Settings \u2192 Blocked computers.");
  if (block.clicked) slot.set(id, ipc::RequestAnswer::Block);
}

// The count should be that of the introduced requests, the ones vouched_prompt lists, not of every
// waiting request.
std::string vouched_title(std::size_t count) {
  if (count == 1) return "Introduced, waiting for you";
  return fmt::format("{} introduced, waiting for you", count);
}

// Lists the requests that came through an introduction and gives each its own answer buttons.
// Requests without an introducer are passed over here.
void vouched_prompt(Ui& ui, const View& v, AnswerSlot& slot, std::uint64_t now_ms) {
  muted(ui, "A computer you let in vouches for these. Let each share your mouse and keyboard?");
  widgets::hint_text(ui, "Allow only the ones you know. Not now asks again next time it is vouched for; Block never does.");
  // By the request's number, then by id: the order they came in.
  std::vector<const decltype(v.status.pair_requests)::value_type*> introduced;
  // Keeps pointers into the view's own entries instead of copies, so the view must not change
  // until the loop below is done.
  for (const auto& entry : v.status.pair_requests)
    if (entry.second.first.introduced_by) introduced.push_back(&entry);
  // The id settles equal numbers, so rows do not swap places between frames. Entries (b, 2), (c,
  // 1) and (a, 2) come out as c, a, b.
  std::sort(introduced.begin(), introduced.end(), [](const auto* a, const auto* b) {
    return std::tie(a->second.second, a->first) < std::tie(b->second.second, b->first);
  });
  for (const auto* entry : introduced) {
    const std::string& id = entry->first;
    const auto& req = entry->second;
    const Asker& asker = req.first;
    ui.add_space(6);
    std::string shown = blank(asker.name) ? std::string(identity::short_id(id)) : asker.name;
    // The slot is shared by all rows, and the id passed along tells which computer was answered.
    // On a narrow strip the buttons go below the lines that describe the computer.
    button_row(
        ui,
        [&](Ui& l) { l.vertical([&](Ui& col) { vouched_computer_lines(col, id, shown, asker, req.second, now_ms); }); },
        [&](Ui& r) { block_prompt(r, slot, id); });
  }
}

// An empty slot adds nothing, so a frame without a click gives an empty list. The checks do not
// exclude one another: if more than one slot is filled, the requests leave in the order never,
// confirm, dismiss.
std::vector<ipc::Request> nudge_requests(const NudgeSlots& slots) {
  std::vector<ipc::Request> out;
  if (slots.never) out.emplace_back(ipc::req::NeverNudge{*slots.never});
  if (slots.confirm) out.emplace_back(ipc::req::ConfirmNudge{*slots.confirm});
  if (slots.dismiss) out.emplace_back(ipc::req::DismissNudge{});
  return out;
}

}  // namespace sk::ui::notices
