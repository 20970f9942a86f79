// The View as the running core builds it: rows, blocked computers, the engine's
// placed computers and the account, from the runtime's own tables.

#include "app/runtime/build_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using testing::connected;
using testing::peer;

class OneScreen final : public testing::StubPlatform {
 public:
  std::vector<Monitor> monitors() override { return peer("x", "x").monitors; }
};

// The id before the identity key's becomes the legacy id at start.
Config here() {
  Config c;
  c.device_id = "d1";
  return c;
}

const ui::Row* row_of(const ui::View& v, const std::string& id) {
  auto it = std::find_if(v.rows.begin(), v.rows.end(), [&](const ui::Row& r) { return r.id == id; });
  return it == v.rows.end() ? nullptr : &*it;
}

TEST(BuildView, AConnectedPairedComputerHasItsRowAndItsPlaceBesideThisOne) {
  testing::Rig r(std::make_shared<OneScreen>(), here(), true);
  Runtime& rt = *r.rt;
  std::string own;
  {
    std::lock_guard lock(rt.config_mu);
    own = rt.config.device_id;
    ASSERT_EQ(rt.config.legacy_device_id, "d1");
  }
  testing::trust(rt, "b", "Bee");
  // This computer's own ids may sit in the tables; they never get a row.
  testing::trust(rt, own, "Me");
  testing::trust(rt, "d1", "Me before");
  on_network_event(rt, connected(peer("b", "Bee"), 1));

  ui::View v = core::build_view(rt);
  ASSERT_EQ(v.rows.size(), 1u);
  const ui::Row* b = row_of(v, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "Bee");
  EXPECT_TRUE(b->online);
  EXPECT_EQ(v.engine.local.id, own);
  EXPECT_FALSE(v.engine.local.monitors.empty()) << "this computer's screens, as the engine has them";
  std::vector<std::string> placed;
  for (const auto& p : v.engine.placed) placed.push_back(p.info.id);
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> both{"b", own};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(placed, both);
  EXPECT_FALSE(v.engine.recorded.has_value());
}

TEST(BuildView, BlockedLockedNudgeAndTheAccountComeFromTheirOwnTables) {
  testing::Rig r(nullptr, here());
  Runtime& rt = *r.rt;
  rt.shared_blocked->write([](TextSet& s) { s = {"zed", "amy"}; });
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.locked = true;
    rt.engine.nudge = engine::Nudge{"Bee", 3, 1, 0.5, std::string("b"), true};
  }
  ui::View v = core::build_view(rt);
  EXPECT_EQ(v.blocked, (std::vector<std::string>{"amy", "zed"}));
  EXPECT_TRUE(v.engine.locked);
  ASSERT_TRUE(v.engine.nudge.has_value());
  EXPECT_EQ(v.engine.nudge->name, "Bee");
  EXPECT_EQ(v.engine.nudge->count, 3u);
  EXPECT_EQ(v.engine.nudge->side, Direction::right);
  EXPECT_TRUE(v.engine.nudge->ready);
  // The build's back-end settings decide whether an account can be signed in to at all.
  const auto opened = rt.features.account->copy_status();
  EXPECT_EQ(v.account.state, opened.missing.empty() ? ui::AccountState::SignedOut : ui::AccountState::Unconfigured);
  EXPECT_EQ(v.account.missing, opened.missing);

  {
    std::lock_guard lock(rt.features.account->status_mu);
    rt.features.account->status.state = account::SignInState::SignedIn;
    rt.features.account->status.missing.clear();
    rt.features.account->status.devices = 2;
  }
  v = core::build_view(rt);
  EXPECT_EQ(v.account.state, ui::AccountState::SignedIn);
  EXPECT_EQ(v.account.devices, 2u);
  EXPECT_TRUE(v.account.missing.empty());
}

TEST(BuildView, TheRelaySettingIsTheOneThisRunStartedWith) {
  Config c = here();
  c.relay_url = "http://127.0.0.1:8443";
  testing::Rig r(nullptr, c);
  Runtime& rt = *r.rt;
  EXPECT_EQ(core::build_view(rt).status.relay_setting, "http://127.0.0.1:8443");
  save_and_apply_settings(rt, [](Config& c) { c.relay_url = "http://127.0.0.2:8443"; });
  ui::View v = core::build_view(rt);
  EXPECT_EQ(v.config.relay_url, "http://127.0.0.2:8443");
  EXPECT_EQ(v.status.relay_setting, "http://127.0.0.1:8443") << "the endpoint keeps its relay until a restart";
}

}  // namespace
}  // namespace sk::runtime
