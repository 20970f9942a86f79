#include "core/base/thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(Thread, KeepsFullNameAndCutsTheSystemOne) {
  std::string full, os;
  auto t = Thread::spawn("skerrivale-core-serve", [&] {
    full = current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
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

TEST(Thread, UnnamedThreadSaysSo) {
  std::string name;
  std::thread([&] { name = current_thread_name(); }).join();
  EXPECT_EQ(name, "unnamed");
}

}  // namespace
}  // namespace sk
