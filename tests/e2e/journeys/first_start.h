#pragma once
// Steps of a first start that more than one journey takes: past the first step, a
// place chosen for the other computer, and a pairing asked for let in on both sides.

#include <string>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {

// The first step says what there is to allow here; once it offers Continue, the
// person goes on to the step that adds a computer.
std::string past_first_step(Person& p);
// Clicks one of the answers to "Where is your other computer?" until it is the chosen one.
std::string choose_place(Person& p, const std::string& title);
// After `a` asked to pair with `b`: Allow on b's prompt, Allow on a's where it is asked
// in turn; then each lists the other as connected.
std::string let_in_both(Person& a, Person& b);

}  // namespace sk::e2e
