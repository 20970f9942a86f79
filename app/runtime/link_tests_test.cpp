// A link test asked for from the window, between two runtimes on loopback: the record
// it fills in the status and its one summary line.

#include <gtest/gtest.h>

#include "app/runtime/loopback_testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(RuntimeLinkTest, AskedFromTheWindowItFillsTheRecordAndEndsDone) {
  log::Capture logs("info");
  testing::LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;
  post_command(*a.rt, command::TestLink{b.id()});
  auto record = [&]() -> std::optional<ui::LinkTest> {
    auto v = snapshot_view(*a.rt);
    auto it = v.link_tests.find(b.id());
    if (it == v.link_tests.end()) return std::nullopt;
    return it->second;
  };
  ASSERT_TRUE(eventually([&] {
    auto r = record();
    return r && (r->stage == ui::LinkTestStage::done || r->stage == ui::LinkTestStage::failed);
  }, 40s));
  const ui::LinkTest t = *record();
  EXPECT_EQ(t.stage, ui::LinkTestStage::done) << t.error.value_or("");
  ASSERT_TRUE(t.latency && t.download && t.upload);
  EXPECT_EQ(t.latency->samples, 20u);
  EXPECT_GT(t.download->bits_per_sec, 0.0);
  EXPECT_GT(t.upload->bits_per_sec, 0.0);
  EXPECT_EQ(t.direct, true);
  EXPECT_EQ(t.via, fmt::format("127.0.0.1:{}", quic::testing::loopback_of(b.endpoint).port()));
  EXPECT_FALSE(t.error);
  // The summary line is written just after the last record is published.
  EXPECT_TRUE(eventually([&] { return logs.contains("link test to Bravo: rtt "); })) << logs.text();
}

}  // namespace
}  // namespace sk::runtime
