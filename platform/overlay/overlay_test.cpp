#include "platform/overlay/overlay.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/base/log.h"
#include "core/base/panic.h"

namespace sk::overlay {
namespace {

using namespace std::chrono_literals;

// Records what the overlay thread did with its windows.
struct Record {
  std::mutex mu;
  std::vector<RawRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 400}};
  bool excludes = true;
  WindowId refused_from = 0;  // windows from this id on cannot be kept out of a capture; 0: none
  std::vector<std::string> calls;
  std::map<WindowId, std::uint8_t> alpha;
  std::map<WindowId, std::pair<bool, std::optional<CurtainLabel>>> painted;
  std::vector<std::pair<std::int32_t, std::int32_t>> dots;
  int live = 0;
};

class FakeSurface final : public Surface {
 public:
  explicit FakeSurface(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  bool can_exclude_from_capture() const override { return true; }
  std::vector<RawRect> monitors() override {
    std::lock_guard l(r_->mu);
    return r_->monitors;
  }
  std::optional<WindowId> make_window(const RawRect&) override {
    std::lock_guard l(r_->mu);
    r_->calls.push_back("make");
    ++r_->live;
    return next_++;
  }
  bool exclude_from_capture(WindowId w) override {
    std::lock_guard l(r_->mu);
    return r_->excludes && !(r_->refused_from != 0 && w >= r_->refused_from);
  }
  void destroy_window(WindowId) override {
    std::lock_guard l(r_->mu);
    r_->calls.push_back("destroy");
    --r_->live;
  }
  void set_alpha(WindowId w, std::uint8_t a) override {
    std::lock_guard l(r_->mu);
    r_->alpha[w] = a;
  }
  void repaint(WindowId w, bool white, const std::optional<CurtainLabel>& label) override {
    std::lock_guard l(r_->mu);
    r_->painted[w] = {white, label};
  }
  void raise(WindowId) override {}
  std::optional<WindowId> make_dot() override { return 1000; }
  bool exclude_dot(WindowId) override { return false; }
  void place_dot(WindowId, std::int32_t x, std::int32_t y) override {
    std::lock_guard l(r_->mu);
    r_->dots.emplace_back(x, y);
  }
  void hide_dot(WindowId) override {
    std::lock_guard l(r_->mu);
    r_->dots.emplace_back(-1, -1);
  }

 private:
  std::shared_ptr<Record> r_;
  WindowId next_ = 1;
};

struct Rig {
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  ManualClock clock;
  std::atomic<int> locks{0};
  std::atomic<bool> hold_time{false};
  std::atomic<int> sleeping{0};  // threads in a sleep
  std::function<void()> on_sleep;  // runs on the sleeping thread
  std::unique_ptr<Overlay> o;
  explicit Rig(bool excludes = true, bool panic_hook = false) {
    OverlayOptions opt;
    opt.make_surface = [r = rec] { return std::make_unique<FakeSurface>(r); };
    opt.lock_computer = [this] { ++locks; };
    opt.clock = &clock;
    opt.install_panic_hook = panic_hook;
    opt.surface_excludes = excludes;
    // Simulated time: a sleep moves the clock on, unless the test holds time still.
    opt.sleep = [this](Duration d) {
      ++sleeping;
      while (hold_time) std::this_thread::sleep_for(1ms);
      --sleeping;
      if (on_sleep) on_sleep();
      clock.advance(d);
      std::this_thread::sleep_for(200us);
    };
    o = std::make_unique<Overlay>(std::move(opt));
  }
};

TEST(OverlayPlan, LevelsForDimmingCurtainAndBlink) {
  Rig r;
  r.hold_time = true;
  Overlay& o = *r.o;
  o.set_dim_level(1.5);
  EXPECT_EQ(o.plan().level, 1.0);
  o.set_dim_level(-0.2);
  EXPECT_EQ(o.plan(), (OverlayPlan{0, true, false, false}));  // wanted stays set: transparent windows stay
  o.set_dim_level(0.3);
  EXPECT_TRUE(o.curtain_lease("Desk"));
  EXPECT_EQ(o.plan(), (OverlayPlan{kCurtainLevel, true, false, true}));
  o.set_dim_level(1.0);
  EXPECT_EQ(o.plan().level, 1.0);
  o.start_blink(true);
  // The blink thread is held at its first sleep, after lighting once.
  while (!o.plan().blink_lit) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(o.plan(), (OverlayPlan{kCurtainLevel, true, true, true}));
  o.start_blink(false);
  EXPECT_FALSE(o.plan().blink_lit);
  o.curtain_lease(std::nullopt);
  r.hold_time = false;
}

TEST(OverlayWindows, OnePerMonitorAlphaAndLabel) {
  Rig r;
  r.hold_time = true;
  Overlay& o = *r.o;
  o.refresh();  // nothing visible: no thread
  EXPECT_FALSE(o.thread_started());
  o.set_dim_level(0.5);
  while (!o.thread_started()) std::this_thread::sleep_for(1ms);
  o.settle();
  {
    std::lock_guard l(r.rec->mu);
    EXPECT_EQ(r.rec->live, 2);
    EXPECT_EQ(r.rec->alpha[1], 128);
  }
  o.curtain_lease("Office, Laptop");
  o.settle();
  {
    std::lock_guard l(r.rec->mu);
    EXPECT_EQ(r.rec->alpha[2], 254);
    const auto& [white, label] = r.rec->painted[1];
    EXPECT_FALSE(white);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->line1, "In use from Office, Laptop");
    EXPECT_EQ(label->line2, "Ctrl+Alt+Esc shows the screen here");
    EXPECT_EQ(r.rec->calls.size(), 2u);  // same monitors: the same windows
  }
  EXPECT_TRUE(o.curtain_covers());
  EXPECT_TRUE(o.curtain_is_up());
  // A monitor gone: the windows are made again.
  {
    std::lock_guard l(r.rec->mu);
    r.rec->monitors.pop_back();
  }
  o.monitors_changed();
  o.settle();
  {
    std::lock_guard l(r.rec->mu);
    EXPECT_EQ(r.rec->live, 1);
  }
  // The curtain down stops the on-top timer, which would place the dot again.
  o.curtain_lease(std::nullopt);
  o.settle();
  // The overlay thread applies the latest dot, so each is waited for.
  for (const LaserDot& d : {LaserDot{true, 100.4, 200.6}, LaserDot{true, 100.4, 200.6},
                            LaserDot{true, std::nan(""), 5}, LaserDot{false, 0, 0}}) {
    o.set_laser(d);
    o.settle();
  }
  {
    std::lock_guard l(r.rec->mu);
    ASSERT_EQ(r.rec->dots.size(), 3u);  // the repeat moved nothing
    EXPECT_EQ(r.rec->dots[r.rec->dots.size() - 3], (std::pair<std::int32_t, std::int32_t>{87, 188}));
    EXPECT_EQ(r.rec->dots[r.rec->dots.size() - 2].first, 0);
    EXPECT_EQ(r.rec->dots.back().first, -1);
  }
  o.curtain_lease(std::nullopt);
  r.hold_time = false;
}

TEST(OverlayCurtain, ComesDownUnrenewedAndStaysUpRenewed) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::set_filter("error");
  log::set_writer([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  {
    Rig r;
    Overlay& o = *r.o;
    const Instant up = r.clock.now();
    r.hold_time = true;  // the answer first, then simulated time runs
    EXPECT_TRUE(o.curtain_lease("Desk"));
    r.hold_time = false;
    while (o.curtain_text()) std::this_thread::sleep_for(1ms);
    const Duration after = r.clock.now() - up;
    EXPECT_GE(after, 10s);
    EXPECT_LT(after, 11s + 200ms);
    std::lock_guard lock(mu);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("nothing has renewed the curtain for 10 seconds: taking it down"), std::string::npos);
  }
  {
    // Renewed every 3 simulated seconds, from the watch's own thread, for 40 seconds.
    Rig r;
    Overlay& o = *r.o;
    o.renew_curtain_lease();  // before any curtain: nothing
    const Instant start = r.clock.now();
    Instant last = start;
    r.on_sleep = [&] {
      if (r.clock.now() - last >= 3s) {
        o.renew_curtain_lease();
        last = r.clock.now();
      }
    };
    o.curtain_lease("Desk");
    while (r.clock.now() - start < 40s) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(o.curtain_text());
    o.curtain_lease(std::nullopt);
  }
  log::set_writer(nullptr);
  log::set_filter("");
}

TEST(OverlayCurtain, NothingToHideWithMeansNoBlackOut) {
  Rig r(false);
  r.hold_time = true;
  Overlay& o = *r.o;
  EXPECT_FALSE(o.hides_from_capture());
  EXPECT_FALSE(o.curtain_lease("Desk"));
  EXPECT_FALSE(o.curtain_is_up());
  o.settle();
  EXPECT_FALSE(o.curtain_covers());
  o.curtain_lease(std::nullopt);
  r.hold_time = false;

  // Exclusion that fails at the first or at the second window: no windows from then on,
  // also none over the screen whose window was already kept out of a capture.
  struct Case {
    WindowId refused_from;
    std::vector<std::string> calls;
  };
  const Case cases[] = {{1, {"make", "destroy"}}, {2, {"make", "make", "destroy", "destroy"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused_from);
    Rig f;
    f.rec->refused_from = c.refused_from;
    f.hold_time = true;
    EXPECT_TRUE(f.o->hides_from_capture());
    f.o->set_dim_level(0.4);
    while (!f.o->thread_started()) std::this_thread::sleep_for(1ms);
    f.o->settle();
    EXPECT_FALSE(f.o->hides_from_capture());
    EXPECT_FALSE(f.o->curtain_lease("Desk"));
    f.o->settle();
    {
      std::lock_guard l(f.rec->mu);
      EXPECT_EQ(f.rec->live, 0);
      EXPECT_EQ(f.rec->calls, c.calls);
    }
    f.hold_time = false;
  }
}

TEST(OverlayCurtain, APanicWhileUpLocksTheComputer) {
  Rig r;
  r.hold_time = true;
  r.o->on_panic();
  EXPECT_EQ(r.locks, 0);
  r.o->curtain_lease("Desk");
  r.o->on_panic();
  EXPECT_EQ(r.locks, 1);
  r.o->curtain_lease(std::nullopt);
  r.o->on_panic();
  EXPECT_EQ(r.locks, 1);
  r.hold_time = false;
}

TEST(OverlayCurtain, APanicCaughtOnAnyThreadWhileUpLocksTheComputerBeforeTheEarlierHooks) {
  // A hook put in the chain before the curtain first went up: it notes how many
  // locks had happened when it ran. The chain is the process's, so it is put
  // there once and keeps its own state.
  struct Earlier {
    std::mutex mu;
    const std::atomic<int>* locks = nullptr;
    std::vector<int> seen;
  };
  static Earlier& earlier = *new Earlier;
  static std::once_flag installed;
  std::call_once(installed, [] {
    panic::install_hook([](std::string_view d, const auto& next) {
      {
        std::lock_guard l(earlier.mu);
        if (earlier.locks) earlier.seen.push_back(earlier.locks->load());
      }
      next(d);
    });
  });
  Rig r(true, true);
  r.hold_time = true;
  {
    std::lock_guard l(earlier.mu);
    earlier.locks = &r.locks;
    earlier.seen.clear();
  }
  auto on_another_thread = [](std::function<void()> f) {
    auto t = Thread::spawn("sk-panicky", std::move(f));
    ASSERT_TRUE(t.ok());
    t->join();
  };
  auto guarded = [] { EXPECT_FALSE(panic::guard([] { throw std::runtime_error("a handler broke"); })); };
  auto thrown = [] { throw std::logic_error("a body broke"); };  // the thread's own guard catches it
  struct Case {
    const char* what;
    std::optional<std::string> curtain;  // before the panic
    std::function<void()> panic;
    int locks;
  };
  const std::vector<Case> cases{
      {"before any curtain", std::nullopt, guarded, 0},
      {"a guarded handler while up", "Desk", guarded, 1},
      {"a thread's body while up", "Desk", thrown, 2},
      {"after the curtain came down", std::nullopt, guarded, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.o->curtain_lease(c.curtain);
    on_another_thread(c.panic);
    EXPECT_EQ(r.locks, c.locks);
  }
  {
    std::lock_guard l(earlier.mu);
    EXPECT_EQ(earlier.seen, (std::vector<int>{0, 1, 2, 2}));
    earlier.locks = nullptr;
  }
  r.hold_time = false;
}

TEST(OverlayHelpers, EndedLeaseWatchesAndBlinksAreJoinedAsTheNextStarts) {
  Rig r;
  Overlay& o = *r.o;
  auto wait_until_ended = [&] {
    while (o.helper_threads().running > 0) std::this_thread::sleep_for(1ms);
  };
  // Each way a watch or a blink stops: taken down or switched off by the caller,
  // or the curtain left unrenewed so that the watch takes it down itself.
  for (int i = 0; i < 30; ++i) {
    o.curtain_lease("Desk");
    if (i % 2 == 0)
      o.curtain_lease(std::nullopt);
    else
      while (o.curtain_text()) std::this_thread::sleep_for(1ms);
    o.start_blink(true);
    o.start_blink(false);
    wait_until_ended();
  }
  EXPECT_LE(o.helper_threads().unjoined, 2u);
  o.start_blink(true);
  const Overlay::HelperThreads now = o.helper_threads();
  EXPECT_EQ(now.unjoined, 1u);
  EXPECT_EQ(now.running, 1u);
  o.start_blink(false);
  wait_until_ended();

  // A start never waits for a thread that still runs: here the blink and the
  // watch it replaces are held in their sleep.
  r.hold_time = true;
  o.start_blink(true);
  while (r.sleeping == 0) std::this_thread::sleep_for(1ms);
  o.start_blink(false);
  o.start_blink(true);
  o.curtain_lease("Desk");
  o.curtain_lease(std::nullopt);
  o.curtain_lease("Desk");
  EXPECT_EQ(o.helper_threads().running, 4u);
  o.start_blink(false);
  o.curtain_lease(std::nullopt);
  r.hold_time = false;
  wait_until_ended();
}

}  // namespace
}  // namespace sk::overlay
