// The Pointer section at work. On Alder's Settings page the person drags "Pointer
// speed" up, and the same motion of Alder's mouse takes Birch's pointer further; typed
// back to 1, it goes as far as the mouse again. "Edge resistance" makes a short push
// at the edge stay on Alder while a long one crosses; "Wait at the edge" holds a push
// back until the pointer has rested there; "Or touch it twice" crosses on the second
// touch only. Each is set back to 0 by keys before the next. Scroll Lock holds the
// pointer on Birch; letting go puts it in the middle of Birch's screen while mouse
// motion is sent, and leaves it be once "Send mouse motion while locked" is off. The
// wheel's switches and sliders change the buttons a window under the pointer on Birch
// gets for the same notches on Alder. A journey of its own, "corners", switches the four
// dead corners on: a push at a corner stays, on Alder and on Birch, and "Corner size"
// widens them.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

constexpr auto kQuiet = 300ms;
// How long a push that is not to cross is watched for a crossing.
constexpr auto kNoCrossing = 1500ms;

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

// Whether B's pointer moves from where it was within the time.
bool b_moves(Screen& b, const Pointer& from, std::chrono::milliseconds limit) {
  return wait_until([&] { return !(b.pointer() == from); }, limit);
}

// From just in from the edge, one push of 25 px past it, which does not cross: A's
// pointer rests against the edge and B's stays still. Why not, or empty.
std::string push_stays(Person& a, Person& b, Edge e, const std::string& with) {
  if (auto w = near_edge(a, b, e); !w.empty()) return w;
  const auto [dx, dy] = outward(e);
  const Pointer b0 = b.screen->pointer();
  a.screen->move_by(19 * dx, 19 * dy);
  a.screen->move_by(6 * dx, 6 * dy);
  if (b_moves(*b.screen, b0, kNoCrossing))
    return "with " + with + ", a push of 25 px at " + a.name + "'s " + edge_word(e) + " edge crossed to " + b.name;
  if (auto d = a.drawn(); d && shows_text(*d, pointer_on(b)))
    return "with " + with + ", after a push of 25 px " + a.name + "'s window says \"" + pointer_on(b) + "\"";
  return {};
}

std::string home(Person& a, Person& b) {
  chord(*a.screen, {XK_Control_L, XK_Alt_L, XK_Escape});
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, pointer_on(b)); }, kWait))
    return "after Ctrl+Alt+Esc, " + a.name + "'s window still says \"" + pointer_on(b) + "\"";
  return stays_on_a(*a.screen, *b.screen);
}

std::string edge_resistance(Journey& j, Person& a, Person& b, Edge side) {
  constexpr double kResistance = 150;
  if (auto w = type_number(a, "Edge resistance", "edge_resistance", kResistance); !w.empty()) return w;
  if (auto w = push_stays(a, b, side, "edge resistance 150 px"); !w.empty()) return w;
  // A long push, a step at a time: it crosses only once it has gone past the resistance.
  if (auto w = near_edge(a, b, side); !w.empty()) return w;
  const auto [dx, dy] = outward(side);
  const Pointer b0 = b.screen->pointer();
  int pushed = 0;
  bool crossed = false;
  for (; pushed < 600 && !crossed; pushed += 20) {
    a.screen->move_by(20 * dx, 20 * dy);
    crossed = b_moves(*b.screen, b0, 400ms);
  }
  if (!crossed) return "with edge resistance " + number_text(kResistance) + ", a push of 600 px never crossed";
  // The first 20 px only reach the edge from 20 px in.
  if (pushed - 20 < kResistance)
    return "with edge resistance " + number_text(kResistance) + ", the pointer crossed after a push of " +
           std::to_string(pushed) + " px";
  if (auto w = comes_back_over(a, b, side); !w.empty()) return w;
  j.say("\"Edge resistance\" typed as 150 px: a push of 25 px stays on Alder, one of " + std::to_string(pushed) +
        " px crosses");
  return type_number(a, "Edge resistance", "edge_resistance", 0);
}

std::string wait_at_edge(Journey& j, Person& a, Person& b, Edge side) {
  constexpr double kDelay = 500;
  if (auto w = type_number(a, "Wait at the edge", "switch_delay_ms", kDelay); !w.empty()) return w;
  if (auto w = push_stays(a, b, side, "a wait at the edge of 500 ms"); !w.empty()) return w;
  const Pointer b0 = b.screen->pointer();
  // Still against the edge past the wait: the next push goes over.
  const auto [dx, dy] = outward(side);
  a.screen->move_by(4 * dx, 4 * dy);
  if (!b_moves(*b.screen, b0, 2s))
    return "with a wait at the edge of 500 ms, a push after resting there longer did not cross";
  if (auto w = comes_back_over(a, b, side); !w.empty()) return w;
  j.say("\"Wait at the edge\" typed as 500 ms: a push stays on Alder, and pushed again after resting at the edge "
        "it crosses");
  return type_number(a, "Wait at the edge", "switch_delay_ms", 0);
}

std::string touch_twice(Journey& j, Person& a, Person& b, Edge side) {
  constexpr double kTap = 1000;
  if (auto w = type_number(a, "Or touch it twice", "switch_double_tap_ms", kTap); !w.empty()) return w;
  // Touched once after a long while away: it stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(int(kTap)));
  if (auto w = push_stays(a, b, side, "\"Or touch it twice\" at 1000 ms"); !w.empty()) return w;
  const Pointer b0 = b.screen->pointer();
  // Away from the edge and back within the time: the second touch crosses.
  const auto [dx, dy] = outward(side);
  a.screen->move_by(-10 * dx, -10 * dy);
  a.screen->move_by(12 * dx, 12 * dy);
  if (!b_moves(*b.screen, b0, 2s))
    return "with \"Or touch it twice\" at 1000 ms, a second touch soon after the first did not cross";
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, pointer_on(b)); }, kWait))
    return "after a second touch crossed, " + a.name + "'s window does not say \"" + pointer_on(b) + "\"";
  // Coming back over the edge takes two touches too: the keys bring it home.
  if (auto w = home(a, b); !w.empty()) return w;
  j.say("\"Or touch it twice\" typed as 1000 ms: one touch stays on Alder, a second one soon after crosses");
  return type_number(a, "Or touch it twice", "switch_double_tap_ms", 0);
}

// The switch found by its text, flipped by a click until it shows `on`.
std::string flip(Person& a, const std::string& text, bool on) {
  const Find sw = any_item(text, "switch", Part::Page);
  const std::string what = "the switch \"" + text + "\"";
  if (auto why = scroll_to(a, what, sw); !why.empty()) return why;
  return press(a, what, sw, [&](const Drawn& d) { return sw(d) && sw(d)->selected == on; });
}

// With the pointer on B just in from the edge it came over, Scroll Lock holds it there:
// the mouse on A moved far back the way it came leaves it on B, at B's edge, and A's
// window says it is locked. Scroll Lock again lets go; where B's pointer is then.
std::optional<Pointer> locked_back(Person& a, Person& b, Edge side, std::string& why) {
  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  tap(sa, XK_Scroll_Lock);
  const std::string locked = "Pointer locked here";
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, locked); }, kWait))
    return why = "after Scroll Lock, " + a.name + "'s window does not say \"" + locked + "\"", std::nullopt;
  const auto [dx, dy] = outward(side);
  for (int i = 0; i < 12; ++i) sa.move_by(-20 * dx, -20 * dy);
  const Pointer there = settled(sb, kQuiet, kWait);
  const bool at_edge = dx < 0 ? there.x >= sb.width() - 2 : dx > 0 ? there.x <= 1 : dy < 0 ? there.y >= sb.height() - 2
                                                                                            : there.y <= 1;
  if (!at_edge)
    return why = "locked, 240 px of motion back over the edge left " + b.name + "'s pointer at " + at(there) +
                 " rather than against its " + edge_word(opposite(side)) + " edge",
           std::nullopt;
  const std::string held = "Pointer locked on " + b.name;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, held); }, 5s))
    return why = "locked, after motion back over the edge " + a.name + "'s window does not say \"" + held + "\"",
           std::nullopt;
  tap(sa, XK_Scroll_Lock);
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, locked); }, kWait))
    return why = "after Scroll Lock again, " + a.name + "'s window still says \"" + locked + "\"", std::nullopt;
  return settled(sb, kQuiet, kWait);
}

// Ctrl+Alt+Esc brings the pointer home from wherever it is on B.
std::string scroll_lock(Journey& j, Person& a, Person& b, Edge side) {
  Screen& sb = *b.screen;
  const Pointer middle{sb.width() / 2, sb.height() / 2};
  std::string why;
  if (auto w = crosses_at(a, b, side); !w.empty()) return w;
  auto let_go = locked_back(a, b, side, why);
  if (!let_go) return "sending motion while locked, " + why;
  if (!(*let_go == middle))
    return "sending motion while locked, Scroll Lock let go with " + b.name + "'s pointer at " + at(*let_go) +
           " rather than in the middle of its screen, " + at(middle);
  if (auto w = home(a, b); !w.empty()) return w;
  j.say("Scroll Lock kept the pointer on Birch against 240 px of motion back, and, with motion sent, letting go put "
        "it in the middle of Birch's screen");
  if (auto w = flip(a, "Send mouse motion while locked", false); !w.empty()) return w;
  if (!wait_until([&] { return bool_setting(a, "relative_mouse") == false; }, kWait))
    return "after \"Send mouse motion while locked\" was clicked off, config.json's relative_mouse is not false";
  if (auto w = crosses_at(a, b, side); !w.empty()) return w;
  let_go = locked_back(a, b, side, why);
  if (!let_go) return "with places sent while locked, " + why;
  if (*let_go == middle)
    return "with places sent while locked, Scroll Lock let go with " + b.name + "'s pointer moved to the middle";
  if (auto w = home(a, b); !w.empty()) return w;
  j.say("\"Send mouse motion while locked\" clicked off: Scroll Lock still holds the pointer on Birch, and letting "
        "go leaves it at " + at(*let_go) + " where the mouse took it");
  return {};
}

// A window of the journey's own over the whole of a display, keeping the buttons its
// presses name, as an application under the pointer gets the wheel.
class ButtonWindow {
 public:
  static std::unique_ptr<ButtonWindow> open(const std::string& display, std::string& why) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (!d) return why = "cannot open " + display + " for a window to scroll in", nullptr;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = ButtonPressMask | StructureNotifyMask;
    attrs.background_pixel = WhitePixel(d, screen);
    const ::Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen),
                                     DisplayHeight(d, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
    XMapRaised(d, w);
    std::unique_ptr<ButtonWindow> bw(new ButtonWindow(d, w));
    if (!wait_until([&] { return bw->read(), bw->mapped_; }, kWait))
      return why = "the window to scroll in never showed on " + display, nullptr;
    return bw;
  }
  ~ButtonWindow() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  // The buttons pressed since last asked.
  std::vector<unsigned> taken() {
    read();
    return std::exchange(buttons_, {});
  }

 private:
  ButtonWindow(::Display* d, ::Window w) : d_(d), w_(w) {}
  void read() {
    XSync(d_, False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      mapped_ |= e.type == MapNotify;
      if (e.type == ButtonPress) buttons_.push_back(e.xbutton.button);
    }
  }
  ::Display* d_;
  ::Window w_;
  bool mapped_ = false;
  std::vector<unsigned> buttons_;
};

std::string buttons_text(const std::vector<unsigned>& v) {
  if (v.empty()) return "none";
  std::string out;
  for (unsigned b : v) out += (out.empty() ? "" : " ") + std::to_string(b);
  return out;
}

// With the pointer on B, the wheel on A turned `notches` times by `button`: B's window
// gets `want` presses of `gets`. Why not, or empty.
std::string wheel_gives(Person& a, ButtonWindow& on_b, unsigned button, int notches, unsigned gets, int want,
                        const std::string& with) {
  on_b.taken();
  for (int i = 0; i < notches; ++i) {
    a.screen->button(button, true);
    a.screen->button(button, false);
  }
  const std::vector<unsigned> expected(std::size_t(std::max(want, 0)), gets);
  std::vector<unsigned> got;
  wait_until(
      [&] {
        auto more = on_b.taken();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= expected.size();
      },
      5s);
  std::this_thread::sleep_for(kQuiet);
  auto more = on_b.taken();
  got.insert(got.end(), more.begin(), more.end());
  if (got != expected)
    return "with " + with + ", " + std::to_string(notches) + " notches of button " + std::to_string(button) + " on " +
           a.name + " gave the window under the pointer buttons " + buttons_text(got) + " rather than " +
           buttons_text(expected);
  return {};
}

std::string wheel(Journey& j, Person& a, Person& b, Edge side) {
  std::string why;
  auto on_b = ButtonWindow::open(j.args().display_b, why);
  if (!on_b) return why;
  auto over = [&](const std::function<std::string()>& body) -> std::string {
    if (auto w = crosses_at(a, b, side); !w.empty()) return w;
    if (auto w = body(); !w.empty()) return w;
    return home(a, b);
  };
  if (auto w = over([&] {
        if (auto w = wheel_gives(a, *on_b, 5, 2, 5, 2, "the wheel as it came"); !w.empty()) return w;
        return wheel_gives(a, *on_b, 7, 2, 7, 2, "the wheel as it came");
      });
      !w.empty())
    return w;
  j.say("with the wheel as it came, 2 notches down and 2 right on Alder give Birch's window buttons 5 5 and 7 7");

  if (auto w = flip(a, "Swap scroll direction across platforms", true); !w.empty()) return w;
  if (auto w = flip(a, "Turn the wheel round", true); !w.empty()) return w;
  if (auto w = flip(a, "Turn sideways scrolling round", true); !w.empty()) return w;
  if (!wait_until([&] { return bool_setting(a, "scroll_invert_x") == true; }, kWait))
    return "after \"Turn sideways scrolling round\" was clicked on, config.json's scroll_invert_x is not true";
  if (auto w = over([&] {
        const std::string with = "both wheels turned round, and the direction swapped between a Mac and a PC";
        if (auto w = wheel_gives(a, *on_b, 5, 2, 4, 2, with); !w.empty()) return w;
        return wheel_gives(a, *on_b, 7, 2, 6, 2, with);
      });
      !w.empty())
    return w;
  j.say("\"Turn the wheel round\" and \"Turn sideways scrolling round\" clicked on: the same notches give buttons 4 4 "
        "and 6 6; \"Swap scroll direction across platforms\" on changes nothing between these two");

  auto up = drag_slider(a, "Scroll speed", "scroll_scale_y", 0.74, why);
  if (!up) return why;
  auto sideways = drag_slider(a, "Sideways", "scroll_scale_x", 0.74, why);
  if (!sideways) return why;
  if (*up < 2 || *sideways < 2)
    return "\"Scroll speed\" and \"Sideways\" dragged to three quarters of their tracks show " + number_text(*up) +
           " and " + number_text(*sideways);
  if (auto w = over([&] {
        const std::string with = "scroll speeds " + number_text(*up) + " and " + number_text(*sideways);
        if (auto w = wheel_gives(a, *on_b, 5, 2, 4, int(std::floor(2 * *up)), with); !w.empty()) return w;
        return wheel_gives(a, *on_b, 7, 2, 6, int(std::floor(2 * *sideways)), with);
      });
      !w.empty())
    return w;
  j.say("\"Scroll speed\" dragged to " + number_text(*up) + "x and \"Sideways\" to " + number_text(*sideways) +
        "x: 2 notches give Birch's window " + std::to_string(int(std::floor(2 * *up))) + " and " +
        std::to_string(int(std::floor(2 * *sideways))) + " presses");
  return {};
}

// From 20 px in from A's edge `e` (left or right) at height y, a push of 25 px past it:
// whether B's pointer moved, that is, the pointer crossed.
bool crosses_at_height(Person& a, Person& b, Edge e, int y) {
  Screen& sa = *a.screen;
  const int dx = outward(e).first;
  const Pointer from{dx > 0 ? sa.width() - 20 : 20, y};
  glide_to(sa, from.x, from.y);
  if (!wait_until([&] { return sa.pointer() == from; }, 5s)) return false;
  const Pointer b0 = b.screen->pointer();
  sa.move_by(19 * dx, 0);
  sa.move_by(6 * dx, 0);
  return b_moves(*b.screen, b0, kNoCrossing);
}

// With the pointer on B, which lies beyond A's edge `e`, the mouse on A takes it to 20 px
// in from B's edge facing A at height y and pushes 25 px past it. Why the pointer did not
// do as `home` says, or empty.
std::string pushed_back_on_b(Person& a, Person& b, Edge e, int y, bool home) {
  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  const int dx = outward(e).first;
  const Pointer to{dx > 0 ? 20 : sb.width() - 20, y};
  for (int i = 0; i < 40 && !(sb.pointer() == to); ++i) {
    const Pointer at_b = settled(sb, kQuiet, 5s);
    sa.move_by(std::clamp(to.x - at_b.x, -100, 100), std::clamp(to.y - at_b.y, -100, 100));
  }
  if (!(sb.pointer() == to)) return "the mouse on Alder did not take Birch's pointer to " + at(to) + " (it is at " + at(sb.pointer()) + ")";
  sa.move_by(-19 * dx, 0);
  sa.move_by(-6 * dx, 0);
  const std::string says = pointer_on(b);
  const bool came = wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, says); }, kNoCrossing);
  if (came != home)
    return std::string("pushed at Birch's ") + edge_word(opposite(e)) + " edge at " + std::to_string(y) +
           " px from the top, the pointer " + (came ? "came home" : "stayed on Birch");
  return {};
}

// Both started, Alder on its Settings page; where the settings files place Birch.
std::string start_on_settings(Journey& j, std::optional<Edge>& side) {
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (!wait_until([&] { return (side = edge_towards(j.a, j.b)).has_value(); }, kWait))
    return "the settings files do not place Birch beyond an edge of Alder";
  return {};
}

std::string corners(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  std::optional<Edge> side;
  if (auto why = start_on_settings(j, side); !why.empty()) return why;
  if (*side != Edge::Right && *side != Edge::Left)
    return "the kept settings place Birch at Alder's " + std::string(edge_word(*side)) + " edge, not beside it";
  const Edge e = *side;
  const std::string edge = edge_word(e), facing = edge_word(opposite(e));
  const int h = a.screen->height();
  if (!crosses_at_height(a, b, e, 10)) return "with no dead corner, a push at Alder's " + edge + " edge 10 px from the top did not cross";
  if (auto w = home(a, b); !w.empty()) return w;

  const Find size = item("Corner size", "slider", Part::Page);
  if (auto d = a.drawn(); d && shows(*d, size)) return "\"Corner size\" shows while no corner is dead";
  for (const char* corner : {"Top left", "Top right", "Bottom left", "Bottom right"})
    if (auto w = flip(a, corner, true); !w.empty()) return w;
  if (!wait_until([&] { return number_setting(a, "dead_corners") == 15; }, kWait))
    return "with the four corners switched on, config.json's dead_corners holds " + shown(number_setting(a, "dead_corners"));
  if (!wait_for(a, size, kWait)) return "with a dead corner, Alder's Pointer section shows no \"Corner size\"";
  j.say("\"Top left\", \"Top right\", \"Bottom left\" and \"Bottom right\" switched on: dead_corners 15, and "
        "\"Corner size\" shows");

  for (int y : {10, h - 10})
    if (crosses_at_height(a, b, e, y)) return "a push at Alder's " + edge + " edge " + std::to_string(y) + " px from the top crossed into a dead corner";
  if (!crosses_at_height(a, b, e, h / 2)) return "with the corners dead, a push at the middle of Alder's " + edge + " edge did not cross";
  for (int y : {10, h - 10})
    if (auto w = pushed_back_on_b(a, b, e, y, false); !w.empty()) return w;
  if (auto w = pushed_back_on_b(a, b, e, h / 2, true); !w.empty()) return w;
  j.say("pushed at Alder's " + edge + " edge 10 px from the top and the bottom, the pointer stays; at the middle it "
        "crosses; on Birch the same at its " + facing + " edge, and at the middle it comes home");

  if (!crosses_at_height(a, b, e, 60)) return "with corners of 24 px, a push at Alder's " + edge + " edge 60 px from the top did not cross";
  if (auto w = home(a, b); !w.empty()) return w;
  if (auto w = type_number(a, "Corner size", "dead_corner_px", 100); !w.empty()) return w;
  if (crosses_at_height(a, b, e, 60)) return "with \"Corner size\" at 100 px, a push 60 px from the top still crossed";
  j.say("\"Corner size\" typed as 100 px: a push 60 px from the top, which crossed with 24 px, stays on Alder");

  for (const char* corner : {"Top left", "Top right", "Bottom left", "Bottom right"})
    if (auto w = flip(a, corner, false); !w.empty()) return w;
  if (!wait_until([&] { return number_setting(a, "dead_corners") == 0; }, kWait))
    return "with the four corners switched off, config.json's dead_corners holds " + shown(number_setting(a, "dead_corners"));
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, size); }, kWait))
    return "\"Corner size\" still shows with no corner dead";
  if (!crosses_at_height(a, b, e, 10)) return "with the corners switched off again, a push 10 px from the top did not cross";
  if (auto w = home(a, b); !w.empty()) return w;
  j.say("switched off again: dead_corners 0, \"Corner size\" goes, and a push 10 px from the top crosses");
  return {};
}

std::string pointer_settings(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  std::optional<Edge> side;
  if (auto why = start_on_settings(j, side); !why.empty()) return why;
  if (auto w = pointer_speed(j, a, b, *side); !w.empty()) return w;
  if (auto w = edge_resistance(j, a, b, *side); !w.empty()) return w;
  if (auto w = wait_at_edge(j, a, b, *side); !w.empty()) return w;
  if (auto w = touch_twice(j, a, b, *side); !w.empty()) return w;
  if (auto w = scroll_lock(j, a, b, *side); !w.empty()) return w;
  if (auto w = wheel(j, a, b, *side); !w.empty()) return w;
  return {};
}

const bool registered = add_journey("pointer_settings", pointer_settings);
const bool registered_corners = add_journey("corners", corners);

}  // namespace
}  // namespace sk::e2e
