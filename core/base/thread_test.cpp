#include "core/base/thread.h"

#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sk {
namespace {

using namespace std::chrono_literals;

// The name the system shows for the calling thread.
std::string system_name() {
#ifdef _WIN32
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR wide = nullptr;
  if (!get || FAILED(get(::GetCurrentThread(), &wide))) return "";
  std::string out;
  for (PWSTR c = wide; *c; ++c) out.push_back(static_cast<char>(*c));  // the names here are ASCII
  ::LocalFree(wide);
  return out;
#else
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
#endif
}

TEST(Thread, KeepsFullNameAndCutsTheSystemOne) {
  std::string full, os;
  auto t = Thread::spawn("skerrivale-core-serve", [&] {
    full = current_thread_name();
    os = system_name();
  }, 256 * 1024);
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(full, "skerrivale-core-serve");
  EXPECT_EQ(os, "skerrivale-core");
  EXPECT_EQ(current_thread_name(), "main");
}

TEST(Thread, OsNameNeverSplitsUtf8) {
  EXPECT_EQ(os_thread_name("short"), "short");
  // 14 ASCII bytes then a two-byte letter: the letter does not fit whole.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

// A join waits for the body and for what the body held, and a thread that joins itself is not
// held up by it.
TEST(Thread, AJoinReturnsOnceTheBodyAndWhatItHeldAreGone) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ran{false};
  auto t = Thread::spawn("holder", [held = std::move(held), &ran] {
    std::this_thread::sleep_for(20ms);
    ran = *held == 1;
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(t->joinable());

  std::mutex mu;
  std::optional<Thread> own;
  std::atomic<bool> joined_itself{false};
  {
    std::lock_guard lock(mu);
    auto self = Thread::spawn("self", [&] {
      std::unique_lock lock(mu);
      own->join();
      lock.unlock();
      joined_itself = true;
    });
    ASSERT_TRUE(self);
    own = std::move(*self);
  }
  for (int i = 0; i < 1000 && !joined_itself; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(joined_itself);
}

// Short threads let go the moment they are made, as the runtime's workers are, each start:
// under wine a thread detached so could keep a later one from ever starting.
TEST(Thread, ShortThreadsLetGoAtOnceAllStart) {
  std::atomic<int> started{0};
  for (int i = 0; i < 3000; ++i) {
    auto t = Thread::spawn("short", [&started] { started.fetch_add(1); });
    ASSERT_TRUE(t);
    t->detach();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (started.load() <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(started.load(), i + 1) << "thread " << i << " never started";
  }
}

TEST(Thread, UnnamedThreadSaysSo) {
  std::string name;
  std::thread([&] { name = current_thread_name(); }).join();
  EXPECT_EQ(name, "unnamed");
}

}  // namespace
}  // namespace sk
