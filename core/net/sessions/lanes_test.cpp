// Pointer lanes, rosters within their budget, mismatch texts, end kinds and the dial back-off.

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/net/sessions/dial.h"
#include "core/net/sessions/generation.h"
#include "core/net/sessions/lanes.h"
#include "core/net/sessions/session.h"
#include "core/net/trust/trust.h"
#include "core/protocol/json.h"

namespace sk::net {
namespace {

using M = protocol::Message;

TEST(PointerLanes, RelativeMovesAddUpAndLanesKeepTheirOwnNumbers) {
  PointerLanes lanes;
  lanes.hold(M::MouseRelMove{3, 4, 0});
  lanes.hold(M::MouseRelMove{1, -2, 0});
  lanes.hold(M::MirrorPointer{2, std::nullopt, 0});
  lanes.hold(M::MirrorPointer{1, std::nullopt, 0});
  auto out = lanes.take();
  ASSERT_EQ(out.size(), 3u);
  auto* rel = out[0].get<M::MouseRelMove>();
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->dx, 4);
  EXPECT_EQ(rel->dy, 2);
  EXPECT_EQ(rel->seq, 1u);
  EXPECT_EQ(out[1].get<M::MirrorPointer>()->monitor, 1u);
  EXPECT_EQ(out[2].get<M::MirrorPointer>()->monitor, 2u);
  EXPECT_EQ(out[1].get<M::MirrorPointer>()->seq, 1u);
  lanes.hold(M::MirrorPointer{2, std::nullopt, 0});
  EXPECT_EQ(lanes.take()[0].get<M::MirrorPointer>()->seq, 2u);
  EXPECT_TRUE(lanes.empty());
}

TEST(PointerLanes, AnAbsoluteMoveIsNeverThrownAwayByARelativeOne) {
  PointerLanes lanes;
  lanes.hold(M::MouseRelMove{1, 1, 0});
  EXPECT_FALSE(lanes.must_flush_before(M::MouseMove{5, 5, 0, 0}));
  lanes.hold(M::MouseMove{5, 5, 0, 0});  // replaces the waiting relative move
  EXPECT_TRUE(lanes.must_flush_before(M::MouseRelMove{1, 0, 0}));
  auto first = lanes.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].is<M::MouseMove>());
  lanes.hold(M::MouseRelMove{1, 0, 0});
  EXPECT_TRUE(lanes.take()[0].is<M::MouseRelMove>());
}

TEST(PointerLanes, IncomingChecksDropWhatIsNotNewer) {
  PointerLanes lanes;
  EXPECT_TRUE(lanes.check_incoming(M::MouseMove{0, 0, 5, 0}));
  EXPECT_FALSE(lanes.check_incoming(M::MouseMove{0, 0, 5, 0}));
  EXPECT_FALSE(lanes.check_incoming(M::MouseRelMove{0, 0, 4}));
  EXPECT_TRUE(lanes.check_incoming(M::MouseMove{0, 0, 0, 0}));  // unnumbered always passes
  EXPECT_TRUE(lanes.check_incoming(M::Key{}));
  // 32 lanes held: a new one drops the largest key.
  for (std::uint32_t m = 0; m < 31; ++m) EXPECT_TRUE(lanes.check_incoming(M::MirrorPointer{m, std::nullopt, 1}));
  EXPECT_TRUE(lanes.check_incoming(M::MirrorPointer{100, std::nullopt, 1}));
  EXPECT_TRUE(lanes.check_incoming(M::MirrorPointer{30, std::nullopt, 1}));  // its mark went with it
  EXPECT_FALSE(lanes.check_incoming(M::MirrorPointer{0, std::nullopt, 1}));
  EXPECT_FALSE(lanes.check_incoming(M::MouseMove{0, 0, 5, 0}));
}

TEST(PointerLanes, DatagramFormsByMode) {
  M move = M::MouseMove{1, 2, 3, 0};
  EXPECT_FALSE(datagram_bytes(move, DatagramMode::None));
  EXPECT_EQ(datagram_bytes(move, DatagramMode::Json), protocol::encode_message(move));
  auto compact = datagram_bytes(move, DatagramMode::Compact);
  ASSERT_TRUE(compact);
  EXPECT_EQ(static_cast<std::uint8_t>((*compact)[0]), 1);
}

std::string id_of(int i) {
  std::string s(64, '0');
  auto n = std::to_string(i);
  s.replace(64 - n.size(), n.size(), n);
  return s;
}

TEST(HandshakeRoster, FitsTheBudgetStrippingRelaysFirst) {
  Locked<PairedMap> paired;
  EXPECT_TRUE(roster_for_handshake(paired).empty());
  // Each entry costs about 120 bytes with a long relay, about 90 without.
  const std::string relay = "https://relay.example.org/" + std::string(20, 'r');
  const int n = 1300;
  paired.write([&](PairedMap& m) {
    for (int i = 0; i < n; ++i) m[id_of(i)] = Paired{"pc", relay};
  });
  {
    log::Capture logs("warn");
    auto list = roster_for_handshake(paired);
    std::size_t total = 0;
    for (const auto& e : list) total += json::to_string(e).size() + 1;
    EXPECT_LE(total, kRosterBudget);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(n));  // stripping some relays was enough
    EXPECT_TRUE(list.back().relay.has_value());           // shortest-first ties keep list order
    EXPECT_FALSE(list.front().relay.has_value());
    EXPECT_FALSE(logs.contains("too large"));
  }
  paired.write([&](PairedMap& m) {
    for (int i = n; i < 2000; ++i) m[id_of(i)] = Paired{"pc"};
  });
  log::Capture logs("warn");
  auto list = roster_for_handshake(paired);
  EXPECT_LT(list.size(), 2000u);
  EXPECT_EQ(list.back().id, id_of(int(list.size()) - 1));  // the greatest ids went
  EXPECT_TRUE(logs.contains(fmt::format("the trust group is too large for one handshake; {} of it goes in each",
                                        list.size())));
}

TEST(Generation, MismatchTextsRoundTripAndRefuseLookAlikes) {
  auto text = mismatch_text("2.1.0");
  EXPECT_EQ(text, "it runs Skerrivale 2.1.0 (protocol 4), which this version cannot talk to: update this computer "
                  "to connect");
  auto read = protocol_mismatch_text(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, 4);
  EXPECT_EQ(read->second, "2.1.0");
  EXPECT_EQ(protocol_mismatch_text("it runs Skerrivale  (protocol +5), which this version cannot talk to")->first, 5);
  for (std::string_view bad :
       {"it runs Skerrivale 1 (protocol 5)", "it runs Skerrivale 1 (protocol -5), which this version cannot talk to",
        "it runs Skerrivale 1 (protocol 70000), which this version cannot talk to", "declined",
        "it runs Skerrivale 1 (protocol ), which this version cannot talk to"})
    EXPECT_FALSE(protocol_mismatch_text(bad)) << bad;
  EXPECT_EQ(skewed_text(Mismatch{std::nullopt, 5}), "peer speaks protocol 5, we speak 4");
  EXPECT_EQ(skewed_text(Mismatch{}), "peer does not speak protocol 4");
  SessionError refused{"x", std::nullopt, quic::ConnectionError{quic::CloseKind::ConnectionClosed, 0x178, ""}};
  EXPECT_EQ(find_error_in_chain(refused), Mismatch{});
  SessionError plain{"dial timed out", std::nullopt, std::nullopt};
  EXPECT_FALSE(find_error_in_chain(plain));
}

TEST(EndKinds, FromReasonAndCloseError) {
  using K = quic::CloseKind;
  auto err = [](K k) { return std::optional(quic::ConnectionError{k, 0, ""}); };
  struct Case {
    std::string_view reason;
    std::optional<quic::ConnectionError> close;
    bool paired;
    EndedAs want;
  } cases[] = {
      {"closed", std::nullopt, true, EndedAs::WeClosed},
      {"unpaired", std::nullopt, true, EndedAs::Forgotten},
      {"replaced", std::nullopt, true, EndedAs::WeClosed},
      {"replaced", std::nullopt, false, EndedAs::Forgotten},
      {"handshake message after handshake", std::nullopt, true, EndedAs::Protocol},
      {"connection lost", std::nullopt, true, EndedAs::Lost},
      {"connection lost: x", err(K::ApplicationClosed), true, EndedAs::TheyClosed},
      {"connection lost: x", err(K::TimedOut), true, EndedAs::TimedOut},
      {"connection lost: x", err(K::Reset), true, EndedAs::Lost},
      {"connection lost: x", err(K::VersionMismatch), true, EndedAs::Protocol},
      {"connection lost: x", err(K::LocallyClosed), true, EndedAs::WeClosed},
  };
  for (const auto& c : cases) EXPECT_EQ(close_reason_kind(c.reason, c.close, c.paired), c.want) << c.reason;
}

TEST(DialBackoff, DoublesToTheCeilingFromTheEndOfEachAttempt) {
  ManualClock clock;
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  auto net = new_net_state({}, std::nullopt, std::move(tx), clock);
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i) {
    note_failed_dial(*net, "x");
    auto b = net->dial_backoff.with([](auto& t) { return t.at("x"); });
    seen.push_back(int(std::chrono::duration_cast<std::chrono::seconds>(b.current).count()));
    EXPECT_EQ(b.next_allowed, clock.now() + b.current);
    clock.advance(std::chrono::hours(1));
  }
  EXPECT_EQ(seen, (std::vector<int>{3, 6, 12, 24, 48, 96, 192, 300, 300, 300}));
}

}  // namespace
}  // namespace sk::net
