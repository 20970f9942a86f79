/*
 * Draws the computers list into a Recorder and checks the items, shapes and request slots a frame
 * leaves behind. A test fills a View, draws, queues a click, key or pointer change on the recorder
 * and draws again, because input is taken up by the next frame. The output slots are emptied at
 * the start of a draw, so they have to be read before the following one. The page applies no
 * request itself, so the tests play its owner: they change the View, the forget target or the note
 * state by hand between frames. Some checks call row_state, info_lines or drop_target directly,
 * without drawing.
 */
#include "app/pages/computers/computers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/ui/recording.h"
#include "app/ui/theme.h"
#include "core/clipboard/png_testing.h"

namespace sk::ui::computers {
namespace {
using theme::e;

// Draws the computers list of a View and keeps what it asked for.
struct Page {
  // The width decides where lines and buttons wrap, so the wrapping tests pass 190 or 220 instead
  // of 400.
  explicit Page(Vec2 screen = {400, 2000}) : rec(screen) {}
  Recorder rec;
  View v;
  std::optional<std::string> forget;
  NotesState notes;
  PageOutput out;
  // In milliseconds, and large enough that a test can subtract an age from it, such as 75'000,
  // without wrapping below zero in the unsigned type.
  std::uint64_t now = 10'000'000;
  bool can_watch = true;
  std::optional<std::pair<std::string, std::uint32_t>> watched;
  std::map<std::string, std::string> send_files_errors;

  // Carried from frame to frame: draw() hands it to the page and takes back the page's answer, so
  // a test can follow a choice over several frames.
  std::optional<std::string> selected;
  std::set<std::string> placed;
  NoteIcons::Fetch icon_bytes;

  // One frame. Clearing `out` first means a slot that is set afterwards was set by this frame,
  // which is how a test can tell one request from a request repeated on later frames.
  void draw() {
    out = {};
    rec.frame([&](Ui& ui) {
      PageInput in{v, forget, watched, false, can_watch, now};
      in.selected = selected;
      in.placed = placed;
      in.send_files_errors = &send_files_errors;
      computers_list(ui, in, notes, icon_bytes, out);
    });
    // The test is on the outer optional. When a chosen card is let go the outer one is set and the
    // inner one is empty, so `selected` becomes empty; testing the inner value would miss that and
    // keep the old card.
    if (out.selection) selected = *out.selection;
  }
  // Texts of the open menu's entries in the order they were drawn. An entry may be recorded as a
  // MenuButton too, so those above layer 0 count, while the card's own "More" button is left out.
  // The local `out` hides the page output of the same name.
  std::vector<std::string> menu_items() const {
    std::vector<std::string> out;
    for (const auto& i : rec.items())
      if (i.kind == ItemKind::MenuItem || (i.kind == ItemKind::MenuButton && i.text != "More" && i.layer > 0))
        out.push_back(i.text);
    return out;
  }
};

// Everything but id and name keeps its default, which makes an offline computer that is neither
// nearby nor being added; such a row lands under "Away".
Row row(std::string id, std::string name) {
  Row r;
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

DeviceInfo info_with_monitors(int n) {
  DeviceInfo d;
  // Monitors stand side by side: with n = 3 their left edges are 0, 1920 and 3840.
  for (int i = 0; i < n; ++i) d.monitors.push_back({"m", {1920 * i, 0, 1920, 1080}});
  return d;
}

// Ann, online on a direct path, mirroring her screens.
Row watchable(int monitors) {
  Row r = row("a", "Ann");
  r.online = true;
  r.link = Link{.direct = true};
  r.info = info_with_monitors(monitors);
  // Has to follow the assignment above, which replaces the whole DeviceInfo and would drop the
  // flag. Tests that give the row new info set it again for the same reason.
  r.info->mirroring = true;
  return r;
}

TEST(RowState, ColoursChipAndTags) {
  // The palette is chosen before the table below is built, because the table stores the colours
  // e() gives at that moment.
  theme::set_light(true);
  struct Case {
    bool online, nearby, refused, pending;
    Color name, dot;
  } cases[] = {
      {true, false, false, false, e(7), e(11)},  {false, true, false, false, e(7), e(12)},
      {false, true, true, false, e(7), e(13)},   {false, false, false, false, e(8), e(9)},
      {false, false, false, true, e(7), e(10)},
  };
  // Where conditions meet, one wins. The third case is both nearby and refused and gets the
  // refusal's dot, e(13), not the nearby one, e(12); its name stays e(7). A pending row has the
  // e(7) name as well, though it is neither online nor nearby.
  for (const auto& c : cases) {
    Row r = row("a", "A");
    r.online = c.online;
    r.nearby = c.nearby;
    if (c.refused) r.refusal = Refusal{"no", false};
    if (c.pending) r.pending = Pending::Asking;
    RowState s = row_state(r, {});
    EXPECT_EQ(s.name_colour, c.name);
    EXPECT_EQ(s.dot_colour, c.dot);
  }
  // The table compares e() with e() and would hold for any palette, so one entry is pinned to its
  // real values here.
  EXPECT_EQ((Color{11, 125, 79, 255}), e(11)) << "the online dot of the light theme";

  Row a = row("a", "Ann");
  EXPECT_EQ(row_state(a, {.pointer_here = true}).chip->text, "Pointer here");
  EXPECT_EQ(row_state(a, {.pointer_here = true, .locked = true}).chip->text, "Pointer locked here");
  EXPECT_FALSE(row_state(a, {}).chip);
  // The controller's id is compared with the row's own: "a" puts a tag on Ann's card, while "b"
  // below leaves the card without one.
  RowState ctl = row_state(a, {.controlled_by = std::string("a")});
  ASSERT_EQ(ctl.tags.size(), 1u);
  EXPECT_EQ(ctl.tags[0].hover, "Ann is controlling this computer");
  EXPECT_TRUE(row_state(a, {.controlled_by = std::string("b")}).tags.empty());
}

TEST(RowState, ScreensAndFlags) {
  Row p = row("p", "Phone");
  p.online = true;
  p.link = Link{.direct = true};
  p.info = DeviceInfo{};
  p.info->shared_screens = {{"s0", {0, 0, 1080, 2400}}, {"s1", {0, 0, 800, 600}}};
  RowState s = row_state(p, {.can_watch_here = true});
  ASSERT_EQ(s.screens.size(), 2u);
  // Screen numbers count from zero in the data, so the second shared screen is 1. The texts shown
  // to people count from one.
  EXPECT_EQ(s.screens[1].number, 1u);
  EXPECT_EQ(s.screens[1].width, 800u);
  EXPECT_TRUE(s.flags.is_phone);
  EXPECT_TRUE(s.flags.offers_watch);
  EXPECT_FALSE(row_state(p, {}).flags.offers_watch) << "watching needs this window's decoder";
  // The same row is changed step by step from here. Without the direct link the watch offer goes
  // away, and it takes mirrors_relayed on the other side to mark the row as relayed.
  p.link->direct = false;
  EXPECT_FALSE(row_state(p, {.can_watch_here = true}).flags.offers_watch) << "relayed needs mirrors_relayed";
  p.info->mirrors_relayed = true;
  EXPECT_TRUE(row_state(p, {.can_watch_here = true}).flags.relayed);
  // Online but without any DeviceInfo yet: row_state has to cope with the empty optional and give
  // no screens.
  Row bare = row("b", "B");
  bare.online = true;
  EXPECT_TRUE(row_state(bare, {}).screens.empty());
}

TEST(ComputersList, GroupsAndEmptyList) {
  Page pg;
  Row a = row("a", "A"), b = row("b", "B"), c = row("c", "C"), d = row("d", "D");
  a.online = true;
  b.nearby = true;
  c.pending = Pending::Request;
  pg.v.rows = {a, b, c, d};
  pg.draw();
  // Headings are recognised by their type style alone, 10.5 and semibold. A change to that style
  // in the page leaves this list empty until the condition is changed with it.
  std::vector<std::string> heads;
  for (const auto& i : pg.rec.items())
    if (i.size == 10.5f && i.family == Family::Semibold) heads.push_back(i.text);
  EXPECT_EQ(heads, (std::vector<std::string>{"Connected", "On this network", "Adding", "Away"}));

  Page empty;
  empty.draw();
  EXPECT_TRUE(empty.rec.has("No other computers yet"));
  EXPECT_FALSE(empty.rec.has("Somewhere else? Sign in to the same Google account on both."));
  ASSERT_TRUE(empty.rec.click("Show me how"));
  empty.v.account.state = AccountState::SignedOut;
  // This draw takes up the queued click. The same frame sets show_setup and already shows the
  // sign-in hint, although Page passes setup_open as false.
  empty.draw();
  EXPECT_TRUE(empty.out.show_setup);
  EXPECT_TRUE(empty.rec.has("Somewhere else? Sign in to the same Google account on both."));
}

TEST(ComputerCard, HeaderFitsTheNameAndStateLineBreaksBetweenParts) {
  Page pg;
  Row r = row("0123456789abcdef", std::string(200, 'n'));
  r.info = info_with_monitors(2);
  r.os_label = "Windows";
  r.online = true;
  r.link = Link{.rtt_ms = 4, .direct = true};
  pg.v.rows = {r};
  pg.draw();
  auto names = pg.rec.find_all("nnn");
  ASSERT_EQ(names.size(), 1u);
  const auto* name = names[0];
  // The ellipsis is three bytes long in UTF-8, so the last three chars of the string are compared.
  EXPECT_EQ(name->text.substr(name->text.size() - 3), "\u2026");
  // The shortened name keeps its full text on hover, along with the first ten characters of the
  // sixteen-character id.
  EXPECT_EQ(name->hover_text, std::string(200, 'n') + "\nKey 0123456789");
  const auto* more = pg.rec.find("More");
  ASSERT_TRUE(more);
  EXPECT_LE(name->rect.max.x, more->rect.min.x) << "the name ends before the controls on the same row";
  EXPECT_NEAR(name->rect.center().y, more->rect.center().y, 1);
  // Windows · 2 monitors · direct, 4 ms: one line when it fits.
  const auto* os = pg.rec.find("Windows");
  const auto* link = pg.rec.find("direct, 4 ms");
  ASSERT_TRUE(os && link);
  EXPECT_EQ(os->rect.min.y, link->rect.min.y);
  EXPECT_EQ(link->color, e(11));

  Page narrow({190, 800});
  narrow.v.rows = {r};
  narrow.draw();
  const auto* os2 = narrow.rec.find("Windows");
  const auto* link2 = narrow.rec.find("direct, 4 ms");
  ASSERT_TRUE(os2 && link2);
  EXPECT_GT(link2->rect.min.y, os2->rect.min.y) << "the part that does not fit starts a line";
  // Counts separators whose left edge is at or before that of "Windows", the first part of the
  // line. A wrapped line starts at that same edge, so a separator carried over to its start would
  // be counted.
  int seps_first = 0;
  for (const auto& i : narrow.rec.items())
    if (i.text == " \u00B7 " && i.rect.min.x <= os2->rect.min.x) ++seps_first;
  EXPECT_EQ(seps_first, 0) << "a line never begins with a separator";
}

TEST(ComputerCard, BatteryGauge) {
  struct Case {
    int level;
    bool charging;
    std::string hover;
    float fill_width;
    Color fill;
  } cases[] = {
      {0, false, "Battery 0 %", 0, {}},        {1, false, "Battery 1 %", 9, e(13)},
      {34, false, "Battery 34 %", 9, e(12)},   {50, true, "Battery 50 %, charging", 13, e(12)},
      {51, false, "Battery 51 %", 13.26f, e(8)}, {81, false, "Battery 81 %", 21.06f, e(11)},
      {250, false, "Battery 100 %", 26, e(11)},
  };
  // The fill is 26 wide at 100 % and shrinks in proportion, but a charge above zero gets at least
  // 9. So 34 % would be 8.84 and becomes 9, 50 % gives 13 and 51 % gives 13.26. The colour changes
  // between 50 and 51, and a reported 250 is held to 100.
  for (const auto& c : cases) {
    Page pg;
    Row r = row("a", "A");
    r.info = DeviceInfo{};
    r.info->battery = std::uint8_t(c.level);
    r.info->charging = c.charging;
    pg.v.rows = {r};
    pg.draw();
    const auto* g = pg.rec.find(c.hover);
    ASSERT_TRUE(g) << c.hover;
    int fills = 0;
    for (const auto& s : pg.rec.shapes()) {
      // Body and fill start at the same corner, 13 left of and 4.5 above the gauge's centre, so
      // the position finds both and the colour below tells them apart. The comparison is exact:
      // moving the gauge by a fraction makes the fill count zero.
      if (s.kind != Shape::FillRect || s.rect.min != Vec2{g->rect.center().x - 13, g->rect.center().y - 4.5f}) continue;
      if (s.color == e(6)) continue;  // the body
      ++fills;
      EXPECT_NEAR(s.rect.width(), c.fill_width, 0.01) << c.hover;
      EXPECT_EQ(s.color, c.fill) << c.hover;
    }
    EXPECT_EQ(fills, c.level > 0 ? 1 : 0) << c.hover;
  }
}

TEST(ComputerCard, ForgetAndTakeOffConfirmations) {
  struct Case {
    bool signed_in;
    const char* button;
    std::optional<ipc::ForgetScope> reach;
  } cases[] = {
      {false, "Forget everywhere", ipc::ForgetScope::Everywhere},
      {false, "Only here", ipc::ForgetScope::Here},
      {false, "Keep it", std::nullopt},
      {true, "Remove it", ipc::ForgetScope::Everywhere},
  };
  for (const auto& c : cases) {
    Page pg;
    Row r = row("a", "Ann");
    r.trust = c.signed_in ? Trust::ViaAccount : Trust::ByHand;
    pg.v.rows = {r};
    if (c.signed_in) pg.v.account.state = AccountState::SignedIn;
    // Stands for the owner having opened the confirmation on this card. The page asks for it to be
    // closed through its output and leaves this value alone.
    pg.forget = "a";
    pg.draw();
    EXPECT_TRUE(pg.rec.has(c.signed_in ? "Take Ann off your account?" : "Forget Ann?"));
    ASSERT_TRUE(pg.rec.click(c.button)) << c.button;
    pg.draw();
    // Two optionals again: the outer one says the button wrote an answer, the inner one, empty
    // here, says that no card is to show the confirmation. "Keep it" writes this as well, but no
    // unpair request.
    ASSERT_TRUE(pg.out.cards.forget) << c.button;
    EXPECT_FALSE(*pg.out.cards.forget) << "every button closes";
    if (c.reach) {
      ASSERT_TRUE(pg.out.cards.unpair);
      EXPECT_EQ(pg.out.cards.unpair->second, *c.reach);
    } else {
      EXPECT_FALSE(pg.out.cards.unpair);
    }
  }
  Page removing;
  Row r = row("a", "Ann");
  r.trust = Trust::ByHand;
  removing.v.rows = {r};
  // While the id is in `removing`, the progress line takes the place of the question, even though
  // the forget target still names this card.
  removing.v.status.removing.insert("a");
  removing.forget = "a";
  removing.draw();
  EXPECT_TRUE(removing.rec.has("Taking it off your account\u2026"));
  EXPECT_FALSE(removing.rec.has("Forget Ann?"));
}

TEST(CardNotices, ConditionsInOrder) {
  Page pg;
  Row r = row("a", "Ann");
  r.online = true;
  r.info = DeviceInfo{};
  r.info->app_version = "0.1.2";
  r.info->updates_when_asked = true;
  r.older = true;
  // The third and fourth values are the versions there and here, as the line "Skerrivale 0.1.14
  // there, 0.1.13 here" shows. The newer one is on the other side, and the notice asks for an
  // update on this computer.
  r.needs_update = Skew{4, 4, "0.1.14", "0.1.13"};
  r.refusal = Refusal{"its key changed", true};
  pg.v.rows = {r};
  pg.v.status.desk_peers["a"] = protocol::DeskKind::prompt;
  pg.v.status.secure_input_peers["a"] = "Terminal";
  pg.v.engine.local.keyboard_languages = {"de-DE"};
  pg.v.engine.peers["a"].keyboard_languages = {"en-US"};
  // The reason is stored in lower case and the card raises its first letter, so the text looked up
  // below begins with a capital.
  pg.v.status.input_asks["a"] = InputAsk{1, "the phone said no"};
  pg.draw();
  std::vector<std::string> want = {"Ann is asking for administrator rights", "Keys are held by Terminal on Ann",
                                   "Has no German keyboard layout",           "Runs an older Skerrivale, 0.1.2",
                                   "Update Skerrivale here to connect",       "The phone said no",
                                   "This computer turned it away: its key changed"};
  // Order is judged by position on the page, not by the order of recording. Each notice has to
  // start strictly lower than the one before, so two on the same line would fail too.
  float last_y = -1;
  for (const auto& t : want) {
    const auto* i = pg.rec.find(t);
    ASSERT_TRUE(i) << t;
    EXPECT_GT(i->rect.min.y, last_y) << t;
    last_y = i->rect.min.y;
  }
  EXPECT_TRUE(pg.rec.has("Skerrivale 0.1.14 there, 0.1.13 here"));
  EXPECT_EQ(pg.rec.find("This computer turned it away: its key changed")->color, e(13));
  ASSERT_TRUE(pg.rec.click("Ask it to update"));
  pg.draw();
  EXPECT_EQ(pg.out.cards.ask_update, "a");
  // The click only filled a slot. The card changes to "Asked to look for an update" once the View
  // says the request was made, so the test writes that entry in the owner's place.
  pg.v.status.asked_to_update["a"] = 1;
  pg.draw();
  EXPECT_TRUE(pg.rec.has("Asked to look for an update"));

  // Offline: no layout notice and no update button; dropped_us hides the refusal.
  r.online = false;
  r.dropped_us = true;
  // The other side's values are absent here, so the card cannot say which end is behind: it asks
  // for an update on both and writes "Another Skerrivale" where the version would stand.
  r.needs_update = Skew{std::nullopt, 4, std::nullopt, "0.1.13"};
  // The View holds its own copy of the row, so changes to `r` count only after it is stored again.
  pg.v.rows = {r};
  pg.draw();
  EXPECT_FALSE(pg.rec.has("Has no German keyboard layout"));
  EXPECT_FALSE(pg.rec.has("Ask it to update"));
  EXPECT_TRUE(pg.rec.has("Update Skerrivale on both to connect"));
  EXPECT_TRUE(pg.rec.has("Another Skerrivale there, 0.1.13 here"));
  EXPECT_TRUE(pg.rec.has("Ann no longer trusts this computer"));
  EXPECT_FALSE(pg.rec.has("This computer turned it away: its key changed"));
}

TEST(CardActionsRow, WatchInputWakeAndPair) {
  Page pg;
  Row r = watchable(1);
  pg.v.rows = {r};
  pg.draw();
  const auto* w = pg.rec.find("Watch", ItemKind::Button);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hover_text, "");
  // With the row's single screen, number 0, already in the window, the button reads "Show" and a
  // click writes that same screen to the watch slot.
  pg.watched = std::pair{std::string("a"), 0u};
  pg.draw();
  ASSERT_TRUE(pg.rec.click("Show"));
  pg.draw();
  EXPECT_EQ(pg.out.cards.watch, (std::pair{std::string("a"), 0u}));
  // With two screens the button is "Watch" again, even though screen 0 is still being watched, and
  // a click opens a menu of screens instead of choosing one. Monitor 1 is listed there as "Screen
  // 2".
  r.info = info_with_monitors(2);
  r.info->mirroring = true;
  pg.v.rows = {r};
  pg.draw();
  EXPECT_FALSE(pg.rec.has("Show"));
  ASSERT_TRUE(pg.rec.click("Watch"));
  pg.draw();
  EXPECT_TRUE(pg.rec.has("Screen 2 \u00B7 1920\u00D71080"));

  // A phone asked for input: shown as asked for 75 s, then the button again.
  Page ph;
  Row p = row("p", "Phone");
  p.online = true;
  p.info = DeviceInfo{};
  ph.v.rows = {p};
  ph.v.status.input_asks["p"] = InputAsk{ph.now - 75'000, std::nullopt};
  ph.draw();
  EXPECT_TRUE(ph.rec.has("Asked on the phone"));
  // The limit itself still counts as asked: an age of exactly 75'000 ms shows the text, and this
  // one step to 75'001 brings the button back.
  ph.v.status.input_asks["p"].asked_ms -= 1;
  ph.draw();
  EXPECT_TRUE(ph.rec.has("Mouse & keyboard"));
  ph.v.engine.peers["p"].accepts_input = true;
  ph.draw();
  EXPECT_FALSE(ph.rec.has("Mouse & keyboard"));

  Page wk;
  Row o = row("o", "Office");
  o.trust = Trust::ByHand;
  o.info = DeviceInfo{};
  o.info->wake = {Wake{}};
  wk.v.rows = {o};
  wk.draw();
  ASSERT_TRUE(wk.rec.find("Wake"));
  EXPECT_EQ(wk.rec.find("Wake")->hover_text,
            "Send it a wake-up on its network. It is only on Wi-Fi, which hardly ever wakes a computer.");

  struct PairCase {
    bool nearby, trusted, skew;
    std::optional<Pending> pending;
    const char* shown;
  } pairs[] = {
      {true, false, false, std::nullopt, "Pair"},
      {true, false, true, std::nullopt, nullptr},
      {true, false, false, Pending::Request, "Cancel"},
      {true, false, false, Pending::Asking, nullptr},
  };
  for (const auto& c : pairs) {
    Page pp;
    Row n = row("n", "Near");
    n.nearby = c.nearby;
    if (c.trusted) n.trust = Trust::ByHand;
    if (c.skew) n.needs_update = Skew{};
    n.pending = c.pending;
    pp.v.rows = {n};
    pp.draw();
    // `shown` is null where neither button may appear, and it is tested first because a
    // std::string must not be built from a null pointer. An update that is needed takes "Pair"
    // away; a pending request turns it into "Cancel", while Pending::Asking leaves neither.
    EXPECT_EQ(pp.rec.has("Pair"), c.shown && std::string(c.shown) == "Pair");
    EXPECT_EQ(pp.rec.has("Cancel"), c.shown && std::string(c.shown) == "Cancel");
  }
}

// With Labs on a phone offers three buttons; in a narrow list they go on below one
// another rather than past the card's right edge.
TEST(CardActionsRow, ButtonsWrapInsideANarrowCard) {
  Page pg({220, 2000});
  pg.v.config.labs = true;
  Row p = row("p", "Pixel");
  p.online = true;
  p.link = Link{.direct = true};
  p.info = DeviceInfo{};
  p.info->takes_screen = true;
  // Besides being a realistic phone, this gets the card into card_rects: an online card that is
  // not placed is recorded there only if it takes files. The checks below need that rectangle.
  p.info->takes_files = true;
  pg.v.rows = {p};
  pg.draw();
  ASSERT_EQ(pg.out.card_rects.size(), 1u);
  const Rect card = pg.out.card_rects[0].rect;
  EXPECT_LE(card.max.x, 220);
  const std::vector<std::string> buttons = {"Watch", "Use as a screen", "Mouse & keyboard"};
  for (const auto& text : buttons) {
    const ItemRecord* b = pg.rec.find(text, ItemKind::Button);
    ASSERT_TRUE(b) << text;
    EXPECT_GE(b->rect.min.x, card.min.x) << text;
    EXPECT_LE(b->rect.max.x, card.max.x) << text;
    EXPECT_LE(b->rect.max.y, card.max.y) << text;
  }
  EXPECT_GT(pg.rec.find("Mouse & keyboard")->rect.min.y, pg.rec.find("Watch")->rect.max.y) << "a second line";
}

// A card that can be chosen is reached with Tab; Enter chooses it and Enter again lets it go.
TEST(ComputersList, ACardIsChosenFromTheKeyboard) {
  Page pg;
  Row a = row("a", "Ann");
  pg.v.rows = {a, row("b", "Bo")};
  pg.placed = {"a"};
  pg.draw();
  // The key presses get a frame each: Tab moves the focus to the card in one draw, and Enter acts
  // on the focused card in the next.
  pg.rec.key(Key::Tab);
  pg.draw();
  pg.rec.key(Key::Enter);
  pg.draw();
  EXPECT_EQ(pg.selected, "a");
  pg.rec.key(Key::Enter);
  pg.draw();
  EXPECT_EQ(pg.selected, std::nullopt);
}

TEST(ComputerMenu, EntriesFollowTheRow) {
  Page pg;
  Row r = row("a", "Ann");
  r.trust = Trust::ByHand;
  pg.v.rows = {r};
  pg.draw();
  ASSERT_TRUE(pg.rec.click("More"));
  pg.draw();
  EXPECT_EQ(pg.menu_items(), (std::vector<std::string>{"Info", "History", "Forget\u2026"}));

  r.online = true;
  r.info = DeviceInfo{};
  r.info->os = Os::Windows;
  pg.v.rows = {r};
  pg.v.config.share_clipboard = false;
  // Internet traffic already goes through this row, so the menu offers to stop; choosing that
  // writes a set outer optional with no id inside.
  pg.v.status.routing = Routing{"a"};
  pg.draw();
  EXPECT_EQ(pg.menu_items(),
            (std::vector<std::string>{"Info", "History", "Stop using its internet connection", "Ring",
                                      "Send Ctrl+Alt+Del", "Test connection", "Send the clipboard", "Forget\u2026"}));
  const auto* clip = pg.rec.find("Send the clipboard");
  EXPECT_FALSE(clip->enabled);
  EXPECT_EQ(clip->hover_text, "Clipboard sharing is off on this computer");
  // The reason shows on the screen when the pointer rests on the disabled entry.
  ASSERT_TRUE(pg.rec.hover("Send the clipboard"));
  // Three frames 0.3 s apart, the last one drawn 0.6 s after the first, give the pointer the rest
  // that hover text waits for.
  for (int i = 0; i < 3; ++i, pg.rec.advance(0.3)) pg.draw();
  bool shown = false;
  // The search goes through the drawn shapes, because an item's hover_text is recorded whether or
  // not it is on the screen.
  for (const auto& s : pg.rec.shapes()) shown |= s.kind == Shape::Text && s.text == "Clipboard sharing is off on this computer";
  EXPECT_TRUE(shown);
  ASSERT_TRUE(pg.rec.click("Stop using its internet connection"));
  pg.draw();
  ASSERT_TRUE(pg.out.cards.route_internet);
  EXPECT_FALSE(*pg.out.cards.route_internet) << "stop, not an id";
  pg.draw();
  EXPECT_FALSE(pg.rec.has("Ring")) << "the menu closed";

  ASSERT_TRUE(pg.rec.click("More"));
  pg.draw();
  ASSERT_TRUE(pg.rec.click("Info"));
  pg.draw();
  EXPECT_TRUE(pg.rec.has("Let in on this computer"));
  EXPECT_TRUE(pg.rec.has("Key a"));
  ASSERT_TRUE(pg.rec.click("Ring"));
  pg.draw();
  EXPECT_EQ(pg.out.cards.ring, (std::pair{std::string("a"), true}));
  pg.draw();
  EXPECT_FALSE(pg.out.cards.ring) << "one ring for one choice";
}

// Pressed and let go at an item's centre, the way a person clicks it.
void click_at(Page& pg, std::string_view text, ItemKind kind) {
  // Looks in the last frame drawn, so the page must have been drawn with the item on it. The
  // rectangle is read before the next draw records new items. A failed ASSERT here leaves this
  // helper only, and the calling test goes on.
  const ItemRecord* it = pg.rec.find(text, kind);
  ASSERT_TRUE(it) << text;
  pg.rec.press(it->rect.center());
  pg.draw();
  pg.rec.release();
  pg.draw();
}

TEST(CardMenus, UnderTheirButtonAsWideAsTheirEntries) {
  Page pg;
  Row r = watchable(2);
  r.info->extending = true;
  pg.v.rows = {r};
  pg.v.config.labs = true;
  pg.draw();
  click_at(pg, "Watch", ItemKind::Button);
  pg.draw();
  const ItemRecord* button = pg.rec.find("Watch", ItemKind::Button);
  ASSERT_TRUE(button);
  // The menu hangs from its button: same left edge, 2 below the bottom. Its width is the widest
  // entry's text at size 13 plus 16, plus another 12 for the box, so an entry 100 wide would give
  // 128. The separator spans the entries, not the box.
  Rect box = pg.rec.context().popup_rect();
  EXPECT_EQ(box.min, (Vec2{button->rect.min.x, button->rect.max.y + 2}));
  float widest = 0;
  for (const auto& i : pg.rec.items())
    if (i.kind == ItemKind::MenuItem) widest = std::max(widest, pg.rec.backend().measure_text(i.text, 13, Family::Proportional, 0).x + 16);
  ASSERT_GT(widest, 0);
  EXPECT_FLOAT_EQ(box.width(), widest + 12);
  const ItemRecord* sep = pg.rec.find("", ItemKind::Separator);
  ASSERT_TRUE(sep) << "before New screen";
  EXPECT_FLOAT_EQ(sep->rect.width(), widest);
}

TEST(CardMenus, TheOpenersHoverTextKeepsOffItsMenu) {
  Page pg;
  pg.v.rows = {row("a", "Ann")};
  pg.v.rows[0].trust = Trust::ByHand;
  pg.draw();
  // Hover text is the text drawn on layer 2; an empty string means there is none in this frame.
  auto tooltip = [&] {
    for (const auto& s : pg.rec.shapes())
      if (s.layer == 2 && s.kind == Shape::Text) return s.text;
    return std::string();
  };
  auto rest = [&] {
    for (int i = 0; i < 3; ++i, pg.rec.advance(0.3)) pg.draw();
  };
  ASSERT_TRUE(pg.rec.hover("More"));
  rest();
  ASSERT_EQ(tooltip(), "More") << "shown after a rest while its menu is closed";
  click_at(pg, "More", ItemKind::MenuButton);
  ASSERT_TRUE(pg.rec.has("Info"));
  // Waits as long as before the menu was opened, so a missing hover text cannot be put down to too
  // short a rest.
  rest();
  EXPECT_EQ(tooltip(), "") << "the menu is open under it";
}

TEST(InfoLines, TrustVersionAndKey) {
  Row r = row("0123456789abc", "A");
  EXPECT_EQ(info_lines(r), (std::vector<std::string>{"Key 0123456789"}));
  r.info = DeviceInfo{};
  EXPECT_EQ(info_lines(r).size(), 1u) << "an empty version gives no line";
  r.info->app_version = "0.1.13";
  r.trust = Trust::ViaPeer;
  EXPECT_EQ(info_lines(r), (std::vector<std::string>{"Introduced by another computer", "Skerrivale 0.1.13",
                                                     "Key 0123456789"}));
}

TEST(PhoneNotes, OrderRepliesAndDismissal) {
  Page pg;
  pg.v.rows = {row("a", "A")};
  // The bare form of a note: a title of spaces and a time of 0, so it is looked up below as just
  // "Chat" and "Pixel". The other note has a title and is 1000 ms old, which reads "just now".
  Note n1{"a", "Pixel", "k1", "Chat", "  ", "hello", 0, true, {}};
  Note n2{"a", "Pixel", "k2", "Mail", "Re: lunch", "", pg.now - 1000, false, {}};
  pg.v.status.notes = {n1, n2};
  pg.draw();
  const auto* mail = pg.rec.find("Mail \u00B7 Re: lunch");
  const auto* chat = pg.rec.find("Chat");
  ASSERT_TRUE(mail && chat);
  EXPECT_LT(mail->rect.min.y, chat->rect.min.y) << "the status's last note is drawn first";
  EXPECT_TRUE(pg.rec.has("Pixel \u00B7 just now"));
  EXPECT_TRUE(pg.rec.has("Pixel"));
  int dots = 0;
  for (const auto& i : pg.rec.items()) dots += i.text == "\u00B7";
  EXPECT_EQ(dots, 1);

  ASSERT_TRUE(pg.rec.click("Reply"));
  pg.draw();
  pg.draw();
  ASSERT_TRUE(pg.rec.has("Send"));
  EXPECT_TRUE(pg.rec.has("Cancel"));
  // Writes the draft straight into the state the field edits, which spares the test from focusing
  // the field and typing.
  pg.notes.reply_text = "   ";
  ASSERT_TRUE(pg.rec.click("Send"));
  pg.draw();
  EXPECT_FALSE(pg.out.notes.reply) << "a blank reply is not sent";
  pg.notes.reply_text = "on my way";
  ASSERT_TRUE(pg.rec.click("Send"));
  pg.draw();
  // Turns the slots of the frame just drawn into requests and closes the reply in the same call.
  // It has to run before the next draw, which empties the slots.
  auto sent = apply_note_slots(pg.out.notes, pg.notes);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ipc::Request(ipc::req::ReplyToNote{"a", "k1", "on my way"}));
  EXPECT_FALSE(pg.notes.reply);

  pg.draw();
  ASSERT_TRUE(pg.rec.click("Reply"));
  pg.draw();
  pg.draw();
  pg.notes.reply_text = "draft";
  // Dismissing the note being answered closes the reply and empties the draft.
  auto dismiss = pg.rec.find_all("Dismiss");
  ASSERT_EQ(dismiss.size(), 2u);
  // Both buttons read "Dismiss", so the click goes by item id. The list is drawn newest first,
  // which makes the second button that of k1, the note being answered.
  pg.rec.context().queue_click(dismiss[1]->id);
  pg.draw();
  ASSERT_EQ(pg.out.notes.dismiss, (std::pair{std::string("a"), std::string("k1")}));
  sent = apply_note_slots(pg.out.notes, pg.notes);
  EXPECT_EQ(sent[0], ipc::Request(ipc::req::DismissNote{"a", "k1"}));
  EXPECT_FALSE(pg.notes.reply);
  EXPECT_EQ(pg.notes.reply_text, "");
}

TEST(PhoneNotes, EnterInTheReplyFieldSendsOnlyWhatIsNotBlank) {
  Page pg;
  // The View has no rows at all here: notes are drawn even when there is no computer to list.
  pg.v.status.notes = {Note{"a", "Pixel", "k1", "Chat", "", "hello", 0, true, {}}};
  pg.draw();
  ASSERT_TRUE(pg.rec.click("Reply"));
  pg.draw();
  pg.draw();
  const ItemRecord* field = nullptr;
  for (const auto& i : pg.rec.items())
    if (i.kind == ItemKind::Field) field = &i;
  ASSERT_TRUE(field);
  // The field needs the focus before it can take Enter, so it is clicked first, with one frame for
  // the press and one for the release.
  pg.rec.press(field->rect.center());
  pg.draw();
  pg.rec.release();
  pg.draw();
  pg.rec.type("Reply", "   ");
  pg.rec.key(Key::Enter);
  pg.draw();
  EXPECT_FALSE(pg.out.notes.reply) << "only spaces: nothing goes";
  EXPECT_TRUE(apply_note_slots(pg.out.notes, pg.notes).empty());
  pg.draw();
  EXPECT_TRUE(pg.rec.has("Send")) << "and the field stays open";
  pg.notes.reply_text = "on my way";
  pg.rec.key(Key::Enter);
  pg.draw();
  auto sent = apply_note_slots(pg.out.notes, pg.notes);
  EXPECT_EQ(sent, (std::vector<ipc::Request>{ipc::req::ReplyToNote{"a", "k1", "on my way"}}));
  pg.draw();
  EXPECT_FALSE(pg.rec.has("Send")) << "sent: the field closes";
}

TEST(PhoneNotes, AnAppIconIsDrawnAtEighteenPointsUnderItsOwnName) {
  Page pg;
  // Encoded at 32 by 32 on purpose: the 18 checked below then has to come from the layout and not
  // from the picture's own size.
  auto png = clipboard::test_png::encode(32, 32, PNG_FORMAT_RGBA);
  pg.icon_bytes = [&](const std::string& key) -> std::optional<std::shared_ptr<const std::string>> {
    if (key != "watched-screen 1") return std::nullopt;
    return std::make_shared<const std::string>(png.begin(), png.end());
  };
  // The icon key is made to look like the name of a watched screen's picture. The prefix
  // "note-icon-" on the drawn image keeps the two apart.
  pg.v.status.notes = {Note{"a", "Pixel", "k1", "Chat", "Hi", "", 0, false, std::string("watched-screen 1")}};
  pg.draw();
  const Shape* icon = nullptr;
  for (const Shape& s : pg.rec.shapes())
    if (s.kind == Shape::Image) icon = &s;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->text, "note-icon-watched-screen 1") << "never taken for a watched screen's picture";
  EXPECT_EQ(icon->rect.width(), 18.f);
  EXPECT_EQ(icon->rect.height(), 18.f);
  const auto* title = pg.rec.find("Chat \u00B7 Hi");
  ASSERT_TRUE(title);
  EXPECT_GT(title->rect.min.x, icon->rect.max.x) << "the title follows its icon";
}

}  // namespace
}  // namespace sk::ui::computers

namespace sk::ui::computers {
namespace {

TEST(ComputersList, PlacedCardsAreChosenAndOnlineOnesTakeDrops) {
  Recorder rec({400, 2000});
  View v;
  Row a = row("a", "Ann");
  a.online = true;
  a.info = info_with_monitors(1);
  Row b = row("b", "Bo");  // placed but offline
  Row c = row("c", "Cy");  // online, not placed, takes files
  c.online = true;
  c.info = DeviceInfo{};
  c.info->takes_files = true;
  Row d = row("d", "Di");  // online, nothing to drop onto
  d.online = true;
  d.info = DeviceInfo{};
  v.rows = {a, c, d, b};
  std::optional<std::string> forget;
  PageOutput out;
  std::optional<std::string> chosen;
  auto draw = [&] {
    out = {};
    rec.frame([&](Ui& ui) {
      PageInput in{v, forget};
      in.selected = chosen;
      in.placed = {"a", "b"};
      in.visible = Rect{{0, 0}, {400, 2000}};
      // The note state is made anew each frame and lives until the end of this statement, long
      // enough for the call. Nothing about notes carries over, and this View has none.
      computers_list(ui, in, *std::make_unique<NotesState>(), {}, out);
    });
    if (out.selection) chosen = *out.selection;
  };
  draw();
  std::vector<std::string> ids;
  for (const auto& r : out.card_rects) ids.push_back(r.id);
  // An online card is recorded if it is placed, like "a", or takes files, like "c". "d" is online
  // but neither, and "b" is placed but offline.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"})) << "offline and drop-less cards take no files";
  ASSERT_EQ(out.card_rects.size(), 2u);
  Vec2 on_a = out.card_rects[0].rect.center(), on_c = out.card_rects[1].rect.center();
  EXPECT_EQ(drop_target(out.card_rects, on_a), "a");
  EXPECT_EQ(drop_target(out.card_rects, out.card_rects[1].rect.min), "c") << "edges count";
  EXPECT_EQ(drop_target(out.card_rects, {on_a.x, out.card_rects[1].rect.max.y + 3}), std::nullopt);

  // A click on a placed card chooses it, a second click lets it go; others do not react.
  auto click_at = [&](Vec2 p) {
    // Writes the raw input instead of queueing a click, because choosing a card depends on where
    // the pointer is. Hover, press and release get a frame each, and the released flag is cleared
    // at the end so that a later draw does not see a second release.
    Input& in = rec.input();
    in.pointer = p;
    draw();  // hovered first, as a person's pointer would be
    in.primary_pressed = in.primary_down = true;
    draw();
    in.primary_pressed = in.primary_down = false;
    in.primary_released = true;
    draw();
    in.primary_released = false;
  };
  click_at(on_a);
  EXPECT_EQ(chosen, "a");
  EXPECT_EQ(rec.context().cursor(), CursorShape::PointingHand);
  click_at(on_c);
  EXPECT_EQ(chosen, "a") << "an unplaced card cannot be chosen";
  EXPECT_EQ(rec.context().cursor(), CursorShape::Arrow);
  click_at(on_a);
  EXPECT_EQ(chosen, std::nullopt);

  // Files dragged over the list outline the card under the pointer, 2 wide in the accent.
  auto outlines = [&] {
    // Width, radius and colour together pick the drop outline out of the other stroked rectangles.
    // The local `out` hides the page output.
    std::vector<Rect> out;
    for (const auto& sh : rec.shapes())
      if (sh.kind == Shape::StrokeRect && sh.width == 2 && sh.radius == 6 && sh.color == theme::e(10))
        out.push_back(sh.rect);
    return out;
  };
  Input& in = rec.input();
  in.pointer = on_c;
  draw();
  EXPECT_TRUE(outlines().empty()) << "no files, no outline";
  in.files_hovering = true;
  draw();
  EXPECT_EQ(outlines(), (std::vector<Rect>{out.card_rects[1].rect}));
  in.pointer = Vec2{on_a.x, out.card_rects[1].rect.max.y + 3};
  draw();
  EXPECT_TRUE(outlines().empty()) << "between cards";
  // An empty pointer means it is not over the window. files_hovering is still true, so this shows
  // that the drag alone outlines nothing.
  in.pointer.reset();
  draw();
  EXPECT_TRUE(outlines().empty());
  EXPECT_FALSE(out.cards.send_files_to) << "hovering sends nothing";
}

// Why the file chooser could not open shows on the card of the computer the files were for, and only there.
TEST(ComputerCard, SendFilesFailureShowsOnItsOwnCard) {
  Page pg;
  Row a = row("a", "Birch");
  a.online = true;
  Row b = row("b", "Cedar");
  b.online = true;
  pg.v.rows = {a, b};
  // Errors are kept by computer id. Both cards are online and alike, so the id is all that decides
  // which one shows the line.
  pg.send_files_errors["b"] = "Could not choose files to send: no session bus";
  pg.draw();
  const ItemRecord* line = pg.rec.find("Could not choose files to send: no session bus");
  const ItemRecord* birch = pg.rec.find("Birch");
  const ItemRecord* cedar = pg.rec.find("Cedar");
  ASSERT_NE(line, nullptr);
  ASSERT_NE(birch, nullptr);
  ASSERT_NE(cedar, nullptr);
  EXPECT_GT(line->rect.min.y, cedar->rect.max.y) << "under Cedar's name, not Birch's";
  // Searches for part of the text and expects one hit, which rules out a second copy on Birch's
  // card; the position check above covers just the first one found.
  EXPECT_EQ(pg.rec.find_all("Could not choose files").size(), 1u);
  // The page gets a pointer to this map in each draw, so an entry that is removed is gone from the
  // card in the next frame.
  pg.send_files_errors.clear();
  pg.draw();
  EXPECT_FALSE(pg.rec.has("Could not choose files to send: no session bus"));
}

}  // namespace
}  // namespace sk::ui::computers
