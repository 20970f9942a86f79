#include "core/base/panic.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/thread.h"

namespace sk::panic {
namespace {

TEST(Panic, HooksRunNewestFirstThenTheChainTheyFront) {
  reset_hooks_for_tests();
  std::vector<std::string> seen;
  install_hook([&](std::string_view d, const auto& next) {
    seen.push_back("log: " + std::string(d));
    next(d);
  });
  install_hook([&](std::string_view d, const auto& next) {
    seen.push_back("crash: " + std::string(d));
    next(d);
  });
  EXPECT_FALSE(guard([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(guard([] {}));
  // A thread whose body throws ends as a panic, named.
  auto t = Thread::spawn("sk-panicky", [] { throw std::logic_error("bad state"); });
  ASSERT_TRUE(t.ok());
  t->join();
  EXPECT_EQ(seen, (std::vector<std::string>{"crash: boom", "log: boom", "crash: bad state", "log: bad state"}));
  reset_hooks_for_tests();
}

}  // namespace
}  // namespace sk::panic
