/*
 * Checks the window's size, title and bar state and the notice shown without a picture, on views
 * built by hand. Most tests start from `with_studio`, which gives one local monitor and one known
 * computer, and then set the status fields they are about. Studio is put among the known computers
 * but not among the connected peers, and several expectations depend on that difference.
 */
#include "app/pages/watch/screen_window.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"

namespace sk::ui::watch {
namespace {

View with_studio(std::int32_t w, std::int32_t h) {
  View v;
  // A local monitor of 2560 x 1440 at scale 1 makes points and pixels equal, so a saved place's
  // centre can be checked by hand.
  Monitor mine{"Here", {0, 0, 2560, 1440}, true, std::nullopt, 1.0f, std::nullopt};
  v.engine.local.monitors = {mine};
  DeviceInfo s;
  s.id = "s";
  s.name = "Studio";
  s.monitors.push_back(Monitor{"A", {0, 0, w, h}, true, std::nullopt, 1.0f, std::nullopt});
  v.engine.known["s"] = s;
  return v;
}

TEST(ScreenWindow, SizeFromASavedPlaceOrTheScreensShape) {
  const Vec2 monitor{2560, 1440};
  View v = with_studio(1920, 1080);
  auto size = [&](std::int32_t index, std::optional<Vec2> under = Vec2{2560, 1440}) {
    return screen_window_size(v, "s", index, under);
  };
  // 75 % of 2560 x 1440 is 1920 x 1080, already 16:9, so the shape fills it exactly.
  EXPECT_EQ(size(0).size, (Vec2{1920, 1080})) << "16:9 within 75 % of the monitor";
  EXPECT_FALSE(size(0).restore_at);
  EXPECT_EQ(size(1).size, (Vec2{960, 620})) << "no such screen: no shape";
  EXPECT_EQ(size(-1).size, (Vec2{960, 620}));
  EXPECT_EQ(size(0, std::nullopt).size, (Vec2{960, 540})) << "960 x 620 available, shaped";
  // 75 % of 400 x 300 is 300 x 225; shaped to 16:9 that is about 300 x 169, and both sides are
  // then raised to the minimum.
  EXPECT_EQ(size(0, Vec2{400, 300}).size, (Vec2{420, 300})) << "never below the smallest";
  (void)monitor;

  struct Case {
    WatchPlace place;
    bool taken;
  } cases[] = {
      {{100, 100, 1000, 700, 1.0f}, true},
      {{100, 100, 400, 600, 1.0f}, false},     // too narrow
      {{100, 100, 1000, 299, 1.0f}, false},    // too low
      {{5000, 100, 1000, 700, 1.0f}, false},   // its centre on no monitor
      {{100, 100, 1000, 700, 0.0f}, false},    // no scale
      {{2000, 1000, 1000, 700, 2.0f}, false},  // centre 3000,1700: off the monitor
  };
  for (const Case& c : cases) {
    // The key is what `watch_place_key` builds for Studio's screen 0. Each case overwrites the
    // last, so one place is saved at a time.
    v.config.watch_places["s/0"] = c.place;
    ScreenWindowSize got = size(0);
    // The first place has its centre at 600,450 and is taken. A refused one must leave
    // `restore_at` empty, since the size then comes from the shape.
    EXPECT_EQ(got.restore_at.has_value(), c.taken) << c.place.x << " " << c.place.w << "x" << c.place.h;
    if (c.taken) {
      EXPECT_EQ(got.size, (Vec2{c.place.w, c.place.h}));
      EXPECT_EQ(*got.restore_at, (Vec2{float(c.place.x), float(c.place.y)}));
    }
  }
}

TEST(ScreenWindow, TitleNamesTheComputerScreenAndPlan) {
  View v = with_studio(1920, 1080);
  EXPECT_EQ(screen_window_title(v, "x", 0), "Skerrivale screen");
  EXPECT_EQ(screen_window_title(v, "s", 0), "Studio \u2014 Screen 1");
  EXPECT_EQ(screen_window_title(v, "s", -1), "Studio \u2014 New screen");
  Watching w;
  w.peer = "s";
  w.monitor = 0;
  // The size and rate in the expected title come from this plan, not from the monitor's rectangle.
  w.plan = video::MirrorPlan{1920, 1080, 60, 0};
  v.status.watching = w;
  EXPECT_EQ(screen_window_title(v, "s", 0), "Studio \u2014 Screen 1 \u00B7 1920\u00D71080 \u00B7 60 fps");
  EXPECT_EQ(screen_window_title(v, "s", 1), "Studio \u2014 Screen 2") << "another screen's plan is not this one's";
}

TEST(ScreenWindow, WhatShowsWithoutAPicture) {
  View v = with_studio(1920, 1080);
  using K = NoPicture::Kind;
  EXPECT_EQ(no_picture(v, false, "s", 0).kind, K::Nothing);
  NoPicture p = no_picture(v, false, "x", -1);
  EXPECT_EQ(p.kind, K::AskingNewScreen);
  EXPECT_EQ(p.text, "that computer");
  // From here the fields add up: the request stays set when the error is added, and both stay when
  // the core is gone, so each step proves which one wins.
  v.status.mirror_asked = "s";
  EXPECT_EQ(no_picture(v, false, "s", 0).kind, K::Asking);
  v.status.watch_error = "Studio said no";
  EXPECT_EQ(no_picture(v, false, "s", 0).kind, K::Failed);
  EXPECT_EQ(no_picture(v, true, "s", 0).kind, K::CoreGone) << "a stopped core comes first";
  v.status.watch_error = "the stream ended";
  EXPECT_EQ(no_picture(v, false, "s", 0).text, "the stream ended") << "word for word";
  v.status.watch_error = "Studio said no";

  Recorder rec;
  bool again = false;
  // The first frame only puts the button there to be clicked; the second one sees the click and
  // sets `again`.
  rec.frame([&](Ui& ui) { no_picture_notice(ui, no_picture(v, false, "s", 0), "", "", again); });
  ASSERT_TRUE(rec.click("Try again"));
  rec.frame([&](Ui& ui) { no_picture_notice(ui, no_picture(v, false, "s", 0), "", "", again); });
  EXPECT_TRUE(again);
  const ItemRecord* line = rec.find("Studio said no");
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->rect.center().x, 500, 1) << "centred";
}

// Once the status names the watched screen its picture is on the way: asked
// for, and on a phone that mirrors nothing by itself, its owner must agree.
TEST(ScreenWindow, AScreenTheStatusNamesIsBeingAskedFor) {
  View v = with_studio(1920, 1080);
  DeviceInfo phone;
  phone.id = "p";
  phone.name = "Pixel";
  v.engine.known["p"] = phone;
  struct Case {
    std::string peer;
    bool peer_mirrors;
    bool must_allow;
  };
  // Studio has a monitor, so nobody has to allow it. The phone has none, so its owner must, unless
  // it is mirroring already.
  for (const Case& c : {Case{"s", false, false}, Case{"p", false, true}, Case{"p", true, false}}) {
    View w = v;
    // `no_picture` takes the name and the mirroring flag from the connected peers, so the known
    // computers are copied there.
    w.engine.peers = w.engine.known;
    w.engine.peers["p"].mirroring = c.peer_mirrors;
    w.status.watching = Watching{};
    w.status.watching->peer = c.peer;
    NoPicture p = no_picture(w, false, c.peer, 0);
    EXPECT_EQ(p.kind, NoPicture::Kind::Asking) << c.peer;
    EXPECT_EQ(no_picture(w, true, c.peer, 0).kind, NoPicture::Kind::CoreGone)
        << c.peer << ": a link that ended comes before the screen the last view named";
    EXPECT_EQ(p.must_allow, c.must_allow) << c.peer << (c.peer_mirrors ? " mirroring" : "");
    // No request or error is set in this view, so once the screen number differs nothing is left
    // to show.
    EXPECT_EQ(no_picture(w, false, c.peer, 1).kind, NoPicture::Kind::Nothing) << "another screen of it";
    Recorder rec;
    bool again = false;
    rec.frame([&](Ui& ui) { no_picture_notice(ui, p, "", "", again); });
    EXPECT_TRUE(rec.has(c.peer == "s" ? "Asking Studio for its screen" : "Asking Pixel for its screen"));
    EXPECT_EQ(rec.has("Its owner has to allow this on the phone."), c.must_allow);
  }
}

// The status still names the screen watched before while the one asked for is
// on its way: its plan and path are not this screen's.
TEST(ScreenWindow, TheBarTakesThePlanAndPathOfTheWatchedScreenOnly) {
  View v = with_studio(1920, 1080);
  Watching w;
  w.peer = "s";
  w.monitor = 0;
  w.plan = video::MirrorPlan{1920, 1080, 60, 0};
  // Set to true so that a path wrongly carried over to another screen would show; false is what
  // the other screens must report.
  w.relayed = true;
  v.status.watching = w;
  WatchBarState same = screen_bar_state(v, "s", 0, false, false);
  EXPECT_TRUE(same.plan);
  EXPECT_TRUE(same.relayed);
  // 1 is another screen of the same computer and -1 a new one; matching the computer alone must
  // not be enough.
  for (std::int32_t other : {1, -1}) {
    WatchBarState s = screen_bar_state(v, "s", other, false, false);
    EXPECT_FALSE(s.plan) << other;
    EXPECT_FALSE(s.relayed) << other;
  }
}

// A computer known but not connected now is "that computer" in what the view says.
TEST(ScreenWindow, TheWaitingTextsNameAConnectedComputer) {
  View v = with_studio(1920, 1080);
  v.status.mirror_asked = "s";
  EXPECT_EQ(no_picture(v, false, "s", 0).text, "that computer");
  // Only the peers change between the two checks, so it is being connected that brings the name
  // in.
  v.engine.peers = v.engine.known;
  EXPECT_EQ(no_picture(v, false, "s", 0).text, "Studio");
  // A request naming this computer is tested before the new-screen case, and both carry the same
  // name.
  EXPECT_EQ(no_picture(v, false, "s", -1).text, "Studio");
}

}  // namespace
}  // namespace sk::ui::watch
