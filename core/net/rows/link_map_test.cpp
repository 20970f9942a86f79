// The network map's model from the computers' path records.

#include <gtest/gtest.h>

#include "core/net/rows/link_map.h"

namespace sk::net {
namespace {

using protocol::PathLink;
using protocol::Paths;

// Ids in byte order: "a..." < "b..." and so on; "me" is this computer.
struct MapRig {
  LinkMap build() const { return build_link_map("me", paths, known, paired); }
  std::map<ui::Id, Paths> paths;
  std::map<std::string, DeviceInfo> known;
  std::map<std::string, Paired> paired;
};

TEST(LinkMap, NodesOfWhatIsKnownAndWhatIsReported) {
  MapRig r;
  auto alone = r.build();
  ASSERT_EQ(alone.nodes.size(), 1u);
  EXPECT_TRUE(alone.nodes[0].this_computer && alone.nodes[0].linked);
  EXPECT_TRUE(alone.relays.empty() && alone.links.empty() && alone.flows.empty());

  r.paired["p1"] = Paired{"Quiet"};
  r.paired["p2"] = Paired{"Named"};
  DeviceInfo blank_name, spaces;
  spaces.name = "  ";
  spaces.platform = "Debian";
  r.known["p2"] = blank_name;
  r.known["p3"] = spaces;
  r.paths["me"].links = {{"p3", true, 5}, {"me", true, 1}};  // itself: no link
  auto m = r.build();
  ASSERT_EQ(m.nodes.size(), 4u);
  EXPECT_EQ(m.nodes[0].id, "me");
  EXPECT_TRUE(m.nodes[0].reports);
  // "  " sorts first, then "Named", then "Quiet".
  EXPECT_EQ(m.nodes[1], (MapNode{"p3", "  ", "Debian", false, true, false}));
  EXPECT_EQ(m.nodes[2], (MapNode{"p2", "Named", "Unknown", false, false, false}));
  EXPECT_EQ(m.nodes[3], (MapNode{"p1", "Quiet", "", false, false, false}));
  EXPECT_EQ(m.links.size(), 1u);
}

TEST(LinkMap, BothEndsReportsMerge) {
  MapRig r;
  r.paths["a"] = Paths{"https://ra.example/", {{"b", true, 40}, {"c", std::nullopt, std::nullopt}}};
  r.paths["b"] = Paths{"https://rb.example/", {{"a", false, 25}, {"c", false, std::nullopt}}};
  r.paths["c"] = Paths{"https://rb.example/", {{"a", std::nullopt, 7}}};
  auto m = r.build();
  ASSERT_EQ(m.links.size(), 3u);
  EXPECT_EQ(m.links[0], (MapLink{"a", "b", "https://rb.example/", 25, false}));  // the larger id's relay
  EXPECT_EQ(m.links[1], (MapLink{"a", "c", std::nullopt, 7, std::nullopt}));    // unknown: no relay
  EXPECT_EQ(m.links[2], (MapLink{"b", "c", "https://rb.example/", std::nullopt, false}));
  ASSERT_EQ(m.relays.size(), 1u);
  EXPECT_EQ(m.relays[0], (MapRelay{"https://rb.example/", "rb.example"}));
}

TEST(LinkMap, FlowsOncePerUseAndNeverToItself) {
  MapRig r;
  Paths a;
  a.internet_via = "b";
  a.watching = "c";
  a.driving = "a";  // itself
  a.watched_by = {"a", "b"};
  r.paths["a"] = a;
  Paths c;
  c.watched_by = {"a"};  // the same watch, told by the other end
  c.driven_by = "b";
  r.paths["c"] = c;
  auto m = r.build();
  using K = FlowKind;
  EXPECT_EQ(m.flows, (std::vector<MapFlow>{{"a", "b", K::Internet}, {"a", "b", K::Screen}, {"c", "a", K::Screen},
                                           {"b", "c", K::Pointer}}));
}

TEST(LinkMap, RelayHost) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://relay.example:8443/path/x", "relay.example:8443"},
      {"https://relay.example./", "relay.example"},
      {"relay-only", "relay-only"},
      {"a://b://c/d", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace sk::net
