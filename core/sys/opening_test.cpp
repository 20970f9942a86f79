/*
 * Checks the address rule, xdg-open's argument list and start_detached, the last by running real
 * programs. The fixture gives each test a fresh folder, where a small script records what it
 * received. Since start_detached returns before the child is done, the tests poll for results
 * instead of reading them at once. The signal and zombie checks rely on /proc.
 */
#include "core/sys/opening.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/sys/signals_testing.h"

namespace sk::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Opening, WebAddressesOnlyWithOneText) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://skerrivale.example/download", true}, {"http://127.0.0.1:9/?a=1", true},
      {"file:///etc/passwd", false},                 {"javascript:alert(1)", false},
      {"ftp://example.org/", false},                 {"-x", false},
  };
  for (const auto& c : cases) {
    const Status r = refuse_non_web(c.url);
    EXPECT_EQ(r.ok(), c.opened) << c.url;
    if (!r.ok()) {
      EXPECT_EQ(r.error().to_string(), "only http and https addresses are opened");
    }
  }
}

TEST(Opening, XdgOpenNeverTakesATargetForAnOption) {
  EXPECT_EQ(xdg_open_args("-rf"), (std::vector<std::string>{"xdg-open", "./-rf"}));
  EXPECT_EQ(xdg_open_args("/home/a b"), (std::vector<std::string>{"xdg-open", "/home/a b"}));
  EXPECT_EQ(xdg_open_args("https://a/?x=$(id)"), (std::vector<std::string>{"xdg-open", "https://a/?x=$(id)"}));
}

class Started : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/sk-opening.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A program that writes its argument count, its first argument and what its input held.
  fs::path recorder() {
    const fs::path script = dir_ / "record.sh";
    // The result is written to a .part file and then renamed to .out, so wait_for never reads half
    // of it. $(cat) returns only at the end of the input.
    std::ofstream(script) << "#!/bin/sh\nin=$(cat)\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$in\" > \"$0.part\" && mv \"$0.part\" \"$0.out\"\n";
    ::chmod(script.c_str(), 0700);
    return script;
  }
  std::string wait_for(const fs::path& script) {
    const fs::path out = script.string() + ".out";
    // 3000 rounds of 10 ms wait about 30 seconds; if the file never comes, the text is empty and
    // the caller's comparison fails.
    for (int i = 0; i < 3000 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Our standard input for the time of one start: a pipe holding `text`.
struct InputFrom {
  explicit InputFrom(const std::string& text) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // Nothing reads the pipe yet, so the text must fit in its buffer. Closing the writing end next
    // lets the reader reach the end of the input.
    EXPECT_EQ(::write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(p[1]);
    saved = ::dup(STDIN_FILENO);
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
  }
  ~InputFrom() {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
  int saved = -1;
};

TEST_F(Started, TheArgumentsArriveAsTheyAreAndTheInputIsOursOrNothing) {
  const std::string arg = "http://127.0.0.1:9/?a=1&b=$(touch x);c d`e`";
  const fs::path a = recorder();
  {
    // The child has its own copy of the pipe once spawned, so our input can be put back while the
    // script still runs.
    InputFrom input("ours");
    ASSERT_TRUE(start_detached({a.string(), arg}).ok());
  }
  EXPECT_EQ(wait_for(a), "1|" + arg + "|ours");
  // Moved aside so that the second wait cannot find the first run's result.
  fs::rename(dir_ / "record.sh.out", dir_ / "first.out");
  {
    InputFrom input("ours");
    ASSERT_TRUE(start_detached({a.string(), arg}, {.input_from_null = true}).ok());
  }
  EXPECT_EQ(wait_for(a), "1|" + arg + "|");
  // A shell would have run the touch inside the argument and left this file behind.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

// The program blocks its stop signals and ignores SIGPIPE for itself; what it opens starts
// as any program would, so that a kill, Ctrl+C or a broken pipe ends it. A program of its
// own, not a shell, which would unblock them itself: cp takes its own status.
TEST_F(Started, WhatIsOpenedStartsWithNoSignalBlockedOrIgnored) {
  const fs::path out = dir_ / "status";
  {
    testing::HeldStopSignals held;
    ASSERT_TRUE(start_detached({"cp", "/proc/self/status", out.string()}, {.input_from_null = true}).ok());
  }
  auto read = [&] {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string status;
  // cp creates the file before filling it, so the loop waits for the SigIgn line, which follows
  // SigBlk, and not just for the file.
  for (int i = 0; i < 3000 && (status = read()).find("SigIgn:") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  // A line that was not found leaves its mask all ones, so a missing status fails the checks
  // below.
  const testing::SignalLines lines = testing::signal_lines(status);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_FALSE(lines.blocks(sig)) << strsignal(sig);
  EXPECT_FALSE(lines.ignores(SIGPIPE));
}

// Whether a child of this process has ended and not been collected.
bool zombie_child() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The program name in parentheses may itself hold spaces or a ")", hence the search from the
    // end. For "7 (a b) Z 3" the rest is "Z 3": the state, then the parent's pid.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') return true;
  }
  return false;
}

TEST_F(Started, AnEndedChildIsCollected) {
  const fs::path a = recorder();
  ASSERT_TRUE(start_detached({a.string(), "x"}, {.input_from_null = true}).ok());
  ASSERT_EQ(wait_for(a), "1|x|");
  bool collected = false;
  // An ended child is a zombie until the waiting thread collects it, so one sighting is no
  // failure.
  for (int i = 0; i < 3000 && !(collected = !zombie_child()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(collected);
}

TEST(Opening, AProgramThatCannotStartIsAnError) {
  const Status r = start_detached({"/nonexistent/sk-no-program", "x"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "cannot start /nonexistent/sk-no-program: No such file or directory");
  EXPECT_FALSE(start_detached({}).ok());
}

}  // namespace
}  // namespace sk::sys
