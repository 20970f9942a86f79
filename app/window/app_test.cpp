/*
 * Drives the window application object through whole frames and checks the requests it sends, the
 * text it draws and the page it lands on. A test edits a View and hands it to make(), which builds
 * the App over an in-memory link; input or a newly published View then takes effect in a following
 * frame(). That call also drains the link into `sent`, which keeps growing until a test clears it,
 * so counts cover everything since the last clear. The pointers from sent_of() reach into `sent`
 * and must be used before another frame adds to it. Environment switches belong to the whole
 * process, so they are set before make() and unset again before the test ends.
 */
#include "app/window/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "app/ui/test_env.h"
#include "app/window/app_testing.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/kit/channel.h"

namespace sk::window {
namespace {

using testing::AppTest;
using testing::placed_b;

TEST_F(AppTest, TrayPickSendsReturnHomeInTheNextFrame) {
  make(placed_b(true));
  frame();
  ASSERT_TRUE(tray->created);
  auto all = tray::preorder(tray->menu);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0]->text, "Pointer on B");
  EXPECT_EQ(all[2]->text, "B \u00B7 pointer here");
  EXPECT_EQ(all[3]->text, "Bring pointer home");
  // Picked between two frames, as a tray would do it; the request is looked for once the next
  // frame has run and drained the link.
  tray->callbacks.picked(all[3]->id);
  frame();
  EXPECT_EQ(sent_of<ipc::req::ReturnHome>().size(), 1u);
  auto sizes = sent_of<ipc::req::SetViewSize>();
  ASSERT_FALSE(sizes.empty());
  // The fixture's window is 1000 x 680 points at one pixel per point, so the size sent has the
  // same numbers.
  EXPECT_EQ(sizes.back()->width, 1000u);
  EXPECT_EQ(sizes.back()->height, 680u);
}

TEST_F(AppTest, TabAndSpaceFlipSharingWithOneSetConfig) {
  make(placed_b(false));
  frame();
  auto sw = rec.find("Sharing", ui::ItemKind::Switch);
  ASSERT_TRUE(sw);
  // Twenty Tabs bound the search, so a switch that can't take the focus fails the assertion below
  // instead of looping for ever. The switch is looked up again after each frame, to compare the
  // focus with the item just drawn.
  for (int i = 0; i < 20 && rec.context().focused() != sw->id; ++i) {
    rec.key(ui::Key::Tab);
    frame();
    sw = rec.find("Sharing", ui::ItemKind::Switch);
  }
  ASSERT_EQ(rec.context().focused(), sw->id);
  // Requests from the start and from tabbing are dropped, so the count below is what Space alone
  // caused.
  sent.clear();
  rec.key(ui::Key::Space);
  frame();
  EXPECT_TRUE(rec.find("Paused", ui::ItemKind::Label)) << "in the same frame";
  auto configs = sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(configs.size(), 1u);
  // Flipping the one field in a copy of `base` and comparing the whole Config shows that no other
  // setting changed along with it.
  Config flipped = *configs[0]->base;
  flipped.enabled = !flipped.enabled;
  EXPECT_TRUE(flipped == *configs[0]->config) << "only enabled differs";
  // Nothing here answers for the core or publishes a new View, so the flipped value can come only
  // from the window itself.
  EXPECT_FALSE(core::latest_view(*core)->config.enabled) << "the window shows its own change";
}

TEST_F(AppTest, FirstStartInstallThenFinishSendsWelcomeDoneOnce) {
  ui::testing::set_env("SKERRIVALE_WELCOME", "install");
  ui::View v = placed_b(false);
  v.config.welcome_done = false;
  DeviceInfo me;
  me.id = "me";
  // The screens are copied from B while B is still placed[0]; the insert below puts this computer
  // in that slot.
  me.monitors = v.engine.placed[0].info.monitors;
  v.engine.local = me;
  // This computer's 1920-pixel-wide screen starts at x = -1920 and so ends at 0, where B's begins:
  // the two touch.
  v.engine.placed.insert(v.engine.placed.begin(), {me, {-1920, 0}});
  ui::Row row;
  row.id = "b";
  row.name = "B";
  row.online = true;
  v.rows.push_back(row);
  make(v);
  ui::testing::set_env("SKERRIVALE_WELCOME", nullptr);
  ASSERT_TRUE(app->main().welcome);
  // "install" opens the welcome pages at step 1 with choice 2 already made, so the test needn't
  // click its way there.
  EXPECT_EQ(app->main().welcome->step, 1);
  EXPECT_EQ(app->main().welcome->choice, 2);
  frame();
  // B is placed beside, so the pages move on to trying it.
  for (int i = 0; i < 3 && !rec.has("Finish"); ++i) {
    if (rec.has("Continue")) rec.click("Continue");
    frame();
  }
  ASSERT_TRUE(rec.click("Finish"));
  // Further frames after the click give a repeated SetConfig the chance to appear; the count must
  // still be one.
  frame();
  frame();
  frame();
  auto configs = sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_TRUE(configs[0]->config->welcome_done);
  EXPECT_FALSE(app->main().welcome);
}

TEST_F(AppTest, ACoreThatGoesShowsStopped) {
  make(placed_b(false));
  frame();
  EXPECT_FALSE(rec.has("Skerrivale is not running"));
  // The link ends without a new View being published, so the notice comes from the link's state
  // while the rest is drawn from the View already held.
  core::end_link(*core, core::Gone{});
  frame();
  EXPECT_TRUE(rec.has("Skerrivale is not running"));
  EXPECT_TRUE(rec.has("The Skerrivale this window was showing has stopped, so what is here is how it last was. Start "
                      "Skerrivale again."));
  EXPECT_TRUE(rec.has("Studio") || rec.has("Sharing")) << "the last View still shows";
}

TEST_F(AppTest, LeavingTheSettingsPageSendsTheNameBeingTyped) {
  ui::testing::set_env("SKERRIVALE_TAB", "settings");
  ui::View v = placed_b(false);
  v.config.device_name = "Desk";
  make(v);
  ui::testing::set_env("SKERRIVALE_TAB", nullptr);
  frame();
  ASSERT_TRUE(rec.type("Desk", " 2"));
  frame();
  EXPECT_TRUE(sent_of<ipc::req::SetConfig>().empty()) << "half a second has not passed";
  // Two frames of 1/60 second have passed since the typing when the request is checked, far short
  // of half a second. Leaving the page must therefore send the name, not the delay running out.
  ASSERT_TRUE(rec.click("Network map"));
  frame();
  EXPECT_EQ(app->main().page, ui::Page::NetworkMap);
  auto configs = sent_of<ipc::req::SetConfig>();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]->config->device_name, "Desk 2");
}

// A hotkey being recorded ends with the window: closed to the tray, or quit.
TEST_F(AppTest, ClosingOrQuittingTheWindowEndsAHotkeyBeingRecorded) {
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit from the tray" : "closed to the tray");
    // Both rounds share the fixture: make() replaces the App and its link, but `sent` would still
    // hold the first round's requests.
    sent.clear();
    ui::testing::set_env("SKERRIVALE_TAB", "settings");
    make(placed_b(false));
    ui::testing::set_env("SKERRIVALE_TAB", nullptr);
    frame();
    // The section is opened only when its hotkey row isn't on show already.
    if (!rec.has("Add a hotkey for\u2026")) {
      ASSERT_TRUE(rec.click("Keyboard"));
      frame();
    }
    ASSERT_TRUE(rec.click("Home"));
    frame();
    ASSERT_EQ(sent_of<ipc::req::StartRecording>().size(), 1u);
    ASSERT_TRUE(sent_of<ipc::req::CancelRecording>().empty());
    if (quit) {
      tray::MenuEntry* item = nullptr;
      for (tray::MenuEntry* i : tray::preorder(tray->menu))
        if (i->text == "Quit Skerrivale") item = i;
      ASSERT_TRUE(item);
      tray->callbacks.picked(item->id);
      frame();
    } else {
      frame([](gui::Frame& f) { f.close_requested = true; });
    }
    EXPECT_EQ(sent_of<ipc::req::CancelRecording>().size(), 1u);
    EXPECT_EQ(app->main().page, ui::Page::Settings);
    // Destroying the App may send requests too, and no frame is left to collect them, so the link
    // is drained by hand before counting again.
    app.reset();
    while (auto r = rx.try_recv()) sent.push_back(std::move(*r.item));
    EXPECT_EQ(sent_of<ipc::req::CancelRecording>().size(), 1u) << "once";
  }
}

// LivePointer follows whether the layout page can be seen, sent on each change only;
// WindowInFront goes out at once on focus and again every 30 seconds while it lasts.
TEST_F(AppTest, TheLivePointerAndTheWindowInFrontGoOutOnChangeOnly) {
  make(placed_b(false));
  struct Step {
    bool minimized, focused;
    double wait;  // seconds before the frame
    std::vector<bool> live;  // LivePointer values sent in it
    int fronts;              // WindowInFront sent in it
  };
  // The fifth frame reports the front window. The sixth comes 29.9 + 1/60 seconds later, just
  // under 30, and sends nothing; the seventh brings the total to about 30.13 and reports again.
  // Losing the focus and regaining it, in the last two, reports at once. The eighth also shows
  // that LivePointer depends on being minimized, not on the focus: unfocused but visible, it sends
  // no change.
  const Step steps[] = {
      {false, true, 0, {true}, 1},   {false, true, 0, {}, 0},     {true, false, 0, {false}, 0},
      {true, false, 0, {}, 0},       {false, true, 0, {true}, 1}, {false, true, 29.9, {}, 0},
      {false, true, 0.2, {}, 1},     {false, false, 0, {}, 0},    {false, true, 0, {}, 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("frame " + std::to_string(i++));
    sent.clear();
    t += s.wait;
    frame([&](gui::Frame& f) {
      f.minimized = s.minimized;
      f.focused = s.focused;
    });
    std::vector<bool> live;
    for (auto* l : sent_of<ipc::req::LivePointer>()) live.push_back(l->value);
    EXPECT_EQ(live, s.live);
    EXPECT_EQ(int(sent_of<ipc::req::WindowInFront>().size()), s.fronts);
  }
}

TEST_F(AppTest, AnUpdateAskShowsTheSettingsPage) {
  make(placed_b(false));
  frame();
  // A published View is shared and const, so a change is made in a clone and published as a new
  // one.
  ui::View v = ui::clone_view(*core::latest_view(*core));
  v.status.update_asks = 1;
  v.status.update_asked_by = "B";
  v.status.update = update::state::Found{update::Available{"9.0.0", "", {}}, std::nullopt, std::nullopt};
  core::publish_view(*core, std::make_shared<const ui::View>(std::move(v)));
  frame();
  EXPECT_EQ(app->main().page, ui::Page::Settings);
  // The first frame turns the page; the text is looked for after one more has drawn it.
  frame();
  EXPECT_TRUE(rec.has("B runs a newer Skerrivale, and asked this computer to look."));
}

TEST_F(AppTest, EnvironmentSwitchesStartAWatchOnceTheComputerQualifies) {
  ui::View v = placed_b(false);
  ui::Row row;
  row.id = "b";
  row.name = "B";
  row.online = true;
  // The second field is `direct`: this link starts out relayed, and the last publish below makes
  // it direct.
  row.link = ui::Link{3, false, std::nullopt, false};
  row.info = v.engine.known["b"];
  row.info->extending = true;
  v.rows.push_back(row);
  ui::testing::set_env("SKERRIVALE_WATCH", "B");
  ui::testing::set_env("SKERRIVALE_EXTEND", "B");
  make(v);
  frame();
  EXPECT_TRUE(sent_of<ipc::req::Watch>().empty()) << "screen decoding not ready";
  // Starts from the latest View, so the changes add up: decoding ready first, then the direct link
  // and mirroring.
  auto publish = [&](const std::function<void(ui::View&)>& change) {
    ui::View n = ui::clone_view(*core::latest_view(*core));
    change(n);
    core::publish_view(*core, std::make_shared<const ui::View>(std::move(n)));
  };
  publish([](ui::View& n) { n.status.screen_decode = ui::capture::Ready{}; });
  frame();
  EXPECT_TRUE(sent_of<ipc::req::Watch>().empty()) << "relayed, and not mirroring";
  EXPECT_TRUE(sent_of<ipc::req::Extend>().empty()) << "extending needs a direct link";
  publish([](ui::View& n) {
    n.rows[0].link->direct = true;
    n.rows[0].info->mirroring = true;
  });
  frame();
  // By now B qualifies for both switches. The watch goes first, and this extra frame shows that
  // neither a second Watch nor an Extend follows it.
  frame();
  ui::testing::set_env("SKERRIVALE_WATCH", nullptr);
  ui::testing::set_env("SKERRIVALE_EXTEND", nullptr);
  auto watches = sent_of<ipc::req::Watch>();
  ASSERT_EQ(watches.size(), 1u) << "once a screen is watched the switches rest";
  EXPECT_EQ(watches[0]->peer, "b");
  EXPECT_EQ(watches[0]->monitor, 0u);
  EXPECT_TRUE(sent_of<ipc::req::Extend>().empty());
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen);
}

TEST_F(AppTest, TheWindowsPlaceGoesToTheCoreWhenItChanges) {
  make(placed_b(false));
  auto at = [&](float x) {
    frame([&](gui::Frame& f) {
      f.pixels_per_point = 2;
      f.monitor_size = ui::Vec2{1920, 1080};
      f.outer_rect = ui::Rect{{x, 0}, {x + 1000, 700}};
    });
  };
  at(0);
  at(0);
  at(-1500);
  auto places = sent_of<ipc::req::SetViewMonitor>();
  ASSERT_EQ(places.size(), 2u) << "only changes are sent";
  // The first two numbers are the window's centre in physical pixels: (0 + 500) * 2 = 1000 across
  // and 350 * 2 = 700 down. The last two are the monitor, 1920 x 1080 points doubled. At x = -1500
  // the centre is -1000 points, hence -2000.
  EXPECT_EQ(places[0]->value, (ipc::ViewRect{1000, 700, 3840, 2160}));
  EXPECT_EQ(places[1]->value, (ipc::ViewRect{-2000, 700, 3840, 2160})) << "left of the primary";
}

TEST_F(AppTest, ADrivingComputersAskOpensItsNewScreenHereAndItsEndClosesIt) {
  ui::View v = placed_b(false);
  make(v);
  frame();
  b_asks_for_a_screen(v, true);
  frame();
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen);
  EXPECT_EQ(app->main().watched, "b");
  EXPECT_TRUE(sent_of<ipc::req::StopWatching>().empty()) << "the core started this watch itself";
  frame();
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen) << "the same ask acts once";
  EXPECT_TRUE(rec.has("Asking B for a new screen"));
  v.status.watch_error = "b could not make a screen";
  core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  frame();
  EXPECT_TRUE(rec.has("b could not make a screen")) << "word for word";
  ASSERT_TRUE(rec.click("Try again"));
  frame();
  ASSERT_EQ(sent_of<ipc::req::Extend>().size(), 1u) << "a new screen is asked for again, not a watch";
  EXPECT_EQ(sent_of<ipc::req::Extend>()[0]->value, "b");
  EXPECT_TRUE(sent_of<ipc::req::Watch>().empty());
  v.status.watch_error.reset();

  // The count moves on to 2 while naming nobody, which ends the watch; the count is what marks
  // this as a new ask.
  v.status.driver_asks = 2;
  v.status.driver_asked.reset();
  v.status.driver.reset();
  core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  frame();
  EXPECT_EQ(sent_of<ipc::req::StopWatching>().size(), 1u);
  EXPECT_FALSE(app->main().watched);
  EXPECT_NE(app->main().page, ui::Page::WatchedScreen);
}

TEST_F(AppTest, FullScreenOnTheWatchedPageGoesBareWhileDrivenAndEscapeLeavesIt) {
  ui::View v = placed_b(false);
  make(v);
  frame();
  b_asks_for_a_screen(v, true);
  gui::Frame f = frame();
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen);
  auto notice = rec.find("Asking B for a new screen");
  ASSERT_TRUE(notice);
  // Kept as a plain number, to compare with the notice's place once the side panel is gone.
  const float beside_panel = notice->rect.min.x;
  EXPECT_EQ(f.fullscreen_asked(), true) << "a driving computer's new screen fills the screen";
  // The test plays the windowing system here: whether the window is full screen is what it
  // reports, whatever the App asked for in the frame before.
  auto shown = [&](bool fullscreen, std::vector<ui::Key> keys = {}) {
    for (ui::Key k : keys) rec.key(k);
    return frame([&](gui::Frame& g) { g.fullscreen = fullscreen; });
  };
  shown(true);
  EXPECT_TRUE(rec.has("Sharing")) << "not bare before the plan is agreed";
  notice = rec.find("Asking B for a new screen");
  ASSERT_TRUE(notice);
  EXPECT_LT(notice->rect.min.x, beside_panel - 100) << "no side panel while full screen";
  v.status.watching = ui::Watching{};
  v.status.watching->peer = "b";
  v.status.watching->plan = video::MirrorPlan{};
  core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  shown(true);
  shown(true);
  EXPECT_FALSE(rec.has("Sharing")) << "bare: no top bar";
  // The window still reports full screen in this frame, so `false` is the App's wish to leave; the
  // next frame reports that it has left.
  gui::Frame left = shown(true, {ui::Key::Escape});
  EXPECT_EQ(left.fullscreen_asked(), false);
  shown(false);
  // Escape outside full screen must change nothing: a further SetViewBare would break the count of
  // three below.
  shown(false, {ui::Key::Escape});
  auto bares = sent_of<ipc::req::SetViewBare>();
  ASSERT_EQ(bares.size(), 3u) << "the first value, then each change once";
  EXPECT_FALSE(bares[0]->value);
  EXPECT_TRUE(bares[1]->value);
  EXPECT_FALSE(bares[2]->value);
  EXPECT_TRUE(rec.has("Sharing"));
}

TEST_F(AppTest, StopDrivingGoesOutOnceEachTimeThePictureGoes) {
  ui::View v = placed_b(false);
  make(v);
  frame();
  frame();
  EXPECT_EQ(sent_of<ipc::req::StopDriving>().size(), 1u);
  // B asks without being the driver yet, which is enough to open the watched page.
  b_asks_for_a_screen(v, false);
  frame();
  frame();
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen);
  EXPECT_EQ(sent_of<ipc::req::StopDriving>().size(), 1u) << "not while the picture is shown";
  ASSERT_TRUE(rec.click("Settings"));
  frame();
  frame();
  // The count covers the whole test: one from the start with no picture, one from leaving for
  // Settings, and none from the repeated frames.
  EXPECT_EQ(sent_of<ipc::req::StopDriving>().size(), 2u);
}

TEST_F(AppTest, TheClipboardPillOpensTheSettingsAtTheClipboardHistory) {
  ui::View v = placed_b(false);
  v.status.clipboard = "Copied text from B";
  make(v);
  frame();
  ASSERT_TRUE(rec.hover("Copied text from B"));
  frame();
  EXPECT_EQ(rec.context().cursor(), ui::CursorShape::PointingHand);
  ASSERT_TRUE(rec.click("Copied text from B"));
  frame();
  EXPECT_EQ(app->main().page, ui::Page::Settings);
  frame();
  frame();
  auto heading = rec.find("Clipboard history");
  ASSERT_TRUE(heading);
  EXPECT_LT(heading->rect.min.y, 140) << "scrolled to the top of the page";
}

// A window of its own: a scroll offset stays in the recorder's context.
struct OwnWindow final : AppTest {
  // GoogleTest leaves TestBody pure virtual; this empty one lets the fixture be created by hand, a
  // fresh window for each value.
  void TestBody() override {}
};

// SKERRIVALE_SCROLL, read as the window starts: a number holds the Settings page
// that far down in every frame, whatever the person does; anything else leaves it to them.
TEST(AppStart, SkerrivaleScrollHoldsTheSettingsPageThatFarDown) {
  auto open = [](const char* value) {
    auto w = std::make_unique<OwnWindow>();
    ui::testing::set_env("SKERRIVALE_TAB", "settings");
    ui::testing::set_env("SKERRIVALE_SCROLL", value);
    w->make(placed_b(false));
    ui::testing::set_env("SKERRIVALE_TAB", nullptr);
    ui::testing::set_env("SKERRIVALE_SCROLL", nullptr);
    return w;
  };
  // Where the "Keyboard" section's heading is drawn.
  auto heading = [](OwnWindow& w) {
    auto h = w.rec.find("Keyboard", ui::ItemKind::Button);
    EXPECT_TRUE(h);
    // NaN equals nothing, itself included, so a missing heading fails the comparisons below as
    // well.
    return h ? h->rect.min.y : std::numeric_limits<float>::quiet_NaN();
  };
  // The person turns the wheel over the page, `notches` down.
  auto wheel = [](OwnWindow& w, float notches) {
    w.rec.input().pointer = ui::Vec2{650, 400};
    w.rec.input().scroll = {0, -notches};
    w.frame();
  };
  auto plain = open(nullptr);
  plain->frame();
  const float top = heading(*plain);
  // Far more notches than the page needs, so it comes to rest at its end; `end` is then the
  // greatest offset it can have.
  for (int i = 0; i < 10; ++i) wheel(*plain, 20);
  plain->frame();
  const float end = top - heading(*plain);
  ASSERT_GT(end, 400) << "the page is taller than its view by more than 250 points";

  struct Case {
    const char* value;
    std::optional<float> held;  // none: the person's
  };
  const Case cases[] = {
      {"250", 250},
      {"1e2", 100},
      {"+4.5", 4.5f},
      {"-3", 0},       // above the top: the top
      {"1e300", end},  // past the end: the end
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {" 250", std::nullopt},
      {"250\xff", std::nullopt},  // not UTF-8
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // A std::string can't be made from a null pointer, so the unset case gets its own name.
    SCOPED_TRACE(c.value ? '"' + std::string(c.value) + '"' : std::string("unset"));
    auto w = open(c.value);
    w->frame();  // the page's height is known once it is drawn
    // A held 0 ("-3") and no hold at all look alike until the wheel turns; only the check after it
    // tells them apart.
    const float held = c.held.value_or(0);
    for (int i = 0; i < 3; ++i) {
      w->frame();
      EXPECT_EQ(heading(*w), top - held) << "frame " << i + 2;
    }
    wheel(*w, 2);
    w->frame();
    // Two notches move a free page by 80 points, 40 each, while a held page stays where it was.
    EXPECT_EQ(heading(*w), top - (c.held ? held : 80)) << "after the person scrolls";
  }
}

TEST_F(AppTest, TheUnsavedFilesPillShowsTheFirstFileElseTheFolderAndDismissesEitherWay) {
  sk::testing::TempDir tmp;
  const std::string dir = fsutil::path_text(tmp.path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // window looks for it.
  std::ofstream(tmp / "photo.png") << "x";
  ui::View v = placed_b(false);
  make(v);
  // The second folder doesn't exist, so it has no first file to show and the folder itself is
  // opened.
  for (const std::string& folder : {dir, dir + "/gone"}) {
    v.status.unsaved = ui::Unsaved{folder, "1 file not saved"};
    core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
    frame();
    ASSERT_TRUE(rec.click("1 file not saved"));
    frame();
  }
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{"file:" + fsutil::path_text(tmp / "photo.png"), "folder:" + dir + "/gone"}));
  EXPECT_EQ(sent_of<ipc::req::DismissUnsaved>().size(), 2u);
}

}  // namespace
}  // namespace sk::window
