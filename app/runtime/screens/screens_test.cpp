/*
 * Checks the screen lookups and refusal texts, along with two helpers for notes, on values built
 * by hand and without starting a runtime. The refusal and size tests run tables of cases, while
 * the others build small lists or maps in which one entry stands for each outcome. Several inputs
 * are arranged so that two rules compete, which pins down the order of the checks as well as their
 * results.
 */
#include <gtest/gtest.h>

#include "app/runtime/reports/notes.h"
#include "app/runtime/screens/screens.h"

namespace sk::runtime {
namespace {

// Builds a peer with one 1920x1080 monitor, or with none when `phone` is set, since an empty
// monitor list is what screen_refusal_text takes for a phone.
DeviceInfo computer(bool mirroring, bool relayed, bool extending, bool phone = false) {
  DeviceInfo d;
  d.id = "b";
  if (!phone) d.monitors.push_back(Monitor{"m", RawRect{0, 0, 1920, 1080}, true});
  d.mirroring = mirroring;
  d.mirrors_relayed = relayed;
  d.extending = extending;
  return d;
}

TEST(ScreenRefusals, TheFirstReasonThatHoldsIsGiven) {
  const ui::Readiness ready = ui::capture::Ready{};
  // The second value is the route: direct, relayed, or not yet known. The "no link" case passes a
  // null pointer instead and expects the same answers as the unknown route.
  const ui::Link direct{1, true}, relayed{1, false}, unknown{1, std::nullopt};
  const std::string working = "Still working out how this computer is reached.";
  struct Case {
    const char* what;
    ui::Readiness decode;
    std::optional<DeviceInfo> device;
    const ui::Link* link;
    std::optional<std::string> watch, extend;
  };
  // Most cases would meet a later reason too, so they fail if the checks are reordered. The first
  // one has a decoder problem and a computer that offers nothing, yet expects the decoder's text
  // in both answers.
  const Case cases[] = {
      {"own decoder first", ui::capture::Unsupported{"no decoder"}, computer(false, false, false), &direct,
       "no decoder", "no decoder"},
      {"not connected", ready, std::nullopt, nullptr, "That computer is not connected.",
       "That computer is not connected."},
      {"not sharing, before any route question", ready, computer(false, false, false), nullptr,
       "That computer does not share its screen. Turn on screen sharing in its settings.",
       "That computer cannot make a new screen."},
      {"route unknown", ready, computer(true, false, true), &unknown, working, working},
      {"no link", ready, computer(true, false, true), nullptr, working, working},
      {"direct", ready, computer(true, false, true), &direct, std::nullopt, std::nullopt},
      {"relayed, sends relayed", ready, computer(true, true, true), &relayed, std::nullopt,
       "A new screen needs a direct connection. This computer is reached through the meeting point."},
      {"relayed, direct only", ready, computer(true, false, false), &relayed,
       "That computer only sends its screen over a direct connection.", "That computer cannot make a new screen."},
      {"a phone even when it sends relayed", ready, computer(false, true, false, true), &relayed,
       "That phone only sends its screen over a direct connection.", "That computer cannot make a new screen."},
  };
  for (const auto& c : cases) {
    // A missing record is handed over as a null pointer, the form screen_refusal_text takes for a
    // computer that is not connected.
    auto r = screen_refusal_text(c.decode, c.device ? &*c.device : nullptr, c.link);
    EXPECT_EQ(r.watch, c.watch) << c.what;
    EXPECT_EQ(r.extend, c.extend) << c.what;
  }
}

TEST(ScreenLookups, AMonitorMatchesWithinTwoPixelsAtItsScale) {
  Monitor hidpi{"a", RawRect{0, 0, 1280, 720}, true};
  // The rectangle stays 1280x720 while the compared pixel size becomes 2560x1440.
  hidpi.scale = 2;
  struct Case {
    std::uint32_t w, h;
    bool match;
  };
  // 2558x1442 is off by exactly 2 on both sides and still matches. 1280x720 equals the unscaled
  // rectangle and must fail, and 2563 is 3 too wide although its height fits.
  for (auto c : {Case{2560, 1440, true}, Case{2558, 1442, true}, Case{1280, 720, false}, Case{2563, 1440, false}})
    EXPECT_EQ(driven::find_matching_monitor({hidpi}, {}, 0, 0, c.w, c.h).has_value(), c.match) << c.w << "x" << c.h;

  // Both values would spoil the multiplication: zero gives a size of 0, and NaN compares false
  // with everything. With scale 1 in their place, 1280x720 matches.
  for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Monitor m{"b", RawRect{0, 0, 1280, 720}, true};
    m.scale = bad;
    EXPECT_TRUE(driven::find_matching_monitor({m}, {}, 0, 0, 1280, 720)) << "compared at scale 1";
  }

  // Two monitors of equal size, so the size alone cannot decide between them and the point has to.
  Monitor left{"left", RawRect{0, 0, 1920, 1080}, true}, right{"right", RawRect{1920, 0, 1920, 1080}, false};
  EXPECT_EQ(driven::find_matching_monitor({left, right}, {}, 2000, 10, 1920, 1080)->name, "right");
  // No monitor holds this point, so the first candidate in list order is returned.
  EXPECT_EQ(driven::find_matching_monitor({left, right}, {}, -50, -50, 1920, 1080)->name, "left");
  // Skipping the left monitor leaves one candidate, which is taken although the point lies outside
  // it.
  EXPECT_EQ(driven::find_matching_monitor({left, right}, {left.rect}, 0, 0, 1920, 1080)->name, "right");
}

TEST(ScreenLookups, OneScreenOfARecordAndTheComputersThatExtend) {
  DeviceInfo phone;
  // With no monitors in the record, positions count through `shared_screens`; its single entry
  // makes position 1 the first one out of range.
  phone.shared_screens.push_back(Monitor{"shared", RawRect{0, 0, 800, 600}, true});
  EXPECT_EQ(extend::copy_screen_entry(0, phone)->name, "shared");
  EXPECT_FALSE(extend::copy_screen_entry(1, phone));

  std::map<std::string, DeviceInfo> devices;
  // Inserted as c, a, b, so the expected a before c shows that the result follows the map's order
  // and not the order of insertion.
  for (auto [id, name, ext] : {std::tuple{"c", "Cedar", true}, {"a", "Ash", true}, {"b", "Birch", false}}) {
    devices[id].id = id;
    devices[id].name = name;
    devices[id].extending = ext;
  }
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(extending_peers_in(devices, {}), P{});
  // Birch is among the wanted ids but cannot extend, so it is left out.
  EXPECT_EQ(extending_peers_in(devices, {"c", "b", "a"}), (P{{"Ash", "a"}, {"Cedar", "c"}}));
  EXPECT_EQ(extending_peers_in(devices, {"c"}), (P{{"Cedar", "c"}}));
}

// Watcher w has one stream for each outcome: screen 0 keeps its route, 1 gets another route, 2 is
// refused and 3 has no plan. The stream of x must not appear, although screen 0 has a plan.
TEST(ScreenLookups, AStreamMissingFromTheNewPlansIsNotSilentlyKept) {
  video::ScreenStreams s;
  s.streams[{"w", 0}].route = video::StreamRoute::Direct;
  s.streams[{"w", 1}].route = video::StreamRoute::Direct;
  s.streams[{"w", 2}].route = video::StreamRoute::OwnRelay;
  s.streams[{"w", 3}].route = video::StreamRoute::Direct;
  s.streams[{"x", 0}].route = video::StreamRoute::Direct;
  const std::map<std::uint32_t, video::RouteChoice> plans = {
      {0, video::StreamRoute::Direct}, {1, video::StreamRoute::PublicRelay}, {2, std::string("too far")}};
  auto moved = mirroring::streams_to_replan(s, "w", plans);
  // Three of the five streams are reported: w's screens 1, 2 and 3, in the table's key order.
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].screen, 1u);
  EXPECT_EQ(std::get<video::StreamRoute>(moved[0].change), video::StreamRoute::PublicRelay);
  EXPECT_EQ(std::get<std::string>(moved[1].change), "too far");
  EXPECT_EQ(moved[2].screen, 3u);
  EXPECT_EQ(std::get<std::string>(moved[2].change), "Still working out how this computer is reached.");
}

ui::Note note(std::string from, std::string key, std::optional<std::string> icon = std::nullopt) {
  ui::Note n;
  n.from = std::move(from);
  n.key = std::move(key);
  n.icon = std::move(icon);
  return n;
}

TEST(Notes, MatchingNotesAreDroppedWithTheirTags) {
  std::vector<ui::Note> list = {note("p", "1"), note("p", "2"), note("p", "1"), note("q", "1")};
  std::vector<std::string> tags;
  // The helper returns true for a note to keep, hence the negation, and adds a tag to `tags` for
  // each one it rejects. Both p/1 notes go, so the same tag is listed twice; p/2 and q/1 each
  // differ in one part and stay.
  std::erase_if(list, [&](const ui::Note& n) { return !notes::keep_unless_matching("p", "1", n, tags); });
  EXPECT_EQ(tags, (std::vector<std::string>{"p/1", "p/1"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "2");
  EXPECT_EQ(list[1].from, "q");
}

TEST(Notes, PicturesNothingNamesAreDropped) {
  // All three entries share one picture, so only their names can decide which of them stay.
  auto pic = std::make_shared<const std::string>("png");
  notes::IconPictures pictures = {{"kept", pic}, {"expected", pic}, {"stale", pic}};
  // "kept" is named by a note and "expected" by the last argument, though no note from q exists
  // yet. Nothing names "stale". The note without an icon protects no picture.
  notes::prune_icons({note("p", "1", "kept"), note("p", "2")}, pictures, {{"q", {"expected"}}});
  EXPECT_EQ(pictures.size(), 2u);
  EXPECT_FALSE(pictures.count("stale"));
  // With no notes and nothing expected, the two remaining pictures go as well.
  notes::prune_icons({}, pictures, {});
  EXPECT_TRUE(pictures.empty());
}

}  // namespace
}  // namespace sk::runtime
