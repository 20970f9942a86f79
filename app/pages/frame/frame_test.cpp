#include "app/pages/frame/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/recording.h"
#include "app/ui/test_env.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {

View connected_view() {
  View v;
  v.status = new_status();
  v.status.permissions_ok = true;
  v.facts.os = Os::Linux;
  v.config.enabled = true;
  v.config.welcome_done = true;
  DeviceInfo b;
  b.id = "b";
  b.name = "B";
  v.engine.peers["b"] = b;
  v.status.connected["b"] = Link{3, true, std::nullopt, false};
  Row r;
  r.id = "b";
  r.name = "B";
  r.trust = Trust::ByHand;
  r.online = true;
  r.info = b;
  r.link = Link{3, true, std::nullopt, false};
  v.rows.push_back(r);
  return v;
}

TEST(Frame, TabReachesTheSharingSwitchAndSpaceShowsPausedInTheSameFrame) {
  theme::set_light(false);
  Recorder rec;
  MainState st;
  View v = connected_view();
  Wishes wishes;
  auto body = [&](Ui& ui) {
    wishes = {};
    draw_main(ui, st, v, wishes, 0);
  };
  rec.frame(body);
  const ItemRecord* sw = rec.find("Sharing", ItemKind::Switch);
  ASSERT_TRUE(sw);
  ASSERT_TRUE(rec.find("Sharing", ItemKind::Label));
  EXPECT_FLOAT_EQ(rec.find("Sharing", ItemKind::Label)->rect.center().y, sw->rect.center().y) << "the word beside its switch";
  int tabs = 0;
  while (rec.context().focused() != sw->id && tabs < 20) {
    rec.key(Key::Tab);
    rec.frame(body);
    sw = rec.find("Sharing", ItemKind::Switch);
    ++tabs;
  }
  ASSERT_EQ(rec.context().focused(), sw->id);
  rec.key(Key::Space);
  rec.frame(body);
  EXPECT_EQ(wishes.enabled, std::optional<bool>(false));
  EXPECT_TRUE(rec.find("Paused", ItemKind::Label)) << "in the same frame";
}

TEST(Frame, NavigationButtonsSwitchPagesAndReadTheBackText) {
  Recorder rec;
  MainState st;
  View v = connected_view();
  Wishes w;
  auto body = [&](Ui& ui) { draw_main(ui, st, v, w, 0); };
  rec.frame(body);
  rec.click("Settings");
  rec.frame(body);
  EXPECT_EQ(st.page, Page::Settings);
  rec.frame(body);
  EXPECT_TRUE(rec.find("Back to the layout", ItemKind::Button));
  st.watched = "b";
  rec.frame(body);
  EXPECT_TRUE(rec.find("Back to the screen", ItemKind::Button));
  rec.click("Back to the screen");
  rec.frame(body);
  EXPECT_EQ(st.page, Page::WatchedScreen);
  rec.click("Network map");
  rec.frame(body);
  EXPECT_EQ(st.page, Page::NetworkMap);
}

TEST(Frame, PillsAndBanners) {
  View v = connected_view();
  v.status.mirroring = {{"b", 0, {}}, {"x", 0, {}}, {"b", 1, {}}};
  v.status.curtain = {"B"};
  auto pills = status_pills(v, 0);
  ASSERT_FALSE(pills.empty());
  EXPECT_EQ(pills[0].first, "Screen shared with B, a device \u00B7 blacked out here");
  v.status.mirroring.clear();
  v.status.curtain = {"A", "B"};
  EXPECT_EQ(status_pills(v, 0)[0].first, "Screens blacked out for A, B");
  v.status.clipboard_paused_until = 10;
  v.config.share_clipboard = true;
  for (const auto& p : status_pills(v, 20)) EXPECT_EQ(p.first.find("Clipboard paused"), std::string::npos);

  Recorder rec;
  MainState st;
  st.link.kind = LinkProblem::Kind::Stopped;
  Wishes w;
  rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  EXPECT_TRUE(rec.has("Skerrivale is not running"));
  EXPECT_TRUE(rec.has(version_mismatch_text(st.link)));
}

TEST(Frame, PairingPromptsAnswerOncePerFrameAndGoWithTheRequest) {
  View v = connected_view();
  v.engine.local.id = std::string(64, 'a');
  std::string studio(64, 'c'), desk(64, 'd');
  v.status.pair_requests[studio] = {Asker{"Studio", "Windows", {}}, 1};
  v.status.pair_requests[desk] = {Asker{"Desk", "", {}}, 2};
  v.status.pair_requests[std::string(64, 'f')] = {Asker{"Vouched", "", std::string("b")}, 3};
  Recorder rec;
  MainState st;
  Wishes w;
  auto draw = [&] {
    w = {};
    rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  };
  draw();
  EXPECT_TRUE(rec.has("Studio wants to connect"));
  EXPECT_TRUE(rec.has("Desk wants to connect"));
  EXPECT_FALSE(rec.has("Vouched wants to connect")) << "vouched ones are not asked by a prompt of their own";
  EXPECT_TRUE(rec.has("Windows \u00B7 key cccccccccc"));
  EXPECT_TRUE(rec.has("Key dddddddddd"));
  // Two prompts and the vouched list, each with its Allow.
  auto allows = [&] {
    return std::count_if(rec.items().begin(), rec.items().end(),
                         [](const ItemRecord& i) { return i.text == "Allow" && i.kind == ItemKind::Button; });
  };
  EXPECT_EQ(allows(), 3);
  EXPECT_TRUE(rec.has("Introduced, waiting for you"));
  EXPECT_FALSE(w.answer.answer);
  // The first prompt's Allow: the body is measured and drawn, yet one answer comes back.
  ASSERT_TRUE(rec.click("Allow"));
  draw();
  ASSERT_TRUE(w.answer.answer);
  EXPECT_EQ(*w.answer.answer, (ipc::req::AnswerRequest{studio, ipc::RequestAnswer::Allow})) << "key order";
  v.status.pair_requests.erase(studio);
  draw();
  EXPECT_FALSE(w.answer.answer);
  EXPECT_FALSE(rec.has("Studio wants to connect"));
  EXPECT_EQ(allows(), 2);
}

// A Linux computer on its first start, nothing paired and nothing to allow.
View first_start_view() {
  View v;
  v.status = new_status();
  v.facts.os = Os::Linux;
  v.status.permissions_ok = true;
  return v;
}

// The step's card lifts off the page as the other cards do: translucent shadow
// layers below it, reaching past its lower edge, in both themes.
TEST(Frame, FirstStartCardCastsTheCardShadow) {
  for (bool light : {true, false}) {
    theme::set_light(light);
    Recorder rec;
    MainState st;
    View v = first_start_view();
    st.welcome = welcome_requested(welcome_facts(v, "install"), "install");
    Wishes w;
    rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
    // The card is the one page-wide fill in the card colour with radius 8.
    const Shape* card = nullptr;
    for (const Shape& s : rec.shapes())
      if (s.kind == Shape::FillRect && s.color == theme::e(2) && s.radius == 8 && s.rect.width() > 300) card = &s;
    ASSERT_TRUE(card) << light;
    const Rect c = card->rect;
    bool fill = false, shadow = false;
    for (const Shape& s : rec.shapes()) {
      if (s.kind != Shape::FillRect) continue;
      if (&s == card) fill = true;
      if (!fill && s.color.a < 255 && s.rect.min.x < c.min.x && s.rect.max.y > c.max.y && s.rect.max.x > c.max.x)
        shadow = true;
    }
    EXPECT_TRUE(fill) << light;
    EXPECT_TRUE(shadow) << "a shadow drawn under the card, light " << light;
  }
  theme::set_light(false);
}

TEST(Frame, FirstStartFromInstallToFinish) {
  Recorder rec;
  MainState st;
  View v = first_start_view();
  WelcomeFacts facts = welcome_facts(v, "install");
  st.welcome = welcome_requested(facts, "install");
  EXPECT_EQ(st.welcome->step, 1);
  EXPECT_EQ(st.welcome->choice, 2);
  Wishes w;
  auto body = [&](Ui& ui) {
    w = {};
    draw_main(ui, st, v, w, 0);
  };
  rec.frame(body);
  EXPECT_TRUE(rec.has("Setting up \u00B7 step 1 of 2"));
  EXPECT_FALSE(rec.find("Continue")->enabled) << "no computer placed yet";
  st.welcome->step = 2;
  rec.frame(body);
  ASSERT_TRUE(rec.click("Finish"));
  rec.frame(body);
  EXPECT_TRUE(w.welcome_done);
  EXPECT_FALSE(st.welcome);
  rec.frame(body);
  EXPECT_FALSE(w.welcome_done) << "once";
  EXPECT_FALSE(rec.has("Finish"));
}

// Both roads to "setup again" (the settings entry and the computer list) build the state one way,
// as SKERRIVALE_WELCOME asks, and replace a state already open.
TEST(Frame, SetupAgainFollowsTheWelcomeVariableAndReplacesTheOpenState) {
  const char* was = std::getenv("SKERRIVALE_WELCOME");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  View v;
  v.status = new_status();
  v.facts.os = Os::Linux;
  v.status.permissions_ok = true;
  struct Case {
    const char* env;
    std::uint8_t step, choice;
  } cases[] = {{nullptr, 1, 255}, {"", 1, 255}, {"install", 1, 2}, {"elsewhere", 1, 1}};
  for (const Case& c : cases) {
    testing::set_env("SKERRIVALE_WELCOME", c.env);
    MainState st;
    st.page = Page::Settings;
    st.welcome = Welcome{};
    st.welcome->step = 2;
    show_setup_again(st, v);
    ASSERT_TRUE(st.welcome) << (c.env ? c.env : "unset");
    EXPECT_EQ(st.welcome->step, c.step) << (c.env ? c.env : "unset");
    EXPECT_EQ(st.welcome->choice, c.choice) << (c.env ? c.env : "unset");
    EXPECT_EQ(st.page, Page::LayoutMap);
  }
  testing::set_env("SKERRIVALE_WELCOME", saved ? saved->c_str() : nullptr);
}

// The first start opens on its permissions step only where there is something to know: on
// Windows without administrator rights, the note about them; elsewhere on where the other
// computer is, in two steps.
TEST(Frame, FirstStartCountsThePermissionsStepOnlyWhereItHasACard) {
  struct Case {
    const char* what;
    Os os;
    std::optional<bool> elevated;
    bool run_elevated;
    const char* caption;
    const char* title;
    bool note;
  } cases[] = {
      {"Linux", Os::Linux, std::nullopt, false, "Setting up \u00B7 step 1 of 2", "Where is your other computer?", false},
      {"Linux, asked to elevate", Os::Linux, std::nullopt, true, "Setting up \u00B7 step 1 of 2",
       "Where is your other computer?", false},
      {"Windows, unelevated", Os::Windows, false, false, "Setting up \u00B7 step 1 of 3",
       "One thing to know about Windows", true},
      {"Windows, asked to elevate", Os::Windows, false, true, "Setting up \u00B7 step 1 of 2",
       "Where is your other computer?", false},
      {"Windows, elevated", Os::Windows, true, false, "Setting up \u00B7 step 1 of 2", "Where is your other computer?",
       false},
  };
  for (const Case& c : cases) {
    Recorder rec;
    MainState st;
    View v;
    v.status = new_status();
    v.status.permissions_ok = true;
    v.facts.os = c.os;
    v.facts.elevated = c.elevated;
    v.config.run_elevated = c.run_elevated;
    st.welcome = welcome_requested(welcome_facts(v, nullptr), nullptr);
    Wishes w;
    auto body = [&](Ui& ui) {
      w = {};
      draw_main(ui, st, v, w, 0);
    };
    rec.frame(body);
    rec.frame(body);
    EXPECT_TRUE(rec.has(c.caption)) << c.what;
    EXPECT_TRUE(rec.has(c.title)) << c.what;
    EXPECT_EQ(rec.has("Apps that run as administrator"), c.note) << c.what;
    EXPECT_FALSE(rec.has("Allow Skerrivale on this computer")) << c.what;
  }
}

TEST(Frame, FirstStartGoesOnWhenAComputerConnectsAndPairsThroughTheWishes) {
  Recorder rec;
  MainState st;
  View v;
  v.status = new_status();
  v.facts.os = Os::Linux;
  v.status.permissions_ok = true;
  v.config.enabled = true;
  Row near;
  near.id = "n";
  near.name = "Studio";
  near.nearby = true;
  v.rows = {near};
  st.welcome = welcome_requested(welcome_facts(v, "network"), "network");
  Wishes w;
  auto body = [&](Ui& ui) {
    w = {};
    draw_main(ui, st, v, w, 0);
  };
  rec.frame(body);
  // The card in the side panel has its own Pair; the setup list's comes last.
  std::uint32_t setup_pair = 0;
  for (const auto& it : rec.items())
    if (it.text == "Pair" && it.kind == ItemKind::Button) setup_pair = it.id;
  ASSERT_NE(setup_pair, 0u);
  rec.context().queue_click(setup_pair);
  rec.frame(body);
  EXPECT_EQ(setup_requests(w.setup), (std::vector<ipc::Request>{ipc::req::RequestPairing{"n"}}));
  // Once it is connected and placed, the steps move on by themselves.
  View c = connected_view();
  c.config.welcome_done = false;
  c.engine.local.id = "a";
  DeviceInfo a;
  a.id = "a";
  a.monitors = {Monitor{"m", {0, 0, 1920, 1080}, true}};
  c.engine.placed.push_back({a, {0, 0}});
  c.engine.known["a"] = a;
  DeviceInfo b = c.engine.peers["b"];
  b.monitors = {Monitor{"m", {0, 0, 1920, 1080}, true}};
  c.engine.placed.push_back({b, {1920, 0}});
  c.engine.known["b"] = b;
  v = c;
  rec.frame(body);
  EXPECT_EQ(st.welcome->step, 2);
  rec.frame(body);
  EXPECT_TRUE(rec.has("B is to the right of this computer."));
  EXPECT_TRUE(rec.has("Skip setup"));
  ASSERT_TRUE(rec.click("Back"));
  rec.frame(body);
  EXPECT_EQ(st.welcome->step, 1) << "back to the list";
  rec.frame(body);
  EXPECT_EQ(st.welcome->step, 1) << "still connected: it does not move on again";
}

TEST(Frame, AChosenComputerThatWasForgottenIsLetGoAndTheWatchedPageWaits) {
  Recorder rec;
  MainState st;
  View v = connected_view();
  Wishes w;
  st.chosen = "b";
  rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  EXPECT_EQ(st.chosen, "b");
  ASSERT_EQ(st.card_rects.size(), 0u) << "B has no monitors and takes no files";
  v.rows[0].trust.reset();  // forgotten: still listed, no longer trusted
  rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  EXPECT_EQ(st.chosen, std::nullopt);

  st.page = Page::WatchedScreen;
  st.watched = "b";
  st.watched_monitor = 0;
  v.status.mirror_asked = "b";
  v.engine.known["b"].name = "B";
  rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  EXPECT_TRUE(rec.has("Asking B for its screen"));
  st.link.kind = LinkProblem::Kind::Stopped;
  v.status.watch_error = "failed";
  rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  EXPECT_TRUE(rec.has("Skerrivale is not running"));
  EXPECT_FALSE(rec.has("Failed")) << "the core gone comes before a watch error";
  EXPECT_FALSE(rec.has("Try again"));
}

// Choosing a placed computer's card selects it on the layout map and brings it
// into view there; letting the card go lets the map's selection go too.
TEST(Frame, AChosenCardSelectsItsComputerOnTheMapAndBringsItIntoView) {
  Recorder rec;
  MainState st;
  View v = connected_view();
  v.engine.local.id = "self";
  Placed here, b;
  here.info.id = "self";
  here.info.name = "Here";
  here.info.monitors = {{"Display", {0, 0, 1920, 1080}}};
  b.info = v.engine.peers["b"];
  b.info.monitors = {{"Display", {0, 0, 1920, 1080}}};
  b.offset = {1920, 0};
  v.engine.placed = {here, b};
  v.rows[0].info = b.info;
  Wishes w;
  auto body = [&](Ui& ui) { draw_main(ui, st, v, w, 0); };
  rec.frame(body);
  st.layout_map.pan.x -= 20000;  // both far off to the left
  rec.frame(body);
  const ItemRecord* on_map = rec.find("B", ItemKind::Custom);
  ASSERT_NE(on_map, nullptr);
  ASSERT_LT(on_map->rect.max.x, 0) << "out of sight";
  ASSERT_EQ(st.card_rects.size(), 1u);
  // In the card's bottom margin, clear of what its rows hold.
  const Vec2 at{st.card_rects[0].rect.min.x + 4, st.card_rects[0].rect.max.y - 3};
  auto click_card = [&] {
    rec.input().pointer = at;
    rec.frame(body);
    rec.press(at);
    rec.frame(body);
    rec.release();
    rec.frame(body);
  };
  click_card();
  ASSERT_EQ(st.chosen, "b");
  rec.frame(body);
  EXPECT_EQ(st.layout_map.selected, "b");
  on_map = rec.find("B", ItemKind::Custom);
  ASSERT_NE(on_map, nullptr);
  EXPECT_GT(on_map->rect.min.x, 0) << "brought into view";
  EXPECT_LT(on_map->rect.max.x, 1000);
  EXPECT_TRUE(on_map->selected);

  click_card();
  EXPECT_EQ(st.chosen, std::nullopt);
  EXPECT_EQ(st.layout_map.selected, std::nullopt);
}

TEST(Frame, TheCardSaysShowForTheScreenAViewShowsNow) {
  // B is a phone offering its one screen; this window can show pictures.
  struct Case {
    Page page;
    bool own_window;
    std::int32_t monitor;
    bool show;
  } cases[] = {
      {Page::WatchedScreen, false, 0, true},
      {Page::LayoutMap, true, 0, true},
      {Page::LayoutMap, false, 0, false},
      {Page::WatchedScreen, false, -1, false},
  };
  for (const auto& c : cases) {
    Recorder rec;
    MainState st;
    View v = connected_view();
    v.status.screen_decode = capture::Ready{};
    st.page = c.page;
    st.watch_window = c.own_window;
    st.watched = "b";
    st.watched_monitor = c.monitor;
    Wishes w;
    rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
    EXPECT_EQ(rec.find("Show", ItemKind::Button) != nullptr, c.show) << int(c.page) << " " << c.monitor;
    EXPECT_EQ(rec.find("Watch", ItemKind::Button) != nullptr, !c.show) << int(c.page) << " " << c.monitor;
  }
}

TEST(Frame, StartPage) {
  EXPECT_EQ(page_from_env("map"), Page::NetworkMap);
  EXPECT_EQ(page_from_env("Map"), Page::LayoutMap);
  EXPECT_EQ(page_from_env("input "), Page::LayoutMap);
  EXPECT_EQ(page_from_env(""), Page::LayoutMap);
  EXPECT_EQ(page_from_env("input"), Page::Settings);
  EXPECT_EQ(page_from_env("settings"), Page::Settings);
  EXPECT_EQ(page_from_env("connections"), Page::Connections);
}

TEST(Frame, OddViewsDrawWithoutHarm) {
  View v;
  v.status = new_status();
  Row r;
  r.id = std::string(5000, 'x');
  r.name = std::string(100000, 'n');
  r.link = Link{};
  r.online = true;
  v.rows.assign(50, r);
  v.engine.mode = mode::Remote{"unknown", {}};
  v.status.waking["nobody"] = 1;
  Recorder rec;
  MainState st;
  Wishes w;
  rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  EXPECT_TRUE(rec.has("Waking another computer"));
}

// The side panel starts 300 wide; its right edge drags it between 228 and 400.
TEST(Frame, TheSidePanelsEdgeDragsItsWidthWithinItsBounds) {
  const View v = connected_view();
  MainState st;
  Recorder rec;
  auto draw = [&] {
    Wishes w;
    rec.frame([&](Ui& ui) { draw_main(ui, st, v, w, 0); });
  };
  auto side_line = [&]() -> std::optional<float> {
    for (const Shape& s : rec.shapes())
      if (s.kind == Shape::FillRect && s.rect.width() == 1 && s.rect.height() > 300 && s.color == theme::e(5))
        return s.rect.min.x;
    return std::nullopt;
  };
  draw();
  ASSERT_EQ(side_line(), 300.f);
  struct Step {
    float to;
    float width;
  };
  rec.press({300, 400});
  draw();
  for (Step s : {Step{350, 350}, Step{900, 400}, Step{20, 228}, Step{260, 260}}) {
    rec.move({s.to, 400});
    draw();
    EXPECT_EQ(st.side_width, s.width) << s.to;
    draw();
    EXPECT_EQ(side_line(), s.width) << "the panel is drawn that wide";
  }
  rec.release();
  draw();
  rec.move({500, 400});
  draw();
  EXPECT_EQ(st.side_width, 260) << "let go: the width stays";
  // A press away from the edge moves nothing.
  rec.press({150, 400});
  draw();
  rec.move({380, 400});
  draw();
  rec.release();
  draw();
  EXPECT_EQ(st.side_width, 260);
}

}  // namespace
}  // namespace sk::ui
