// The trust group without connections: vouching, forgetting and its gossip, the account's
// computers, and loading the forgetting tables.

#include <gtest/gtest.h>

#include "core/base/encoding.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/trust/letting_in.h"
#include "core/net/trust/trust.h"
#include "core/net/trust/trust_rig.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using testing::key_id;
using testing::Rig;
using protocol::RosterEntry;

// The unpadded RFC 4648 form of a hex id, upper case.
std::string base32_of(const std::string& hex) {
  // The index in this alphabet is the value of five bits. The byte FF gives 31, '7', and leaves
  // three bits; padded with two zeros they make 28, '4', so the text is "74".
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  const auto bytes = encoding::from_hex_lower(hex).value();
  for (auto b : bytes) {
    // Bits already written are not cleared from the buffer; they drift off the top, and the mask
    // of 31 hides them until then.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

constexpr std::uint64_t kNow = 1'700'000'000'000ULL;  // the manual clock's wall time

// The default `since` of 0 means that a forgetting of any time is late enough to remove such a
// pairing.
Paired paired_as(std::string name, bool via_account = false, bool introduced = false, std::uint64_t since = 0) {
  Paired p;
  p.name = std::move(name);
  p.via_account = via_account;
  p.introduced = introduced;
  p.since = since;
  return p;
}

// A rig with one voucher already paired by hand. It is not on the account until a test calls
// on_account, and that decides whether its roster lets computers in or only raises questions.
struct Group : Rig {
  // `voucher` is declared last but has its initializer run before this body, so the id is ready
  // here.
  Group() { opts.paired->write([&](PairedMap& m) { m[voucher] = paired_as("Voucher"); }); }
  void on_account(const std::string& id) {
    net->account_computers.with([&](IdSet& s) { s.insert(id); });
  }
  // Ids are consecutive from `from`, so two calls with overlapping ranges vouch for the same
  // computers; the tests choose their ranges with that in mind.
  std::vector<RosterEntry> roster(std::uint32_t from, std::uint32_t n, std::uint64_t since = 5) {
    std::vector<RosterEntry> out;
    for (std::uint32_t i = 0; i < n; ++i) out.push_back({key_id(from + i), "C" + std::to_string(i), std::nullopt, since});
    return out;
  }
  // Counts what the table holds, including questions too old to be answered, until a later roster
  // clears them out.
  std::size_t questions() { return net->vouch_questions.with([](const auto& t) { return t.size(); }); }
  std::string voucher = key_id(1);
};

TEST(Vouching, AVoucherOnTheAccountLetsInAndAnotherRaisesQuestions) {
  Group g;
  g.on_account(g.voucher);
  log::Capture logs("skerrivale_core::net=info");
  const auto c = key_id(2);
  std::vector<RosterEntry> list{{g.net->own_id, "me", std::nullopt, 1},
                                {g.voucher, "itself", std::nullopt, 1},
                                {"not an id", "x", std::nullopt, 1},
                                {c, "Cedar", "https://r.example/", kNow + 60'000}};
  auto let_in = take_roster(*g.net, g.opts, g.voucher, list);
  ASSERT_EQ(let_in.size(), 1u);
  EXPECT_EQ(let_in[0].since, kNow);  // a time ahead counts from now
  const Paired held = g.opts.paired->copy().at(c);
  // Let in on a voucher's word, it is held as introduced, not as being on the account, although
  // the voucher is.
  EXPECT_EQ(held, (Paired{"Cedar", "https://r.example/", false, true, kNow}));
  EXPECT_EQ(g.drained<event::Paired>().size(), 1u);
  EXPECT_EQ(logs.text(), "");  // self, the voucher and a bad id are skipped silently

  // A voucher off the account: a question, named after it.
  const auto other = key_id(3);
  g.opts.paired->write([&](PairedMap& m) { m[other] = paired_as("Birch"); });
  const auto d = key_id(4);
  // This voucher is paired but not on the account, so nothing is let in and the computer waits for
  // an answer.
  EXPECT_TRUE(take_roster(*g.net, g.opts, other, {{d, "Dune", std::nullopt, 9}}).empty());
  auto asks = g.drained<event::AskArrived>();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].id, d);
  EXPECT_EQ(asks[0].asker, (Asker{"Dune", "", "Birch"}));
  EXPECT_FALSE(g.opts.paired->copy().count(d));
}

TEST(Vouching, LeftOutAndCappedRosters) {
  Group g;
  g.on_account(g.voucher);
  // Four reasons to hesitate about a computer, one each. The first three keep it out even with a
  // voucher on the account; an earlier refusal by the person here does not.
  const auto blocked = key_id(10), let_go = key_id(11), forgotten = key_id(12), turned = key_id(13);
  g.opts.blocked->write([&](TextSet& s) { s.insert(blocked); });
  g.net->account_let_go.with([&](IdSet& s) { s.insert(let_go); });
  // Forgotten at 1 and vouched for since 0 in the roster below, so the forgetting is the later of
  // the two.
  g.net->trust.with([&](ForgettingTables& t) { t.forgotten_here[forgotten] = 1; });
  g.net->turned_down.with([&](IdSet& s) { s.insert(turned); });
  log::Capture logs("skerrivale_core::net=info");
  auto let_in = take_roster(*g.net, g.opts, g.voucher,
                            {{blocked, "b", std::nullopt, 5}, {let_go, "l", std::nullopt, 5},
                             {forgotten, "f", std::nullopt, 0}, {turned, "t", std::nullopt, 5}});
  ASSERT_EQ(let_in.size(), 1u);  // turned down here, still let in through the account
  EXPECT_EQ(let_in[0].id, turned);
  EXPECT_TRUE(logs.contains("which is blocked here"));
  EXPECT_TRUE(logs.contains("which the account has let go; leaving it out"));
  EXPECT_TRUE(logs.contains("which was forgotten since; leaving it out"));

  // 64 at most from one roster; the rest is not looked at.
  log::Capture warn("skerrivale_core::net=warn");
  EXPECT_EQ(take_roster(*g.net, g.opts, g.voucher, g.roster(100, 70)).size(), 64u);
  EXPECT_TRUE(warn.contains("vouches for more computers than one roster may bring in; leaving the rest"));
  // A full paired map stops at the first newcomer.
  g.opts.paired->write([&](PairedMap& m) {
    // The map already holds the voucher, the one turned down and 64 from the roster, 66 in all, so
    // this adds 190 to reach 256.
    for (std::uint32_t i = 0; m.size() < 256; ++i) m[key_id(400 + i)] = paired_as("p");
  });
  // Id 170 lies just past the 70 offered before, so it is a real newcomer and only the full map
  // can keep it out.
  EXPECT_TRUE(take_roster(*g.net, g.opts, g.voucher, g.roster(170, 1)).empty());
}

TEST(Vouching, AnUndoneForgettingIsAskedAboutRatherThanLetIn) {
  Group g;
  g.on_account(g.voucher);
  const auto c = key_id(20);
  g.net->trust.with([&](ForgettingTables& t) {
    // The boundary is this time: vouched for since 100 is no newer than the forgetting and raises
    // a question, while since 101 is newer and is let in at once.
    t.forgotten[c] = 100;
    t.forgotten_notes[c] = ForgettingNote{"c", std::nullopt, true};
  });
  EXPECT_TRUE(take_roster(*g.net, g.opts, g.voucher, {{c, "c", std::nullopt, 100}}).empty());
  EXPECT_EQ(g.questions(), 1u);
  EXPECT_EQ(take_roster(*g.net, g.opts, g.voucher, {{c, "c", std::nullopt, 101}}).size(), 1u);
}

TEST(Vouching, QuestionLimitsPerVoucherAndInAll) {
  Group g;
  log::Capture warn("skerrivale_core::net=warn");
  // The voucher is off the account here, so each of the 17 would be a question; the last one is
  // over its limit of 16.
  take_roster(*g.net, g.opts, g.voucher, g.roster(100, 17));
  EXPECT_EQ(g.questions(), 16u);
  EXPECT_TRUE(warn.contains("vouches for more computers than are asked about at once; leaving out"));
  // Vouching again for one already asked about replaces it even at the limit.
  g.clock.advance(30s);
  take_roster(*g.net, g.opts, g.voucher, g.roster(100, 1));
  // The raised time moves to 30 s, which is what spares this question when the others expire
  // below.
  EXPECT_EQ(g.net->vouch_questions.with([&](auto& t) { return t.at(key_id(100)).raised; }), g.clock.now());
  // Sixteen are held already and three vouchers add 48, which makes 64. The fourth finds no room,
  // so the overall limit holds although it is under its own.
  for (std::uint32_t v = 0; v < 4; ++v) {
    const auto other = key_id(50 + v);
    g.opts.paired->write([&](PairedMap& m) { m[other] = paired_as("o"); });
    take_roster(*g.net, g.opts, other, g.roster(200 + 20 * v, 16));
  }
  EXPECT_EQ(g.questions(), 64u);
  // Raised 70 s ago no longer counts: the first voucher's other fifteen are gone.
  g.clock.advance(40s);
  take_roster(*g.net, g.opts, g.voucher, g.roster(120, 1));
  EXPECT_EQ(g.questions(), 64u - 15u + 1u);
}

TEST(Vouching, AllowingAVouchedComputerLetsItInUnlessTooLate) {
  Group g;
  const auto c = key_id(30), late = key_id(31);
  take_roster(*g.net, g.opts, g.voucher, {{c, "Cedar", std::nullopt, 5}, {late, "Late", std::nullopt, 5}});
  g.drain();
  log::Capture logs("skerrivale_core::net=info");
  apply_let_in_answer(*g.net, *g.opts.paired, *g.opts.blocked, c, LetInAnswer::Allow);
  // Allowed by a person, it is no longer merely introduced, and it counts as paired from now
  // instead of the vouched time of 5.
  EXPECT_EQ(g.opts.paired->copy().at(c), (Paired{"Cedar", std::nullopt, false, false, kNow}));
  EXPECT_TRUE(logs.contains("which " + std::string(identity::short_id(g.voucher)) + " vouched for"));
  EXPECT_EQ(g.drained<event::Paired>().size(), 1u);
  // Both questions were raised together, so the second one is now 70 s old and allowing it has no
  // effect.
  g.clock.advance(70s);
  apply_let_in_answer(*g.net, *g.opts.paired, *g.opts.blocked, late, LetInAnswer::Allow);
  EXPECT_FALSE(g.opts.paired->copy().count(late));
}

TEST(Forgetting, RecordsOnlyNewerReportsUnderTheCanonicalId) {
  Rig r;
  const auto x = key_id(40);
  const auto x32 = base32_of(x);
  // Given in base32, yet stored under the hex id, which is why the same computer in hex is
  // recognised below.
  EXPECT_TRUE(remember_forgotten(*r.net, x32, kNow + 5'000, ForgetReach::Everywhere, "X", key_id(41)));
  EXPECT_EQ(copy_forgotten(*r.net), (IdTimeMap{{x, kNow}}));  // the future is brought to now
  EXPECT_EQ(r.drained<event::TrustChanged>().size(), 1u);
  // An equal time is not newer, so the repeat changes nothing and posts no event.
  EXPECT_FALSE(remember_forgotten(*r.net, x, kNow, ForgetReach::Everywhere, "X", std::nullopt));
  EXPECT_TRUE(r.drain().empty());
  EXPECT_FALSE(remember_forgotten(*r.net, r.net->own_id, 1, ForgetReach::Here, "me", std::nullopt));
  EXPECT_FALSE(remember_forgotten(*r.net, "zz", 1, ForgetReach::Here, "me", std::nullopt));

  // Taken back: the same forgetting counts again only once it is more than ten minutes newer.
  EXPECT_TRUE(undo_forgetting(*r.net, *r.opts.paired, x));
  // The mark is already set, so there is nothing left to change.
  EXPECT_FALSE(undo_forgetting(*r.net, *r.opts.paired, x));
  // The clock has to move first: otherwise both times below would be brought down to the old now
  // and neither could pass the window.
  r.clock.set_system_ms(kNow + 600'001);
  EXPECT_FALSE(remember_forgotten(*r.net, x, kNow + 600'000, ForgetReach::Everywhere, "X", key_id(42)));
  EXPECT_TRUE(remember_forgotten(*r.net, x, kNow + 600'001, ForgetReach::Everywhere, "X", key_id(42)));
  // The newer report replaces the reporter and clears the undone mark.
  EXPECT_EQ(copy_forgotten_notes(*r.net).at(x), (ForgettingNote{"X", key_id(42), false}));
  r.opts.paired->write([&](PairedMap& m) { m[x] = paired_as("X"); });
  // A computer that is paired again has no forgetting to take back, even though its entry is still
  // in the table.
  EXPECT_FALSE(undo_forgetting(*r.net, *r.opts.paired, x));
}

TEST(Forgetting, EvictionPrefersStrangersThenTheOldest) {
  Rig r;
  auto remember = [&](std::uint32_t n, std::uint64_t at, ForgetReach reach) {
    return remember_forgotten(*r.net, key_id(n), at, reach, std::nullopt, std::nullopt);
  };
  auto held = [&](std::uint32_t n) { return copy_forgotten(*r.net).count(key_id(n)) != 0; };
  // Each time rises with its id, so the oldest is known to be 1000. With the stranger added next,
  // the table holds exactly 256.
  for (std::uint32_t i = 0; i < 255; ++i) ASSERT_TRUE(remember(1000 + i, 1000 + i, ForgetReach::Everywhere));
  ASSERT_TRUE(remember(2000, 5000, ForgetReach::EverywhereUnpaired));
  // Full: the stranger goes before older entries of paired computers.
  EXPECT_TRUE(remember(2001, 6000, ForgetReach::Everywhere));
  EXPECT_FALSE(held(2000));
  EXPECT_TRUE(held(1000));
  // No stranger is left now, so the oldest entry of all has to go.
  EXPECT_TRUE(remember(2002, 6001, ForgetReach::Everywhere));
  EXPECT_FALSE(held(1000));
  // A newcomer that is itself the victim is not recorded and says nothing.
  r.drain();
  // Time 1 is older than everything held, so this one is evicted as it arrives.
  EXPECT_FALSE(remember(2003, 1, ForgetReach::Everywhere));
  EXPECT_FALSE(remember(2004, 9000, ForgetReach::EverywhereUnpaired));  // the only stranger
  EXPECT_FALSE(held(2003) || held(2004));
  EXPECT_TRUE(r.drain().empty());
  // Forgettings made only here have their own table and their own cap, so the full group-wide one
  // takes no room from them.
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(remember(3000 + i, 500 + i, ForgetReach::Here));
  EXPECT_FALSE(remember(2005, 1, ForgetReach::Here));
  EXPECT_EQ(copy_forgotten_here(*r.net).size(), 256u);
  EXPECT_FALSE(copy_forgotten_notes(*r.net).count(key_id(2005)));
}

TEST(Forgetting, AReportOfManyIsCutToTheNewestAndAppliedOldestFirst) {
  Rig r;
  const auto sender = key_id(50);
  const auto stays = key_id(600), goes = key_id(601);
  r.opts.paired->write([&](PairedMap& m) {
    // One side of the boundary each, for a forgetting at 899: paired since 900 is later and stays,
    // paired since 899 is not and goes.
    m[stays] = paired_as("Stays", false, false, 900);
    m[goes] = paired_as("Goes", false, false, 899);
  });
  std::vector<protocol::Forgotten> list;
  for (std::uint32_t i = 0; i < 298; ++i) list.push_back({key_id(700 + i), 1000 + i});
  list.push_back({stays, 899});
  list.push_back({goes, 899});
  // An id that cannot be read is dropped before the cut, so it takes none of the 256 places.
  list.insert(list.begin(), {"garbage", 5});
  auto fresh = roster_drop_forgotten(*r.net, *r.opts.paired, sender, list);
  ASSERT_EQ(fresh.size(), 256u);
  // There are 298 reports at 1000 to 1297 besides the two at 899. Keeping 256 drops both of those
  // and the 42 lowest, so the first one left is 1042.
  EXPECT_EQ(fresh.front().at, 1042u);
  EXPECT_EQ(fresh.back().at, 1297u);
  EXPECT_TRUE(r.opts.paired->copy().count(stays));
  EXPECT_TRUE(r.opts.paired->copy().count(goes));  // both were among the oldest, cut off

  // The table is full of strangers with later times, yet these two get in: their computers are
  // paired, so strangers are evicted for them.
  auto again = roster_drop_forgotten(*r.net, *r.opts.paired, sender, {{stays, 899}, {goes, 899}});
  // Both are newly recorded and so both are returned, although only one pairing is removed.
  EXPECT_EQ(again.size(), 2u);
  EXPECT_TRUE(r.opts.paired->copy().count(stays));  // paired again after the forgetting
  EXPECT_FALSE(r.opts.paired->copy().count(goes));
  EXPECT_EQ(r.drained<event::Unpaired>().size(), 1u);
  EXPECT_EQ(copy_forgotten_notes(*r.net).at(goes).by, sender);
  EXPECT_TRUE(roster_drop_forgotten(*r.net, *r.opts.paired, sender, {{goes, 899}}).empty());
}

// A report that would remove computers group-wide counts only from a computer a person let in
// here (directly or through the account).
TEST(Forgetting, OnlyAComputerAPersonTrustedMayRemoveOthers) {
  const auto a = key_id(60), x = key_id(61);
  struct Case {
    // Nothing here means that the sender is not paired at all.
    std::optional<Paired> sender;
    bool blocked;
    bool applies;
  } cases[] = {
      {std::nullopt, false, false},
      {paired_as("A", false, true), false, false},  // introduced only
      {paired_as("A"), true, false},
      {paired_as("A"), false, true},
      {paired_as("A", true, true), false, true},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case, since a report that applies changes the paired map and the
    // forgetting table.
    Rig r2;
    r2.opts.paired->write([&](PairedMap& m) {
      m[x] = paired_as("X");
      if (c.sender) m[a] = *c.sender;
    });
    if (c.blocked) r2.opts.blocked->write([&](TextSet& s) { s.insert(a); });
    take_third_party_unpaired(*r2.net, r2.opts, a, x);
    EXPECT_EQ(!r2.opts.paired->copy().count(x), c.applies);
    EXPECT_EQ(copy_forgotten(*r2.net).count(x), c.applies ? 1u : 0u);
    // Asked again directly: removing the other computer leaves the sender's own standing as it
    // was.
    EXPECT_EQ(may_spread_forgetting(*r2.net, r2.opts, a), c.applies);
  }
}

TEST(Forgetting, UnpairingHereOrEverywhere) {
  Rig r;
  const auto x = key_id(70), y = key_id(71);
  forget_computer(*r.net, *r.opts.paired, x, true);  // not paired: nothing recorded
  EXPECT_TRUE(copy_forgotten(*r.net).empty());
  EXPECT_TRUE(r.drain().empty());
  r.opts.paired->write([&](PairedMap& m) {
    m[x] = paired_as("X");
    m[y] = paired_as("Y");
  });
  forget_computer(*r.net, *r.opts.paired, x, true);
  forget_computer(*r.net, *r.opts.paired, y, false);
  EXPECT_EQ(copy_forgotten(*r.net), (IdTimeMap{{x, kNow}}));
  EXPECT_EQ(copy_forgotten_here(*r.net), (IdTimeMap{{y, kNow}}));
  // No reporter is noted, because the forgetting was made on this computer.
  EXPECT_EQ(copy_forgotten_notes(*r.net).at(x), (ForgettingNote{"X", std::nullopt, false}));
  EXPECT_EQ(r.drained<event::Unpaired>().size(), 2u);
}

TEST(Forgetting, TakenOffTheAccountForGood) {
  Rig r;
  const auto by_hand = key_id(80), via = key_id(81), intro = key_id(82);
  r.opts.paired->write([&](PairedMap& m) {
    m[by_hand] = paired_as("H");
    m[via] = paired_as("V", true);
    m[intro] = paired_as("I", false, true);
  });
  // The unreadable id and this computer's own are passed over without spoiling the rest of the
  // list.
  EXPECT_TRUE(roster_drop_removed(*r.net, *r.opts.paired, {by_hand, via, intro, "nonsense", r.net->own_id}));
  EXPECT_EQ(r.opts.paired->copy().size(), 1u);
  EXPECT_TRUE(r.opts.paired->copy().count(by_hand));
  // The one paired by hand is marked as let go as well, although its pairing stays.
  EXPECT_EQ(r.net->account_let_go.with([](const IdSet& s) { return s; }), (IdSet{by_hand, via, intro}));
  // The result tells whether a pairing was removed, and this time none was.
  EXPECT_FALSE(roster_drop_removed(*r.net, *r.opts.paired, {by_hand}));
}

// Loading the notes moves a computer that reported its own forgetting to the ones forgotten
// here, and drops notes without a forgetting.
TEST(Forgetting, LoadingTheNotes) {
  const std::string x = key_id(90), other = key_id(91);
  // When both tables hold the computer, the later time wins: 100 against 150 gives 150, and 100
  // against 50 gives 100. A note by another computer or by nobody moves nothing.
  struct Case {
    IdTimeMap forgotten, here;
    std::map<std::string, ForgettingNote> notes;
    IdTimeMap forgotten_after, here_after;
    std::size_t notes_after;
  } cases[] = {
      {{{x, 100}}, {}, {{x, {"n", x, false}}}, {}, {{x, 100}}, 1},
      {{{x, 100}}, {{x, 150}}, {{x, {"n", x, false}}}, {}, {{x, 150}}, 1},
      {{{x, 100}}, {{x, 50}}, {{x, {"n", x, true}}}, {}, {{x, 100}}, 1},
      {{{x, 100}}, {}, {{x, {"n", other, false}}}, {{x, 100}}, {}, 1},
      {{{x, 100}}, {}, {{x, {"n", std::nullopt, false}}}, {{x, 100}}, {}, 1},
      {{}, {{x, 7}}, {{x, {"n", x, false}}}, {}, {{x, 7}}, 1},
      {{}, {}, {{x, {"n", x, false}}}, {}, {}, 0},
      {{{x, 100}}, {}, {}, {{x, 100}}, {}, 0},
  };
  for (const auto& c : cases) {
    Rig r;
    load_forgotten(*r.net, c.forgotten);
    load_forgotten_here(*r.net, c.here);
    // Loaded last, because this step compares the notes with both tables and moves entries between
    // them.
    load_forgotten_notes(*r.net, c.notes);
    EXPECT_EQ(copy_forgotten(*r.net), c.forgotten_after);
    EXPECT_EQ(copy_forgotten_here(*r.net), c.here_after);
    EXPECT_EQ(copy_forgotten_notes(*r.net).size(), c.notes_after);
  }
}

TEST(Account, TheListReplacesTheComputersHeldThroughIt) {
  Rig r;
  const auto by_hand = key_id(100), intro = key_id(101), fresh = key_id(102), blocked = key_id(103),
             old_via = key_id(104);
  r.opts.paired->write([&](PairedMap& m) {
    m[by_hand] = paired_as("Hand", false, false, 7);
    m[intro] = paired_as("Intro", false, true, 8);
    m[blocked] = paired_as("Blocked", true);
    m[old_via] = paired_as("Old", true);
  });
  r.opts.blocked->write([&](TextSet& s) { s.insert(blocked); });
  auto entry = [](std::string name) { return paired_as(std::move(name), true); };
  const auto fresh32 = base32_of(fresh);
  // One entry for each way a listed computer can stand here: paired by hand, introduced, new and
  // in base32, blocked, this computer itself, and unreadable. The old one held through the account
  // is missing on purpose.
  const AccountEntries list{{by_hand, entry("Hand 2")}, {intro, entry("Intro")}, {fresh32, entry("Fresh")},
                            {blocked, entry("Blocked")}, {r.net->own_id, entry("me")}, {"junk", entry("j")}};
  EXPECT_TRUE(trust_group_update(*r.net, *r.opts.paired, *r.opts.blocked, list));
  auto m = r.opts.paired->copy();
  // Only the name follows the account; it remains paired by hand and keeps its time, which is why
  // signing out later spares it.
  EXPECT_EQ(m.at(by_hand), (Paired{"Hand 2", std::nullopt, false, false, 7}));
  EXPECT_EQ(m.at(intro), (Paired{"Intro", std::nullopt, true, true, 8}));
  EXPECT_EQ(m.at(fresh), entry("Fresh"));
  EXPECT_FALSE(m.count(blocked));
  EXPECT_FALSE(m.count(old_via));
  EXPECT_FALSE(m.count(r.net->own_id));
  // This computer's own id counts as on the account, although it is never put in the paired map.
  EXPECT_EQ(copy_account_computers(*r.net), (IdSet{by_hand, intro, fresh, r.net->own_id}));
  // Both had been held through the account and are dropped, one for being blocked and the other
  // for no longer being listed.
  EXPECT_EQ(r.net->account_let_go.with([](const IdSet& s) { return s; }), (IdSet{blocked, old_via}));

  // The introduced one settles on the second list; the third changes nothing.
  EXPECT_TRUE(trust_group_update(*r.net, *r.opts.paired, *r.opts.blocked, list));
  // It now equals a plain account entry: the introduced mark is gone and `since` is back to 0.
  EXPECT_EQ(r.opts.paired->copy().at(intro), entry("Intro"));
  EXPECT_FALSE(trust_group_update(*r.net, *r.opts.paired, *r.opts.blocked, list));

  // Signing out: everything held through the account goes, the one paired by hand stays.
  r.drain();
  log::Capture logs("skerrivale_core::net=info");
  EXPECT_TRUE(trust_group_update(*r.net, *r.opts.paired, *r.opts.blocked, {}));
  EXPECT_EQ(r.opts.paired->copy().size(), 1u);
  EXPECT_TRUE(r.opts.paired->copy().count(by_hand));
  EXPECT_TRUE(copy_account_computers(*r.net).empty());
  // The introduced one and the fresh one; the blocked and the old one had gone with the first
  // list.
  EXPECT_EQ(r.drained<event::Unpaired>().size(), 2u);
  EXPECT_TRUE(logs.contains("left the account; dropping it"));
  EXPECT_FALSE(trust_group_update(*r.net, *r.opts.paired, *r.opts.blocked, {}));
}

}  // namespace
}  // namespace sk::net
