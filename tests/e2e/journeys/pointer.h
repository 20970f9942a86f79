#pragma once
// Where the pointer is, as a person with both screens in front of them tells it: the
// computer whose pointer follows the mouse on A.

#include <optional>
#include <string>

#include "tests/e2e/person.h"

namespace sk::e2e {

enum class Edge { Left, Right, Top, Bottom };

// Pushes A's pointer against that edge of its display until B's pointer moves; a push
// that A does not take as one is pushed again, as a person would. False when the time ran out.
bool push_at(Screen& a, Screen& b, Edge edge, std::chrono::milliseconds limit);

// The edge of A's screens beyond which the layout both settings files hold places B,
// as a person reads it off the map; none until both files hold the same layout with
// both in it, or when B lies nowhere beyond one edge.
std::optional<Edge> edge_towards(const Person& a, const Person& b);
// The same, once it is there, waiting for both files up to the step's allowance.
std::optional<Edge> wait_edge_towards(const Person& a, const Person& b);

// The mouse on A moves B's pointer, step by step, and A's stays parked. Why not, or empty.
std::string follows_on_b(Screen& a, Screen& b);
// The mouse on A moves A's pointer, and B's stays where it is. Why not, or empty.
std::string stays_on_a(Screen& a, Screen& b);

// Takes the pointer over to B at the edge of A's screen the map shows B beyond, and
// checks that it is there. Why not, or empty.
std::string cross_to_b(Person& a, Person& b);
// Ctrl+Alt+Esc on A's keyboard brings the pointer home. Why not, or empty.
std::string come_home(Person& a, Person& b);

}  // namespace sk::e2e
