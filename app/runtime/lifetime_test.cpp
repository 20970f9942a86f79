// What may outlive the runtime: callbacks handed to tasks that end after it.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sk::runtime
