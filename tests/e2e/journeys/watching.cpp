// Watching. Birch's desktop is painted with a grid of coloured blocks. Alder clicks
// "Watch" on Birch's card: the page shows the picture, Alder's display shows Birch's
// blocks in it, and Birch's window says its screen is shared with Alder. Alder's
// pointer over the picture drives Birch's: Birch's pointer goes where it points, and a
// click there presses Birch's own "Map" tab; off the picture it lets go. "Full screen"
// over the picture gives Alder's window the whole display, and "Leave full screen" gives
// it back. "Open in a window" moves the picture into a window of its own, which shows the
// blocks, and the settings file keeps the choice; Alder's main window takes clicks beside
// it, and brought over it, "Show" on Birch's card brings that window in front again. That
// window fits the picture, goes full screen and back the same way and by Escape, and its
// "Put back" brings the picture back into the page and the window goes. "Close" ends the
// watch on both computers.

#include <cmath>
#include <regex>
#include <thread>

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/picture.h"
#include "tests/e2e/journeys/wm_stand_in.h"

namespace sk::e2e {
namespace {

const char* const kPicture = "watched screen";
const char* const kShared = "Screen shared with Alder";
const char* const kControlled = "Controlled by Alder";

std::string at(const Pointer& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Alder's pointer onto the picture at these fractions of it; Birch's pointer must go
// to the same place on Birch's screen.
std::string drives_to(Journey& j, const DrawnItem& pic, double fx, double fy) {
  Screen& sa = *j.a.screen;
  Screen& sb = *j.b.screen;
  const int ax = int(std::lround(pic.screen.x0 + fx * (pic.screen.x1 - pic.screen.x0)));
  const int ay = int(std::lround(pic.screen.y0 + fy * (pic.screen.y1 - pic.screen.y0)));
  glide_to(sa, ax, ay);
  // One pixel of the picture is a few of Birch's screen.
  const double per_pixel = double(sb.width()) / (pic.screen.x1 - pic.screen.x0);
  const double slack = 2 * per_pixel + 2;
  const double want_x = (ax - pic.screen.x0) / (pic.screen.x1 - pic.screen.x0) * sb.width();
  const double want_y = (ay - pic.screen.y0) / (pic.screen.y1 - pic.screen.y0) * sb.height();
  if (wait_until(
          [&] {
            const Pointer p = sb.pointer();
            return std::fabs(p.x - want_x) <= slack && std::fabs(p.y - want_y) <= slack;
          },
          kWait))
    return {};
  return "with Alder's pointer at " + std::to_string(ax) + "," + std::to_string(ay) +
         " over the picture, Birch's pointer is at " + at(sb.pointer()) + " rather than near " +
         std::to_string(int(want_x)) + "," + std::to_string(int(want_y));
}

// Birch's tab ("Map" or "Layout"), clicked where the picture shows it.
std::string click_through(Journey& j, const DrawnItem& pic, const std::string& name = "Map") {
  auto bd = j.b.drawn();
  auto tab = bd ? item(name, "button", Part::Page)(*bd) : std::nullopt;
  if (!tab) return "Birch's window shows no \"" + name + "\" tab";
  const float kx = (pic.screen.x1 - pic.screen.x0) / float(j.b.screen->width());
  const float ky = (pic.screen.y1 - pic.screen.y0) / float(j.b.screen->height());
  DrawnItem there = *tab;
  there.screen = {pic.screen.x0 + tab->screen.x0 * kx, pic.screen.y0 + tab->screen.y0 * ky,
                  pic.screen.x0 + tab->screen.x1 * kx, pic.screen.y0 + tab->screen.y1 * ky};
  if (auto why = drives_to(j, pic, (there.screen.cx() - pic.screen.x0) / (pic.screen.x1 - pic.screen.x0),
                           (there.screen.cy() - pic.screen.y0) / (pic.screen.y1 - pic.screen.y0));
      !why.empty())
    return why;
  // What Alder's person clicks is the picture, where it shows the tab.
  there.kind = pic.kind;
  there.text = pic.text;
  there.window = pic.window;
  if (!click(*j.a.screen, there)) return "Alder's pointer did not stay on Birch's \"" + name + "\" tab in the picture";
  if (!wait_drawn(j.b, [&](const Drawn& d) {
        auto t = item(name, "button", Part::Page)(d);
        return t && t->selected;
      }, kWait))
    return "clicking Birch's \"" + name + "\" tab in Alder's picture did not choose it on Birch";
  return {};
}

// Alder's pointer onto the empty foot of the side panel, off the picture; where it went.
std::optional<Pointer> park(Journey& j) {
  auto d = j.a.drawn();
  if (!d) return std::nullopt;
  const int x = int(d->window.x0 + 150 * d->pixels_per_point), y = int(d->window.y1 - 60 * d->pixels_per_point);
  glide_to(*j.a.screen, x, y);
  return Pointer{x, y};
}

// Alder's pointer leaves the picture for the side panel: Birch's stays where it was
// while Alder's moves on.
std::string lets_go(Journey& j) {
  Screen& sa = *j.a.screen;
  Screen& sb = *j.b.screen;
  const auto parked = park(j);
  if (!parked) return "Alder's window drew nothing";
  const int x = parked->x, y = parked->y;
  const Pointer left = settled(sb, 500ms, kWait);
  glide_to(sa, x, y - 100);
  glide_to(sa, x + 40, y - 50);
  if (!wait_until([&] { return sa.pointer() == Pointer{x + 40, y - 50}; }, 5s))
    return "Alder's pointer does not move over its own side panel";
  const Pointer now = settled(sb, 500ms, kWait);
  if (!(now == left))
    return "off the picture, Alder's pointer still moves Birch's (from " + at(left) + " to " + at(now) + ")";
  return {};
}

// The words of Alder's window, on its card and the bar over the picture, can be read.
std::string words_readable(Journey& j, const std::string& when) {
  std::string unread;
  const bool held = wait_until(
      [&] {
        auto d = j.a.drawn();
        if (!d) return false;
        for (const Find& words : {item(j.b.name, "label", Part::Side), item("Close", "button", Part::Page)}) {
          auto it = words(*d);
          if (!it) return false;
          if (!legible(j.args().display_a, it->screen)) {
            unread = it->text;
            return false;
          }
        }
        return true;
      },
      kWait);
  if (held) return {};
  (void)keep_display(j.args().display_a, j.a.run + "/shots/alder-display.png");
  if (unread.empty()) return when + "Alder's window does not show Birch's card and the picture's \"Close\"";
  return when + "Alder's window draws \"" + unread + "\" as a blot that cannot be read";
}

std::optional<bool> watch_window_setting(const Person& p) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find("watch_window") : nullptr;
  if (!v || !v->if_bool()) return std::nullopt;
  return *v->if_bool();
}

std::string setting_is(const Person& p, bool want, const std::string& after) {
  std::optional<bool> held;
  if (wait_until(
          [&] {
            held = watch_window_setting(p);
            return held == want;
          },
          kWait))
    return {};
  return "after " + after + ", config.json's watch_window is " +
         (held ? std::string(*held ? "true" : "false") : std::string("missing")) + " rather than " +
         (want ? "true" : "false");
}

// The caption under the Mirror/Extend drop-down's grid: "W×H · F fps", then perhaps " · R Mbit/s".
std::optional<std::smatch> caption_in(const Drawn& d, std::string& text) {
  static const std::regex form("^([0-9]+)\u00D7([0-9]+) \u00B7 ([0-9]+) fps( \u00B7 [0-9]+\\.[0-9] Mbit/s)?$");
  for (const DrawnItem& it : d.items) {
    std::smatch m;
    if (it.kind == "label" && std::regex_match(it.text, m, form)) {
      text = it.text;
      return m;
    }
  }
  return std::nullopt;
}

// The drop-down of the bar over the picture tells the picture's size and rate, those
// of the plan the title's hover text gives, in the shape of Birch's screen.
std::string caption_read(Journey& j, const DrawnItem& pic, const std::string& window = {}) {
  Person& a = j.a;
  auto shown = a.drawn(window);
  if (!shown) return "Alder's window drew nothing";
  // Near the top, where the bar shows.
  glide_to(*a.screen, int(std::lround(pic.screen.cx())), int(std::lround(pic.screen.y0 + 12 * shown->pixels_per_point)));
  std::string caption;
  const Part where = window.empty() ? Part::Page : Part::Any;
  const Find menu = item("Mirror     ", "button", where);
  if (auto why = press(a, "the Mirror/Extend menu over the picture", menu,
                       [&](const Drawn& d) { return caption_in(d, caption).has_value(); }, window);
      !why.empty())
    return why;
  auto d = a.drawn(window);
  auto title = d ? item("Birch \u00B7 Screen 1", "label", where)(*d) : std::nullopt;
  auto m = d ? caption_in(*d, caption) : std::nullopt;
  if (!m) return "the Mirror/Extend drop-down shows no caption of the picture's size and rate";
  const std::string plan = (*m)[1].str() + "\u00D7" + (*m)[2].str() + " at " + (*m)[3].str() + " fps";
  if (!title || title->hover != plan)
    return "the drop-down's caption \"" + caption + "\" is not the plan over the picture (\"" +
           (title ? title->hover : std::string("no title")) + "\")";
  const double w = std::stod((*m)[1].str()), h = std::stod((*m)[2].str());
  const double want = double(j.b.screen->width()) / j.b.screen->height();
  if (w <= 0 || h <= 0 || std::fabs(w / h - want) > 0.02 * want || std::stoi((*m)[3].str()) <= 0)
    return "the drop-down's caption \"" + caption + "\" is not the shape of Birch's " +
           std::to_string(j.b.screen->width()) + "\u00D7" + std::to_string(j.b.screen->height()) + " screen";
  // The menu's own button closes it again.
  std::string left;
  if (auto why = press(a, "the Mirror/Extend menu again", menu,
                       [&](const Drawn& now) { return !caption_in(now, left); }, window);
      !why.empty())
    return why;
  j.say("the Mirror/Extend drop-down over the picture" + std::string(window.empty() ? "" : " in its own window") +
        " says \"" + caption + "\"");
  return {};
}

// "Open in a window" over the picture in the page: the picture moves to a window of its own.
std::string open_in_window(Person& a, const Find& picture) {
  if (auto why = press(a, "\"Open in a window\"", item("Open in a window", "button", Part::Page),
                       [&](const Drawn& d) { return !shows(d, picture); });
      !why.empty())
    return why;
  if (!wait_for(a, item(kPicture, "custom", Part::Any), kWait, "screen"))
    return "after \"Open in a window\", no window of Alder's shows the picture";
  return {};
}

// The button of the picture's own window's bar, clicked until the main window shows `then`.
std::string press_in_own_window(Person& a, const std::string& button, const Find& then) {
  return press(a, "\"" + button + "\" in the picture's own window", item(button, "button", Part::Any),
               [&](const Drawn&) {
                 auto m = a.drawn();
                 return m && shows(*m, then);
               },
               "screen");
}

// The bar over the picture in that window of Alder's, shown where the pointer comes near
// the picture's top.
std::optional<Drawn> bar_shown(Person& a, const std::string& window = "screen") {
  auto d = a.drawn(window);
  auto pic = d ? item(kPicture, "custom", Part::Any)(*d) : std::nullopt;
  if (!pic) return std::nullopt;
  glide_to(*a.screen, int(pic->screen.cx()), int(pic->screen.y0 + 12 * d->pixels_per_point));
  if (!wait_for(a, item("Close", "button", Part::Any), kWait, window)) return std::nullopt;
  return a.drawn(window);
}

float aspect(const Box& b) { return (b.x1 - b.x0) / std::max(1.f, b.y1 - b.y0); }

// Whether that window fills Alder's display as it draws itself, and whether a window on
// the display (as the X server has it) does.
struct Filling {
  bool drawn = false, placed = false;
};
Filling filling(Journey& j, const Drawn& d) {
  const Box whole{0, 0, float(j.a.screen->width()), float(j.a.screen->height())};
  Filling f{same_box(d.window, whole), false};
  for (const Box& w : windows_on(j.args().display_a)) f.placed |= same_box(w, whole);
  return f;
}

// "Full screen" in that window's bar gives it the whole display, saying Esc leaves it and
// offering "Leave full screen", which gives it back: the bar then offers "Full screen" again.
std::string full_screen_and_back(Journey& j, const std::string& window, const std::string& which) {
  Person& a = j.a;
  auto fills = [&](const Drawn& d) {
    const Filling f = filling(j, d);
    return f.drawn && f.placed;
  };
  auto left = [&](const Drawn& d) {
    const Filling f = filling(j, d);
    return !f.drawn && !f.placed;
  };
  if (!bar_shown(a, window)) return which + " shows no bar over the picture";
  const Find full = item("Full screen", "button", Part::Any);
  if (auto why = press(a, "\"Full screen\" over the picture", full, fills, window); !why.empty()) {
    auto d = a.drawn(window);
    if (d && filling(j, *d).drawn)
      return why + ": " + which + " draws itself over the whole display, but stays in its place";
    return why;
  }
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, "Esc leaves full screen"); }, kWait, window))
    return "full screen, " + which + " does not say \"Esc leaves full screen\"";
  if (!bar_shown(a, window)) return "full screen, " + which + " shows no bar over the picture";
  const Find leave = item("Leave full screen", "button", Part::Any);
  if (!wait_for(a, leave, kWait, window))
    return "full screen, the bar of " + which + " offers no \"Leave full screen\"";
  if (auto why = press(a, "\"Leave full screen\"", leave, left, window); !why.empty()) return why;
  if (!bar_shown(a, window)) return "after \"Leave full screen\", " + which + " shows no bar over the picture";
  if (!wait_for(a, full, kWait, window))
    return "after \"Leave full screen\", the bar of " + which + " offers no \"Full screen\" again";
  return {};
}

// In the picture's own window: "Fit" sizes the window to the picture's shape; "Full screen"
// gives it the whole display, and "Leave full screen" or Escape gives it back.
std::string fit_and_full_screen(Journey& j) {
  Person& a = j.a;
  const float want = float(j.b.screen->width()) / float(j.b.screen->height());
  if (!bar_shown(a)) return "the picture's own window shows no bar near its top";
  const Find fit = item("Fit", "button", Part::Any);
  if (auto why = rest_on(a, "\"Fit\"", fit, "Size the window to the picture", false, "screen"); !why.empty()) return why;
  if (auto why = press(a, "\"Fit\"", fit, [&](const Drawn& d) { return std::fabs(aspect(d.window) - want) < 0.03f; },
                       "screen");
      !why.empty()) {
    auto d = a.drawn("screen");
    return why + " (the window is " + std::to_string(d ? aspect(d->window) : 0.f) + " wide to tall, the picture " +
           std::to_string(want) + ")";
  }
  j.say("\"Fit\" (\"Size the window to the picture\") gave the picture's window the shape of Birch's screen");

  if (!bar_shown(a)) return "after \"Fit\", the picture's own window shows no bar near its top";
  const Find full = item("Full screen", "button", Part::Any);
  if (auto why = rest_on(a, "\"Full screen\"", full, "Give the picture the whole display", false, "screen"); !why.empty())
    return why;
  if (auto why = full_screen_and_back(j, "screen", "the picture's own window"); !why.empty()) return why;
  j.say("\"Full screen\" (\"Give the picture the whole display\") gave the picture's window the whole display, "
        "saying \"Esc leaves full screen\"; its \"Leave full screen\" gave the window back");

  auto placed = [&](const Drawn& d) { return filling(j, d).placed; };
  if (auto why = press(a, "\"Full screen\" again", full, placed, "screen"); !why.empty()) return why;
  // Over the picture the pointer drives Birch and the keys follow it there: Escape is still
  // the way out of the full screen.
  // Birch's screen has the display's shape: full screen, its picture fills the display.
  const Find picture = item(kPicture, "custom", Part::Any);
  const float w = float(a.screen->width()), h = float(a.screen->height());
  std::optional<DrawnItem> pic;
  if (!wait_drawn(
          a,
          [&](const Drawn& d) {
            pic = picture(d);
            return pic && pic->screen.x0 <= 1 && pic->screen.y0 <= 1 && pic->screen.x1 >= w - 1 &&
                   pic->screen.y1 >= h - 1;
          },
          kWait, "screen"))
    return "full screen, the picture does not fill Alder's display";
  if (auto why = drives_to(j, *pic, 0.5, 0.6); !why.empty()) return "full screen, " + why;
  if (!wait_drawn(j.b, [](const Drawn& d) { return shows_text(d, kControlled); }, kWait))
    return "full screen, with Alder's pointer over the picture, Birch's window does not say \"" +
           std::string(kControlled) + "\"";
  const std::optional<Box> keys = keyboard_window(j.args().display_a);
  tap(*a.screen, XK_Escape);
  if (!wait_drawn(a, [&](const Drawn& d) { return !filling(j, d).placed; }, kWait, "screen")) {
    auto own = a.drawn("screen");
    auto main = a.drawn();
    const std::string with = !keys                                   ? "no window"
                             : own && same_box(keys, own->window)   ? "the picture's own window"
                             : main && same_box(keys, main->window) ? "Alder's main window"
                                                                     : "another window";
    return "full screen, Escape did not give the picture's window back (the keyboard was with " + with + ")";
  }
  j.say("\"Full screen\" again, and with Alder's pointer driving Birch through the picture, Escape gave the "
        "picture's window back");
  return {};
}

const char* const kShowHover = "Bring the window this screen is in forward";

// Where the two boxes overlap; none when they do not.
std::optional<Box> overlap(const Box& a, const Box& b) {
  const Box o{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (o.x1 - o.x0 < 2 || o.y1 - o.y0 < 2) return std::nullopt;
  return o;
}

// The picture's own window opens over the whole of Alder's main window. Moved down until
// it lies over all but the main window's top bar, as a person drags it, the main window
// takes a click on "Network map" there; brought over the picture's window, as a desktop
// does for that click, it lets "Show" on Birch's card bring the picture's window in front
// again, showing Birch's blocks.
std::string show_in_front(Journey& j) {
  Person& a = j.a;
  const std::string& display = j.args().display_a;
  // The desktop's part in bringing a window forward: the one the program asks to be active
  // gets the keyboard too. Without it, the window that has the keyboard takes over the
  // pointer while a button is held, and a click on another goes nowhere.
  WmStandIn wm;
  if (auto why = wm.start(display); !why.empty()) return why;
  auto main = a.drawn();
  auto own = a.drawn("screen");
  if (!main || !own) return "Alder's main window or the picture's own window drew nothing";
  const Find map = item("Network map", "button", Part::Any);
  auto at = wait_still(a, map, kWait);
  if (!at) return "Alder's main window shows no \"Network map\"";
  // Its top just under the bar's buttons, and as far down as the display lets it go.
  const int below_bar = int(at->screen.y1) + 4;
  const int top = std::max(below_bar, std::min(int(own->window.y0), a.screen->height() - int(own->window.y1 - own->window.y0)));
  if (top != int(own->window.y0)) {
    if (!move_window(display, own->window, int(own->window.x0), top))
      return "the picture's own window is not on Alder's display to be moved";
    if (!wait_drawn(a, [&](const Drawn& d) { return std::fabs(d.window.y0 - float(top)) < 1; }, kWait, "screen"))
      return "the picture's own window, moved, does not draw itself in its new place";
    own = a.drawn("screen");
  }
  const auto both = overlap(main->window, own->window);
  if (!both) return "the picture's own window lies clear of Alder's main window, so nothing can come over it";
  const float cx = both->cx(), cy = both->cy();
  if (!wait_until([&] { return same_box(window_in_front_at(display, cx, cy), own->window); }, kWait))
    return "the picture's own window is not in front of Alder's main window";
  if (!same_box(window_in_front_at(display, at->screen.cx(), at->screen.cy()), main->window))
    return "the picture's own window still lies over Alder's \"Network map\"";
  const Find back = item("Back to the layout", "button", Part::Any);
  if (!focus_window(display, main->window)) return "Alder's main window is not on its display to be given the keyboard";
  if (auto why = press(a, "\"Network map\" beside the picture's own window", map,
                       [&](const Drawn& d) { return shows(d, back); });
      !why.empty())
    return why;
  j.say("with the picture's own window over all but its top bar, Alder's main window took a click on \"Network map\"");

  if (!raise_window(display, main->window)) return "Alder's main window is not on its display to be brought forward";
  if (!wait_until([&] { return same_box(window_in_front_at(display, cx, cy), main->window); }, kWait))
    return "Alder's main window did not come over the picture's own window";
  const Find show = item("Show", "button", Part::Side);
  if (auto why = rest_on(a, "\"Show\" on Birch's card", show, kShowHover); !why.empty()) return why;
  // In front, and asked to be the active window, which the desktop makes it.
  if (auto why = press(a, "\"Show\" on Birch's card", show,
                       [&](const Drawn&) {
                         return same_box(window_in_front_at(display, cx, cy), own->window) && wm.activated() != 0;
                       });
      !why.empty())
    return why + ": the picture's own window stays behind Alder's main window or does not ask to be active";
  if (auto why = blocks_shown(j, "screen", "after \"Show\", the picture's own window"); !why.empty()) return why;
  j.say("Alder's main window brought over the picture's own window, \"Show\" (\"" + std::string(kShowHover) +
        "\") on Birch's card brought the picture's window in front again, showing Birch's screen");
  return {};
}

std::string watching(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = paint_blocks(j.args().display_b); !why.empty()) return why;
  if (auto why = j.start_paired(); !why.empty()) return why;
  const Find picture = item(kPicture, "custom", Part::Page);
  if (auto why = press(a, "\"Watch\" on Birch's card", item("Watch", "button", Part::Side),
                       [&](const Drawn& d) { return shows(d, picture); });
      !why.empty())
    return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, "Birch \u00B7 Screen 1"); }, kWait))
    return "Alder's window does not say \"Birch · Screen 1\" over the picture";
  // Alder's pointer off the picture, where it would drive Birch's.
  if (!park(j)) return "Alder's window drew nothing";
  if (auto why = blocks_shown(j, {}, "Alder's window"); !why.empty()) return why;
  if (auto why = words_readable(j, {}); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return shows_text(d, kShared); }, kWait))
    return "Birch's window does not say \"" + std::string(kShared) + "\"";
  j.say("\"Watch\" on Birch's card shows Birch's screen in Alder's window, and Birch's window says it is shared");

  auto pic = wait_for(a, picture, kWait);
  if (!pic) return "Alder's window no longer shows the picture";
  for (auto [fx, fy] : {std::pair{0.2, 0.3}, std::pair{0.7, 0.6}, std::pair{0.45, 0.85}})
    if (auto why = drives_to(j, *pic, fx, fy); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return shows_text(d, kControlled); }, kWait))
    return "while Alder's pointer drives it through the picture, Birch's window does not say \"" +
           std::string(kControlled) + "\"";
  if (auto why = click_through(j, *pic); !why.empty()) return why;
  if (auto why = lets_go(j); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return !shows_text(d, kControlled); }, kWait))
    return "after Alder's pointer left the picture, Birch's window still says \"" + std::string(kControlled) + "\"";
  j.say("Alder's pointer over the picture moves Birch's and clicks Birch's \"Map\" tab, and Birch's window says it is "
        "controlled; off the picture it lets go");

  if (auto why = full_screen_and_back(j, {}, "Alder's window"); !why.empty()) return why;
  j.say("in Alder's window, \"Full screen\" over the picture gave it the whole display, and \"Leave full screen\" "
        "gave it back");

  if (auto why = open_in_window(a, picture); !why.empty()) return why;
  if (auto why = setting_is(a, true, "\"Open in a window\""); !why.empty()) return why;
  if (auto why = blocks_shown(j, "screen", "the picture's own window"); !why.empty()) return why;
  const std::size_t with_screen = windows_on(j.args().display_a).size();
  j.say("\"Open in a window\" moved the picture into a window of its own, and config.json keeps watch_window");
  if (auto own = wait_for(a, item(kPicture, "custom", Part::Any), kWait, "screen")) {
    if (auto why = click_through(j, *own, "Layout"); !why.empty()) return "in the picture's own window, " + why;
  }
  j.say("in that window, a click where the picture shows Birch's \"Layout\" tab chose it on Birch");
  if (auto why = show_in_front(j); !why.empty()) return why;

  if (auto why = fit_and_full_screen(j); !why.empty()) return why;
  if (auto own = wait_for(a, item(kPicture, "custom", Part::Any), kWait, "screen")) {
    if (auto why = caption_read(j, *own, "screen"); !why.empty()) return "in the picture's own window, " + why;
  }
  if (!bar_shown(a)) return "the picture's own window shows no bar near its top";
  if (auto why = press_in_own_window(a, "Put back", picture); !why.empty()) return why;
  if (auto why = setting_is(a, false, "\"Put back\""); !why.empty()) return why;
  if (!wait_until([&] { return windows_on(j.args().display_a).size() < with_screen; }, kWait))
    return "after \"Put back\", the picture's own window is still on Alder's display";
  if (auto why = blocks_shown(j, {}, "after \"Put back\", Alder's window"); !why.empty()) return why;
  if (auto why = words_readable(j, "after \"Put back\", "); !why.empty()) return why;
  j.say("\"Put back\" brought the picture back into Alder's window, and its own window went");

  pic = wait_for(a, picture, kWait);
  if (!pic) return "after \"Put back\", Alder's window no longer shows the picture";
  if (auto why = caption_read(j, *pic); !why.empty()) return why;

  // The watch has ended once the card offers "Watch" again: the picture is also gone for a
  // moment while a new size of it is agreed, and then its "Close" is not there to click.
  const Find watch = item("Watch", "button", Part::Side);
  if (auto why = press(a, "\"Close\"", item("Close", "button", Part::Page),
                       [&](const Drawn& d) { return !shows(d, picture) && shows(d, watch); });
      !why.empty())
    return why;
  if (!wait_drawn(b, [](const Drawn& d) { return !shows_text(d, kShared); }, kWait))
    return "after \"Close\", Birch's window still says \"" + std::string(kShared) + "\"";
  j.say("\"Close\" ended the watch: the picture is gone, and Birch's window no longer says it is shared");

  // Watched again in a window of its own, the watch ends from that window's "Close" too.
  if (auto why = press(a, "\"Watch\" on Birch's card", watch, [&](const Drawn& d) { return shows(d, picture); });
      !why.empty())
    return why;
  if (auto why = open_in_window(a, picture); !why.empty()) return why;
  if (!bar_shown(a)) return "the picture's own window shows no bar near its top";
  if (auto why = press_in_own_window(a, "Close", watch); !why.empty()) return why;
  if (!wait_until([&] { return windows_on(j.args().display_a).size() < with_screen; }, kWait))
    return "after \"Close\" in the picture's own window, that window is still on Alder's display";
  if (!wait_drawn(b, [](const Drawn& d) { return !shows_text(d, kShared); }, kWait))
    return "after \"Close\" in the picture's own window, Birch's window still says \"" + std::string(kShared) + "\"";
  j.say("watched again and opened in a window, that window's \"Close\" ended the watch: the window went, Birch's "
        "card offers \"Watch\" again and Birch's window no longer says it is shared");
  return {};
}

const bool registered = add_journey("watching", watching);

}  // namespace
}  // namespace sk::e2e
