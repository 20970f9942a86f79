// What may outlive the runtime: callbacks handed to tasks that end after it.

#include <chrono>

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"

namespace sk::runtime {
namespace {

TEST(Lifetime, ALinkTestThatEndsAfterTheRuntimeTouchesNothingOfIt) {
  testing::ProgramRig r;
  RuntimePtr rt = std::move(r.rt);
  std::function<void()> finish;
  rt->link_tester = [&](const std::string&, std::function<void()> finished) { finish = std::move(finished); };
  post_command(*rt, command::TestLink{"b"});
  {
    std::lock_guard lock(rt->start_mu);
    auto c = rt->parked_commands->try_recv();
    ASSERT_TRUE(c.item.has_value());
    on_command(*rt, std::move(*c.item));
  }
  ASSERT_TRUE(finish);
  std::weak_ptr<Runtime> weak = rt;
  rt.reset();
  EXPECT_TRUE(weak.expired()) << "the running test holds no reference to the runtime";
  finish();  // the test's task ends late
}

// Stopped with and without a platform whose callbacks the runtime registered: the loop
// ends and its thread with it. A runtime still held afterwards (a window, a blocking task)
// starts nothing on the workers that went.
TEST(Lifetime, AStoppedRuntimesThreadEndsAndItsGoneWorkersAreNotUsed) {
  for (bool with_platform : {false, true}) {
    SCOPED_TRACE(with_platform);
    sk::testing::TempDir dir;
    testing::FoldersIn folders{dir.path()};
    runtime::Setup s;
    s.folders = &folders;
    s.start_endpoint = false;
    PlatformPtr platform;
    if (with_platform) platform = std::make_shared<testing::StubPlatform>();
    RuntimePtr rt = new_runtime(Config{}, platform, true, s);
    ASSERT_TRUE(testing::eventually([&] { return executor_of(*rt).has_value(); }));
    // A hang guard only: a loop that ends at all ends at once.
    ASSERT_TRUE(stop_runtime(*rt, std::chrono::seconds(20))) << "the runtime's thread ended";
    routing::spawn_outbound_route(*rt);
    routing::spawn_forwards_pass(*rt);
    EXPECT_TRUE(testing::eventually([&] { return rt.use_count() == 1; })) << "nothing of the stopped run holds it";
  }
}

}  // namespace
}  // namespace sk::runtime
