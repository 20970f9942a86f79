// Under mingw a thread-local's destructor runs at the thread's end after that thread's
// thread-local storage has been freed, and another thread may have the memory by then. So
// nothing our threads keep per thread may need a destructor: this build counts, through
// the linker's --wrap, each destructor a thread-local registers.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/base/thread.h"

namespace {
thread_local int t_destructors_registered = 0;
}  // namespace

extern "C" int __real___cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso);
extern "C" int __wrap___cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso) {
  ++t_destructors_registered;
  return __real___cxa_thread_atexit(destructor, object, dso);
}

namespace sk {
namespace {

TEST(ThreadWin32, NamingAThreadLeavesNothingToDestroyAtItsEnd) {
  int spawned = -1;
  std::string name;
  auto t = Thread::spawn("skerrivale-a-name-longer-than-a-short-string", [&] {
    name = current_thread_name();
    set_thread_name("skerrivale-another-name-as-long");
    (void)signal_safe_thread_name();
    spawned = t_destructors_registered;
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(name, "skerrivale-a-name-longer-than-a-short-string");
  EXPECT_EQ(spawned, 0);

  int plain = -1;
  std::thread([&] {
    name = current_thread_name();
    plain = t_destructors_registered;
  }).join();
  EXPECT_EQ(name, "unnamed");
  EXPECT_EQ(plain, 0);
}

}  // namespace
}  // namespace sk
