/*
 * Checks the rules on small records built in memory, with a manual clock where time matters.
 * Tables hold the boundary cases, and their rows are chosen so that a changed order of checks
 * gives another answer. Functions that change the record are judged by both their return value and
 * the record afterwards.
 */
#include "core/config/rules.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sk::config {
namespace {

TEST(TouchPrefs, Cases) {
  struct Case {
    std::uint64_t old_stamp;
    std::uint64_t clock;
    std::uint64_t expected;
  };
  // Far below the 2^52 limit, so rows built on it test the clock and not the limit.
  const std::uint64_t now = 1'700'000'000'000ULL;
  const Case cases[] = {
      {0, now, now},
      {0, 0, 1},                                 // a clock before 1970 reads 0
      {now + 60'000, now, now + 60'001},         // ahead of the clock: old + 1
      {kMaxPrefsStamp, 5, kMaxPrefsStamp + 1},   // exactly 2^52 still counts
      {kMaxPrefsStamp + 1, now, now},            // beyond it counts as 0
      {kMaxPrefsStamp + 1, 0, 1},
  };
  for (const auto& c : cases) {
    ManualClock clock(c.clock);
    Config config;
    config.prefs_updated_at = c.old_stamp;
    touch_prefs_updated_at(config, clock);
    // The old stamp is printed on failure, which tells the rows apart.
    EXPECT_EQ(config.prefs_updated_at, c.expected) << c.old_stamp;
  }
}

TEST(SyncedPrefs, TakenOnWholeOnlyWhenSomethingDiffers) {
  Config config;
  config.pointer_speed = 2.5;
  config.prefs_updated_at = 10;
  SyncedPrefs same = synced_prefs_of(config);
  EXPECT_FALSE(apply_synced_prefs(config, same));

  SyncedPrefs stamp_only = same;
  // The stamp is the only difference here, and that is enough for the preferences to be taken.
  stamp_only.updated_at = 11;
  EXPECT_TRUE(apply_synced_prefs(config, stamp_only));
  EXPECT_EQ(config.prefs_updated_at, 11u);
  EXPECT_EQ(config.pointer_speed, 2.5);

  // Read out again so that the stamp matches the 11 now in the record; just the two fields below
  // differ.
  SyncedPrefs changed = synced_prefs_of(config);
  changed.dead_corners = 0x0f;
  changed.hide_cursor = false;
  EXPECT_TRUE(apply_synced_prefs(config, changed));
  EXPECT_EQ(config.dead_corners, 0x0f);
  EXPECT_FALSE(config.hide_cursor);

  // A NaN never compares equal, so it is taken on every time.
  SyncedPrefs nan = synced_prefs_of(config);
  nan.edge_resistance = std::nan("");
  EXPECT_TRUE(apply_synced_prefs(config, nan));
  // The record holds the NaN by now, yet the second call reports a difference again.
  EXPECT_TRUE(apply_synced_prefs(config, nan));
}

TEST(InputSettingsOf, CopiesUnchangedWithFixedTolerance) {
  Config config;
  config.dead_corners = 255;
  // An extreme value on purpose: it has to come through without being clamped.
  config.pointer_speed = 1234.5;
  config.hotkeys.push_back(Hotkey{Chord{false, true, true, false, Key::End}, HotkeyAction::go_to("abc")});
  const InputSettings s = input_settings(config);
  EXPECT_EQ(s.dead_corners, 255);
  EXPECT_EQ(s.pointer_speed, 1234.5);
  EXPECT_EQ(s.landing_tolerance, 8.0);
  EXPECT_EQ(s.hotkeys, config.hotkeys);
  // Emptying the record's list shows that the copy has its own hotkeys.
  config.hotkeys.clear();
  EXPECT_EQ(s.hotkeys.size(), 1u);
}

// Two forwards share port 8080, so the tests can see that the first one is named. The one on 2222
// is off but still holds its port.
Config with_forwards() {
  Config c;
  c.paired["peer"] = Paired{"Peer"};
  c.proxy_port = 1080;
  c.forwards = {Forward{8080, "peer", "web.lan", 80, true}, Forward{2222, "peer", "ssh.lan", 22, false},
                Forward{8080, "peer", "other.lan", 81, true}};
  return c;
}

TEST(ForwardProblem, FirstFailingCheckWins) {
  const Config c = with_forwards();
  struct Case {
    Forward candidate;
    std::optional<std::string> problem;
  };
  // Each of the first rows gets one check further than the row before. The first breaks several
  // rules at once and must still yield the port message alone.
  const Case cases[] = {
      {{0, "stranger", "", 0}, "Choose a port for this computer to listen on."},
      {{9000, "stranger", "x", 1}, "Choose a computer for it to go through."},
      {{9000, "peer", "", 1}, "No host was given."},
      {{9000, "peer", "bad host", 1}, "bad host is not a name or an address."},
      {{9000, "peer", "nas", 0}, "nas has no port 0 to connect to."},
      {{8080, "peer", "nas", 1}, "Port 8080 here already leads to web.lan:80."},
      {{2222, "peer", "nas", 1}, "Port 2222 here already leads to ssh.lan:22."},  // even when turned off
      {{1080, "peer", "nas", 1}, "Port 1080 is the proxy's, under Internet connection."},
      {{9000, "peer", "nas", 445, false}, std::nullopt},
  };
  // The comparison covers the empty result too, so a needless message for the last row would fail.
  for (const auto& k : cases) EXPECT_EQ(forward_problem(c, k.candidate), k.problem);

  Config proxy_clash = c;
  proxy_clash.proxy_port = 8080;  // both the proxy's and a forward's: the forward is named
  EXPECT_EQ(forward_problem(proxy_clash, {8080, "peer", "nas", 1}), "Port 8080 here already leads to web.lan:80.");
}

TEST(ProxyPortProblem, Cases) {
  const Config c = with_forwards();
  EXPECT_EQ(proxy_port_problem(c, 0), "Choose a port for the proxy to listen on.");
  EXPECT_EQ(proxy_port_problem(c, 8080), "Port 8080 here already leads to web.lan:80, under Port forwards.");
  EXPECT_EQ(proxy_port_problem(c, 2222), "Port 2222 here already leads to ssh.lan:22, under Port forwards.");
  // No forward listens on 3128, so the port is free to choose.
  EXPECT_EQ(proxy_port_problem(c, 3128), std::nullopt);
}

TEST(StopRoutesThrough, Cases) {
  Config c;
  c.internet_via = "gone";
  c.forwards = {Forward{8080, "gone", "a", 1, true}, Forward{3389, "gone", "b", 2, true},
                Forward{22, "gone", "c", 3, false}, Forward{9000, "kept", "d", 4, true}};
  // A full copy, so that a call for an unknown id can be shown to leave the whole record as it
  // was.
  Config untouched = c;
  RoutesStopped none = stop_routes_through(c, "nobody");
  EXPECT_FALSE(none.internet_via_cleared);
  EXPECT_TRUE(none.stopped_ports.empty());
  EXPECT_EQ(c, untouched);

  RoutesStopped r = stop_routes_through(c, "gone");
  EXPECT_TRUE(r.internet_via_cleared);
  EXPECT_FALSE(c.internet_via);
  // Ports come in list order. 22 is absent because that forward was off before the call.
  EXPECT_EQ(r.stopped_ports, (std::vector<std::uint16_t>{8080, 3389}));
  EXPECT_FALSE(c.forwards[0].enabled);
  EXPECT_FALSE(c.forwards[2].enabled);
  // A forward through another computer keeps running.
  EXPECT_TRUE(c.forwards[3].enabled);
}

TEST(ForgottenComputers, ListingRules) {
  Config c;
  // "a-paired" is in both maps and must appear from neither. "e-both" must give one row with the
  // time 20 from this map, not the 99 from the other.
  c.forgotten = {{"a-paired", 50}, {"b-undone", 40}, {"c-heard", 30}, {"d-nonote", 30}, {"e-both", 20}};
  c.forgotten_here = {{"b-undone", 45}, {"e-both", 99}, {"f-here", 30}, {"a-paired", 70}};
  c.paired["a-paired"] = Paired{"A"};
  // Undone, so the time 40 above is passed over and the row comes from forgotten_here with 45.
  c.forgotten_notes["b-undone"] = ForgettingNote{"Bee", std::nullopt, true};
  c.forgotten_notes["c-heard"] = ForgettingNote{"Sea", "witness", false};
  c.forgotten_notes["e-both"] = ForgettingNote{"Eee", std::nullopt, false};
  c.forgotten_notes["f-here"] = ForgettingNote{"Eff", "x", true};  // undone is not consulted here

  using K = ForgottenBy::Kind;
  // Sorted by time, then by id: 45 first, the three rows with 30 as c, d, f, and 20 last.
  const std::vector<ForgottenComputer> expected = {
      {"b-undone", "Bee", {K::ThisComputer, ""}, 45, true},
      {"c-heard", "Sea", {K::Computer, "witness"}, 30, false},
      {"d-nonote", "", {K::NotRecorded, ""}, 30, false},
      {"f-here", "Eff", {K::ThisComputer, ""}, 30, true},
      {"e-both", "Eee", {K::ThisComputer, ""}, 20, false},
  };
  EXPECT_EQ(forgotten_computers(c), expected);
}

}  // namespace
}  // namespace sk::config
