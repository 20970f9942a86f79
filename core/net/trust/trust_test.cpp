// Trust rules of the net state: handshake limits, the person's answers, rosters from peers,
// sightings, mismatches and the upkeep pass's choices.

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/net/sessions/admission.h"
#include "core/net/sessions/dial.h"
#include "core/net/trust/letting_in.h"
#include "core/net/trust/trust.h"
#include "core/net/trust/trust_rig.h"
#include "core/protocol/json.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;

using testing::key_id;
using testing::Rig;

// Exercises the trust rules on real state objects, mostly through a Rig with its manual clock,
// event channel and endpoint options. A test changes the tables through the ordinary calls, then
// checks the returned verdict, the tables and the events drained from the channel. Draining
// empties the channel, so each count covers only what was posted since the previous drain, and the
// order of the steps matters. The rig's time moves only when a test advances it; the dial tests
// also run an io_context in real time so that dials can end.
HandshakeSource v4(const char* a) { return HandshakeSource::of_address(quic::Addr(asio::ip::make_address(a), 9)); }

// A source is an address without its port: an IPv4 address mapped into IPv6 counts as the IPv4
// one, and a true IPv6 address is cut to its first 64 bits.
TEST(HandshakeLimits, SourcesFoldAddressesAndTheQueueGivesWay) {
  EXPECT_EQ(v4("127.0.0.5"), HandshakeSource::of_address(quic::Addr(asio::ip::make_address("::ffff:127.0.0.5"), 1)));
  EXPECT_EQ(v4("fd00::1:2"), v4("fd00::3:4"));
  // The fourth group is the last one inside the /64, so 0 and 1 there make two sources, while the
  // pair above differs only after it.
  EXPECT_FALSE(v4("fd00::1") == v4("fd00:0:0:1::1"));
  EXPECT_EQ(v4("fd00::1").to_string(), "fd00::/64");
  auto adm = new_handshake_admission();
  std::vector<QueueTicket> tickets;
  // Eight waiting connections fill this source's share. The ninth is taken in place of the first,
  // so the queue still holds 8 at the end.
  for (int i = 0; i < 8; ++i) tickets.push_back(admit_connection(adm, v4("127.0.0.7"), false));
  log::Capture logs("warn");
  tickets.push_back(admit_connection(adm, v4("127.0.0.7"), false));
  EXPECT_TRUE(logs.contains("8 connections from 127.0.0.7 are already in the handshake"));
  EXPECT_EQ(tickets[0].gave_way().try_take().has_value(), true);  // the oldest lost its place
  EXPECT_FALSE(tickets[1].gave_way().try_take().has_value());
  EXPECT_EQ(adm->queue.with([](auto& q) { return q.first.size(); }), 8u);
}

// A verdict kept in `held` occupies its places in the per-computer, per-source and overall counts
// until it is destroyed, so the vector decides how many strangers are held at each step.
TEST(HandshakeLimits, StrangersPerComputerPerSourceAndInAll) {
  auto adm = new_handshake_admission();
  std::array<std::uint8_t, 32> key{};
  key[0] = 1;
  std::vector<AdmitVerdict> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(admit_stranger(adm, admit_connection(adm, v4("127.0.0.8"), false), key, false));
    EXPECT_EQ(held.back().kind, AdmitVerdict::Kind::Admitted);
  }
  log::Capture logs("warn");
  // The key is the same but the source is new, so it is the limit of 2 per computer that refuses
  // here. The refused attempt leaves the count at 2.
  EXPECT_EQ(admit_stranger(adm, admit_connection(adm, v4("127.0.0.9"), false), key, false).kind,
            AdmitVerdict::Kind::Refused);
  EXPECT_TRUE(logs.contains("2 connections from"));
  EXPECT_EQ(adm->per_computer.with([&](auto& m) { return m.at(key); }), 2u);
  // A known computer passes whatever is held; its queue place goes all the same.
  EXPECT_EQ(admit_stranger(adm, admit_connection(adm, v4("127.0.0.8"), true), key, true).kind,
            AdmitVerdict::Kind::Known);
  EXPECT_TRUE(adm->queue.with([](auto& q) { return q.first.empty(); }));
  // Dropping the verdicts gives their places back. A count that falls to zero is erased rather
  // than kept, so the maps do not grow with every key or source once seen.
  held.clear();
  EXPECT_TRUE(adm->per_computer.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(adm->per_source.with([](auto& m) { return m.empty(); }));
  // 32 strangers from many places; the 33rd waits for a ticket to go.
  for (std::uint8_t i = 0; i < 32; ++i) {
    // Key and address both change with i, so neither the per-computer nor the per-source limit can
    // be what stops the 33rd stranger.
    key[1] = i;
    auto src = HandshakeSource::of_address(quic::Addr(asio::ip::address_v4({127, 1, i, 1}), 9));
    held.push_back(admit_stranger(adm, admit_connection(adm, src, false), key, false));
    ASSERT_EQ(held.back().kind, AdmitVerdict::Kind::Admitted);
  }
  key[1] = 200;
  EXPECT_EQ(admit_stranger(adm, admit_connection(adm, v4("127.0.2.1"), false), key, false).kind,
            AdmitVerdict::Kind::Refused);
  // One freed place is enough: 31 remain held, and the stranger just refused becomes the 32nd.
  held.pop_back();
  EXPECT_EQ(admit_stranger(adm, admit_connection(adm, v4("127.0.2.1"), false), key, false).kind,
            AdmitVerdict::Kind::Admitted);
}

TEST(LettingIn, AnswersUpdateTheSetsAndPostOnlyChanges) {
  Rig r;
  const auto id = key_id(3);
  // The id was not turned down before, so Allow has nothing to take back and posts nothing.
  apply_let_in_answer(*r.net, *r.opts.paired, *r.opts.blocked, id, LetInAnswer::Allow);
  EXPECT_TRUE(r.drain().empty());
  apply_let_in_answer(*r.net, *r.opts.paired, *r.opts.blocked, id, LetInAnswer::Block);
  EXPECT_EQ(r.drain().size(), 1u);
  EXPECT_TRUE(is_turned_down(*r.net, id));
  // The second Block finds the id already turned down; a repeated answer must not post a second
  // event.
  apply_let_in_answer(*r.net, *r.opts.paired, *r.opts.blocked, id, LetInAnswer::Block);
  EXPECT_TRUE(r.drain().empty());
  unblock(*r.net, *r.opts.blocked, id);
  EXPECT_FALSE(is_turned_down(*r.net, id));
  EXPECT_EQ(r.drain().size(), 1u);
}

// The ground for an admission can vanish while the handshake runs, so settling checks it again:
// Paired needs a pairing that still exists, Requested an ask that still stands. The rig starts
// with neither.
TEST(LettingIn, SettlingChecksTheGroundOfTheAdmission) {
  Rig r;
  const auto id = key_id(4);
  log::Capture logs("info");
  EXPECT_FALSE(settle_after_handshake(*r.net, r.opts, id, "Lab", std::nullopt, {}, 0, LetInKind::Paired));
  EXPECT_TRUE(logs.contains("was let in (Paired) and is no longer welcome"));
  EXPECT_FALSE(settle_after_handshake(*r.net, r.opts, id, "Lab", std::nullopt, {}, 0, LetInKind::Requested));
  // Allowed needs no earlier pairing or ask and creates the pairing itself. The roster passed in
  // is empty, so the single entry returned stands for the settled computer.
  auto fresh = settle_after_handshake(*r.net, r.opts, id, "Lab", "https://r.example", {}, 0, LetInKind::Allowed);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::Paired>(r.drain().at(0)));
  // Again with the same name and no relay: the relay stays, nothing is written or posted.
  auto again = settle_after_handshake(*r.net, r.opts, id, "Lab", std::nullopt, {}, 0, LetInKind::Paired);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.opts.paired->copy().at(id).relay, "https://r.example");
  // A block outweighs everything else: the computer is paired by now and the kind is Allowed, yet
  // settling returns nothing.
  r.opts.blocked->write([&](TextSet& s) { s.insert(id); });
  EXPECT_FALSE(settle_after_handshake(*r.net, r.opts, id, "Lab", std::nullopt, {}, 0, LetInKind::Allowed));
}

TEST(Rosters, OnlyFromAPairedUnblockedSender) {
  Rig r;
  const auto sender = key_id(5);
  std::vector<protocol::RosterEntry> list{{key_id(6), "x", std::nullopt, 0}};
  log::Capture logs("info");
  EXPECT_TRUE(take_roster(*r.net, r.opts, sender, list).empty());
  EXPECT_TRUE(logs.contains("which is no longer trusted here; ignored"));
  // Being paired is not enough. The sender is now in the paired map but also blocked, and its
  // roster is ignored just as before.
  r.opts.paired->write([&](PairedMap& m) { m[sender] = Paired{"s"}; });
  r.opts.blocked->write([&](TextSet& s) { s.insert(sender); });
  // A fresh capture is needed because the first one already holds this text and would satisfy the
  // check by itself.
  log::Capture again("info");
  EXPECT_TRUE(take_roster(*r.net, r.opts, sender, list).empty());
  EXPECT_TRUE(again.contains("which is no longer trusted here; ignored"));
}

// Whether the roster lost its relays or entries shows in the warning, with what still goes.
TEST(Rosters, HandshakeRosterWarnsOnceEveryRelayIsStripped) {
  // Ids are padded with zeros to 64 digits, so every plain entry has the same encoded length and
  // the division below gives an exact count.
  auto id_of = [](int i) { return fmt::format("{:064}", i); };
  // The extra byte stands for the separator between entries in the encoded list.
  auto cost = [](const protocol::RosterEntry& e) { return json::to_string(e).size() + 1; };
  const std::size_t plain = cost({id_of(0), "pc", std::nullopt, 0});
  const std::size_t fit = kRosterBudget / plain;  // this many plain entries fit, no more
  const std::string long_relay = "https://relay.example/" + std::string(2000, 'r');
  // With fit - 1 plain entries, one to two entries' worth of bytes is spare: enough for the relay
  // "r", far too little for the one of over 2000 characters. So in the first case the long relay
  // goes and the short one stays, in the second the only relay goes, and in the third 5 entries
  // are dropped.
  struct Case {
    const char* what;
    std::size_t entries;
    std::vector<std::optional<std::string>> relays;  // of the first entries
    std::size_t kept;
    std::size_t relays_left;
    bool warned;
  } cases[] = {
      {"stripping the longer relay is enough", fit - 1, {long_relay, std::string("r")}, fit - 1, 1, false},
      {"only stripping the last relay is enough", fit - 1, {long_relay}, fit - 1, 0, true},
      {"no relays, entries dropped", fit + 5, {}, fit, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Locked<PairedMap> paired;
    paired.write([&](PairedMap& m) {
      for (std::size_t i = 0; i < c.entries; ++i)
        m[id_of(int(i))] = Paired{"pc", i < c.relays.size() ? c.relays[i] : std::nullopt};
    });
    log::Capture logs("warn");
    auto list = roster_for_handshake(paired);
    EXPECT_EQ(list.size(), c.kept);
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return e.relay.has_value(); }),
              std::ptrdiff_t(c.relays_left));
    EXPECT_EQ(logs.contains(fmt::format("the trust group is too large for one handshake; {} of it goes in each", c.kept)),
              c.warned);
  }
}

TEST(Describing, LookAlikeNamesAreMarked) {
  Rig r;
  EXPECT_EQ(describe_asking_computer(*r.opts.device, *r.opts.paired, " Office PC "), "Office PC (not this computer)");
  // This computer gives up the name, so the next match can come only from the paired map.
  r.opts.device->write([](DeviceInfo& d) { d.name = "Desk"; });
  r.opts.paired->write([](PairedMap& m) { m[key_id(7)] = Paired{"Office PC"}; });
  EXPECT_EQ(describe_asking_computer(*r.opts.device, *r.opts.paired, " Office PC "),
            "Office PC (not the Office PC already paired)");
  // White space is trimmed for the comparison only; a name that resembles no other comes back
  // unchanged, spaces included.
  EXPECT_EQ(describe_asking_computer(*r.opts.device, *r.opts.paired, " Garden "), " Garden ");
}

TEST(Sightings, BoundedPerComputerAndForStrangers) {
  Rig r;
  const auto id = key_id(8);
  auto at = [](int port) { return quic::Addr(asio::ip::make_address("127.0.0.1"), port); };
  // The port is part of the address here, so these count as four different addresses of one
  // computer.
  for (int p = 1; p <= 4; ++p) EXPECT_TRUE(note_sighting(*r.net, *r.opts.paired, {id, "n", at(p), 4, std::nullopt}));
  // All four fresh: a fifth is not kept, yet the sighting counts.
  EXPECT_TRUE(note_sighting(*r.net, *r.opts.paired, {id, "n", at(5), 4, std::nullopt}));
  EXPECT_FALSE(seen_recently(*r.net, id, at(5)));
  EXPECT_TRUE(note_sighting(*r.net, *r.opts.paired, {id, "n", at(6), 4, std::nullopt}));
  // A sixth new address within 10 s is refused.
  EXPECT_FALSE(note_sighting(*r.net, *r.opts.paired, {id, "n", at(7), 4, std::nullopt}));
  // A sighting is recent for less than 10 s: all four still count at 9.9 s, and none at exactly 10
  // s.
  r.clock.advance(9900ms);
  EXPECT_EQ(recent_addresses(*r.net, id, r.clock.now()).size(), 4u);
  r.clock.advance(100ms);
  EXPECT_TRUE(recent_addresses(*r.net, id, r.clock.now()).empty());
  // The clock stands still, so these 32 strangers stay fresh and fill the room for unpaired
  // computers. The next stranger is refused, and the same id is accepted as soon as it is paired.
  for (std::uint8_t i = 0; i < 32; ++i)
    EXPECT_TRUE(note_sighting(*r.net, *r.opts.paired, {key_id(180 + i), "n", at(1), 4, std::nullopt}));
  EXPECT_FALSE(note_sighting(*r.net, *r.opts.paired, {key_id(9), "n", at(1), 4, std::nullopt}));
  r.opts.paired->write([&](PairedMap& m) { m[key_id(9)] = Paired{"p"}; });
  EXPECT_TRUE(note_sighting(*r.net, *r.opts.paired, {key_id(9), "n", at(1), 4, std::nullopt}));
}

TEST(Mismatches, MergedWithinOneBuildNotedOnChangeAndBoundedForStrangers) {
  Rig r;
  const auto id = key_id(10);
  note_mismatch(*r.net, *r.opts.paired, id, "1.0", 3);
  note_mismatch(*r.net, *r.opts.paired, id, std::nullopt, 3);  // keeps the version: no change
  EXPECT_EQ(r.drain().size(), 1u);
  EXPECT_EQ(copy_mismatches(*r.net).at(id).app_version, "1.0");
  // Another generation is another build: the version heard with the old one goes with it.
  note_mismatch(*r.net, *r.opts.paired, id, std::nullopt, 5);
  EXPECT_EQ(r.drain().size(), 1u);
  EXPECT_EQ(copy_mismatches(*r.net).at(id), (Mismatch{std::nullopt, 5}));
  // What a notice leaves unknown is still taken from the same build's earlier one.
  note_mismatch(*r.net, *r.opts.paired, id, "2.0", std::nullopt);
  EXPECT_EQ(copy_mismatches(*r.net).at(id), (Mismatch{"2.0", 5}));
  EXPECT_EQ(r.drain().size(), 1u);
  // This computer's own id is never noted as a mismatch, so nothing is posted.
  note_mismatch(*r.net, *r.opts.paired, r.net->own_id, "1.0", 3);
  EXPECT_TRUE(r.drain().empty());
  // Together with `id` these make 32 strangers. The clock moves 1 ms per round so that the ages
  // differ and `id` is clearly the oldest when the next one needs room.
  for (std::uint8_t i = 0; i < 31; ++i) {
    r.clock.advance(1ms);
    note_mismatch(*r.net, *r.opts.paired, key_id(140 + i), std::nullopt, 5);
  }
  note_mismatch(*r.net, *r.opts.paired, key_id(200), std::nullopt, 5);  // the 33rd: the oldest goes
  EXPECT_EQ(copy_mismatches(*r.net).count(id), 0u);
  EXPECT_EQ(copy_mismatches(*r.net).size(), 32u);
  // The result tells whether there was an entry to clear, hence true and then false.
  EXPECT_TRUE(clear_mismatch(*r.net, key_id(200)));
  EXPECT_FALSE(clear_mismatch(*r.net, key_id(200)));
}

TEST(UpkeepPass, DialsOnlyWhatItShould) {
  asio::io_context io;
  Rig r;
  auto ep = quic::testing::make_endpoint(io);
  // Ids either side of this computer's.
  std::string smaller, larger;
  // Which side of this computer's id a key falls on is not known beforehand, so keys are tried
  // until both sides have one.
  for (std::uint8_t b = 1; b < 60 && (smaller.empty() || larger.empty()); ++b) {
    auto id = key_id(b);
    (id < r.net->own_id ? smaller : larger) = id;
  }
  // This id must be above this computer's, because such an id would otherwise be dialled; only
  // then does the check show that the block keeps it out.
  const std::string blocked = key_id(250) > r.net->own_id ? key_id(250) : key_id(251);
  r.opts.paired->write([&](PairedMap& m) {
    m[smaller] = Paired{"s"};
    m[larger] = Paired{"l"};
    m[blocked] = Paired{"b"};
    m[r.net->own_id] = Paired{"me"};
  });
  r.opts.blocked->write([&](TextSet& s) { s.insert(blocked); });
  // Returns a copy made under the lock, so the comparison does not race with dials that end.
  auto dialling = [&] { return r.net->dialling.with([](const IdSet& s) { return s; }); };
  dial_pass(ep, r.opts, r.net);
  // Of two paired computers the one with the smaller id dials, which keeps both from dialling each
  // other at once. The smaller one is therefore left to call, and the blocked one and this
  // computer's own entry are skipped.
  EXPECT_EQ(dialling(), IdSet{larger});
  // While that dial runs, no second one; an asked computer is dialled whatever its id.
  start_ask(*r.net, smaller);
  dial_pass(ep, r.opts, r.net);
  EXPECT_EQ(dialling(), (IdSet{larger, smaller}));
  // Waits at most 50 rounds of 20 ms, so 1 s of real time; the manual clock does not move
  // meanwhile, which leaves the back-off fully in force for the next pass.
  for (int i = 0; i < 50 && !dialling().empty(); ++i) io.run_for(20ms);  // both fail: nothing to dial
  EXPECT_TRUE(dialling().empty());
  // Under back-off, no dial until it has run out.
  dial_pass(ep, r.opts, r.net);
  EXPECT_TRUE(dialling().empty());
  // Three seconds outlast the back-off after one failed dial. The ask outlives the failure too, so
  // the smaller id is dialled again as well.
  r.clock.advance(3s);
  dial_pass(ep, r.opts, r.net);
  EXPECT_EQ(dialling(), (IdSet{larger, smaller}));
  for (int i = 0; i < 50 && !dialling().empty(); ++i) io.run_for(20ms);
  ep.close();
  // Gives handlers left over from closing a chance to run while the endpoint and the rig still
  // exist.
  io.run_for(20ms);
}

TEST(UpkeepPass, AComputerThatTurnedThisOneAwayIsDialledAgainOnceTheAccountSeesItAgain) {
  asio::io_context io;
  Rig r;
  auto ep = quic::testing::make_endpoint(io);
  std::string larger;  // one this computer dials
  for (std::uint8_t b = 1; larger.empty(); ++b)
    if (key_id(b) > r.net->own_id) larger = key_id(b);
  r.opts.paired->write([&](PairedMap& m) { m[larger] = Paired{"l"}; });
  auto dialling = [&] { return r.net->dialling.with([](const IdSet& s) { return s; }); };
  // The refusal lands in the not-paired set, which the dial pass skips even though the computer is
  // still paired here and has the larger id.
  note_not_paired(*r.net, *r.opts.paired, larger, "not paired");
  dial_pass(ep, r.opts, r.net);
  EXPECT_TRUE(dialling().empty());
  note_account_seen(*r.net, larger, 100);  // the first report only stores the time
  dial_pass(ep, r.opts, r.net);
  EXPECT_TRUE(dialling().empty());
  // 200 is later than the stored 100, so the account has seen the computer again and the refusal
  // is dropped. The clock has not moved, so it is this report and not elapsed time that lets the
  // dial through.
  note_account_seen(*r.net, larger, 200);
  EXPECT_TRUE(copy_not_paired_set(*r.net).empty());
  dial_pass(ep, r.opts, r.net);
  EXPECT_EQ(dialling(), IdSet{larger});
  for (int i = 0; i < 50 && !dialling().empty(); ++i) io.run_for(20ms);
  ep.close();
  io.run_for(20ms);
}

}  // namespace
}  // namespace sk::net
