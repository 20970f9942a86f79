// Crossing and typing. A window to type into is open on each screen, each holding its
// display's keyboard. The pointer crosses at the edge where Alder's layout map shows
// Birch, and a line typed on Alder's keyboard arrives in the window on Birch's screen,
// none of it in Alder's. Ctrl+Alt+Esc on Alder's keyboard brings the pointer home:
// Birch sees no Escape, and what is typed next lands in Alder's own window.

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/text_window.h"

namespace sk::e2e {
namespace {

// Shifted and plain keys, spaces and punctuation, as a person types a line.
const char* const kLine = "Hello Birch, it's Alder: 3 + 4 = 7 (really!) ~/notes_2024.txt?";

std::string crossing(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired(); !why.empty()) return why;
  std::optional<Edge> side;
  if (!wait_drawn(a, [&](const Drawn& d) { return (side = side_on_map(d, a.name, b.name)).has_value(); }, kWait))
    return "Alder's layout map does not show Birch beside Alder";

  std::string why;
  auto on_a = TextWindow::open(j.args().display_a, "Notes on Alder", why);
  if (!on_a) return why;
  auto on_b = TextWindow::open(j.args().display_b, "Notes on Birch", why);
  if (!on_b) return why;

  if (auto w = crosses_at(a, b, *side); !w.empty()) return w;
  j.say(std::string("the pointer crossed at Alder's ") + edge_word(*side) + " edge, as the layout map shows Birch there");

  if (!on_b->focused()) return "the window on Birch's screen lost the keyboard focus when the pointer came";
  a.screen->type(kLine);
  std::string got;
  if (!wait_until([&] { return (got = on_b->text()) == kLine; }, kWait))
    return "the line typed on Alder did not arrive as typed in the window on Birch's screen: it shows \"" + got +
           "\" for \"" + kLine + "\"";
  if (auto here = on_a->text(); !here.empty())
    return "typing for Birch also reached the window on Alder's screen: it shows \"" + here + "\"";
  j.say("a line typed on Alder's keyboard arrived as typed in a window on Birch's screen, and none of it on Alder's");

  const std::size_t keys_before = on_b->keys().size();
  chord(*a.screen, {XK_Control_L, XK_Alt_L, XK_Escape});
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, pointer_on(b)); }, kWait))
    return "after Ctrl+Alt+Esc, Alder's window still says \"" + pointer_on(b) + "\"";
  if (auto w = stays_on_a(*a.screen, *b.screen); !w.empty()) return "after Ctrl+Alt+Esc, " + w;
  if (!wait_until([&] { return !b.screen->any_key_down(); }, kWait)) return "a key stayed held on Birch after Ctrl+Alt+Esc";

  const std::string home = "back home";
  a.screen->type(home);
  if (!wait_until([&] { return (got = on_a->text()) == home; }, kWait))
    return "after Ctrl+Alt+Esc, what is typed on Alder does not reach the window on Alder's screen: it shows \"" +
           got + "\"";
  const std::vector<KeySym> keys = on_b->keys();
  for (std::size_t i = keys_before; i < keys.size(); ++i) {
    if (keys[i] == XK_Escape) return "the Escape of Ctrl+Alt+Esc reached the window on Birch's screen";
    if (keys[i] != XK_Control_L && keys[i] != XK_Alt_L && keys[i] != XK_Meta_L)
      return "after Ctrl+Alt+Esc, keys typed on Alder still reached the window on Birch's screen";
  }
  if (on_b->text() != kLine) return "after Ctrl+Alt+Esc, the window on Birch's screen shows \"" + on_b->text() + "\"";
  j.say("Ctrl+Alt+Esc brought the pointer home: Birch saw no Escape, and what is typed now lands in Alder's window");
  return {};
}

const bool registered = add_journey("crossing", crossing);

}  // namespace
}  // namespace sk::e2e
