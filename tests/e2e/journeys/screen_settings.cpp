// The two screen sections of Settings at work. On Birch, "Screen sharing": with
// "Let my phone watch this computer's screen" off, Alder's card offers no "Watch"
// and the meeting-point switch is gone; the black-out switch brings the lock switch
// under it. Alder watches Birch, and Birch's section lists the watch with the plan
// Alder's bar gives. On Alder, "Screens from other computers", going back to the
// picture after each change: "Show timings over the picture" writes the timing line
// over the picture's corner, "Sharp" asks for the screen again at 30 frames a second
// and "Smooth" at 60 (Alder's bar and Birch's list both say so), and the desk size
// and the coming back are kept. Birch's "Stop" ends the watch, and after "Try again"
// so does Birch's sharing switched off, each with its reason in Alder's page.

#include <cmath>
#include <regex>
#include <span>
#include <utility>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/picture.h"

namespace sk::e2e {
namespace {

const char* const kPicture = "watched screen";
const char* const kShare = "Let my phone watch this computer's screen";
const char* const kRelayed = "Also through the meeting point, at lower quality";
const char* const kBlackout = "Let a device watching this computer black out its screens";
const char* const kLock = "Lock this computer when the watching ends";
const char* const kResume = "Come back as a screen by itself";
const char* const kTimings = "Show timings over the picture";
// Why this desktop makes no new screens for a phone, as its core says it.
const char* const kNoDriver = "This computer has no display driver for extra screens.";

struct Words {
  const char* control;
  const char* explanation;
};

// Each switch of the two sections with the explanation drawn under it.
const Words kSharing[] = {
    {kShare,
     "A paired phone can open a live picture of one of this computer's screens and drive it by touch. Nothing is "
     "sent until the phone asks, and who is watching is shown here, in the list on the left and at the top of the "
     "window."},
    {kRelayed,
     "When no direct path can be found, the picture goes through the meeting point instead: smaller and slower, at "
     "most 1280\u00D7720 and 15 frames a second through the public one. It is encrypted end to end; the meeting "
     "point only passes it on."},
    {kBlackout,
     "Whoever is watching can turn this computer's screens black, so people near it cannot see what is being done. "
     "The picture they are sent is not blacked out. While the screens are black, this computer's own mouse and "
     "keyboard do nothing, and Ctrl+Alt+Esc here brings everything back. The black screens say who is using the "
     "computer."},
    {kLock, "So that the screens come back to a lock screen rather than to whatever was left open."},
};
const Words kOthers[] = {
    {kResume,
     "When the computer this one was last a screen for is back -- after either of them restarted or slept -- ask "
     "it for its screen again and show it full screen, the way a monitor comes back when it is plugged in. Close or "
     "the chord lets it go for good."},
    {kTimings,
     "How long each step takes, from the other computer capturing its screen to this one drawing it, in the corner "
     "of a watched screen."},
};
// The choices of the desk size and picture rows, with what resting on each shows.
const Words kChoices[] = {
    {"Sharpest", "The desk is this display's own pixels, drawn one to one."},
    {"Larger text", "A smaller desk, scaled up to fill this display: everything on it bigger."},
    {"More space", "A bigger desk, scaled down to fit this display: more room on it."},
    {"Smooth", "Up to 60 frames a second, for dragging windows, scrolling and video."},
    {"Sharp", "Up to 30 frames a second, each with twice the detail, for reading."},
};

std::optional<std::string> word_setting(const Person& p, const char* key) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  if (!v || !v->if_string()) return std::nullopt;
  return *v->if_string();
}

// Clicks the choice until the window shows it chosen and the settings file holds its name.
std::string choose(Person& p, const char* text, const char* key, const char* saved) {
  const Find choice = any_item(text, "button", Part::Page);
  const std::string what = "\"" + std::string(text) + "\" in " + p.name + "'s Settings";
  if (auto why = scroll_to(p, what, choice); !why.empty()) return why;
  if (auto why = press(p, what, choice, [&](const Drawn& d) { return choice(d) && choice(d)->selected; });
      !why.empty())
    return why;
  std::optional<std::string> held;
  if (!wait_until([&] { return (held = word_setting(p, key)) == saved; }, kWait))
    return "after " + what + " was chosen, config.json's " + key + " holds " + (held ? *held : "nothing") +
           " rather than " + saved;
  return {};
}

// Each switch and its explanation, as the window draws them.
std::string words_drawn(Person& p, std::span<const Words> words) {
  for (const Words& w : words) {
    const Find sw = any_item(w.control, "switch", Part::Page);
    if (auto why = scroll_to(p, "\"" + std::string(w.control) + "\"", sw); !why.empty()) return why;
    if (!wait_drawn(p, [&](const Drawn& d) { return shows_text(d, w.explanation); }, kWait))
      return p.name + "'s window does not explain \"" + w.control + "\" with \"" + w.explanation + "\"";
  }
  return {};
}

// Birch's line for Alder's watch, with its "Stop" beside it.
std::string watcher_row(const std::string& plan) { return "Screen 1 \u00B7 " + plan + " \u00B7 watched by Alder"; }

// The plan the title over the picture gives as its hover text ("W×H at F fps").
std::optional<std::string> plan_over(const Person& p) {
  auto d = p.drawn();
  auto title = d ? any_item("Birch \u00B7 Screen 1", "label", Part::Page)(*d) : std::nullopt;
  if (!title || title->hover.empty()) return std::nullopt;
  return title->hover;
}

std::string plan_is(Person& p, const std::string& want, const std::string& after) {
  std::optional<std::string> seen;
  if (wait_until([&] { return (seen = plan_over(p)) == want; }, kWait)) return {};
  return "after " + after + ", the title over the picture gives " + (seen ? "\"" + *seen + "\"" : "no plan") +
         " rather than \"" + want + "\"";
}

const Find kSettingsTab = item("Settings", "button", Part::Page);
const Find kBack = item("Back to the screen", "button", Part::Page);

// Alder's Settings page in place of the picture; the watch goes on, and the tab's
// place offers the way back.
std::string to_settings(Person& a) {
  return press(a, "Alder's \"Settings\" tab", kSettingsTab, [](const Drawn& d) { return shows(d, kBack); });
}

std::string to_picture(Person& a) {
  return press(a, "\"Back to the screen\" in Alder's window", kBack,
               [](const Drawn& d) { return shows(d, item(kPicture, "custom", Part::Page)); });
}

// The timing line over the picture: "{label} {ms} ms" for each step known, in their
// order, then "total", the frame rate and the bit rate, joined by " · ".
std::string timing_form(const std::string& line) {
  static const char* const kSteps[] = {"capture", "send", "network", "wait", "decode", "draw"};
  std::vector<std::string> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t next = line.find(" \u00B7 ", at);
    pieces.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + std::string(" \u00B7 ").size();
  }
  static const std::regex step("^([a-z]+) ([0-9]+) ms$"), fps("^[0-9]+ fps$"), rate("^[0-9]+\\.[0-9] Mbit/s$");
  std::size_t i = 0, steps = 0, order = 0;
  double sum = 0;
  std::smatch m;
  for (; i < pieces.size() && std::regex_match(pieces[i], m, step) && m[1] != "total"; ++i) {
    while (order < std::size(kSteps) && m[1] != kSteps[order]) ++order;
    if (order == std::size(kSteps)) return "\"" + pieces[i] + "\" is no step of a frame's way, or out of order";
    ++order, ++steps;
    sum += std::stod(m[2].str());
  }
  if (steps < 2) return "it names fewer than two steps";
  if (i >= pieces.size() || !std::regex_match(pieces[i], m, step) || m[1] != "total")
    return "no total follows the steps";
  // Each step was rounded on its own.
  if (std::fabs(std::stod(m[2].str()) - sum) > 0.5 * double(steps) + 0.5)
    return "its total is not the sum of its steps";
  if (++i >= pieces.size() || !std::regex_match(pieces[i], fps)) return "no frame rate follows the total";
  if (++i >= pieces.size() || !std::regex_match(pieces[i], rate)) return "no bit rate follows the frame rate";
  if (++i != pieces.size()) return "more follows the bit rate";
  return {};
}

// The timing line drawn in the screen window at the picture's top-left corner.
std::optional<DrawnItem> timing_line(const Drawn& d) {
  auto pic = item(kPicture, "custom", Part::Any)(d);
  if (!pic) return std::nullopt;
  const float k = d.pixels_per_point;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && std::fabs(it.screen.x0 - (pic->screen.x0 + 10 * k)) <= 1.5f &&
        std::fabs(it.screen.y0 - (pic->screen.y0 + 10 * k)) <= 1.5f)
      return it;
  return std::nullopt;
}

// The milliseconds the line gives a step, if it names it.
std::optional<double> step_ms(const std::string& line, const std::string& step) {
  const std::regex piece("(^| \u00B7 )" + step + " ([0-9]+) ms");
  std::smatch m;
  if (!std::regex_search(line, m, piece)) return std::nullopt;
  return std::stod(m[2].str());
}

std::string timings_shown(Journey& j) {
  Person& a = j.a;
  // No picture drawn since the switch went on waited longer than that to be drawn.
  const auto switched = Clock::now();
  if (auto why = switch_to(a, kTimings, "screen_timings", true); !why.empty()) return why;
  if (auto why = to_picture(a); !why.empty()) return why;
  std::string form = "no line is drawn at the picture's top-left corner";
  std::optional<DrawnItem> line;
  // Birch's page scrolled by its own wheel gives new pictures, whose drawing here is timed.
  auto bd = j.b.drawn();
  if (!bd) return "Birch's window drew nothing";
  const int bx = int(bd->window.cx()), by = int(bd->window.cy());
  int notches = 1;
  auto turned = Clock::now() - 1s;
  const bool held = wait_until(
      [&] {
        auto d = a.drawn();
        line = d ? timing_line(*d) : std::nullopt;
        if (!line) return false;
        form = timing_form(line->text);
        if (!step_ms(line->text, "draw")) {
          if (form.empty()) form = "it times no picture drawn here";
          if (Clock::now() - turned >= 500ms) {
            wheel(*j.b.screen, bx, by, notches);
            notches = -notches;
            turned = Clock::now();
          }
          return false;
        }
        return form.empty() && legible(j.args().display_a, line->screen);
      },
      kWait);
  if (!held) {
    (void)keep_display(j.args().display_a, j.a.run + "/shots/alder-display.png");
    if (!form.empty())
      return "with \"" + std::string(kTimings) + "\" on, the picture's window shows no timing line: " + form +
             (line ? " (\"" + line->text + "\")" : std::string());
    return "with \"" + std::string(kTimings) + "\" on, the timing line \"" + line->text +
           "\" over the picture cannot be read";
  }
  const double since = std::chrono::duration<double, std::milli>(Clock::now() - switched).count();
  if (auto draw = step_ms(line->text, "draw"); draw && *draw > since)
    return "the timing line \"" + line->text + "\" says a picture waited " + std::to_string(int(*draw)) +
           " ms to be drawn, though the switch went on only " + std::to_string(int(since)) + " ms ago";
  j.say("\"" + std::string(kTimings) + "\" on writes \"" + line->text + "\" over the picture's corner");
  if (auto why = to_settings(a); !why.empty()) return why;
  if (auto why = switch_to(a, kTimings, "screen_timings", false); !why.empty()) return why;
  if (auto why = to_picture(a); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return !timing_line(d); }, kWait))
    return "with \"" + std::string(kTimings) + "\" off again, the timing line stays over the picture";
  j.say("switched off, the timing line is gone");
  return {};
}

// Picture: "Sharp" asks Birch again for 30 frames a second, "Smooth" for 60.
// The bar's Mirror/Extend drop-down shows the same choice chosen.
std::string in_drop_down(Person& a, const char* choice) {
  const Find menu = item("Mirror     ", "button", Part::Page);
  const Find chosen = [choice](const Drawn& d) -> std::optional<DrawnItem> {
    auto c = any_item(choice, "button", Part::Page)(d);
    return c && c->selected ? c : std::nullopt;
  };
  if (auto why = press(a, "the Mirror/Extend menu over the picture", menu,
                       [&](const Drawn& d) { return shows(d, any_item(choice, "button", Part::Page)); });
      !why.empty())
    return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, chosen); }, kWait))
    return "after \"" + std::string(choice) + "\" in Settings, the Mirror/Extend drop-down does not show it chosen";
  return press(a, "the Mirror/Extend menu again", menu,
               [&](const Drawn& d) { return !shows(d, any_item(choice, "button", Part::Page)); });
}

// Picture: "Sharp" asks Birch again for 30 frames a second, "Smooth" for 60.
std::string picture_choices(Journey& j, const std::string& size) {
  Person& a = j.a;
  Person& b = j.b;
  for (auto [choice, fps] : {std::pair{"Sharp", "30"}, std::pair{"Smooth", "60"}}) {
    if (auto why = to_settings(a); !why.empty()) return why;
    if (auto why = choose(a, choice, "screen_motion", choice); !why.empty()) return why;
    if (auto why = to_picture(a); !why.empty()) return why;
    const std::string plan = size + " at " + fps + " fps";
    if (auto why = plan_is(a, plan, "\"" + std::string(choice) + "\""); !why.empty()) return why;
    if (!wait_drawn(b, [&](const Drawn& d) { return shows_text(d, watcher_row(plan)); }, kWait))
      return "after \"" + std::string(choice) + "\" on Alder, Birch's Screen sharing does not list \"" +
             watcher_row(plan) + "\"";
    if (auto why = in_drop_down(a, choice); !why.empty()) return why;
    j.say("\"" + std::string(choice) + "\" under Picture: the picture comes again at " + plan +
          ", over it on Alder and in Birch's list, and the bar's drop-down shows \"" + choice + "\" chosen");
  }
  return {};
}

// The watch ended from Birch's side: Alder's page shows the reason in the picture's
// place, and Birch's window no longer says it is shared.
std::string ended(Journey& j, const std::string& after, const std::string& reason) {
  if (!wait_drawn(j.a, [&](const Drawn& d) { return !shows(d, item(kPicture, "custom", Part::Page)) &&
                                                    shows_text(d, reason); }, kWait))
    return "after " + after + ", Alder's page does not give \"" + reason + "\" in the picture's place";
  if (!wait_drawn(j.b, [](const Drawn& d) { return !shows_text(d, "Screen shared with Alder"); }, kWait))
    return "after " + after + ", Birch's window still says \"Screen shared with Alder\"";
  j.say(after + " ends the watch: Alder's page says \"" + reason + "\" in the picture's place");
  return {};
}

std::string screen_settings(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = paint_blocks(j.args().display_b); !why.empty()) return why;
  if (auto why = j.start_paired({}, "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  const Find watch = item("Watch", "button", Part::Side);
  const Find picture = item(kPicture, "custom", Part::Page);

  // Birch's Screen sharing section as it stands.
  if (auto why = switch_to(b, kBlackout, "allow_blackout", true); !why.empty()) return why;
  if (auto why = words_drawn(b, kSharing); !why.empty()) return why;
  // The lock switch is set in under the black-out switch it belongs to.
  if (!wait_drawn(b, [](const Drawn& d) {
        auto outer = any_item(kBlackout, "label", Part::Page)(d), inner = any_item(kLock, "label", Part::Page)(d);
        return outer && inner && inner->rect.x0 >= outer->rect.x0 + 10 * d.pixels_per_point;
      }, kWait))
    return "Birch's \"" + std::string(kLock) + "\" is not set in under \"" + kBlackout + "\"";
  const char* const ready = "Ready \u00B7 1 screen can be watched";
  for (const char* line : {ready, kNoDriver})
    if (!wait_drawn(b, [&](const Drawn& d) { return shows_text(d, line); }, kWait))
      return std::string("Birch's Screen sharing does not say \"") + line + "\"";
  j.say(std::string("Birch's Screen sharing explains its four switches, sets the lock switch in under the black-out "
                    "one, and says \"") + ready + "\" and \"" + kNoDriver + "\"");

  // Not shared: Alder's card has no "Watch", and the meeting-point switch goes.
  if (!wait_for(a, watch, kWait)) return "Birch's card on Alder does not offer \"Watch\"";
  if (auto why = switch_to(b, kShare, "share_screen", false); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, watch); }, kWait))
    return "with \"" + std::string(kShare) + "\" off on Birch, Birch's card on Alder still offers \"Watch\"";
  if (!wait_drawn(b, [](const Drawn& d) { return !shows(d, any_item(kRelayed, "switch", Part::Page)); }, kWait))
    return "with \"" + std::string(kShare) + "\" off, Birch still shows \"" + kRelayed + "\"";
  if (auto why = switch_to(b, kShare, "share_screen", true); !why.empty()) return why;
  if (!wait_for(a, watch, kWait))
    return "with \"" + std::string(kShare) + "\" on again, Birch's card on Alder does not offer \"Watch\"";
  if (!wait_for(b, any_item(kRelayed, "switch", Part::Page), kWait))
    return "with \"" + std::string(kShare) + "\" on again, Birch does not show \"" + kRelayed + "\"";
  j.say("with \"" + std::string(kShare) + "\" off on Birch, Birch's card on Alder offers no \"Watch\" and \"" +
        kRelayed + "\" is gone; on again, both come back");

  // Watched: Birch lists the watch with the plan Alder's bar gives.
  if (auto why = press(a, "\"Watch\" on Birch's card", watch, [&](const Drawn& d) { return shows(d, picture); });
      !why.empty())
    return why;
  std::optional<std::string> plan;
  if (!wait_until([&] { return (plan = plan_over(a)).has_value(); }, kWait))
    return "the title over Alder's picture gives no plan";
  static const std::regex plan_form("^([0-9]+\u00D7[0-9]+) at ([0-9]+) fps$");
  std::smatch pm;
  if (!std::regex_match(*plan, pm, plan_form)) return "the title over Alder's picture gives \"" + *plan + "\"";
  const std::string size = pm[1].str();
  const Find stop = beside(watcher_row(*plan), "Stop");
  if (!wait_for(b, stop, kWait))
    return "while Alder watches, Birch's Screen sharing does not list \"" + watcher_row(*plan) + "\" with \"Stop\"";
  // X11 keeps no window out of a capture, so Birch cannot black out its screens.
  if (!wait_for(a, item("Open in a window", "button", Part::Page), kWait))
    return "the bar over Alder's picture offers no \"Open in a window\"";
  if (auto d = a.drawn(); d && shows(*d, any_item("Black out its screens", "button", Part::Any)))
    return "Alder offers \"Black out its screens\" for Birch, which cannot curtain its screens";
  j.say("watched, Birch lists \"" + watcher_row(*plan) + "\" with \"Stop\"; with black-out allowed, Alder's bar "
        "offers no \"Black out its screens\", as X11 cannot keep a black-out out of the picture");

  // Black-out off: the lock switch goes and keeps its value.
  if (auto why = switch_to(b, kLock, "lock_after_blackout", false); !why.empty()) return why;
  if (auto why = switch_to(b, kBlackout, "allow_blackout", false); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return !shows(d, any_item(kLock, "switch", Part::Page)); }, kWait))
    return "with \"" + std::string(kBlackout) + "\" off, Birch still shows \"" + kLock + "\"";
  if (bool_setting(b, "lock_after_blackout") != false)
    return "with the black-out switch off, config.json's lock_after_blackout lost its value";
  j.say("\"" + std::string(kLock) + "\" shows only under the black-out switch, and keeps its value when hidden");

  // Alder's own section, and the picture it changes.
  if (auto why = to_settings(a); !why.empty()) return why;
  const Find desk = any_item("Desk size", "label", Part::Page);
  if (auto why = scroll_to(a, "the row \"Desk size\"", desk); !why.empty()) return why;
  // Its header between those of "Screen sharing" and "Network".
  if (!wait_drawn(a, [](const Drawn& d) {
        auto before = any_item("Screen sharing", "button", Part::Page)(d);
        auto own = any_item("Screens from other computers", "button", Part::Page)(d);
        auto after = any_item("Network", "button", Part::Page)(d);
        return before && own && after && before->rect.y0 < own->rect.y0 && own->rect.y0 < after->rect.y0;
      }, kWait))
    return "Alder's Settings do not show \"Screens from other computers\" between \"Screen sharing\" and "
           "\"Network\"";
  for (const char* words : {"Picture", "A screen already up takes either within a few seconds. Both are in the bar "
                                       "over the picture too."})
    if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, words); }, kWait))
      return std::string("Alder's Screens from other computers does not say \"") + words + "\"";
  for (const Words& c : kChoices)
    if (auto why = rest_on(a, "\"" + std::string(c.control) + "\"", any_item(c.control, "button", Part::Page),
                           c.explanation);
        !why.empty())
      return why;
  if (auto why = words_drawn(a, kOthers); !why.empty()) return why;
  j.say("Alder's Screens from other computers, between Screen sharing and Network, names its rows, explains each "
        "choice when the pointer rests on it, and its two switches");

  if (auto why = timings_shown(j); !why.empty()) return why;
  if (auto why = picture_choices(j, size); !why.empty()) return why;

  // Kept for a screen this computer shows for another, which X11 cannot make.
  if (auto why = to_settings(a); !why.empty()) return why;
  if (auto why = choose(a, "More space", "screen_desk", "MoreSpace"); !why.empty()) return why;
  if (auto why = choose(a, "Larger text", "screen_desk", "LargerText"); !why.empty()) return why;
  if (auto why = choose(a, "Sharpest", "screen_desk", "Sharpest"); !why.empty()) return why;
  if (auto why = switch_to(a, kResume, "resume_screen", true); !why.empty()) return why;
  if (auto why = switch_to(a, kResume, "resume_screen", false); !why.empty()) return why;
  j.say("\"More space\", \"Larger text\", \"Sharpest\" and \"" + std::string(kResume) + "\" are kept in config.json");

  // Birch's "Stop" ends the watch, and so does sharing switched off.
  if (auto why = to_picture(a); !why.empty()) return why;
  const std::string row = watcher_row(size + " at 60 fps");
  if (auto why = scroll_to(b, "\"" + row + "\"", beside(row, "Stop")); !why.empty()) return why;
  if (auto why = press(b, "\"Stop\" beside \"" + row + "\"", beside(row, "Stop"),
                       [&](const Drawn& d) { return !shows_text(d, row); });
      !why.empty())
    return why;
  if (auto why = ended(j, "\"Stop\" on Birch", "Stopped at the computer."); !why.empty()) return why;
  if (auto why = press(a, "\"Try again\" in the picture's place", item("Try again", "button", Part::Page),
                       [&](const Drawn& d) { return shows(d, picture); });
      !why.empty())
    return why;
  if (!wait_for(b, beside(row, "Stop"), kWait))
    return "watched again, Birch's Screen sharing does not list \"" + row + "\"";
  if (auto why = switch_to(b, kShare, "share_screen", false); !why.empty()) return why;
  if (auto why = ended(j, "\"" + std::string(kShare) + "\" off on Birch", "Screen sharing was turned off on that computer.");
      !why.empty())
    return why;
  return {};
}

const bool registered = add_journey("screen_settings", screen_settings);

}  // namespace
}  // namespace sk::e2e
