/*
 * Words and draws the prompt for another computer that wants to connect: who asks, its key, the
 * words to compare and three buttons. Nothing is decided here; a click puts the answer with the
 * asker's id into the slot, and acting on it is left to the caller.
 */
#include "app/gui/notices.h"

#include <fmt/format.h>

#include "app/gui/theme.h"
#include "app/gui/widgets.h"
#include "core/config/identity.h"
#include "core/hotkeys/pairing.h"

namespace sk::ui::notices {
namespace {
using theme::e;

void muted(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(8), .wrap = true}); }

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }
}  // namespace

// The name is tested for blanks but shown untrimmed: " Desk " keeps its spaces, while a lone tab
// gives way to the short id.
std::string pairing_title(const std::string& id, const Asker& asker) {
  if (!blank(asker.name)) return fmt::format("{} wants to connect", asker.name);
  return fmt::format("{} wants to connect", identity::short_id(id));
}

std::string pairing_key_line(const std::string& id, const Asker& asker) {
  if (!asker.os.empty()) return fmt::format("{} \u00B7 key {}", asker.os, identity::short_id(id));
  return fmt::format("Key {}", identity::short_id(id));
}

// The slot is written only on a click and not cleared here, so an answer from an earlier frame
// stays unless the caller empties it.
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
  // The words come from both ids, this computer's and the asker's, so they belong to this pair.
  words.color = e(7);
  ui.label(pairing::pairing_words_text(v.engine.local.id, id), words);
  muted(ui, "The same four words should be on the other screen.");
  ui.add_space(4);
  pairing_answer_buttons(ui, slot, id);
}

}  // namespace sk::ui::notices
