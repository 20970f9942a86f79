// Under mingw a thread-local's destructor runs at the thread's end after that thread's
// thread-local storage has been freed, and another thread may have the memory by then. So
// nothing our threads keep per thread may need a destructor: this build counts, through
// the linker's --wrap, each destructor a thread-local registers.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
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

// What runs after the body (here a thread-local's destructor) is over too when a join returns:
// the system has seen the thread end.
TEST(ThreadWin32, AJoinReturnsOnceTheSystemHasSeenTheThreadEnd) {
  struct SlowToGo {
    ~SlowToGo() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
    void touch() {}
  };
  HANDLE self = nullptr;
  auto t = Thread::spawn("slow-to-go", [&self] {
    thread_local SlowToGo last;
    last.touch();
    self = ::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId());
  });
  ASSERT_TRUE(t);
  t->join();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(::WaitForSingleObject(self, 0), WAIT_OBJECT_0);
  ::CloseHandle(self);
}

}  // namespace
}  // namespace sk
