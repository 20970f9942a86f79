#pragma once
// Bodies of the notices that ask about computers wanting in. They write the
// strip's answer slot only; the strip sends one answer after drawing, so a body
// drawn twice in a frame (measured, then drawn) still answers once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/ui.h"
#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::ui::notices {

// The strip's per-frame answer to a pairing request; a later write replaces an earlier one.
struct AnswerSlot {
  std::optional<ipc::req::AnswerRequest> answer;
  void set(const std::string& id, ipc::RequestAnswer a) { answer = ipc::req::AnswerRequest{id, a}; }
};

// The nudge notice's slots, sent after the computers page.
struct NudgeSlots {
  std::optional<std::string> never;
  std::optional<std::string> confirm;
  bool dismiss = false;
};

// "on the left", "on the right", "above", "below".
std::string_view side_text(Direction side);
// "{name} is on this network".
std::string nudge_title(const Nudge& n);
// The nudge's body: what pushing does, its progress, and the pairing buttons.
void nudge_body(Ui& ui, const Nudge& n, Color accent, NudgeSlots& slots);
// What the slots send, in order: never, confirm, dismiss.
std::vector<ipc::Request> nudge_requests(const NudgeSlots& slots);

// "{name} wants to connect", or the short id when the name is blank.
std::string pairing_title(const std::string& id, const Asker& asker);
// "{os} · key {short id}", or "Key {short id}" without an os.
std::string pairing_key_line(const std::string& id, const Asker& asker);

// Allow (primary), Not now, Block, left to right.
void pairing_answer_buttons(Ui& ui, AnswerSlot& slot, const std::string& id);
// Block, Not now, Allow for a row laid out right to left: on screen Allow, Not now, Block.
void block_prompt(Ui& ui, AnswerSlot& slot, const std::string& id);
// "Introduced, waiting for you" or "{n} introduced, waiting for you".
std::string vouched_title(std::size_t count);
// The computers a trusted computer vouched for, each with the three answers.
void vouched_prompt(Ui& ui, const View& v, AnswerSlot& slot, std::uint64_t now_ms);

// The body under the title: the question, the key line, the four words and the answers.
void pairing_prompt_body(Ui& ui, const Asker& asker, const std::string& id, const View& v, AnswerSlot& slot);

}  // namespace sk::ui::notices
