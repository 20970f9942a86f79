#pragma once
// Where the other computer sits beside this one, as the layout map draws it and the
// settings file keeps it, and what the pointer does at each edge of A's screen.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/journeys/pointer.h"

namespace sk::e2e {

Edge opposite(Edge e);
// The unit step of a push against that edge.
std::pair<int, int> outward(Edge e);
// "right", "left", "top" or "bottom".
const char* edge_word(Edge e);

// The side of `own`'s box on which `other`'s box lies on the layout map.
std::optional<Edge> side_on_map(const Drawn& d, const std::string& own, const std::string& other);

// The named computers' boxes on p's layout map, in that order, once they have stayed put a
// moment (a zoom still settling moves them); none when one is missing.
std::optional<std::vector<DrawnItem>> boxes_at_rest(const Person& p, const std::vector<std::string>& names);

// On p's layout map, drags `moving`'s box to where `from`'s box would sit mirrored
// through `pivot`'s box (Alder's other side, for Birch around Alder), turning the wheel
// over `pivot`'s box first until there is room. `turns` says how often. Why not, or empty.
std::string drag_beyond(Person& p, const std::string& pivot, const std::string& from, const std::string& moving,
                        int& turns);

// One computer's place in the layout a settings file holds.
struct Place {
  long long x = 0, y = 0;
};
std::optional<Place> place_in(const json::Value& settings, const std::string& id);
// A text member at the top of the settings file the program keeps ("device_id").
std::string setting_text(const Person& p, const std::string& key);

// What A's window says while the pointer is on B.
std::string pointer_on(const Person& b);

// Pushed against that edge of A's screen, the pointer comes in at B's facing edge, B's
// pointer follows the mouse on A and A's window says so. Why not, or empty, in the
// persons' names.
std::string crosses_at(Person& a, Person& b, Edge e);
// A's pointer 20 px in from that edge, and B's pointer still. Why not, or empty.
std::string near_edge(Person& a, Person& b, Edge e);
// Pushed against that edge, A's pointer stays at it and B's does not move. Why not, or empty.
std::string stays_at(Person& a, Person& b, Edge e);
// With the pointer on B just in from the edge it came over, the mouse on A moved back
// the way it came brings it home at that edge of A. Why not, or empty.
std::string comes_back_over(Person& a, Person& b, Edge e);

}  // namespace sk::e2e
