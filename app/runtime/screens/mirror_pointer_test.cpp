// The local pointer told to a computer watching one of this computer's screens.

#include <gtest/gtest.h>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/mirroring.h"
#include "app/runtime/testing.h"
#include "core/kit/task.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::eventually;
using testing::Rig;

class CursorPlatform final : public testing::StubPlatform {
 public:
  std::optional<CursorPoint> cursor_position() override {
    std::lock_guard lock(mu);
    return at;
  }
  void move(double x, double y) {
    std::lock_guard lock(mu);
    at = CursorPoint{x, y};
  }
  std::mutex mu;
  std::optional<CursorPoint> at;  // guarded by mu
};

TEST(MirrorPointer, ThePointerIsToldWhenItMovesAndTheTaskEndsWithItsStream) {
  auto p = std::make_shared<CursorPlatform>();
  p->move(960, 540);
  Rig r(p);
  auto& rt = *r.rt;
  auto to_w = testing::session_for(rt, "w");
  {
    std::lock_guard lock(rt.engine_mu);
    Monitor m;
    m.rect = RawRect{0, 0, 1920, 1080};
    rt.engine.local.monitors = {m};
  }
  const video::StreamKey key{"w", 0};
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    rt.screens.outgoing.streams[key] = video::StreamEntry{};
  }
  // The watcher's entry in a capture of screen 0 holds the stream's record.
  auto stream = std::make_shared<mirroring::StreamRecord>();
  auto group = std::make_shared<mirroring::CaptureGroup>();
  group->table->watchers["w"].record = stream;
  {
    std::lock_guard lock(rt.screens.sending->capture_mu);
    rt.screens.sending->capture_groups[0].push_back(group);
  }
  auto pool = kit::Runtime::start("mirror-test", 1);
  ASSERT_TRUE(pool.ok());
  kit::Task task = kit::spawn((*pool)->executor(), driving::mirror_pointer_task(r.rt, "w", 0, stream, 1280, 720));

  std::vector<std::optional<Point>> seen;
  auto sent = [&] {
    for (auto& m : testing::drain(to_w))
      if (auto* mp = m.get<M::MirrorPointer>()) seen.push_back(mp->at);
    return seen.size();
  };
  ASSERT_TRUE(eventually([&] { return sent() == 1; })) << "the first pass sends at once";
  EXPECT_EQ(seen[0], (Point{640, 360}));

  // Resting in place sends nothing more.
  for (int i = 0; i < 3; ++i) {
    r.clock.advance(12ms);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(sent(), 1u);

  // Off the watched monitor: one message without a place.
  p->move(2500, 10);
  rt.local_motion.notify_waiters();
  r.clock.advance(12ms);
  ASSERT_TRUE(eventually([&] { return sent() == 2; }));
  EXPECT_EQ(seen[1], std::nullopt);
  r.clock.advance(12ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(sent(), 2u);

  // A new start of the watcher's stream ends this task.
  {
    std::lock_guard lock(group->table->mu);
    group->table->watchers["w"].record = std::make_shared<mirroring::StreamRecord>();
  }
  r.clock.advance(12ms);
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
}

}  // namespace
}  // namespace sk::runtime
