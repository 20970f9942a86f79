// Two runtimes in one process, each on its own in-memory platform and folders, joined
// by a wire that hands every queued message of one to the other's connection state:
// the pointer crosses from A to B, B plays what A captures, and comes home.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/runtime/runtime.h"
#include "app/runtime/road_testing.h"
#include "app/runtime/testing.h"
#include "core/config/files/test_dir.h"
#include "core/kit/kit.h"
#include "app/clipboard/clipboard.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/x11/testing/clipboard_app.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/sim/sim_platform.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

struct Copy {
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  std::shared_ptr<sim::SimPlatform> platform = std::make_shared<sim::SimPlatform>();
  std::shared_ptr<sim::SimClipboard> board = std::make_shared<sim::SimClipboard>();
  RuntimePtr rt;
  std::unique_ptr<kit::Runtime> pool = std::move(*kit::Runtime::start("sk-test-road", 2));
  kit::Task loop;

  const std::string name;
  explicit Copy(std::string n, std::shared_ptr<platform::ClipboardBackend> clipboard = nullptr)
      : name(std::move(n)) {
    sim::SimMonitor m;
    m.primary = true;
    m.rect = RawRect{0, 0, 1920, 1080};
    platform->set_monitors({m});
    platform->set_cursor(CursorPoint{960, 540});
    Config c;
    c.device_name = name;
    Setup s;
    s.folders = &folders;
    s.start_thread = false;
    s.clipboard = clipboard ? clipboard : board;
    s.start_endpoint = false;
    rt = new_runtime(std::move(c), platform, false, s);
    kit::Receiver<RuntimeCommand> commands;
    {
      std::lock_guard lock(rt->start_mu);
      commands = std::move(*rt->parked_commands);
    }
    loop = kit::spawn(pool->executor(), run_runtime(rt, std::move(commands)));
    // The wires deliver as soon as they are made: a Leave sent as the peer joins must not come
    // after the Enter that follows it.
    EXPECT_TRUE(testing::input_lane_up(*rt));
  }
  ~Copy() {
    loop.abort_and_join();
    pool->shutdown();
  }
  std::string id() const { return rt->net->own_id; }
  bool connected_to(const std::string& other) { return snapshot_view(*rt).connected.count(other) > 0; }
};

// Every message that went over a wire, in order.
struct Sent {
  std::mutex mu;
  std::vector<protocol::Message> messages;
};

// What one side queues for the other arrives there as if over a session.
struct Wire {
  Copy& from;
  std::string to_id;
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  std::thread pump;
  Wire(Copy& from_copy, Copy& to) : from(from_copy), to_id(to.id()) {
    auto [out_tx, out_rx] = kit::Channel<protocol::Message>::unbounded();
    auto [blob_tx, blob_rx] = kit::Channel<net::BulkChunk>::unbounded();
    auto [video_tx, video_rx] = kit::Channel<net::VideoItem>::unbounded();
    auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
    net::Link link{1, true, std::nullopt, false};
    auto reg = net::register_session(*from.rt->net, to.id(), std::move(out_tx), std::move(blob_tx),
                                     std::move(video_tx), {}, std::move(end_tx), true, link, false);
    EXPECT_TRUE(reg.registered);
    pump = std::thread([rx = std::move(out_rx), net = to.rt->net, id = from.id(), sent = sent]() mutable {
      while (auto m = rx.recv()) {
        {
          std::lock_guard lock(sent->mu);
          sent->messages.push_back(*m);
        }
        net::deliver_incoming(*net, id, std::move(*m));
      }
    });
    net::event::Connected c;
    c.device = net::copy_device(*to.rt->local_device);
    c.link = link;
    c.serial = reg.serial;
    net::post(*from.rt->net, std::move(c));
  }
  ~Wire() {
    // Dropping the table's entry closes the outgoing channel, which ends the pump.
    from.rt->net->sessions.with([&](auto& t) { t.erase(to_id); });
    pump.join();
  }
};

void pair_up(Copy& a, Copy& b) {
  a.rt->shared_paired->write([&](net::PairedMap& m) { m[b.id()] = Paired{b.name}; });
  b.rt->shared_paired->write([&](net::PairedMap& m) { m[a.id()] = Paired{a.name}; });
}

bool in_engine(Copy& c, const std::string& id) {
  std::lock_guard lock(c.rt->engine_mu);
  return c.rt->engine.peers.count(id) > 0;
}

TEST(Road, TextCopiedOnAPastesOnB) {
  Copy a("Alpha"), b("Bravo");
  pair_up(a, b);
  Wire ab(a, b), ba(b, a);
  ASSERT_TRUE(eventually([&] { return in_engine(a, b.id()) && in_engine(b, a.id()); }, 20s));
  for (const char* text : {"Gr\u00fc\u00dfe aus A", "and again"}) {
    a.board->copy({.text = text});
    apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
    ASSERT_TRUE(eventually([&] { return b.board->content().text == text; })) << text;
  }
  ASSERT_TRUE(eventually([&] { return snapshot_view(*a.rt).clipboard == "Clipboard sent to Bravo"; }));
  auto history = snapshot_view(*b.rt).clip_history;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_TRUE(eventually([&] {
    return std::holds_alternative<ui::clip_state::done>(snapshot_view(*b.rt).clip_history.back().state);
  }));
}

// Each computer on a desktop of its own; a small program plays the applications
// that copy on A and paste on B.
TEST(Road, TextCopiedOnOneDesktopPastesOnTheOther) {
  auto xa = x11::testing::Xvfb::start();
  auto xb = x11::testing::Xvfb::start();
  if (!xa || !xb) GTEST_SKIP() << "no Xvfb: " << (xa ? xb.error() : xa.error()).to_string();
  Copy a("Alpha", clipboard::open_system_clipboard(xa->display(), false));
  Copy b("Bravo", clipboard::open_system_clipboard(xb->display(), false));
  x11::testing::ClipboardApp copier(xa->display()), paster(xb->display());
  pair_up(a, b);
  Wire ab(a, b), ba(b, a);
  ASSERT_TRUE(eventually([&] { return in_engine(a, b.id()) && in_engine(b, a.id()); }, 20s));

  copier.own({{"UTF8_STRING", {"UTF8_STRING", "Gr\u00fc\u00dfe aus A"}}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] {
    auto got = paster.convert("UTF8_STRING");
    return got && got->data == "Gr\u00fc\u00dfe aus A";
  }, 10s));
  // B can have the text while A's send still reads the other kinds; a send still
  // under way would put its note over the next one's.
  ASSERT_TRUE(eventually([&] { return snapshot_view(*a.rt).clipboard == "Clipboard sent to Bravo"; }, 10s));

  // A copy its application marks private stays on A.
  copier.own({{"UTF8_STRING", {"UTF8_STRING", "hunter2"}}, {"x-kde-passwordManagerHint", {"x-kde-passwordManagerHint", "secret"}}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] {
    return snapshot_view(*a.rt).clipboard ==
           "The app it was copied from marked the clipboard private, so it stays on this computer";
  }, 10s)) << snapshot_view(*a.rt).clipboard.value_or("no note");
  EXPECT_EQ(paster.convert("UTF8_STRING")->data, "Gr\u00fc\u00dfe aus A");
}

// One arrangement on both: B to the right of A.
void place_b_right_of_a(Copy& a, Copy& b) {
  pair_up(a, b);
  Layout layout;
  layout.updated_at = 1'800'000'000'000ULL;
  layout.positions[a.id()] = RawOffset{0, 0};
  layout.positions[b.id()] = RawOffset{1920, 0};
  for (Copy* c : {&a, &b}) {
    std::lock_guard lock(c->rt->engine_mu);
    c->rt->engine.layout = layout;
  }
}

::testing::AssertionResult connected_both_ways(Copy& a, Copy& b) {
  if (eventually([&] { return a.connected_to(b.id()) && b.connected_to(a.id()) && in_engine(a, b.id()) && in_engine(b, a.id()); },
                 20s))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.connected_to(b.id()) << b.connected_to(a.id()) << in_engine(a, b.id())
                                       << in_engine(b, a.id());
}

TEST(Road, ThePointerCrossesToTheRightAndComesHome) {
  Copy a("Alpha"), b("Bravo");
  place_b_right_of_a(a, b);
  Wire ab(a, b), ba(b, a);
  ASSERT_TRUE(connected_both_ways(a, b));

  testing::push_past_right_edge(*a.platform);
  ASSERT_TRUE(eventually([&] { return a.platform->pointer_away(); })) << "the push past the right edge crossed\n" << [&] {
    std::lock_guard lock(a.rt->engine_mu);
    std::string t;
    for (auto& [id, p] : a.rt->engine.layout.positions) t += id.substr(0, 6) + "@" + std::to_string(p.x) + "," + std::to_string(p.y) + " ";
    for (auto& l : engine::describe_input_state(a.rt->engine, 0)) t += "\n" + l;
    return t;
  }();
  for (int i = 0; i < 5; ++i) a.platform->feed({CapturedInput::Motion{960, 540, 10, 2}});

  ASSERT_TRUE(eventually([&] { return testing::injected_moves(*b.platform) >= 5; })) << "B plays A's motion";
  {
    std::lock_guard lock(b.rt->engine_mu);
    EXPECT_EQ(b.rt->engine.controlled_by, a.id());
  }

  EXPECT_NE(a.platform->feed({CapturedInput::Key{Key::KeyA, true, "a"}}), InputAnswer::Pass);
  a.platform->feed({CapturedInput::Key{Key::KeyA, false, std::nullopt}});
  ASSERT_TRUE(eventually([&] { return testing::injected_key(*b.platform, Key::KeyA) == 2; }))
      << "the key's press and release reach B";

  // A key still held when the pointer comes home is let go on B.
  a.platform->feed({CapturedInput::Key{Key::ShiftLeft, true, std::nullopt}});
  apply_request(*a.rt, ipc::req::ReturnHome{});
  EXPECT_FALSE(a.platform->pointer_away());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(b.rt->engine_mu);
    return !b.rt->engine.controlled_by.has_value();
  }));
  EXPECT_FALSE(testing::held_on(*b.platform, Key::ShiftLeft)) << "nothing is left held on B";
}

// A's motions go out before the step's bookkeeping, yet the crossing they follow
// reaches B first: B plays every one of them, none is dropped for coming early.
TEST(Road, ACrossingReachesBBeforeTheMotionsThatFollowIt) {
  Copy a("Alpha"), b("Bravo");
  place_b_right_of_a(a, b);
  Wire ab(a, b), ba(b, a);
  ASSERT_TRUE(connected_both_ways(a, b));
  testing::push_past_right_edge(*a.platform);
  for (int i = 0; i < 20; ++i) a.platform->feed({CapturedInput::Motion{960, 540, 3, 1}});
  // B places the pointer where each Enter says, then plays each motion.
  auto moves_sent = [&] {
    std::lock_guard lock(ab.sent->mu);
    int n = 0;
    for (const auto& m : ab.sent->messages)
      n += m.is<protocol::Message::MouseMove>() || m.is<protocol::Message::MouseRelMove>() ||
           m.is<protocol::Message::Enter>();
    return n;
  };
  ASSERT_TRUE(eventually([&] { return moves_sent() > 1 && testing::injected_moves(*b.platform) == moves_sent(); }))
      << moves_sent() << " sent (Enter counted), " << testing::injected_moves(*b.platform) << " played\n" << [&] {
           // What went over the wire and what B made of it, for a failure that comes only under load.
           std::string t = "sent:";
           {
             std::lock_guard lock(ab.sent->mu);
             for (const auto& m : ab.sent->messages) t += " " + std::string(m.name());
           }
           std::lock_guard lock(b.rt->engine_mu);
           t += "\nB driven by " + b.rt->engine.controlled_by.value_or("nobody").substr(0, 6);
           for (auto& l : engine::describe_input_state(b.rt->engine, 0)) t += "\n" + l;
           return t;
         }();
  std::lock_guard lock(ab.sent->mu);
  bool entered = false;
  for (const auto& m : ab.sent->messages) {
    entered |= m.is<protocol::Message::Enter>();
    if (m.is<protocol::Message::MouseMove>() || m.is<protocol::Message::MouseRelMove>()) {
      EXPECT_TRUE(entered) << "a motion went before the crossing";
    }
  }
}

}  // namespace
}  // namespace sk::runtime
