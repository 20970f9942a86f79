/*
 * Steps that journeys share, each driving one or two people's windows and judging success by what
 * is drawn there. Each returns an empty string when it worked, or else a sentence saying what went
 * wrong, so a journey can stop at the first non-empty answer.
 */
#include "tests/e2e/journeys/first_start.h"

namespace sk::e2e {

std::string past_first_step(Person& p) {
  const Find where = item("Where is your other computer?", "label", Part::Page);
  const Find next = item("Continue", "button", Part::Page);
  // Either sight will do, because the window may already stand at the question.
  if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, where) || shows(d, next); }, kWait))
    return p.name + "'s window shows no first-start step";
  // Already at the question, so there is no Continue to press.
  if (auto d = p.drawn(); d && shows(*d, where)) return {};
  return press(p, "Continue", next, [&](const Drawn& d) { return shows(d, where); });
}

std::string choose_place(Person& p, const std::string& title) {
  const Find card = item(title, "custom", Part::Page);
  return press(p, "\"" + title + "\"", card, [&](const Drawn& d) {
    auto c = card(d);
    return c && c->selected;
  });
}

std::string let_in_both(Person& a, Person& b) {
  const Find b_allow = under(a.name + " wants to connect", "Allow", Part::Side);
  if (auto why = press(b, "Allow under \"" + a.name + " wants to connect\"", b_allow,
                       [&](const Drawn& d) { return !shows(d, b_allow); });
      !why.empty())
    return why;

  const Find a_allow = under(b.name + " wants to connect", "Allow", Part::Side);
  // Alder-side prompts are optional: a window that already lists the other under Connected passes
  // too, and the press below is then skipped.
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, a_allow) || listed_connected(d, b.name); }, kWait))
    return a.name + "'s window showed neither " + b.name + "'s prompt nor " + b.name + " under Connected";
  if (auto d = a.drawn(); d && shows(*d, a_allow)) {
    if (auto why = press(a, "Allow under \"" + b.name + " wants to connect\"", a_allow,
                         [&](const Drawn& d) { return !shows(d, a_allow); });
        !why.empty())
      return why;
  }
  // One side can show the connection before the other, so each window gets its own wait.
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const std::string name = other->name;
    if (!wait_drawn(*p, [&](const Drawn& d) { return listed_connected(d, name); }, kWait))
      return p->name + "'s window does not show " + name + " under Connected";
  }
  return {};
}

}  // namespace sk::e2e
