#include "app/runtime/runtime.h"

#include <gtest/gtest.h>


namespace sk::runtime {
namespace {

RuntimePtr make() {
  Config c;
  c.device_id = "d1";
  c.device_name = "Here";
  return new_runtime(std::move(c), nullptr, false);
}

TEST(Runtime, TheWakerRunsOncePerClearedFlag) {
  auto rt = make();
  int woken = 0;
  set_window_waker(*rt, [&] { ++woken; });
  mark_view_changed(*rt);
  mark_view_changed(*rt);
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(clear_view_changed(*rt));
  EXPECT_FALSE(clear_view_changed(*rt));
  mark_view_changed(*rt);
  EXPECT_EQ(woken, 2);
  set_window_waker(*rt, nullptr);
  clear_view_changed(*rt);
  mark_view_changed(*rt);
  EXPECT_EQ(woken, 2);
}

TEST(Runtime, LivePointerAndRecordingMoveTheCounterOnlyWhenTheyChange) {
  auto rt = make();
  auto before = rt->change_counter.load();
  apply_request(*rt, ipc::req::LivePointer{true});
  apply_request(*rt, ipc::req::LivePointer{true});
  EXPECT_TRUE(rt->live_pointer.load());
  EXPECT_EQ(rt->change_counter.load(), before + 1);
  apply_request(*rt, ipc::req::StartRecording{});
  EXPECT_TRUE(is_recording(*rt));
  apply_request(*rt, ipc::req::CancelRecording{});
  EXPECT_FALSE(is_recording(*rt));
  EXPECT_EQ(rt->change_counter.load(), before + 3);
}

TEST(Runtime, SetConfigTakesOnlyWhatTheWindowChanged) {
  auto rt = make();
  {
    std::lock_guard lock(rt->config_mu);
    rt->config.relay_url = "https://relay.example";
  }
  Config base;
  base.device_id = "d1";
  Config edited = base;
  edited.device_name = "Otter";
  auto before = rt->change_counter.load();
  apply_request(*rt, ipc::req::SetConfig{base, edited});
  std::lock_guard lock(rt->config_mu);
  EXPECT_EQ(rt->config.device_name, "Otter");
  EXPECT_EQ(rt->config.device_id, "d1");
  EXPECT_EQ(rt->config.relay_url, "https://relay.example") << "a setting the window left alone keeps the core's value";
  EXPECT_EQ(rt->change_counter.load(), before + 1);
}

TEST(Runtime, ShutdownRunsOnce) {
  auto rt = make();
  shutdown(*rt);
  shutdown(*rt);
  EXPECT_TRUE(rt->shut_down.load());
  auto args = relaunch_arguments();
  EXPECT_EQ(args.back(), "--replacing");
}

}  // namespace
}  // namespace sk::runtime
