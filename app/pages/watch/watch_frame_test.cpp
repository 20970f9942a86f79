#include "app/pages/watch/watch_frame.h"

#include <gtest/gtest.h>

namespace sk::ui::watch {
namespace {

TEST(BareView, DrivenMirroringNothingAndWatchingWithAPlan) {
  View v;
  v.status.driver = "d";
  v.status.watching = Watching{};
  EXPECT_FALSE(view_is_bare(v)) << "no plan agreed yet";
  v.status.watching->plan = video::MirrorPlan{1920, 1080, 60, 100};
  EXPECT_TRUE(view_is_bare(v));
  v.status.mirroring.push_back({"p", 0, video::MirrorPlan{}});
  EXPECT_FALSE(view_is_bare(v)) << "mirrors a screen of its own";
  v.status.mirroring.clear();
  v.status.driver.reset();
  EXPECT_FALSE(view_is_bare(v));
}

TEST(WatchPlaceRest, KeptAfterASecondStillAndNotWhileMoving) {
  WatchPlace p = place_of({{-10.25f, 20.5f}, {600, 400}}, {640.4f, 479.6f}, 1.5f);
  EXPECT_EQ(p, (WatchPlace{-15, 31, 640, 480, 1.5f})) << "halves away from zero";
  EXPECT_EQ(place_of({{3e9f, 0}, {0, 0}}, {0, 0}, 1).x, 2147483647) << "saturates";

  PlaceRest rest;
  auto s = rest.look(p, 10.0);
  EXPECT_FALSE(s.save);
  EXPECT_EQ(s.wake_in, 1.0);
  s = rest.look(p, 10.4);
  EXPECT_FALSE(s.save);
  EXPECT_NEAR(*s.wake_in, 0.6, 1e-9);
  WatchPlace moved = p;
  moved.x += 1;
  s = rest.look(moved, 10.9);
  EXPECT_FALSE(s.save) << "moved again within the second";
  EXPECT_FALSE(rest.look(moved, 11.8).save);
  EXPECT_TRUE(rest.look(moved, 11.9).save);
  rest.forget();
  EXPECT_FALSE(rest.look(moved, 20.0).save) << "after full screen the second starts again";
}

}  // namespace
}  // namespace sk::ui::watch
