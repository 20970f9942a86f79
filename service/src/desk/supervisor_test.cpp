#include "service/src/desk/supervisor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "core/base/log.h"

namespace sk::hub {
namespace {

using std::chrono::seconds;

struct Board {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int terminated = 0;
  int graced = 0;
  std::vector<std::string> written;
  // While set, writes wait: a helper that reads nothing.
  bool stuck = false;
  int writes = 0;  // begun
};

struct FakeInput : HelperInput {
  Board& board;
  explicit FakeInput(Board& b) : board(b) {}
  Status write_all(std::string_view bytes) override {
    std::unique_lock lock(board.mu);
    ++board.writes;
    board.cv.notify_all();
    board.cv.wait(lock, [&] { return !board.stuck; });
    board.written.emplace_back(bytes);
    return {};
  }
};

// The helper's output: its lines, then the end after `runs` on the clock, or once
// terminated when it blocks.
struct FakeHelper : HelperProcess {
  Board& board;
  ManualClock& clock;
  std::string lines;
  Duration runs{};
  bool blocks = false;
  bool dead = false;

  FakeHelper(Board& b, ManualClock& c) : board(b), clock(c) {}
  struct Output : desk::ByteSource {
    FakeHelper& h;
    bool said = false;
    explicit Output(FakeHelper& helper) : h(helper) {}
    Result<std::string> read() override {
      if (!said && !h.lines.empty()) {
        said = true;
        return h.lines;
      }
      if (h.blocks) {
        std::unique_lock lock(h.board.mu);
        h.board.cv.wait(lock, [&] { return h.dead; });
      }
      h.clock.advance(h.runs);
      return std::string();
    }
  };
  std::uint32_t pid() const override { return 40; }
  std::unique_ptr<HelperInput> take_input() override { return std::make_unique<FakeInput>(board); }
  std::unique_ptr<desk::ByteSource> take_output() override { return std::make_unique<Output>(*this); }
  bool wait_exit(Duration) override {
    std::lock_guard lock(board.mu);
    ++board.graced;
    return false;
  }
  void terminate() override {
    std::lock_guard lock(board.mu);
    if (!dead) ++board.terminated;
    dead = true;
    board.cv.notify_all();
  }
};

struct FakeLauncher : HelperLauncher {
  Board& board;
  ManualClock& clock;
  std::deque<std::function<void(FakeHelper&)>> plans;  // one per start; empty: ends at once
  std::deque<std::optional<std::uint32_t>> sessions;  // empty: session 1
  std::vector<std::unique_ptr<FakeHelper>> helpers;
  bool fail = false;

  FakeLauncher(Board& b, ManualClock& c) : board(b), clock(c) {}
  std::optional<std::uint32_t> console_session() override {
    if (sessions.empty()) return 1;
    auto s = sessions.front();
    sessions.pop_front();
    return s;
  }
  Result<std::unique_ptr<HelperProcess>> start(std::uint32_t session) override {
    if (fail) return Error::format("could not start the desk helper in session {} (error {})", session, 5);
    auto h = std::make_unique<FakeHelper>(board, clock);
    if (!plans.empty()) {
      plans.front()(*h);
      plans.pop_front();
    }
    {
      std::lock_guard lock(board.mu);
      ++board.started;
      board.cv.notify_all();
    }
    // The fake keeps nothing; the supervisor owns it as it would a real one.
    return std::unique_ptr<HelperProcess>(std::move(h));
  }
};

struct Rig {
  Board board;
  ManualClock clock;
  FakeLauncher launcher{board, clock};
  HubShared shared{"/pf/skerrivale"};
  SupervisorSignals signals;
  std::vector<Duration> pauses;
  std::size_t pauses_allowed = 8;
  SupervisorSetup setup() {
    SupervisorSetup s;
    s.launcher = &launcher;
    s.clock = &clock;
    s.pause = [this](Duration d) {
      pauses.push_back(d);
      clock.advance(d);
      return pauses.size() < pauses_allowed;
    };
    return s;
  }
};

TEST(Supervisor, BacksOffWhileHelpersEndAtOnce) {
  Rig rig;
  log::Capture capture("info");
  supervise_desk_helper(rig.shared, rig.signals, rig.setup());
  EXPECT_EQ(rig.pauses, (std::vector<Duration>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16),
                                               seconds(32), seconds(60), seconds(60)}));
  EXPECT_EQ(capture.count("the desk helper ended"), 8u);
  EXPECT_EQ(capture.count("the desk helper is process 40 in session 1"), 8u);
}

TEST(Supervisor, ALongRunRestartsAtOnceAndResetsTheBackoff) {
  Rig rig;
  rig.pauses_allowed = 3;
  auto quick = [](FakeHelper&) {};
  auto long_run = [](FakeHelper& h) { h.runs = seconds(10); };
  rig.launcher.plans = {quick, quick, long_run, quick, quick};
  supervise_desk_helper(rig.shared, rig.signals, rig.setup());
  EXPECT_EQ(rig.pauses, (std::vector<Duration>{seconds(1), seconds(2), seconds(1)}));
  EXPECT_EQ(rig.board.started, 4);
}

TEST(Supervisor, FailedStartsAndNoConsoleWait) {
  Rig rig;
  rig.pauses_allowed = 4;
  rig.launcher.sessions = {std::nullopt, std::nullopt};
  rig.launcher.fail = true;
  log::Capture capture("info");
  supervise_desk_helper(rig.shared, rig.signals, rig.setup());
  EXPECT_EQ(rig.pauses, (std::vector<Duration>{seconds(2), seconds(2), seconds(1), seconds(2)}));
  EXPECT_EQ(capture.count("could not start the desk helper in session 1 (error 5)"), 2u);
}

TEST(Supervisor, EveryRunEndsOnTheDesktopWithItsQueueEmpty) {
  Rig rig;
  rig.pauses_allowed = 1;
  rig.launcher.plans = {[](FakeHelper& h) { h.lines = "\"lock_screen\"\n\"Desktop\"\n\"prompt\"\r\n"; }};
  std::vector<DeskKind> shown;
  rig.shared.showing.add_waker([&] { shown.push_back(rig.shared.showing.read().first); });
  log::Capture capture("info");
  supervise_desk_helper(rig.shared, rig.signals, rig.setup());
  EXPECT_EQ(shown, (std::vector<DeskKind>{DeskKind::LockScreen, DeskKind::Prompt, DeskKind::Desktop}));
  EXPECT_FALSE(rig.shared.has_helper());
  EXPECT_TRUE(capture.contains(
      "a line from the helper this build cannot read: unknown variant `Desktop`, expected one of `desktop`, "
      "`lock_screen`, `prompt`"));
}

TEST(Supervisor, AConsoleChangeReplacesTheHelperAtOnceAfterItsGrace) {
  Rig rig;
  rig.pauses_allowed = 1;
  rig.launcher.plans = {[](FakeHelper& h) { h.blocks = true; }};
  log::Capture capture("info");
  std::thread supervisor([&] { supervise_desk_helper(rig.shared, rig.signals, rig.setup()); });
  {
    std::unique_lock lock(rig.board.mu);
    rig.board.cv.wait(lock, [&] { return rig.board.started == 1; });
  }
  rig.signals.console_changed();
  supervisor.join();
  EXPECT_EQ(rig.board.started, 2);
  EXPECT_EQ(rig.board.graced, 1);
  EXPECT_EQ(rig.pauses, (std::vector<Duration>{seconds(1)}));
  EXPECT_EQ(capture.count("the desk helper ended"), 1u);  // the second, which ended by itself
}

TEST(Supervisor, AStopEndsTheRunning) {
  Rig rig;
  rig.launcher.plans = {[](FakeHelper& h) { h.blocks = true; }};
  std::thread supervisor([&] { supervise_desk_helper(rig.shared, rig.signals, rig.setup()); });
  {
    std::unique_lock lock(rig.board.mu);
    rig.board.cv.wait(lock, [&] { return rig.board.started == 1; });
  }
  rig.signals.stop();
  supervisor.join();
  EXPECT_EQ(rig.board.started, 1);
  EXPECT_EQ(rig.board.terminated, 1);
  EXPECT_FALSE(rig.shared.has_helper());
  EXPECT_EQ(rig.shared.showing.read().first, DeskKind::Desktop);
}

TEST(Supervisor, TheWriterPutsOneLinePerOrder) {
  Board board;
  auto [tx, rx] = desk_queue();
  (void)tx.try_send(ToDesk{ToDesk::Inject{DeskKind::Prompt, InjectEvent{InjectEvent::ShowApps{}}}});
  (void)tx.try_send(ToDesk{ToDesk::ReleaseAll{}});
  tx = DeskSender();
  write_to_desk(std::make_unique<FakeInput>(board), std::move(rx));
  EXPECT_EQ(board.written,
            (std::vector<std::string>{"{\"inject\":{\"at\":\"prompt\",\"ev\":\"ShowApps\"}}\n", "\"release_all\"\n"}));
}

// A burst of pointer moves while the helper reads nothing stays within the bound; every
// key, button, wheel turn, lock sync and release reaches the helper in order once it reads,
// the click where the pointer was last put and the relative moves whole.
TEST(Supervisor, ASlowHelpersQueueStaysBoundedAndKeepsEverythingButNeedlessMoves) {
  Board board;
  board.stuck = true;
  HubShared shared("/pf/skerrivale");
  auto [tx, rx] = desk_queue();
  shared.set_helper(std::move(tx));
  std::thread writer(write_to_desk, std::make_unique<FakeInput>(board), std::move(rx));
  log::Capture logged("warn");
  auto at_lock = [&](InjectEvent ev) { shared.queue(ToDesk{ToDesk::Inject{DeskKind::LockScreen, std::move(ev)}}); };
  constexpr int kMoves = 3 * static_cast<int>(kDeskQueueBound);
  at_lock(InjectEvent{InjectEvent::Key{Key::KeyA, true, "a"}});
  {
    std::unique_lock lock(board.mu);
    board.cv.wait(lock, [&] { return board.writes == 1; });  // held in the helper's pipe
  }
  for (int i = 1; i <= kMoves; ++i) at_lock(InjectEvent{InjectEvent::MouseMove{double(i), 5}});
  at_lock(InjectEvent{InjectEvent::MouseButton{MouseButton::Left, true}});
  for (int i = 0; i < kMoves; ++i) at_lock(InjectEvent{InjectEvent::MouseRelMove{1, -2}});
  at_lock(InjectEvent{InjectEvent::MouseButton{MouseButton::Left, false}});
  at_lock(InjectEvent{InjectEvent::MouseWheel{0, 1}});
  at_lock(InjectEvent{InjectEvent::SyncLocks{LockKeys{true, std::nullopt}}});
  at_lock(InjectEvent{InjectEvent::Key{Key::KeyA, false, std::nullopt}});
  shared.queue(ToDesk{ToDesk::ReleaseAll{}});
  EXPECT_EQ(logged.count("the desk helper is slow to read"), 1u) << logged.text();

  {
    std::lock_guard lock(board.mu);
    board.stuck = false;
    board.cv.notify_all();
  }
  shared.set_helper(std::nullopt);
  writer.join();

  EXPECT_LE(board.written.size(), kDeskQueueBound + 1);  // the bound and the one held in the pipe
  std::vector<ToDesk> kept;
  std::optional<double> last_x;
  double dx = 0, dy = 0;
  for (const std::string& line : board.written) {
    auto order = read_to_desk(line);
    ASSERT_TRUE(order) << line;
    const auto* inject = std::get_if<ToDesk::Inject>(&order->order);
    if (inject && std::holds_alternative<InjectEvent::MouseMove>(inject->ev.event)) {
      ASSERT_TRUE(kept.size() == 1) << "an absolute move after the click";
      last_x = std::get<InjectEvent::MouseMove>(inject->ev.event).x;
    } else if (auto* rel = inject ? std::get_if<InjectEvent::MouseRelMove>(&inject->ev.event) : nullptr) {
      dx += rel->dx;
      dy += rel->dy;
    } else {
      kept.push_back(*order);
    }
  }
  EXPECT_EQ(last_x, double(kMoves));
  EXPECT_EQ(dx, kMoves);
  EXPECT_EQ(dy, -2.0 * kMoves);
  auto lock_event = [](InjectEvent ev) { return ToDesk{ToDesk::Inject{DeskKind::LockScreen, std::move(ev)}}; };
  EXPECT_EQ(kept, (std::vector<ToDesk>{
                      lock_event(InjectEvent{InjectEvent::Key{Key::KeyA, true, "a"}}),
                      lock_event(InjectEvent{InjectEvent::MouseButton{MouseButton::Left, true}}),
                      lock_event(InjectEvent{InjectEvent::MouseButton{MouseButton::Left, false}}),
                      lock_event(InjectEvent{InjectEvent::MouseWheel{0, 1}}),
                      lock_event(InjectEvent{InjectEvent::SyncLocks{LockKeys{true, std::nullopt}}}),
                      lock_event(InjectEvent{InjectEvent::Key{Key::KeyA, false, std::nullopt}}),
                      ToDesk{ToDesk::ReleaseAll{}},
                  }));
}

}  // namespace
}  // namespace sk::hub
