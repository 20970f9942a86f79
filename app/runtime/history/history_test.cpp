#include "app/runtime/history/history.h"

#include <gtest/gtest.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/files/files.h"

namespace sk::runtime {
namespace {

using testing::connected;
using testing::peer;
using testing::Rig;

history::Log published(Runtime& rt) { return *snapshot_view(rt).connection_history; }

history::Log on_disk(const Rig& r) {
  auto dir = config::cache_dir(r.folders);
  auto read = fsutil::read_file(*dir / history::kFileName);
  if (!read.ok()) return history::Log{};
  auto log = history::read_connection_log(read.bytes);
  return log.ok() ? *log : history::Log{};
}

net::event::Disconnected disconnected(std::string id, std::uint64_t serial) {
  return net::event::Disconnected{std::move(id), "closed by peer", net::EndedAs::TheyClosed, serial};
}

RuntimePtr bare_runtime(const config::FolderSource& folders, ManualClock& clock) {
  runtime::Setup s;
  s.folders = &folders;
  s.clock = &clock;
  s.start_thread = false;
  s.start_endpoint = false;
  return new_runtime(Config{}, nullptr, false, s);
}

TEST(RuntimeHistory, ConnectionsAreRecordedShownAndWritten) {
  Rig r;
  auto& rt = *r.rt;
  ASSERT_EQ(on_disk(r).runs.size(), 1u);  // the run is written at start
  on_network_event(rt, connected(peer("b", "Bee"), 1));
  auto shown = published(rt);
  ASSERT_EQ(shown.sessions.size(), 1u);
  EXPECT_EQ(shown.sessions[0].name, "Bee");
  EXPECT_EQ(shown.sessions[0].path.rtt_ms, (history::U32Pair{1, 1}));
  EXPECT_EQ(on_disk(r).sessions.size(), 1u);

  // A path report shows at once but reaches the file with the next write.
  net::event::LinkChanged l{"b", {}};
  l.link.rtt_ms = 9;
  l.link.direct = false;
  on_network_event(rt, l);
  EXPECT_EQ(published(rt).sessions[0].path.rtt_ms, (history::U32Pair{1, 9}));
  EXPECT_EQ(on_disk(r).sessions[0].path.rtt_ms, (history::U32Pair{1, 1}));

  r.clock.set_system_ms(r.clock.system_ms() + 5000);
  on_network_event(rt, disconnected("b", 1));
  auto closed = on_disk(r).sessions.at(0);
  EXPECT_EQ(closed.ended_as, history::EndReason::TheyClosed);
  EXPECT_EQ(closed.reason, "closed by peer");
  EXPECT_EQ(closed.path.rtt_ms, (history::U32Pair{1, 9}));
  EXPECT_EQ(published(rt), on_disk(r));
}

TEST(RuntimeHistory, RefusalsAndMismatchesAfterARealSession) {
  Rig r;
  auto& rt = *r.rt;
  // A computer never connected is not entered.
  on_network_event(rt, net::event::Refused{"b", "Bee", "not trusted", true});
  EXPECT_TRUE(on_disk(r).sessions.empty());
  on_network_event(rt, connected(peer("b", "Bee"), 1));
  on_network_event(rt, disconnected("b", 1));
  on_network_event(rt, net::event::Refused{"b", "Bee", "not trusted", true});
  on_network_event(rt, net::event::Refused{"b", "Bee", "still not trusted", false});
  auto log = on_disk(r);
  ASSERT_EQ(log.sessions.size(), 2u);
  EXPECT_EQ(log.sessions[1].ended_as, history::EndReason::Refused);
  EXPECT_EQ(log.sessions[1].reason, "not trusted");
  // The latest refusal stands in the status.
  auto [name, refusal, at] = snapshot_view(rt).auth_failures.at("b");
  EXPECT_EQ(refusal, (ui::Refusal{"still not trusted", false}));

  on_network_event(rt, connected(peer("b", "Bee"), 2));
  on_network_event(rt, disconnected("b", 2));
  on_network_event(rt, net::event::VersionMismatch{"b"});
  log = on_disk(r);
  ASSERT_EQ(log.sessions.size(), 4u);
  EXPECT_EQ(log.sessions[3].ended_as, history::EndReason::Mismatch);
  EXPECT_EQ(log.sessions[3].reason, "it runs a version this one cannot talk to");
}

TEST(RuntimeHistory, AnUnclosedRunIsClosedAtStart) {
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  auto cache = config::cache_dir(folders);
  history::Log left;
  history::start_run(left, 1'699'999'000'000ULL, "0.1.12");
  history::open_session(left, 1'699'999'001'000ULL, peer("b", "Bee"), std::nullopt, {});
  ASSERT_TRUE(history::save_history(left, *cache).ok());

  log::Capture logs("warn");
  ManualClock clock;
  auto rt = bare_runtime(folders, clock);
  EXPECT_TRUE(logs.contains("Skerrivale stopped without closing in the run that started "));
  EXPECT_TRUE(logs.contains("; its connections are kept as ended there"));
  auto log = published(*rt);
  ASSERT_EQ(log.runs.size(), 2u);
  EXPECT_EQ(log.runs[0].how, history::RunEnd::crashed);
  EXPECT_FALSE(log.runs[1].how);
  ASSERT_EQ(log.sessions.size(), 1u);
  EXPECT_EQ(log.sessions[0].ended_as, history::EndReason::Crashed);

  // Clearing keeps the open sessions and the runs; closing twice closes the run once.
  on_network_event(*rt, connected(peer("c", "Sea"), 1));
  apply_request(*rt, ipc::req::ClearConnectionHistory{});
  auto read = history::load_history(*cache);
  ASSERT_EQ(read.sessions.size(), 1u);
  EXPECT_EQ(read.sessions[0].peer, "c");
  EXPECT_EQ(read.runs.size(), 2u);
  clock.set_system_ms(clock.system_ms() + 1000);
  rt->quitting_for_update = true;
  shutdown(*rt);
  const auto closed = history::load_history(*cache);
  EXPECT_EQ(closed.runs.back().how, history::RunEnd::update);
  EXPECT_EQ(closed.sessions[0].ended_as, history::EndReason::Update);
  clock.set_system_ms(clock.system_ms() + 1000);
  shutdown(*rt);
  EXPECT_EQ(history::load_history(*cache), closed);
}

// No cache folder: nothing is recorded, shown or written.
TEST(RuntimeHistory, NoCacheFolderNoHistory) {
  testing::NoFolders folders;
  ManualClock clock;
  auto rt = bare_runtime(folders, clock);
  on_network_event(*rt, connected(peer("b", "Bee"), 1));
  on_network_event(*rt, disconnected("b", 1));
  clear_view_changed(*rt);
  connection_history::record_file_transfer(*rt, "b", connection_history::Direction::Sent, 10);
  EXPECT_TRUE(clear_view_changed(*rt));  // still marked
  shutdown(*rt);
  EXPECT_EQ(published(*rt), history::Log{});
}

TEST(RuntimeHistory, FilesCountOnTheOpenSession) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, connected(peer("b", "Bee"), 1));
  using D = connection_history::Direction;
  connection_history::record_file_transfer(rt, "b", D::Sent, 100);
  connection_history::record_file_transfer(rt, "b", D::Received, 7);
  connection_history::record_file_transfer(rt, "b", D::Failed, 999);
  connection_history::record_file_transfer(rt, "nobody", D::Sent, 1);
  const auto used = published(rt).sessions.at(0).used;
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].out, 1u);
  EXPECT_EQ(used[0].bytes_out, 100u);
  EXPECT_EQ(used[0].in, 1u);
  EXPECT_EQ(used[0].bytes_in, 7u);
  EXPECT_EQ(used[0].failed, 1u);
  EXPECT_EQ(used[0].bytes_out + used[0].bytes_in, 107u);
}

// Clipboard items count once each, when they end, on the computer's open session.
TEST(RuntimeHistory, ClipboardItemsCountOnceWhenTheyEnd) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, connected(peer("b", "Bee"), 1));
  auto entry = [](std::uint64_t id, ui::ClipDirection d, ui::ClipState st) {
    ui::ClipEntry e;
    e.id = id;
    e.direction = d;
    e.peer = "b";
    e.state = std::move(st);
    return e;
  };
  using ui::ClipDirection;
  namespace cs = ui::clip_state;
  const struct {
    std::vector<ui::ClipEntry> list;
    std::uint64_t out, in, failed;
  } steps[] = {
      {{entry(1, ClipDirection::out, cs::done{}), entry(2, ClipDirection::in, cs::moving{})}, 1, 0, 0},
      // 1 is not counted again; 2 arrived; 3 failed; skipped and offered ones never count
      {{entry(1, ClipDirection::out, cs::done{}), entry(2, ClipDirection::in, cs::done{}),
        entry(3, ClipDirection::out, cs::failed{"gone"}), entry(4, ClipDirection::in, cs::skipped{"too much"}),
        entry(5, ClipDirection::in, cs::offered{})},
       1, 1, 1},
      {{entry(3, ClipDirection::out, cs::failed{"gone"})}, 1, 1, 1},
  };
  for (const auto& step : steps) {
    {
      std::lock_guard lock(rt.clip->history_mu);
      connection_history::record_use(rt, step.list);
    }
    const auto used = published(rt).sessions.at(0).used;
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].kind, history::UseKind::clipboard);
    EXPECT_EQ(std::tuple(used[0].out, used[0].in, used[0].failed), std::tuple(step.out, step.in, step.failed));
  }
  // What the clip history publishes goes the same way: a copy sent to B, then one it never got.
  shared_clipboard::record_local_copy(rt, "b", "hello", true);
  shared_clipboard::record_local_copy(rt, "b", "again", false);
  const auto used = published(rt).sessions.at(0).used.at(0);
  EXPECT_EQ(std::tuple(used.out, used.failed), std::tuple(std::uint64_t{2}, std::uint64_t{2}));
}

}  // namespace
}  // namespace sk::runtime
