#include "core/video/streams.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sk::video {
namespace {

using Request = protocol::Message::MirrorRequest;

Monitor screen(std::int32_t w, std::int32_t h, float scale = 1.0f) {
  Monitor m;
  m.name = "s";
  m.rect = RawRect{0, 0, w, h};
  m.scale = scale;
  return m;
}

Request ask(std::uint32_t monitor, std::uint32_t w = 100000, std::uint32_t h = 100000, std::uint8_t fps = 200,
            std::optional<std::uint16_t> detail = std::nullopt) {
  Request r;
  r.monitor = monitor;
  r.max_width = w;
  r.max_height = h;
  r.max_fps = fps;
  r.detail = detail;
  return r;
}

std::string refusal(const PlanOrRefusal& p) { return std::holds_alternative<std::string>(p) ? std::get<1>(p) : ""; }

TEST(Streams, Plans) {
  struct Case {
    Monitor m;
    Request r;
    StreamRoute route;
    MirrorPlan want;
  } cases[] = {
      {screen(3840, 2160), ask(0), StreamRoute::OwnRelay, {1920, 1080, 30, 100}},
      {screen(2160, 3840), ask(0), StreamRoute::OwnRelay, {1080, 1920, 30, 100}},
      {screen(3840, 2160), ask(0), StreamRoute::PublicRelay, {1280, 720, 15, 100}},
      {screen(2560, 1600), ask(0), StreamRoute::OwnRelay, {1728, 1080, 30, 100}},
      {screen(1366, 768, 1.25f), ask(0, 1000, 1000), StreamRoute::Direct, {1000, 562, 60, 100}},
      {screen(1366, 768), ask(0), StreamRoute::PublicRelay, {1280, 718, 15, 100}},
      {screen(100, 100, std::numeric_limits<float>::quiet_NaN()), ask(0, 1000, 1000, 0, 10), StreamRoute::Direct,
       {100, 100, 1, 50}},
      {screen(100, 100, -2), ask(0, 1000, 1000, 30, 1000), StreamRoute::Direct, {100, 100, 30, 400}},
  };
  for (const auto& c : cases) {
    ScreenStreams s;
    PlanOrRefusal p = open_stream(s, "w", c.r, {c.m}, true, true, c.route);
    ASSERT_TRUE(std::holds_alternative<MirrorPlan>(p)) << refusal(p);
    EXPECT_EQ(std::get<MirrorPlan>(p), c.want) << c.m.rect.w << "x" << c.m.rect.h;
  }
}

TEST(Streams, Refusals) {
  ScreenStreams s;
  std::vector<Monitor> ms = {screen(1920, 1080), screen(1920, 1080)};
  EXPECT_EQ(refusal(open_stream(s, "w", ask(0), ms, false, false, StreamRoute::Direct)),
            "That computer does not share its screen. Turn on screen sharing in its settings.");
  EXPECT_EQ(refusal(open_stream(s, "w", ask(0), ms, true, false, StreamRoute::Direct)),
            "This computer cannot send a picture of its screen.");
  EXPECT_EQ(refusal(open_stream(s, "w", ask(2), ms, true, true, StreamRoute::Direct)), "That screen is no longer there.");
  EXPECT_EQ(refusal(open_stream(s, "w", ask(0), ms, true, true, std::string("Still working out how this computer is reached."))),
            "Still working out how this computer is reached.");
  EXPECT_EQ(refusal(open_stream(s, "w", ask(0), {screen(1, 1)}, true, true, StreamRoute::PublicRelay)),
            "That screen cannot be sent at the size asked for.");
  // One public-relay stream at a time; the same key may be planned again.
  EXPECT_EQ(refusal(open_stream(s, "w", ask(0), ms, true, true, StreamRoute::PublicRelay)), "");
  EXPECT_EQ(refusal(open_stream(s, "w", ask(0), ms, true, true, StreamRoute::PublicRelay)), "");
  const char* busy = "That computer is already sending a screen through the public meeting point.";
  EXPECT_EQ(refusal(open_stream(s, "w", ask(1), ms, true, true, StreamRoute::PublicRelay)), busy);
  EXPECT_EQ(refusal(open_stream(s, "v", ask(0), ms, true, true, StreamRoute::PublicRelay)), busy);
  EXPECT_EQ(s.streams.size(), 1u);
}

TEST(Streams, WatchersAndTheirScreens) {
  ScreenStreams s;
  std::vector<Monitor> ms = {screen(100, 100), screen(100, 100), screen(100, 100)};
  for (std::uint32_t i : {2u, 0u}) (void)open_stream(s, "w", ask(i), ms, true, true, StreamRoute::Direct);
  (void)open_stream(s, "ww", ask(1), ms, true, true, StreamRoute::Direct);
  EXPECT_EQ(screens_watched_by(s, "w"), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(stream_route(s, "ww", 1), StreamRoute::Direct);
  set_stream_plan(s, "ww", 1, 10, 20, 70, 5);
  EXPECT_EQ(s.streams.at({"ww", 1}).plan, (MirrorPlan{10, 20, 5, 70}));
  EXPECT_EQ(drop_watcher(s, "w"), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_FALSE(is_watching(s, "w"));
  EXPECT_TRUE(remove_stream(s, "ww", 1));
  EXPECT_FALSE(remove_stream(s, "ww", 1));
}

TEST(Blackout, HeldWhileWatchingAndFiveSecondsAfter) {
  ScreenStreams s;
  EXPECT_EQ(request_blackout(s, "w", true, false), BlackoutAnswer::NotAllowed);
  EXPECT_EQ(request_blackout(s, "w", true, true), BlackoutAnswer::NotWatching);
  (void)open_stream(s, "w", ask(0), {screen(100, 100)}, true, true, StreamRoute::Direct);
  EXPECT_EQ(request_blackout(s, "w", true, true), BlackoutAnswer::Accepted);
  EXPECT_EQ(recompute_blackout(s, 1000), (BlackoutChange{BlackoutChange::Kind::Held, false, {"w"}}));
  EXPECT_EQ(recompute_blackout(s, 1001).kind, BlackoutChange::Kind::Unchanged);
  remove_stream(s, "w", 0);
  EXPECT_EQ(recompute_blackout(s, 2000).kind, BlackoutChange::Kind::Unchanged);  // away since 2000
  EXPECT_EQ(recompute_blackout(s, 6999).kind, BlackoutChange::Kind::Unchanged);
  EXPECT_EQ(recompute_blackout(s, 7000), (BlackoutChange{BlackoutChange::Kind::Ended, true, {}}));
  EXPECT_EQ(blackout_answer_text(BlackoutAnswer::NotWatching, "Desk"),
            "Desk's screens can only be blacked out while you are watching one of them.");
}

TEST(Blackout, BroughtBackHereDoesNotLock) {
  ScreenStreams s;
  (void)open_stream(s, "w", ask(0), {screen(100, 100)}, true, true, StreamRoute::Direct);
  request_blackout(s, "w", true, true);
  recompute_blackout(s, 0);
  bring_screens_back(s);
  EXPECT_EQ(recompute_blackout(s, 1), (BlackoutChange{BlackoutChange::Kind::Ended, false, {}}));
  EXPECT_EQ(request_blackout(s, "w", true, true), BlackoutAnswer::BroughtBack);
  drop_watcher(s, "w");
  recompute_blackout(s, 2);
  EXPECT_FALSE(s.brought_back);

  ScreenStreams c;
  (void)open_stream(c, "w", ask(0), {screen(100, 100)}, true, true, StreamRoute::Direct);
  request_blackout(c, "w", true, true);
  recompute_blackout(c, 0);
  clear_blackout_requests(c);
  EXPECT_EQ(recompute_blackout(c, 1), (BlackoutChange{BlackoutChange::Kind::Ended, false, {}}));
}

}  // namespace
}  // namespace sk::video
