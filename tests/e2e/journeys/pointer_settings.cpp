// The Pointer section at work. On Alder's Settings page the person drags "Pointer
// speed" up, and the same motion of Alder's mouse takes Birch's pointer further; typed
// back to 1, it goes as far as the mouse again.

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

constexpr auto kQuiet = 300ms;

std::string at(const Pointer& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::string shown(const std::optional<double>& v) { return v ? number_text(*v) : "nothing"; }

std::optional<double> field_number(const Person& p, const std::string& caption) {
  auto d = p.drawn();
  auto f = d ? in_row(caption, "field")(*d) : std::nullopt;
  if (!f) return std::nullopt;
  return std::strtod(f->text.c_str(), nullptr);
}

// Waits until the settings file holds `want` for `key`, as the core keeps what it took.
std::string saved_as(const Person& a, const std::string& caption, const char* key, double want) {
  std::optional<double> saved;
  if (!wait_until([&] { return (saved = number_setting(a, key)) && std::fabs(*saved - want) < 1e-9; }, kWait))
    return "after \"" + caption + "\" was set to " + number_text(want) + ", config.json's " + key + " holds " +
           shown(saved);
  return {};
}

// Types the number into the slider's value field and leaves it by a click on the row's
// caption, as a person leaves a field by clicking beside it.
std::string type_number(Person& a, const std::string& caption, const char* key, double n) {
  const Find field = in_row(caption, "field");
  const std::string what = "the value field of \"" + caption + "\"";
  // Back from an edge, the mouse goes over to the window first.
  Screen& sa = *a.screen;
  const Pointer middle{sa.width() / 2, sa.height() / 2};
  glide_to(sa, middle.x, middle.y);
  if (!wait_until([&] { return sa.pointer() == middle; }, 5s))
    return a.name + "'s pointer stays at " + at(sa.pointer()) + " when the mouse takes it to the middle of its screen";
  if (auto why = scroll_to(a, what, field); !why.empty()) return why;
  if (auto why = type_into(a, what, field, number_text(n)); !why.empty()) return why;
  if (!wait_until([&] { return field_number(a, caption) == n; }, kWait))
    return "after " + number_text(n) + " was typed, " + what + " shows " + shown(field_number(a, caption));
  const Find label = any_item(caption, "label", Part::Page);
  if (auto why = press(a, "the caption \"" + caption + "\"", label,
                       [&](const Drawn& d) { return field(d) && !field(d)->selected; });
      !why.empty())
    return why;
  return saved_as(a, caption, key, n);
}

// Drags the slider's handle to that fraction of its track; the number it settles on.
std::optional<double> drag_slider(Person& a, const std::string& caption, const char* key, double fraction,
                                  std::string& why) {
  const Find track = item(caption, "slider", Part::Page);
  if (why = scroll_to(a, "the slider \"" + caption + "\"", track); !why.empty()) return std::nullopt;
  auto on = wait_still(a, track, kWait);
  if (!on) return why = "Alder's window has no slider \"" + caption + "\"", std::nullopt;
  const int x = int(std::lround(on->screen.x0 + fraction * (on->screen.x1 - on->screen.x0)));
  if (!drag(*a.screen, *on, x, int(std::lround(on->screen.cy()))))
    return why = "Alder's pointer did not reach the place on \"" + caption + "\" it was dragged to", std::nullopt;
  std::optional<double> value, saved;
  if (!wait_until(
          [&] {
            value = field_number(a, caption);
            saved = number_setting(a, key);
            return value && saved && std::fabs(*saved - *value) < 1e-9;
          },
          kWait))
    return why = "after the drag, \"" + caption + "\" shows " + shown(value) + " and config.json's " + key +
                 " holds " + shown(saved),
           std::nullopt;
  return value;
}

// The same motion on Alder's mouse moves Birch's pointer `speed` times as far.
std::string goes_as_far(Person& a, Person& b, double speed) {
  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  sa.move_by(0, 1);  // what is left of the push rides on one small step
  const Pointer before = settled(sb, kQuiet, kWait);
  constexpr int kMotion = 20;
  sa.move_by(0, kMotion);
  const int want = int(std::lround(kMotion * speed));
  Pointer now = before;
  wait_until([&] { return (now = sb.pointer()).y - before.y == want; }, 5s);
  now = settled(sb, kQuiet, kWait);
  if (std::abs((now.y - before.y) - want) > 1)
    return "at pointer speed " + number_text(speed) + ", " + std::to_string(kMotion) + " px of motion on " + a.name +
           " moved " + b.name + "'s pointer from " + at(before) + " to " + at(now) + " rather than " +
           std::to_string(want) + " px";
  return {};
}

std::string pointer_speed(Journey& j, Person& a, Person& b, Edge side) {
  if (auto w = crosses_at(a, b, side); !w.empty()) return "at pointer speed 1, " + w;
  if (auto w = goes_as_far(a, b, 1); !w.empty()) return w;
  if (auto w = comes_back_over(a, b, side); !w.empty()) return w;
  std::string why;
  auto speed = drag_slider(a, "Pointer speed", "pointer_speed", 0.65, why);
  if (!speed) return why;
  if (*speed < 1.5) return "\"Pointer speed\" dragged to two thirds of its track shows " + number_text(*speed);
  if (!push_at(*a.screen, *b.screen, side, kWait)) return "at pointer speed " + number_text(*speed) +
                                                          ", the pointer never crossed";
  if (auto w = goes_as_far(a, b, *speed); !w.empty()) return w;
  if (auto w = comes_back_over(a, b, side); !w.empty()) return w;
  j.say("\"Pointer speed\" dragged to " + number_text(*speed) + "x: 20 px of motion on Alder moves Birch's pointer " +
        std::to_string(std::lround(20 * *speed)) + " px");
  if (auto w = type_number(a, "Pointer speed", "pointer_speed", 1); !w.empty()) return w;
  if (auto w = crosses_at(a, b, side); !w.empty()) return "with pointer speed typed back to 1, " + w;
  if (auto w = comes_back_over(a, b, side); !w.empty()) return w;
  j.say("\"Pointer speed\" typed back to 1: Birch's pointer goes as far as the mouse again");
  return {};
}

std::string pointer_settings(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  std::optional<Edge> side;
  if (!wait_until([&] { return (side = edge_towards(a, b)).has_value(); }, kWait))
    return "the settings files do not place Birch beyond an edge of Alder";
  if (auto w = pointer_speed(j, a, b, *side); !w.empty()) return w;
  return {};
}

const bool registered = add_journey("pointer_settings", pointer_settings);

}  // namespace
}  // namespace sk::e2e
