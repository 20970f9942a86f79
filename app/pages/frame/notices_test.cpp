/*
 * Checks the texts, buttons and answers of the pairing, nudge and introduction notices by drawing
 * them into a Recorder. A button test runs in steps: draw once so the buttons exist, click one by
 * its text, then draw again, since the notice reports the click during the next draw. The answers
 * land in slots passed in by reference, which the tests then compare with the expected request. No
 * window and no core take part; the View, Asker and Nudge values are filled in by hand.
 */
#include "app/pages/frame/notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/pages/settings/settings_notices.h"
#include "app/ui/recording.h"
#include "app/ui/theme.h"
#include "core/hotkeys/pairing.h"

namespace sk::ui::notices {
namespace {

// An id of 64 characters whose first ten, 0123456789, are the short id that the titles and key
// lines below expect.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A name made only of white space counts as blank and the title falls back to the short id, while
// a name with other characters is kept untrimmed: " Desk " gives " Desk  wants to connect" with
// both its spaces. The key line ignores the name and depends on the os and the id alone.
TEST(PairingPrompt, TitleAndKeyLine) {
  struct Case {
    Asker asker;
    std::string title, key;
  } cases[] = {
      {{"Studio", "Windows", {}}, "Studio wants to connect", "Windows \u00B7 key 0123456789"},
      {{" \t ", "", {}}, "0123456789 wants to connect", "Key 0123456789"},
      {{"", "Linux", {}}, "0123456789 wants to connect", "Linux \u00B7 key 0123456789"},
      {{" Desk ", "", {}}, " Desk  wants to connect", "Key 0123456789"},
      // No-break and ideographic spaces are blank too.
      {{"\u00A0\u3000", "", {}}, "0123456789 wants to connect", "Key 0123456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairing_title(kId, c.asker), c.title);
    EXPECT_EQ(pairing_key_line(kId, c.asker), c.key);
  }
  // A short or odd id is cut by characters, never inside one.
  EXPECT_EQ(pairing_key_line("\u00E9t\u00E9", {}), "Key \u00E9t\u00E9");
}

// Draws the notice anew for each of the three answers, with its own Recorder and slot, so one
// button's click can't leave an answer behind for the next.
TEST(PairingPrompt, BodyShowsTheWordsAndEachButtonWritesItsAnswer) {
  View v;
  // The four words are worked out from both ids, this computer's and the asker's, so the local id
  // has to be set before the expected words are computed from the same pair.
  v.engine.local.id = std::string(64, 'e');
  Asker asker{"Studio", "Windows", {}};
  struct Case {
    const char* button;
    ipc::RequestAnswer answer;
  } cases[] = {{"Allow", ipc::RequestAnswer::Allow},
               {"Not now", ipc::RequestAnswer::NotNow},
               {"Block", ipc::RequestAnswer::Block}};
  for (const auto& c : cases) {
    Recorder rec;
    AnswerSlot slot;
    auto draw = [&] {
      // Emptied before the draw, so an answer found afterwards was written by that very draw and
      // not by an earlier one.
      slot = {};
      rec.frame([&](Ui& ui) { pairing_prompt_body(ui, asker, kId, v, slot); });
    };
    draw();
    EXPECT_TRUE(rec.has(pairing::pairing_words_text(v.engine.local.id, kId)));
    EXPECT_TRUE(rec.has("Windows \u00B7 key 0123456789"));
    EXPECT_FALSE(slot.answer) << "nothing asked, nothing answered";
    // The click needs the button recorded by the draw before it, and the draw after it is the one
    // that writes the slot.
    ASSERT_TRUE(rec.click(c.button));
    draw();
    ASSERT_TRUE(slot.answer) << c.button;
    EXPECT_EQ(*slot.answer, (ipc::req::AnswerRequest{kId, c.answer}));
  }
}

TEST(NudgeNotice, TextsBarAndButtons) {
  // The light palette's accent is this blue too: the primary button would pass for a bar.
  theme::set_light(false);
  struct Case {
    std::optional<std::string> id;
    bool ready;
    double progress;
    std::string sentence;
    // The buttons expected in this state; the loop below also checks that the others of the three
    // are absent.
    std::vector<std::string> buttons;
    float bar;  // share of the bar filled; negative: no bar
  } cases[] = {
      {std::nullopt, false, 0.5, "3 of them, so pick one from the list below.", {}, -1},
      {kId, true, 1, "Pair with it and place it above? Key 0123456789 -- only if that is the computer you meant.",
       {"Not this one", "Not now", "Pair now"}, -1},
      {kId, false, 1.7, "Keep pushing to offer to pair it, placed above.", {"Not this one", "Pair now"}, 1},
      {kId, false, -0.2, "Keep pushing to offer to pair it, placed above.", {"Not this one", "Pair now"}, 0},
      {kId, false, std::nan(""), "Keep pushing to offer to pair it, placed above.", {"Not this one", "Pair now"}, 0},
  };
  // Passed in as the accent and then searched for among the shapes, so the filled part of the bar
  // is found by its colour.
  const Color blue{59, 91, 219, 255};
  for (const auto& c : cases) {
    // The count of 3 only shows in the row without an id, as "3 of them"; the rows with an id
    // speak of one computer.
    Nudge n{c.id, "Studio", 3, Direction::up, c.progress, c.ready};
    EXPECT_EQ(nudge_title(n), "Studio is on this network");
    Recorder rec;
    NudgeSlots slots;
    rec.frame([&](Ui& ui) { nudge_body(ui, n, blue, slots); });
    EXPECT_TRUE(rec.has(c.sentence)) << c.sentence;
    for (const char* b : {"Not this one", "Not now", "Pair now"}) {
      // Looked for in both directions: a button in the list must be drawn and one outside it must
      // not. "Not now", for instance, is expected only when the nudge is ready.
      bool want = std::find(c.buttons.begin(), c.buttons.end(), b) != c.buttons.end();
      EXPECT_EQ(rec.find(b, ItemKind::Button) != nullptr, want) << b << " / " << c.sentence;
    }
    // Takes the widest rectangle in the accent colour. Starting at 0 means that an empty fill
    // passes as 0 whether it is drawn with no width or not drawn.
    float filled = 0;
    for (const Shape& s : rec.shapes())
      if (s.kind == Shape::FillRect && s.color == blue) filled = std::max(filled, s.rect.width());
    if (c.bar == 1) {
      // A lower bound is enough here, because the full width of the bar depends on the layout.
      EXPECT_GT(filled, 100.f);
    }
    if (c.bar == 0) {
      EXPECT_EQ(filled, 0.f);
    }
  }
  EXPECT_EQ(side_text(Direction::left), "on the left");
  EXPECT_EQ(side_text(Direction::right), "on the right");
  EXPECT_EQ(side_text(Direction::down), "below");
}

// Clicks the three buttons in the order confirm, dismiss, never, and expects the requests as
// never, confirm, dismiss. The order sent therefore comes from nudge_requests and not from the
// clicks.
TEST(NudgeNotice, ClicksFillTheSlotsAndSendInOrder) {
  Nudge n{kId, "Studio", 1, Direction::left, 1, true};
  Recorder rec;
  // Kept through all the frames without a reset, so the three clicks pile up in it. A click that
  // cleared another slot would show as a missing request at the end.
  NudgeSlots slots;
  rec.frame([&](Ui& ui) { nudge_body(ui, n, {59, 91, 219, 255}, slots); });
  // Drawing alone must ask for nothing, so empty slots give an empty list.
  EXPECT_TRUE(nudge_requests(slots).empty());
  ASSERT_TRUE(rec.click("Pair now"));
  rec.frame([&](Ui& ui) { nudge_body(ui, n, {59, 91, 219, 255}, slots); });
  ASSERT_TRUE(rec.click("Not now"));
  rec.frame([&](Ui& ui) { nudge_body(ui, n, {59, 91, 219, 255}, slots); });
  ASSERT_TRUE(rec.click("Not this one"));
  rec.frame([&](Ui& ui) { nudge_body(ui, n, {59, 91, 219, 255}, slots); });
  // The first two requests carry the nudge's id, which the body copied into the slots; the
  // dismissal is a plain flag and names no computer.
  EXPECT_EQ(nudge_requests(slots), (std::vector<ipc::Request>{ipc::req::NeverNudge{kId}, ipc::req::ConfirmNudge{kId},
                                                                ipc::req::DismissNudge{}}));
}

// Checks the row of buttons by itself, with one slot for each button. Without an id there is
// nothing to pair with or to refuse, so no button appears even when ready is true.
TEST(NudgeButtons, ShownByTheNudgeAndEachWritesItsSlot) {
  struct Case {
    std::optional<std::string> id;
    bool ready;
    std::vector<std::string> buttons;  // left to right
  } cases[] = {
      {std::nullopt, true, {}},
      {kId, true, {"Not this one", "Not now", "Pair now"}},
      {kId, false, {"Not this one", "Pair now"}},
  };
  for (const auto& c : cases) {
    Nudge n{c.id, "Studio", 2, Direction::left, 0.5, c.ready};
    // Runs one pass more than there are buttons, and that last pass clicks nothing. With three
    // buttons, passes 0 to 2 click one each and pass 3 checks that the slots stay untouched; with
    // none, the single pass 0 is already the one without a click.
    for (std::size_t clicked = 0; clicked <= c.buttons.size(); ++clicked) {
      Recorder rec;
      std::optional<std::string> never, pair;
      bool not_now = false;
      auto draw = [&] {
        // The buttons are laid out in the horizontal row given to them, so the test supplies one.
        rec.frame([&](Ui& ui) { ui.horizontal([&](Ui& r) { not_this_one_buttons(r, n, never, not_now, pair); }); });
      };
      draw();
      std::vector<std::string> shown;
      for (const auto& it : rec.items()) shown.push_back(it.text);
      // Compares the whole list of recorded items, so a wrong order or an extra item fails as
      // well. It asserts, because the index below relies on the buttons being there.
      ASSERT_EQ(shown, c.buttons);
      if (clicked == c.buttons.size()) {
        EXPECT_FALSE(never || pair || not_now) << "nothing clicked, nothing written";
        continue;
      }
      const std::string& b = c.buttons[clicked];
      ASSERT_TRUE(rec.click(b));
      draw();
      // The three checks run after every click, so a button that wrote a neighbour's slot as well
      // as its own would be caught.
      EXPECT_EQ(never, b == "Not this one" ? c.id : std::nullopt) << b;
      EXPECT_EQ(not_now, b == "Not now") << b;
      EXPECT_EQ(pair, b == "Pair now" ? c.id : std::nullopt) << b;
    }
  }
}

// Only computers that somebody vouched for belong in this list. The title leaves out the number
// when there is just one.
TEST(VouchedList, TitleLinesAndAnswers) {
  EXPECT_EQ(vouched_title(1), "Introduced, waiting for you");
  EXPECT_EQ(vouched_title(2), "2 introduced, waiting for you");

  // The peer called "Trusted" is given another name on purpose: the line must show the text stored
  // in the request, not look it up among the peers and print "Elsewhere".
  View v;
  // The core names the computer that vouched as it is shown, not by its key.
  v.engine.peers["Trusted"].name = "Elsewhere";
  // The name holds only spaces, one of them an em space, so the row falls back to the short id and
  // shows 0123456789 twice, as name and as key.
  v.status.pair_requests[kId] = {Asker{" \u2003 ", "Linux", std::string("Trusted")}, 1'000};
  // Has no introducer, so it must stay out of the list although it waits in the same map.
  v.status.pair_requests["self-asker"] = {Asker{"Solo", "", std::nullopt}, 1'000};
  Recorder rec;
  AnswerSlot slot;
  rec.frame([&](Ui& ui) { vouched_prompt(ui, v, slot, 2'000); });
  EXPECT_TRUE(rec.has("0123456789 \u00B7 key 0123456789"));
  EXPECT_TRUE(rec.has("Introduced by Trusted, just now"));
  EXPECT_FALSE(rec.has("Solo \u00B7 key self-asker")) << "only the introduced ones";
  const auto* allow = rec.find("Allow");
  const auto* block = rec.find("Block");
  ASSERT_TRUE(allow && block);
  // Compares places on screen, since the row is laid out from the right and the order of drawing
  // is the reverse of what the user sees.
  EXPECT_LT(allow->rect.min.x, block->rect.min.x) << "Allow, Not now, Block from the left";
  ASSERT_TRUE(rec.click("Block"));
  rec.frame([&](Ui& ui) { vouched_prompt(ui, v, slot, 2'000); });
  ASSERT_TRUE(slot.answer);
  // The answer must carry the id of the row clicked, the full one and not the shortened one on
  // screen.
  EXPECT_EQ(*slot.answer, (ipc::req::AnswerRequest{kId, ipc::RequestAnswer::Block}));
}

// The ids are chosen to sort differently from the numbers. The two requests with 10 come before
// the one with 30, although that one has the first id, and the tie at 10 is settled by id, b
// before c.
TEST(VouchedList, InTheOrderOfTheRequestsThenById) {
  View v;
  v.engine.peers["Trusted"].name = "Elsewhere";
  auto ask = [&](std::string id, std::string name, std::uint64_t number) {
    // The map itself is ordered by id or not at all, never by this number, so the list has to sort
    // the requests by it.
    v.status.pair_requests[id] = {Asker{std::move(name), "Linux", std::string("Trusted")}, number};
  };
  ask("a-first-by-id", "Asked last", 30);
  ask("c-last-by-id", "Asked first, later id", 10);
  ask("b-middle-by-id", "Asked first", 10);
  Recorder rec;
  AnswerSlot slot;
  rec.frame([&](Ui& ui) { vouched_prompt(ui, v, slot, 2'000); });
  std::vector<std::string> shown;
  // Keeps only the title lines, known by the key part, and cuts them back to the name so that the
  // order can be compared.
  for (const auto& it : rec.items())
    if (it.text.find(" \u00B7 key ") != std::string::npos) shown.push_back(it.text.substr(0, it.text.find(" \u00B7")));
  EXPECT_EQ(shown, (std::vector<std::string>{"Asked first", "Asked first, later id", "Asked last"}));
}

}  // namespace
}  // namespace sk::ui::notices
