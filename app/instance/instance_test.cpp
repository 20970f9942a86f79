/*
 * Runs several would-be copies of the program against one temporary folder inside a single
 * process. Keeping a returned Proceed stands for a running copy, and overwriting it stands for
 * that copy ending. The listener thread is switched off throughout, so show.request stays on disk
 * where the tests can look at it.
 */
#include "app/instance/instance.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::instance {
namespace {

// Shortened waits keep the tests fast. The 600 ms for replacing must stay well above the 100 ms
// after which the lock is released below.
Timing quick() {
  Timing t;
  t.replacing_for = std::chrono::milliseconds(600);
  t.retry = std::chrono::milliseconds(20);
  t.holder_wait = std::chrono::milliseconds(200);
  t.holder_retry = std::chrono::milliseconds(20);
  // The listener never returns and would take away the show.request file that a test looks for.
  t.watch = false;
  return t;
}

TEST(Instance, HolderTexts) {
  struct Case {
    const char* text;
    Holder want;
  };
  const Case cases[] = {
      {"headless", Headless{}},       {"headless\r\n", Headless{}},    {"Headless", Window{}},
      {"serve\nsk-a\r\n", Serving{"sk-a"}}, {"serve\nsk-a", Serving{"sk-a"}}, {"serve", Window{}},
      {"serve\n", Window{}},          {"window", Window{}},            {"", Window{}},
      {"\xff\xfejunk", Window{}},
  };
  // Case matters ("Headless" is not understood), line ends may be of either kind, and empty or
  // garbled text reads as Window.
  for (const auto& c : cases) EXPECT_EQ(read_holder(c.text), c.want) << c.text;
  EXPECT_EQ(holder_text(Serving{"sk-a"}), "serve\nsk-a");
}

TEST(Instance, OneCopyHoldsTheLock) {
  sk::testing::TempDir dir;
  log::Capture logs("info");
  auto first = acquire_instance(dir.path(), false, Serving{"sk-a"}, quick());
  ASSERT_TRUE(std::holds_alternative<Proceed>(first));
  EXPECT_TRUE(std::get<Proceed>(first).lock.has_value());
  // Refused although it is the same process, because each call opens the lock file anew and the
  // lock belongs to that opening.
  auto second = acquire_instance(dir.path(), false, Headless{}, quick());
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(second));
  EXPECT_EQ(std::get<AlreadyRunning>(second).holder, Holder(Serving{"sk-a"}));
  EXPECT_TRUE(logs.contains("Skerrivale is already running without a window, serving on sk-a"));

  // A copy that takes the place of this one waits for the lock to go.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Overwriting the outcome destroys the descriptor inside it, and that lets go of the lock.
    first = Proceed{};
  });
  auto replacing = acquire_instance(dir.path(), true, Window{}, quick());
  // The thread refers to `first`, so it must end before that variable goes away.
  release.join();
  EXPECT_TRUE(std::holds_alternative<Proceed>(replacing));
  std::ifstream holder(dir / "instance.holder");
  std::string text((std::istreambuf_iterator<char>(holder)), {});
  // The new holder's text has replaced "serve" and its pipe name from the first copy.
  EXPECT_EQ(text, "window");
}

TEST(Instance, AWindowHolderIsAskedToShowItself) {
  sk::testing::TempDir dir;
  auto held = acquire_instance(dir.path(), false, Window{}, quick());
  // The later copy now waits its full 200 ms for the file and then takes the holder for a Window,
  // which is why it still leaves a request.
  std::filesystem::remove(dir / "instance.holder");  // as if not written yet
  log::Capture logs("info");
  auto later = acquire_instance(dir.path(), false, Window{}, quick());
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(later));
  EXPECT_EQ(std::get<AlreadyRunning>(later).holder, Holder(Window{}));
  EXPECT_TRUE(std::filesystem::exists(dir / "show.request"));
  EXPECT_TRUE(logs.contains("Skerrivale is already running; asking it to show its window"));

  // The holder's own start clears a request left from before.
  held = Proceed{};
  auto again = acquire_instance(dir.path(), false, Window{}, quick());
  EXPECT_TRUE(std::holds_alternative<Proceed>(again));
  EXPECT_FALSE(std::filesystem::exists(dir / "show.request"));
}

TEST(Instance, AFolderThatCannotBeMadeRunsUnchecked) {
  sk::testing::TempDir dir;
  // A plain file stands where a parent folder is needed, so creating the folder fails on any
  // system.
  std::ofstream(dir / "file") << "x";
  log::Capture logs("warn");
  auto r = acquire_instance(dir / "file" / "sub", false, Window{}, quick());
  ASSERT_TRUE(std::holds_alternative<Proceed>(r));
  EXPECT_FALSE(std::get<Proceed>(r).lock.has_value());
  EXPECT_TRUE(logs.contains("for the instance lock: "));
}

}  // namespace
}  // namespace sk::instance
