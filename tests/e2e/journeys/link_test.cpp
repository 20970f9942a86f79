// The network map's link test: each page from a fresh start of the paired copies,
// pictured into the run's shots/ for a person to look at, and on the network map A
// chooses B, clicks "Test connection", sees the test run and then its results with
// "Test again", which tests once more.

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

// Seconds from a window's first frame to its picture: the pair finds each other again first.
constexpr int kShotAfter = 4;

bool running(const Drawn& d, const std::string& other) {
  const std::string stages[] = {"Timing round trips\u2026", "Measuring the speed from " + other + "\u2026",
                                "Measuring the speed to " + other + "\u2026"};
  for (const DrawnItem& it : d.items)
    for (const std::string& s : stages)
      if (it.kind == "label" && it.text == s && in_part(d, it, Part::Page)) return true;
  return false;
}

// One test from the button `start`: it runs, with the spinner alone in the button's
// place (which writes no item), and ends with its results and "Test again".
std::string one_test(Person& p, const std::string& other, const std::string& start) {
  const Find again = item("Test again", "button", Part::Page);
  const Find button = item(start, "button", Part::Page);
  const std::string before = p.drawn() ? p.drawn()->line : std::string();
  if (auto why = press(p, "\"" + start + "\"", button,
                       [&](const Drawn& d) { return running(d, other) || (start != "Test again" && shows(d, again)); });
      !why.empty())
    return why;
  bool seen_running = false;
  std::string wrong;
  auto over = [&](const Drawn& d) {
    if (!running(d, other)) return seen_running && shows(d, again);
    seen_running = true;
    for (const DrawnItem& it : d.items)
      if (in_part(d, it, Part::Page) &&
          (it.text == "Test connection" || it.text == "Test again" || it.text == "Testing\u2026"))
        wrong = it.kind + " '" + it.text + "'";
    return !wrong.empty();
  };
  if (!wait_drawn(p, over, kWait)) {
    if (!seen_running) return p.name + "'s window never showed the link test to " + other + " running";
    return p.name + "'s link test to " + other + " never ended";
  }
  if (!wrong.empty()) return p.name + "'s window drew " + wrong + " while the link test ran";
  if (auto d = p.drawn())
    if (shows_text(*d, "Tested ", true)) return {};
  return p.name + "'s link test to " + other + " ended without its results";
}

std::string link_test(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  for (const char* page : {"layout", "map", "settings", "connections"}) {
    for (Person* p : {&a, &b}) p->stop();
    for (Person* p : {&a, &b}) glide_to(*p->screen, 100, 100);
    const std::string env_a = std::string("SKERRIVALE_TAB=") + page + " " + shot_env(a, page, kShotAfter);
    const std::string env_b = std::string("SKERRIVALE_TAB=") + page + " " + shot_env(b, page, kShotAfter);
    if (auto why = j.start_paired(env_a, env_b); !why.empty()) return std::string("on the ") + page + " page, " + why;
    for (Person* p : {&a, &b})
      if (auto why = keep_shot(*p, page); !why.empty()) return why;
    if (std::string_view(page) != "map") continue;

    const Find node = item(b.name, "custom", Part::Page);
    const Find header = item("Link to " + b.name, "label", Part::Page);
    if (auto why = press(a, b.name + " on the network map", node, [&](const Drawn& d) { return shows(d, header); });
        !why.empty())
      return why;
    if (auto why = one_test(a, b.name, "Test connection"); !why.empty()) return why;
    j.say("Alder tested its link to Birch from the network map and sees the results");
    if (auto why = one_test(a, b.name, "Test again"); !why.empty()) return "testing again: " + why;
    j.say("\"Test again\" ran the test once more");
  }
  j.say("pictures of each page of both windows are in the run's shots/");
  return {};
}

const bool registered = add_journey("link_test", link_test);

}  // namespace
}  // namespace sk::e2e
