/*
 * Draws the setup pages into a Recorder instead of a window, then checks the recorded texts,
 * shapes and buttons, and the requests a frame's clicks turn into. A click or hover is given to
 * the Recorder between frames and takes effect in the next one, so tests draw, click, draw again
 * and only then check. Most page tests go through one fixture whose view, facts and state they
 * edit between frames. The status line, the row buttons and the picture geometry are also called
 * directly, the first two from tables of cases.
 */
#include "app/pages/setup/setup_pages.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {

// Longer than what the page shows: the status line keeps the first ten characters, so the expected
// texts below say "key k7q2m9x4p1".
const std::string kId = "k7q2m9x4p1w8z3c6v5b0n";

// Leaves trust, pairing state and refusal at their defaults. Cases rely on that: such a row is a
// stranger, gets a Pair button and shows its key as the status line.
Row nearby_row(std::string id, std::string name) {
  Row r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.nearby = true;
  return r;
}

// Everything one wizard page needs to draw. The context holds references to these members, so a
// change a test makes to the view, the facts or the state shows in the next frame, and a choice
// clicked on the page can be read back from w.
struct Wizard {
  Recorder rec;
  View v;
  WelcomeFacts facts;
  Welcome w;
  SetupSlots slots;
  float width = 540;
  // The theme is set outside the fixture's own members, so it is fixed here to make the colours
  // drawn match the theme::e values the tests compare with. The wizard starts on the Where page
  // (step 1); tests of the other pages set step 0 or 2 themselves.
  Wizard() {
    theme::set_light(true);
    v.status = new_status();
    v.facts.os = Os::Linux;
    v.config.enabled = true;
    w.step = 1;
  }
  void frame() {
    rec.frame([&](Ui& ui) {
      // Emptied before drawing, so after a frame the slots hold that frame's clicks alone. Without
      // this an earlier click would be turned into a request again.
      slots = {};
      ui.child({{0, 0}, {width, 680}}, [&](Ui& c) {
        WizardContext ctx{w, v, facts, slots};
        add_computer_wizard(c, ctx);
      });
    });
  }
};

TEST(SetupStatus, FirstRuleThatHolds) {
  Skew skew{4, 4, "0.1.14", "0.1.13"};
  struct Case {
    const char* what;
    Row row;
    std::string line;
    int colour;  // palette entry
  };
  // Starts each case from the same plain nearby row, so a case states just what differs from it.
  auto with = [](auto f) {
    Row r = nearby_row(kId, "B");
    f(r);
    return r;
  };
  // Some rows meet several conditions at once, and these fix the order of the rules: online wins
  // over asking, an introduction wins over the words, and a version mismatch wins over a refusal.
  // The key line is what remains when no other rule holds.
  Case cases[] = {
      {"online beats pending", with([](Row& r) { r.online = true; r.pending = Pending::Asking; }), "Connected", 11},
      {"introduced", with([](Row& r) { r.pending = Pending::Asking; r.introduced_by = "Desk"; r.words = "a b c d"; }),
       "Introduced by Desk", 10},
      {"asking with words", with([](Row& r) { r.pending = Pending::Asking; r.words = "oak tide mint fern"; }),
       "Asking to connect \u00B7 oak tide mint fern", 10},
      {"asking", with([](Row& r) { r.pending = Pending::Asking; }), "Asking to connect", 10},
      {"waiting with words", with([](Row& r) { r.pending = Pending::Request; r.words = "w"; }),
       "Waiting for Allow over there \u00B7 w", 10},
      {"waiting", with([](Row& r) { r.pending = Pending::Request; }), "Waiting for Allow over there", 10},
      {"mismatch", with([&](Row& r) { r.needs_update = skew; r.refusal = Refusal{}; }),
       "Runs a Skerrivale this one cannot talk to", 13},
      {"refused", with([](Row& r) { r.refusal = Refusal{}; }), "Turned down last time", 13},
      {"no os label", with([](Row&) {}), "key k7q2m9x4p1", 12},
      {"os label", with([](Row& r) { r.os_label = "Windows"; }), "Windows \u00B7 key k7q2m9x4p1", 12},
  };
  theme::set_light(true);
  for (const Case& c : cases) {
    auto [line, colour] = setup_status(c.row);
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_EQ(colour, theme::e(c.colour)) << c.what;
  }
}

TEST(PairOrAllow, OneButtonByPairingState) {
  Status status = new_status();
  // Allow needs both the row's Asking state and a request kept under the same id. The row "gone"
  // has the state but no entry here, so it must get no button.
  status.pair_requests["asking"] = {Asker{}, 0};
  struct Case {
    const char* what;
    Row row;
    const char* button;  // null: none
    bool primary;
  };
  auto row = [](const char* id, auto f) {
    Row r = nearby_row(id, "B");
    f(r);
    return r;
  };
  // Trust hides Pair for a nearby computer, but not once that computer has dropped us: then Pair
  // comes back even though the row is no longer nearby.
  Case cases[] = {
      {"asking and asked", row("asking", [](Row& r) { r.pending = Pending::Asking; }), "Allow", true},
      {"asking, no request kept", row("gone", [](Row& r) { r.pending = Pending::Asking; }), nullptr, false},
      {"nearby stranger", row("n", [](Row&) {}), "Pair", true},
      {"nearby, trusted", row("t", [](Row& r) { r.trust = Trust::ByHand; }), nullptr, false},
      {"dropped us, trusted", row("d", [](Row& r) { r.trust = Trust::ByHand; r.dropped_us = true; r.nearby = false; }),
       "Pair", true},
      {"version mismatch", row("m", [](Row& r) { r.needs_update = Skew{}; }), nullptr, false},
      {"our request", row("r", [](Row& r) { r.pending = Pending::Request; }), "Cancel", false},
  };
  for (const Case& c : cases) {
    // A new Recorder and new slots for each case, so no click or filled slot carries over to the
    // next.
    Recorder rec;
    PairSlots slots;
    auto draw = [&] { rec.frame([&](Ui& ui) { pair_or_allow_buttons(ui, c.row, status, slots); }); };
    draw();
    int buttons = 0;
    for (const auto& it : rec.items()) buttons += it.kind == ItemKind::Button;
    EXPECT_EQ(buttons, c.button ? 1 : 0) << c.what;
    if (!c.button) continue;
    const ItemRecord* b = rec.find(c.button, ItemKind::Button);
    ASSERT_TRUE(b) << c.what;
    // The primary button is told from a plain one by its semibold label.
    EXPECT_EQ(b->family == Family::Semibold, c.primary) << c.what;
    EXPECT_FALSE(slots.allow || slots.pair || slots.cancel) << "no click, no slot: " << c.what;
    rec.click(c.button);
    draw();
    // Picks the slot that belongs to the label: "Allow" by its full text, Pair by its first
    // letter, otherwise cancel. An empty slot never equals the id, so the check below also fails
    // when the click filled nothing.
    const auto& filled = std::string(c.button) == "Allow" ? slots.allow : c.button[0] == 'P' ? slots.pair : slots.cancel;
    EXPECT_EQ(filled, c.row.id) << c.what;
  }
}

TEST(WherePage, NothingListedUntilAPlaceIsChosenThenTheCardPicksIt) {
  Wizard z;
  Row on = nearby_row("on", "Desk");
  on.online = true;
  // The row is in the view from the first frame on, so its absence there comes from the missing
  // choice and not from missing data.
  z.v.rows = {on};
  z.frame();
  EXPECT_TRUE(z.rec.has("Where is your other computer?"));
  EXPECT_FALSE(z.rec.has("Desk"));
  EXPECT_FALSE(z.rec.has("Looking on this network\u2026"));
  ASSERT_TRUE(z.rec.hover("Not installed there yet"));
  z.frame();
  z.frame();
  EXPECT_EQ(z.rec.context().cursor(), CursorShape::PointingHand);
  ASSERT_TRUE(z.rec.click("Somewhere else"));
  z.frame();
  EXPECT_EQ(z.w.choice, 1);
  // The click changed the choice during the frame before; this frame is drawn with it from the
  // start, so the selected card and the list can be checked.
  z.frame();
  EXPECT_TRUE(z.rec.find("Somewhere else", ItemKind::Custom)->selected);
  EXPECT_TRUE(z.rec.has("Desk"));
  EXPECT_TRUE(z.rec.has("Connected"));
}

TEST(WherePage, FooterOnlyWhereTheNetworkCanFindIt) {
  struct Case {
    std::uint8_t place;
    bool footer;
  } cases[] = {{0, true}, {1, false}, {2, true}};
  // Choice 1 is "Somewhere else", where looking on this network would not help, so the footer must
  // stay away even though the account is signed out in all three cases.
  for (const Case& c : cases) {
    Wizard z;
    z.w.choice = c.place;
    z.v.account.state = AccountState::SignedOut;
    z.frame();
    EXPECT_EQ(z.rec.has("Looking on this network\u2026"), c.footer) << int(c.place);
  }
}

TEST(WherePage, ElsewhereFollowsTheAccount) {
  Wizard z;
  z.w.choice = 1;
  z.v.account.state = AccountState::SignedOut;
  // Given in lower case on purpose: the page is expected to show it as a sentence with a capital
  // first letter.
  z.v.account.error = "the browser was closed";
  z.frame();
  EXPECT_TRUE(z.rec.has("The browser was closed"));
  EXPECT_FALSE(z.rec.find_all("Google account").empty());
  ASSERT_TRUE(z.rec.click("Sign in with Google"));
  z.frame();
  EXPECT_EQ(setup_requests(z.slots), (std::vector<ipc::Request>{ipc::req::SignIn{}}));
  // Resets the whole account, which also drops the error text set above, before the state without
  // sign-in is tried.
  z.v.account = {};
  z.v.account.state = AccountState::Unconfigured;
  z.frame();
  EXPECT_TRUE(z.rec.has("Signing in is not set up in this build."));
  EXPECT_FALSE(z.rec.has("Sign in with Google"));
  EXPECT_TRUE(z.rec.find_all("Google account").empty()) << "a build without sign-in asks for no account";
}

TEST(WherePage, PairAndAllowInOneFrameGoPairFirst) {
  Wizard z;
  z.w.choice = 0;
  Row stranger = nearby_row(kId, "Studio");
  Row asking = nearby_row("asker-id", "Laptop");
  asking.pending = Pending::Asking;
  // Without this entry the asking row would have no Allow button to click.
  z.v.status.pair_requests["asker-id"] = {Asker{}, 0};
  z.v.rows = {asking, stranger};
  z.frame();
  EXPECT_TRUE(z.rec.has("key k7q2m9x4p1"));
  // Allow is clicked before Pair and its row is listed first, yet Pair is expected first in the
  // result. The order therefore comes from setup_requests, not from the clicks or the rows.
  ASSERT_TRUE(z.rec.click("Allow"));
  ASSERT_TRUE(z.rec.click("Pair"));
  z.frame();
  std::vector<ipc::Request> want = {ipc::req::RequestPairing{kId},
                                    ipc::req::AnswerRequest{"asker-id", ipc::RequestAnswer::Allow}};
  EXPECT_EQ(setup_requests(z.slots), want);
  z.frame();
  EXPECT_TRUE(setup_requests(z.slots).empty()) << "a frame without clicks sends nothing";
}

// A long name in a narrow card breaks into lines inside the card, and the
// card's button goes to a row of its own under it.
TEST(WherePage, ALongNameWrapsInsideItsCard) {
  Wizard z;
  z.width = 260;
  z.w.choice = 0;
  const std::string name = "The big workstation under the stairs of the old printing shop 01";
  // Guards the premise of the test: a shortened name might fit on one line and prove nothing.
  ASSERT_EQ(name.size(), 64u);
  z.v.rows = {nearby_row(kId, name)};
  z.frame();
  const ItemRecord* label = z.rec.find(name);
  ASSERT_TRUE(label);
  // The card: the smallest rounded fill around the label's corner.
  std::optional<Rect> card;
  // Other filled areas may lie around the card, so the smallest one that holds the label's top
  // left corner is taken. The radius filter leaves out fills with other corners.
  for (const Shape& sh : z.rec.shapes())
    if (sh.kind == Shape::FillRect && sh.radius == 6 && sh.rect.contains(label->rect.min) &&
        (!card || sh.rect.width() * sh.rect.height() < card->width() * card->height()))
      card = sh.rect;
  ASSERT_TRUE(card);
  EXPECT_LE(card->max.x, z.width) << "the card keeps to the page";
  const float inner_right = card->max.x - 9;  // the card's right margin
  EXPECT_LE(label->rect.max.x, inner_right) << "the name stays inside the card";
  EXPECT_LE(label->rect.width(), inner_right - label->rect.min.x);
  // One line of 13 point text at a line height of 1.25 is 16.25 points, so a taller label must
  // have wrapped.
  EXPECT_GT(label->rect.height(), 13 * 1.25f) << "more than one line";
  EXPECT_EQ(label->family, Family::Semibold);
  EXPECT_EQ(label->color, theme::e(7));
  const ItemRecord* pair = z.rec.find("Pair", ItemKind::Button);
  ASSERT_TRUE(pair);
  // y grows downwards, so a top edge at or past the label's bottom edge means the button has its
  // own row.
  EXPECT_GE(pair->rect.min.y, label->rect.max.y) << "the button below the name";
  EXPECT_LE(pair->rect.max.x, card->max.x);
  EXPECT_LE(pair->rect.max.y, card->max.y);
}

TEST(PermissionsPage, CardsFollowTheFacts) {
  Wizard z;
  z.w.step = 0;
  z.v.facts.os = Os::Windows;
  z.frame();
  EXPECT_TRUE(z.rec.has("One thing to know about Windows"));
  EXPECT_FALSE(z.rec.has("Accessibility"));
  z.v.facts.os = Os::MacOs;
  // 1 means still needed and 2 means allowed. With one of each, "Needed" and "Allowed" each belong
  // to a different card and their colours can be checked apart.
  z.facts.input_permission = 1;
  z.facts.capture_permission = 2;
  z.facts.suggest_elevation = true;
  z.frame();
  EXPECT_TRUE(z.rec.has("Allow Skerrivale on this computer"));
  EXPECT_EQ(z.rec.find("Needed")->color, theme::e(12));
  EXPECT_EQ(z.rec.find("Allowed")->color, theme::e(11));
  EXPECT_EQ(z.rec.find("Needed")->family, Family::Proportional) << "the pill is plain small text";
  const ItemRecord* why = z.rec.find(
      "Lets Skerrivale read this computer's mouse and keyboard, and lets your other computers drive it.");
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->color, theme::e(9)) << "a hint paragraph, in the muted colour";
  EXPECT_EQ(why->size, 11.5f);
  EXPECT_TRUE(z.rec.has("Good to know"));
  EXPECT_FALSE(z.rec.has("Allow screen recording")) << "already allowed";
  ASSERT_TRUE(z.rec.click("Open System Settings"));
  z.frame();
  // Compares the whole list, so the click must lead to this one request and to no screen capture
  // request beside it.
  EXPECT_EQ(setup_requests(z.slots), (std::vector<ipc::Request>{ipc::req::RequestPermissions{}}));
}

TEST(TryItPage, SentencesAndTheLineThatStopsTheCrossing) {
  Wizard z;
  z.w.step = 2;
  z.frame();
  EXPECT_TRUE(z.rec.has("No computer is connected yet. Go back a step to add one."));
  // The doubled space is what the sentence would look like with an empty name; it must not be
  // drawn while there is no neighbour.
  EXPECT_FALSE(z.rec.has("Push the pointer off the edge of your screen where  is in the layout."));

  z.facts.neighbour = Neighbour{"Studio", {}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false};
  // 255 stands for no known direction. The page then has to speak of the layout instead of naming
  // an edge.
  z.facts.direction = 255;
  z.frame();
  EXPECT_TRUE(z.rec.has("Studio is connected."));
  EXPECT_TRUE(z.rec.has("Push the pointer off the edge of your screen where Studio is in the layout."));
  EXPECT_TRUE(z.rec.has("To put it at another edge, drag it in the layout once you finish."));

  z.facts.direction = 1;
  // Sharing is off and the input permission is missing at the same time. Just the pause line may
  // show; switching sharing on again below brings up the Accessibility line.
  z.v.config.enabled = false;
  z.facts.input_permission = 1;
  z.v.status.capture_error = "no";
  z.frame();
  EXPECT_TRUE(z.rec.has("Studio is to the right of this computer."));
  EXPECT_TRUE(z.rec.has("Push the pointer off the right edge of your screen now."));
  EXPECT_TRUE(z.rec.has("Sharing is paused. Switch it on at the top right first."));
  EXPECT_FALSE(z.rec.has("It cannot cross until Accessibility is allowed."));
  z.v.config.enabled = true;
  z.frame();
  EXPECT_TRUE(z.rec.has("It cannot cross until Accessibility is allowed."));

  // A name in the state means the pointer has crossed, so the confirmation replaces the "Try it"
  // title.
  z.w.name = "Studio";
  z.frame();
  EXPECT_TRUE(z.rec.has("You are on Studio"));
  EXPECT_FALSE(z.rec.has("Try it"));
}

TEST(LayoutPicture, FitCentresAndTheEdgeLine) {
  Rect r{{0, 0}, {524, 120}};  // inner 500 x 96
  // Wide: fits by width (s = 500 / 3840), centred vertically.
  Neighbour wide{"B", {}, {0, 0, 1920, 400}, {1920, 0, 1920, 400}, true};
  // The two boxes together span 3840 x 400. Width allows a scale of 500 / 3840, about 0.13, and
  // height 96 / 400 = 0.24, so the smaller one, from the width, is used. Each box is then about
  // 52.1 points high, or 49.1 after losing 1.5 on both sides.
  PictureRects p = picture_rects(r, wide);
  float s = 500.f / 3840;
  EXPECT_NEAR(p.own.min.x, 12 + 1.5f, 1e-3);
  EXPECT_NEAR(p.peer.max.x, 512 - 1.5f, 1e-3);
  EXPECT_NEAR((p.own.min.y + p.own.max.y) / 2, 60, 1e-3);
  EXPECT_NEAR(p.own.height(), 400 * s - 3, 1e-3);
  // Tall: fits by height, centred across.
  Neighbour tall{"B", {}, {0, 0, 1000, 1000}, {0, 1000, 1000, 1000}, true};
  // Here the span is 1000 x 2000, so the height decides: 96 / 2000 = 0.048. The boxes are 48
  // points wide around the middle of the area, 12 + 500 / 2 = 262.
  p = picture_rects(r, tall);
  EXPECT_NEAR(p.own.min.y, 12 + 1.5f, 1e-3);
  EXPECT_NEAR(p.peer.max.y, 108 - 1.5f, 1e-3);
  EXPECT_NEAR((p.own.min.x + p.own.max.x) / 2, 262, 1e-3);
  // Every box on one point: a 1 x 1 layout, centred.
  Neighbour dot{"B", {{5, 5, 1, 1}}, {5, 5, 1, 1}, {5, 5, 1, 1}, true};
  p = picture_rects(r, dot);
  EXPECT_NEAR(p.own.center().x, 262, 1e-3);
  EXPECT_NEAR(p.own.center().y, 60, 1e-3);
  // Far-off boxes do not overflow the integer sums.
  Neighbour far{"B", {}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX, INT32_MAX, 1}, true};
  // The peer's right edge lies at INT32_MAX + INT32_MAX = 4294967294, which does not fit in 32
  // bits, so the sums have to be made in a wider type.
  p = picture_rects(r, far);
  EXPECT_TRUE(std::isfinite(p.peer.max.x) && std::isfinite(p.own.min.y));

  // The second half draws the real page. The line on the shared edge is recognised by its width of
  // 3 and its colour, and there must be exactly one.
  Wizard z;
  z.w.step = 2;
  z.facts.neighbour = wide;
  z.facts.direction = 1;
  z.frame();
  int edge_lines = 0;
  for (const Shape& sh : z.rec.shapes())
    edge_lines += sh.kind == Shape::Line && sh.width == 3 && sh.color == theme::e(10);
  EXPECT_EQ(edge_lines, 1);
  // Without boxes there is nothing to draw to scale, so the edge line has to go too, although the
  // direction is still set.
  z.facts.neighbour->boxes = false;
  z.frame();
  for (const Shape& sh : z.rec.shapes()) EXPECT_FALSE(sh.kind == Shape::Line && sh.width == 3) << "no picture";
}

}  // namespace
}  // namespace sk::ui
