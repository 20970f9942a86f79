// Window requests this build carries out, those it refuses aloud, and the abilities
// it announces to other computers.

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/build_view.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::runtime {
namespace {

// Calls apply_request on a runtime built by a test rig and then looks at what the request left
// behind: a parked command, the status, the engine's fields, the built view or the log. No loop
// runs in these tests, so a test that needs the loop's part does it by hand, by reading the parked
// command or draining the network's events. The first test sends no request and checks the
// abilities published for peers instead. State is read and written under the mutex that guards it,
// in short scopes that end before the next call into the runtime.
Config here() {
  Config c;
  c.device_id = "d1";
  return c;
}

// A peer is told only what this build carries out: screens sent, made and shown, but
// no notes taken while the messages for them are refused.
TEST(Abilities, ThisBuildAnnouncesNoFeatureItRefuses) {
  Config c;
  c.share_screen = true;
  c.mirror_relayed = true;
  testing::ProgramRig r(std::move(c));
  const RuntimePtr& rt = r.rt;
  {
    // The three screen states are set before the publishing calls below, and the lock is let go
    // before those calls run.
    std::lock_guard lock(rt->view_mu);
    rt->status.screen_decode = ui::capture::Ready{};
    rt->status.screen_capture = ui::capture::Ready{};
    rt->status.screen_extend = ui::capture::Ready{};
  }
  update_takes_screen(*rt);
  publish_screen_sharing(*rt);
  const DeviceInfo d = rt->local_device->copy();
  EXPECT_TRUE(d.mirroring);
  EXPECT_TRUE(d.mirrors_relayed);
  EXPECT_TRUE(d.extending);
  EXPECT_TRUE(d.takes_screen);
  EXPECT_TRUE(d.notifications);
  EXPECT_TRUE(d.notification_icons);
  EXPECT_TRUE(d.takes_files && d.accepts_input && d.rich_clipboard) << "what this build does is still said";
  // The engine holds its own description of this computer, which has to agree with the one copied
  // above.
  std::lock_guard lock(rt->engine_mu);
  EXPECT_TRUE(rt->engine.local.mirroring);
  EXPECT_TRUE(rt->engine.local.takes_screen);
}

TEST(WindowRequests, TestLinkDismissUnsavedAndPermissionsAreCarriedOut) {
  testing::Rig r(nullptr, here());
  Runtime& rt = *r.rt;
  apply_request(rt, ipc::req::TestLink{"b"});
  {
    std::lock_guard lock(rt.start_mu);
    // try_recv does not wait, so a request that parked nothing fails the test at once instead of
    // hanging it.
    auto c = rt.parked_commands->try_recv();
    ASSERT_TRUE(c.item.has_value());
    auto* t = std::get_if<command::TestLink>(&*c.item);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, "b");
  }
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.unsaved = ui::Unsaved{"/tmp/x", "1 file", 5};
  }
  // Read after the status was written by hand, so a higher count later can only come from the
  // request.
  const std::uint64_t before = rt.change_counter.load();
  apply_request(rt, ipc::req::DismissUnsaved{});
  EXPECT_FALSE(snapshot_view(rt).unsaved.has_value());
  EXPECT_GT(rt.change_counter.load(), before);
  apply_request(rt, ipc::req::RequestPermissions{});  // nothing to ask here, and no platform
}

TEST(WindowRequests, AskingForScreenCaptureGoesToThePlatform) {
  class Asked final : public testing::StubPlatform {
   public:
    void request_screen_capture() override { asked += 1; }
    // Atomic, so the count holds whichever thread the platform is called on.
    std::atomic<int> asked{0};
  };
  // The test keeps its own pointer, to read the count after the rig was given the platform.
  auto p = std::make_shared<Asked>();
  testing::Rig r(p, here());
  log::Capture logs("skerrivale::runtime=info");
  apply_request(*r.rt, ipc::req::RequestScreenCapture{});
  EXPECT_EQ(p->asked.load(), 1);
  EXPECT_FALSE(logs.contains("not available in this build"));
}

TEST(WindowRequests, BlockingAComputerThatAsksListsItAndUnblockBringsItBack) {
  testing::Rig r(nullptr, here());
  Runtime& rt = *r.rt;
  const std::string b = std::string(64, 'b');
  {
    std::lock_guard lock(rt.view_mu);
    // Someone has to be asking first, or the empty pair_requests checked below would prove
    // nothing.
    rt.status.pair_requests[b] = {ui::Asker{"Bee", "Linux", std::nullopt}, 1};
  }
  // What the loop does with the network's events, done here by hand.
  auto handle_events = [&] {
    // Takes events until none is waiting. The block and the unblock show in the view only once
    // these are handled.
    std::lock_guard lock(rt.start_mu);
    while (auto e = rt.start_package->events.try_recv()) on_network_event(rt, std::move(*e.item));
  };
  apply_request(rt, ipc::req::AnswerRequest{b, ipc::RequestAnswer::Block});
  handle_events();
  ui::View v = core::build_view(rt);
  EXPECT_EQ(v.blocked, std::vector<std::string>{b});
  EXPECT_TRUE(v.status.pair_requests.empty());
  EXPECT_EQ(v.config.blocked.count(b), 1u) << "kept in the settings";
  apply_request(rt, ipc::req::Unblock{b});
  handle_events();
  v = core::build_view(rt);
  EXPECT_TRUE(v.blocked.empty());
  EXPECT_EQ(v.config.blocked.count(b), 0u);
}

// "Never offer this one" for one computer leaves the offer at the edge for another.
TEST(WindowRequests, NeverNudgeTakesAwayOnlyThatComputersOffer) {
  testing::Rig r(nullptr, here());
  Runtime& rt = *r.rt;
  const std::string b(64, 'b'), c(64, 'c');
  {
    std::lock_guard lock(rt.view_mu);
    // Both entries share name and address, so only the id can tell them apart.
    for (const auto& id : {b, c}) rt.status.discovered[id] = {ui::Discovered{id, "x", "10.0.0.2:24800", 4, "0.1.13"}, 1};
  }
  refresh_pending_asks(rt);
  auto offered = [&]() -> std::optional<std::string> {
    // No offer gives nullopt and an offer without an id gives an empty string, so the two cannot
    // be mistaken for each other.
    std::lock_guard lock(rt.engine_mu);
    if (!rt.engine.nudge) return std::nullopt;
    return rt.engine.nudge->id.value_or("");
  };
  {
    std::lock_guard lock(rt.engine_mu);
    ASSERT_EQ(rt.engine.pending_asks.size(), 2u);
    engine::Nudge n;
    n.name = "x";
    n.count = 1;
    n.id = b;
    rt.engine.nudge = n;
  }
  // The other computer goes first: with b on offer, refusing c must leave it, and only refusing b
  // clears it.
  apply_request(rt, ipc::req::NeverNudge{c});
  EXPECT_EQ(offered(), b) << "the offer for another computer stays";
  EXPECT_EQ(core::build_view(rt).config.no_nudge.count(c), 1u);
  apply_request(rt, ipc::req::NeverNudge{b});
  EXPECT_EQ(offered(), std::nullopt);
}

TEST(WindowRequests, UpdateRequestsWithNothingToActOnAreCarriedOutAndChangeNothing) {
  testing::Rig r(nullptr, here());
  Runtime& rt = *r.rt;
  log::Capture logs("info");
  const ui::View before = core::build_view(rt);
  const std::uint64_t changes = rt.change_counter.load();
  for (int i = 0; i < 50; ++i) {
    apply_request(rt, ipc::req::AskToUpdate{std::string(64, 'b')});  // no session
    apply_request(rt, ipc::req::InstallUpdate{"0.1.14"});             // no updater
  }
  EXPECT_EQ(rt.change_counter.load(), changes);
  ui::View after = core::build_view(rt);
  // The cursor is the one field left out of the comparison, by copying it from the first view.
  after.cursor = before.cursor;
  std::string a, b;
  ui::serialize_view(after, a);
  ui::serialize_view(before, b);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(logs.contains("not available in this build"));
  // One line for each of the 50 install requests: repeats are logged, not swallowed.
  EXPECT_EQ(logs.count("asked to install 0.1.14 with no updater running"), 50u);
}

}  // namespace
}  // namespace sk::runtime
