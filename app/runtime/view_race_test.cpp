// Views built while the core's state moves under them, and requests a window should
// never send: every View is a copy that reads back whole, and nothing crashes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/runtime/build_view.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"

namespace sk::runtime {
namespace {

using testing::connected;
using testing::peer;

std::string id_of(int i) { return fmt::format("{:064x}", 5000 + i); }

// A View survives being written and read back; what a window would receive.
void expect_whole(const ui::View& v) {
  std::string line;
  ui::serialize_view(v, line);
  auto back = ui::parse_view(line);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  std::string again;
  ui::serialize_view(*back, again);
  EXPECT_EQ(again, line);
}

TEST(ViewRace, ViewsAreBuiltWhileComputersComeAndGoSettingsChangeAndTheLayoutMoves) {
  testing::Rig r(nullptr, {}, true);
  Runtime& rt = *r.rt;
  for (int i = 0; i < 4; ++i) testing::trust(rt, id_of(i), "Computer " + std::to_string(i));
  std::atomic<bool> stop{false};
  // The runtime's side: computers connect and go, and one is dragged about the layout.
  std::thread network([&] {
    std::uint64_t serial = 1;
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 4; ++i) on_network_event(rt, connected(peer(id_of(i), "Computer " + std::to_string(i)), serial++));
      for (int x = 0; x < 5; ++x) move_device(rt, id_of(0), 1920 + x * 10, x * 5);
      for (int i = 0; i < 4; ++i) {
        net::event::Disconnected d;
        d.id = id_of(i);
        d.serial = serial - 4 + i;
        on_network_event(rt, std::move(d));
      }
    }
    stop = true;
  });
  // A window's side: settings changed through its requests.
  std::thread window([&] {
    for (int i = 0; !stop; ++i) {
      Config base, next;
      {
        std::lock_guard lock(rt.config_mu);
        base = rt.config;
      }
      next = base;
      next.pointer_speed = 1.0 + (i % 10) / 10.0;
      apply_request(rt, ipc::req::SetConfig{ipc::ConfigBox(base), ipc::ConfigBox(next)});
    }
  });
  int built = 0;
  while (!stop) {
    ui::View v = core::build_view(rt);
    expect_whole(v);
    ++built;
  }
  network.join();
  window.join();
  EXPECT_GT(built, 0);
}

// Requests naming computers nobody knows, blocked or forgotten ones, no id or a huge one, and a
// flood of them from one window: each is taken or refused, and the View stays whole.
TEST(ViewRace, RequestsWithIdsNoComputerHasLeaveAWholeView) {
  testing::Rig r(nullptr, {}, true);
  Runtime& rt = *r.rt;
  const std::string blocked = id_of(1), forgotten = id_of(2);
  rt.shared_blocked->write([&](TextSet& s) { s.insert(blocked); });
  testing::trust(rt, forgotten, "Gone");
  apply_request(rt, ipc::req::Unpair{forgotten, ipc::ForgetScope::Here});
  using namespace ipc::req;
  const std::vector<std::string> ids = {id_of(9), blocked, forgotten, "", std::string(4096, 'x'), "\xff\xfe"};
  for (const auto& id : ids) {
    const std::vector<ipc::Request> requests = {
        RequestPairing{id}, CancelPending{id}, AnswerRequest{id, ipc::RequestAnswer{}}, Unblock{id},
        UndoForgetting{id}, NeverNudge{id}, ConfirmNudge{id}, RingPeer{id, true}, RingPeer{id, false},
        AskInput{id}, SendClipboard{id}, GoToPeer{id}, MoveDevice{id, RawOffset{10, 10}},
        ipc::req::TestLink{id}, SetDriver{id}, Extend{id}, Watch{id, 0}, Unpair{id, ipc::ForgetScope::Everywhere}};
    for (const auto& q : requests) apply_request(rt, q);
    expect_whole(core::build_view(rt));
  }
  for (int i = 0; i < 10'000; ++i) {
    const std::string& id = ids[i % ids.size()];
    switch (i % 4) {
      case 0: apply_request(rt, GoToPeer{id}); break;
      case 1: apply_request(rt, RingPeer{id, i % 8 == 1}); break;
      case 2: apply_request(rt, Watch{id, 1}); break;
      default: apply_request(rt, ConfirmNudge{id}); break;
    }
  }
  ui::View v = core::build_view(rt);
  expect_whole(v);
  EXPECT_EQ(v.engine.mode, ui::Mode{ui::mode::Local{}}) << "no computer to go to";
}

}  // namespace
}  // namespace sk::runtime
