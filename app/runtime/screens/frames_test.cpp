#include <gtest/gtest.h>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;

// The stops sent, by screen.
std::map<std::uint32_t, int> stops(kit::Receiver<M>& rx) {
  std::map<std::uint32_t, int> n;
  for (auto& m : testing::drain(rx))
    if (auto* s = m.get<M::MirrorStop>()) {
      EXPECT_EQ(s->reason, "Not watching.");
      EXPECT_EQ(s->from_source, false);
      ++n[s->monitor];
    }
  return n;
}

TEST(ScreenFrames, AnUnwatchedScreenIsToldToStopOnceEveryTwoSeconds) {
  testing::Rig r;
  Runtime& rt = *r.rt;
  auto rx = testing::session_for(rt, "b");
  auto frame = [&](std::uint32_t monitor) {
    net::event::ScreenFrame f;
    f.id = "b";
    f.monitor = monitor;
    on_network_event(rt, std::move(f));
  };
  const auto counter = rt.change_counter.load();
  for (int i = 0; i < 125; ++i) {  // one every 16 ms, up to 1,984 ms
    frame(0);
    r.clock.advance(16ms);
  }
  using N = std::map<std::uint32_t, int>;
  EXPECT_EQ(stops(rx), (N{{0, 1}}));
  frame(0);  // 2,000 ms after the first
  frame(1);  // another screen of the same computer is told on its own
  frame(1);
  EXPECT_EQ(stops(rx), (N{{0, 1}, {1, 1}}));
  EXPECT_EQ(rt.change_counter.load(), counter) << "frames never mark the view";
}

}  // namespace
}  // namespace sk::runtime
