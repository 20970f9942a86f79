#include "app/ipc/handle.h"

#include <gtest/gtest.h>

#include "app/runtime/build_view.h"
#include "app/runtime/testing.h"
#include "core/config/files/test_dir.h"

namespace sk::core {
namespace {

sk::testing::TempDir dir;
runtime::testing::FoldersIn folders{dir.path()};

runtime::RuntimePtr make() {
  Config c;
  c.device_id = "d1";
  c.device_name = "Here";
  runtime::Setup setup;
  setup.folders = &folders;
  setup.start_thread = false;
  setup.start_endpoint = false;
  return runtime::new_runtime(std::move(c), nullptr, true, setup);
}

TEST(Handle, InProcessTheViewIsRebuiltOnlyWhenTheCoreMoved) {
  auto rt = make();
  auto h = new_local_core_handle(rt);
  auto first = latest_view(*h);
  EXPECT_EQ(first->config.device_name, "Here");
  refresh_view(*h);
  EXPECT_EQ(latest_view(*h), first) << "nothing moved: the very same view";
  send_request(*h, ipc::req::LivePointer{true});
  refresh_view(*h);
  EXPECT_NE(latest_view(*h), first);
  auto second = latest_view(*h);
  cancel_recording(*h);  // a refresh is wanted even without a change
  refresh_view(*h);
  EXPECT_NE(latest_view(*h), second);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read_link_end(*h)));
}

TEST(BuildView, TheEngineShowsWhoDrivesWhom) {
  auto rt = make();
  {
    std::lock_guard lock(rt->engine_mu);
    DeviceInfo b;
    b.id = "b";
    b.name = "Bee";
    rt->engine.peers["b"] = b;
    rt->engine.mode.kind = engine::Mode::Kind::Remote;
    rt->engine.mode.target = "b";
    rt->engine.mode.pos = Point{2000, 30};
    rt->engine.controlled_by = "c";
  }
  ui::View v = build_view(*rt);
  ASSERT_EQ(v.engine.peers.count("b"), 1u);
  EXPECT_EQ(v.engine.peers.at("b").name, "Bee");
  EXPECT_EQ(v.engine.mode, (ui::Mode{ui::mode::Remote{"b", Point{2000, 30}}}));
  EXPECT_EQ(v.engine.controlled_by, "c");
}

TEST(Handle, RepeatedWatchRequestsAreSentOnce) {
  auto [tx, rx] = kit::Channel<ipc::Request>::unbounded();
  auto h = new_pipe_core_handle(std::move(tx));
  send_watch_request(*h, false);
  send_watch_request(*h, false);
  send_watch_request(*h, true);
  send_watch_request_queued(*h, ipc::ViewRect{0, 0, 10, 10});
  send_watch_request_queued(*h, ipc::ViewRect{0, 0, 10, 10});
  send_watch_request_queued(*h, ipc::ViewRect{0, 0, 10, 11});
  send_watch_request_queued(*h, std::nullopt);
  send_live_pointer(*h, false);
  send_live_pointer(*h, true);
  std::vector<std::string> sent;
  while (auto r = rx.try_recv()) sent.push_back(*ipc::write_request(*r.item));
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"SetViewBare":false})", R"({"SetViewBare":true})", R"({"SetViewMonitor":[0,0,10,10]})",
                      R"({"SetViewMonitor":[0,0,10,11]})", R"({"SetViewMonitor":null})", R"({"LivePointer":true})"}));
}

TEST(DecoderFeed, PicturesOfTheStreamSetUpReachItsBuffer) {
  DecoderFeed feed;
  std::string frame(22, '\0');
  frame[0] = 1;
  frame[8] = 7;   // stream 7
  frame[16] = 1;  // sequence 1
  frame[21] = 1;  // keyframe
  auto h = read_video_header(frame);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->stream, 7u);
  EXPECT_EQ(h->seq, 1u);
  EXPECT_TRUE(h->key);
  EXPECT_FALSE(read_video_header(frame.substr(0, 21)).has_value());

  EXPECT_FALSE(route_video_frame(feed, *h, ""));
  EXPECT_EQ(feed.wake.load(), 0u) << "no stream set up: dropped without a wake-up";
  feed.stream = 8;
  route_video_frame(feed, *h, "");
  EXPECT_EQ(feed.wake.load(), 0u);
  feed.stream = 7;
  route_video_frame(feed, *h, "pic");
  EXPECT_EQ(feed.wake.load(), 1u);
  EXPECT_EQ(feed.timing.size(), 1u);
  feed.receiver.want_keyframe = true;
  EXPECT_TRUE(route_video_frame(feed, VideoHeader{7, 2, 0, false}, "p2"));
  EXPECT_FALSE(route_video_frame(feed, VideoHeader{7, 3, 0, false}, "p3")) << "asked once";
}

}  // namespace
}  // namespace sk::core
