// The layout map's right-click menu. On Alder's map the person right-clicks Alder's own
// box: it says "The pointer is here" and offers nothing. On Birch's box: "Send pointer"
// takes the pointer to Birch; "Ring" makes Birch's window say Alder is looking for it, and
// the menu then offers "Stop ringing", which ends it; "Watch its screen" shows Birch's
// screen in Alder's page.

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

// The name is written out here and in many messages below, so the journey holds only while the
// first person is called Alder.
const char* const kLooking = "Alder is looking for this computer";

// Right-clicks the computer's box on the map and waits for the menu to show `entry`.
std::string open_menu(Person& p, const std::string& box, const Find& entry, const std::string& entry_text) {
  // A box still moving would be clicked where it no longer is, so the click waits until it is
  // still. On success the menu is left open for the caller to use or close.
  auto it = wait_still(p, item(box, "custom", Part::Page), kWait);
  if (!it) return p.name + "'s layout map has no box for " + box;
  if (!right_click(*p.screen, *it)) return p.name + "'s pointer did not stay on " + box + "'s box";
  // `entry` may be a label as well as a menu item, which lets the same steps check a menu that
  // only says something. `entry_text` serves the message alone.
  if (!wait_for(p, entry, kWait))
    return "right-clicked, " + box + "'s box on " + p.name + "'s map offers no \"" + entry_text + "\"";
  return {};
}

std::string pick(Person& p, const std::string& box, const std::string& entry,
                 const std::function<bool(const Drawn&)>& done) {
  // The entry is looked for anywhere in the window, while `open_menu` looks for the box on the
  // page only.
  const Find button = item(entry, "menu item", Part::Any);
  // The menu is opened anew for each pick, so the pointer has to be on this person's own screen
  // when it is called.
  if (auto why = open_menu(p, box, button, entry); !why.empty()) return why;
  return press(p, "\"" + entry + "\" in " + box + "'s menu", button, done);
}

std::string map_menu(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired(); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return on_layout_map(d, a.name, b.name); }, kWait))
    return "Alder's window does not show both screens on its layout map";

  const Find here = item("The pointer is here", "label", Part::Any);
  if (auto why = open_menu(a, a.name, here, "The pointer is here"); !why.empty()) return why;
  // `open_menu` has already seen the label, so the menu is drawn by now and one look is enough to
  // find an entry that should not be there.
  if (auto d = a.drawn(); d && (shows(*d, item("Send pointer", "menu item", Part::Any)) ||
                                shows(*d, item("Bring pointer home", "menu item", Part::Any))))
    return "Alder's own box offers to move the pointer while it is here";
  // Nothing was picked that would close this menu, so it is closed by key, and its label must be
  // gone before the next right-click.
  tap(*a.screen, XK_Escape);
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, here); }, kWait)) return "Escape did not close the menu";
  j.say("right-clicked, Alder's own box says \"The pointer is here\" and offers nothing");

  Screen& sb = *b.screen;
  // Gives Birch's pointer a known place to leave; `b0` is read after the glide, or the glide
  // itself could pass for the move.
  glide_to(sb, 100, 100);
  const Pointer b0 = sb.pointer();
  if (auto why = pick(a, b.name, "Send pointer", [&](const Drawn& d) { return shows_text(d, pointer_on(b)); });
      !why.empty())
    return why;
  // Alder's window can say the pointer is on Birch before Birch's pointer has moved, so the move
  // is waited for separately.
  if (!wait_until([&] { return !(sb.pointer() == b0); }, kWait)) return "after \"Send pointer\", Birch's pointer did not move";
  if (auto why = follows_on_b(*a.screen, sb); !why.empty()) return "after \"Send pointer\", " + why;
  // Later steps right-click on Alder's map with Alder's mouse, which would drive Birch's pointer
  // if it were not brought home first.
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say("\"Send pointer\" in Birch's menu took the pointer to Birch: Alder's window says \"" + pointer_on(b) +
        "\" and Birch's pointer follows the mouse");

  // Nothing in Alder's window is waited for after the click; what counts is shown in Birch's
  // window and checked next.
  if (auto why = pick(a, b.name, "Ring", [](const Drawn&) { return true; }); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return shows_text(d, kLooking); }, kWait))
    return std::string("after \"Ring\" in the map's menu, Birch's window does not say \"") + kLooking + "\"";
  // Opening the menu again waits for "Stop ringing" to appear, so this also proves that the menu
  // changed once the ringing began.
  if (auto why = pick(a, b.name, "Stop ringing", [](const Drawn&) { return true; }); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return !shows_text(d, kLooking); }, kWait))
    return std::string("after \"Stop ringing\", Birch's window still says \"") + kLooking + "\"";
  j.say(std::string("\"Ring\" in Birch's menu: Birch's window says \"") + kLooking +
        "\"; the menu then offers \"Stop ringing\", which ends it");

  const Find picture = item("watched screen", "custom", Part::Page);
  if (auto why = pick(a, b.name, "Watch its screen", [&](const Drawn& d) { return shows(d, picture); }); !why.empty())
    return why;
  // Checked before "Close" is pressed, since the notice has to be there while the picture is still
  // shown.
  if (!wait_drawn(b, [](const Drawn& d) { return shows_text(d, "Screen shared with Alder"); }, kWait))
    return "while Alder watches, Birch's window does not say \"Screen shared with Alder\"";
  if (auto why = press(a, "\"Close\"", item("Close", "button", Part::Page), [&](const Drawn& d) { return !shows(d, picture); });
      !why.empty())
    return why;
  j.say("\"Watch its screen\" in Birch's menu showed Birch's screen in Alder's page, and Birch says \"Screen shared "
        "with Alder\"");
  return {};
}

// Registration happens while statics are initialised, before `main` runs its body, so no list
// elsewhere in this file names the journey. The variable exists only to make the call.
const bool registered = add_journey("map_menu", map_menu);

}  // namespace
}  // namespace sk::e2e
