#include "core/cable/select.h"

#include <gtest/gtest.h>

namespace sk::cable {
namespace {

using namespace std::chrono_literals;

PathCandidate c(std::chrono::milliseconds rtt, std::uint8_t rank, bool ipv6 = false) {
  return PathCandidate{std::chrono::duration_cast<std::chrono::nanoseconds>(rtt), ipv6, rank};
}

TEST(PickPath, RankFirstThenScoreAndAPathInUseStaysUntilClearlyBeaten) {
  struct Case {
    std::vector<PathCandidate> list;
    std::optional<std::size_t> current;
    std::optional<std::size_t> want;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{}, 0, std::nullopt},
      {{c(50ms, 2), c(80ms, 1)}, std::nullopt, 1},         // direct before relayed, however slow
      {{c(9ms, 1), c(30ms, 0)}, std::nullopt, 1},          // the cable before all
      {{c(10ms, 1), c(10ms, 1)}, std::nullopt, 0},         // a tie keeps the earlier
      {{c(10ms, 1), c(12ms, 1, true)}, std::nullopt, 1},   // IPv6 counts 3 ms quicker
      {{c(20ms, 1), c(16ms, 1)}, 0, 0},                    // 4 ms better: not enough
      {{c(20ms, 1), c(14ms, 1)}, 0, 1},                    // 6 ms better: switch
      {{c(20ms, 1), c(19ms, 1, true)}, 0, 0},              // IPv6 best: score 16, 4 ms better
      {{c(20ms, 1), c(17ms, 1, true)}, 0, 1},              // IPv6 best: score 14, 6 ms better
      {{c(5ms, 2), c(90ms, 1)}, 0, 1},                     // another rank: switch at once
      {{c(20ms, 1), c(14ms, 1)}, 7, 1},                    // a current outside the list counts as none
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(pick_path(cases[i].list, cases[i].current), cases[i].want) << "case " << i;
}

quic::PathInfo path(quic::PathInfo::Kind kind, std::optional<std::chrono::milliseconds> rtt, std::string ip = "192.0.2.1") {
  quic::PathInfo p;
  p.kind = kind;
  p.remote = quic::Addr(asio::ip::make_address(ip), 4000);
  if (rtt) p.rtt = std::chrono::duration_cast<std::chrono::microseconds>(*rtt);
  if (kind == quic::PathInfo::Kind::Relay) p.relay_url = "https://relay.example";
  if (kind == quic::PathInfo::Kind::Custom) p.custom = quic::CustomAddr{{0, 0, 0, 1}, 0x534B434C};
  return p;
}

TEST(SelectPath, CableFirstThenDirectThenRelayedAndNoChangeWhenTheBestIsInUse) {
  using K = quic::PathInfo::Kind;
  const OverCable none;
  // Given a custom and a relay path, the custom one.
  EXPECT_EQ(select_path({path(K::Relay, 5ms), path(K::Custom, 40ms)}, 0, none), 1u);
  EXPECT_EQ(select_path({path(K::Relay, 5ms), path(K::Custom, 40ms)}, 1, none), std::nullopt);
  // A path without a round trip yet is left out.
  EXPECT_EQ(select_path({path(K::Relay, 5ms), path(K::Direct, std::nullopt)}, 0, none), std::nullopt);
  EXPECT_EQ(select_path({path(K::Relay, 5ms), path(K::Direct, 30ms)}, std::nullopt, none), 1u);
  // A direct path that runs over a cable ranks with the cable transport.
  auto over = [](const quic::PathInfo& p) { return p.remote.address().to_string() == "10.1.1.2"; };
  EXPECT_EQ(select_path({path(K::Direct, 2ms), path(K::Direct, 30ms, "10.1.1.2")}, 0, over), 1u);
  // Two paths to one address are one candidate with the quicker time.
  EXPECT_EQ(select_path({path(K::Direct, 30ms), path(K::Direct, 10ms), path(K::Direct, 20ms, "192.0.2.9")}, 0, none),
            std::nullopt);
  EXPECT_EQ(select_path({}, std::nullopt, none), std::nullopt);
}

}  // namespace
}  // namespace sk::cable
