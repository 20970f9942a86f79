/*
 * Checks the wording of the pairing prompt and that each button leaves its own answer in the slot.
 * The prompt is drawn through a recorder, a button is clicked there, and the next draw has to turn
 * that click into an answer.
 */
#include "app/gui/notices.h"

#include <gtest/gtest.h>

#include "app/gui/recording.h"
#include "core/hotkeys/pairing.h"

namespace sk::ui::notices {
namespace {

// Has 64 characters, of which the tests expect the first ten as the short form.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(PairingPrompt, TitleAndKeyLine) {
  struct Case {
    Asker asker;
    std::string title, key;
  } cases[] = {
      {{"Studio", "Windows", {}}, "Studio wants to connect", "Windows \u00B7 key 0123456789"},
      {{" \t ", "", {}}, "0123456789 wants to connect", "Key 0123456789"},
      {{"", "Linux", {}}, "0123456789 wants to connect", "Linux \u00B7 key 0123456789"},
      {{" Desk ", "", {}}, " Desk  wants to connect", "Key 0123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairing_title(kId, c.asker), c.title);
    EXPECT_EQ(pairing_key_line(kId, c.asker), c.key);
  }
  // A short or odd id is cut by characters, never inside one.
  EXPECT_EQ(pairing_key_line("\u00E9t\u00E9", {}), "Key \u00E9t\u00E9");
}

TEST(PairingPrompt, BodyShowsTheWordsAndEachButtonWritesItsAnswer) {
  View v;
  v.engine.local.id = std::string(64, 'e');
  Asker asker{"Studio", "Windows", {}};
  struct Case {
    const char* button;
    ipc::RequestAnswer answer;
  } cases[] = {{"Allow", ipc::RequestAnswer::Allow},
               {"Not now", ipc::RequestAnswer::NotNow},
               {"Block", ipc::RequestAnswer::Block}};
  for (const auto& c : cases) {
    // A new recorder for each button, so no click carries over from the case before.
    Recorder rec;
    AnswerSlot slot;
    auto draw = [&] {
      // Emptied before each frame, so an answer found after a draw was written in that draw.
      slot = {};
      rec.frame([&](Ui& ui) { pairing_prompt_body(ui, asker, kId, v, slot); });
    };
    draw();
    EXPECT_TRUE(rec.has(pairing::pairing_words_text(v.engine.local.id, kId)));
    EXPECT_TRUE(rec.has("Windows \u00B7 key 0123456789"));
    EXPECT_FALSE(slot.answer) << "nothing asked, nothing answered";
    ASSERT_TRUE(rec.click(c.button));
    draw();
    ASSERT_TRUE(slot.answer) << c.button;
    // The answer has to carry the asker's id, not this computer's.
    EXPECT_EQ(*slot.answer, (ipc::req::AnswerRequest{kId, c.answer}));
  }
}

}  // namespace
}  // namespace sk::ui::notices
