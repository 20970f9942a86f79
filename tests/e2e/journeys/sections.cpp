// The ways between the pages and the Settings page's sections, on Alder alone. The top
// bar's "Network map" opens the network map and its "Back to the layout" the layout map;
// the map's own "Map" and "Layout" choices do the same. In Settings each section's
// header closes it, its body gone and the header drawn closed, and opens it again;
// closed while it waits for a hotkey's keys, Hotkeys stops waiting.

#include <X11/keysym.h>

#include <algorithm>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

// The sections a header opens and closes, in the page's order; the last two show with Labs.
const std::vector<std::string> kSections = {
    "Adding a computer", "Keyboard",       "Pointer",      "Hotkeys",     "Clipboard",
    "Clipboard history", "Connection history", "Screen sharing", "Screens from other computers",
    "Network",           "Application",    "Labs",         "Help",        "Internet connection",
    "Port forwards"};

// A section's header: the button with its title that spans the page's column.
Find header(const std::string& title) {
  // Several buttons can carry the same title, so the widest one on the page counts as the header:
  // of two "Network" buttons 80 and 600 wide, the one of 600 is returned. The lookup runs afresh
  // on each drawn state it is given, so the header is still found after the page scrolls or folds.
  return [title](const Drawn& d) -> std::optional<DrawnItem> {
    std::optional<DrawnItem> best;
    for (const DrawnItem& it : d.items)
      if (it.kind == "button" && it.text == title && in_part(d, it, Part::Page) &&
          (!best || it.rect.x1 - it.rect.x0 > best->rect.x1 - best->rect.x0))
        best = it;
    return best;
  };
}

// The first item under the header, before the next section's: what closing it takes away.
std::optional<DrawnItem> first_under(const Drawn& d, const DrawnItem& head) {
  std::optional<DrawnItem> first;
  for (const DrawnItem& it : d.items) {
    // Items count only from the header's bottom edge down, and those without text are passed over
    // because they could not be recognised again later.
    if (!in_part(d, it, Part::Page) || it.rect.y0 < head.rect.y1 || it.text.empty()) continue;
    if (!first || it.rect.y0 < first->rect.y0) first = it;
  }
  // When the topmost item below is itself a section's title, this section has no body of its own,
  // and the next header must not be taken for one.
  if (first && header(first->text)(d) && std::find(kSections.begin(), kSections.end(), first->text) != kSections.end())
    return std::nullopt;
  return first;
}

// Compares kind and text but not position, since folding and scrolling move items about the page.
bool drawn_like(const Drawn& d, const DrawnItem& it) {
  return std::any_of(d.items.begin(), d.items.end(),
                     [&](const DrawnItem& x) { return x.kind == it.kind && x.text == it.text; });
}

// Once the page has stopped moving: a section opens and closes over a few frames.
void settle(const Person& p) {
  // The page counts as still once its drawn line has stayed the same for 300 ms; each change
  // starts that time again, and an empty line never counts. After 5 s the caller goes on
  // regardless, as the result of the wait is not used.
  std::string last;
  auto since = Clock::now();
  wait_until([&] {
    auto d = p.drawn();
    const std::string now = d ? d->line : std::string();
    if (now != last) since = Clock::now();
    last = now;
    return !now.empty() && Clock::now() - since >= 300ms;
  }, 5s);
}

// Closes the section by its header, then opens it again. Why not, or empty; `body` is
// what closing took away.
std::string close_and_open(Person& p, const std::string& title, std::string& body) {
  const Find head = header(title);
  if (auto why = scroll_to(p, "the header of " + title, head); !why.empty()) return why;
  // Positions are compared next, so the scrolling has to be over before the header and the item
  // under it are read from one and the same drawing.
  settle(p);
  auto d = p.drawn();
  auto h = d ? head(*d) : std::nullopt;
  if (!h) return "the header of " + title + " went";
  // A header drawn selected means an open section. Starting from a closed one, the first click
  // would open it and the check for closing would make no sense.
  if (!h->selected) return title + " is drawn closed before its header was clicked";
  // This item is the witness for both clicks: it has to be gone after the first and back after the
  // second.
  auto under = first_under(*d, *h);
  if (!under) return title + " shows nothing under its header";
  // Only the report is shortened, at the last space up to index 40 so that no word is split; the
  // checks below compare the full text.
  const std::string words = under->text.size() > 40 ? under->text.substr(0, under->text.rfind(' ', 40)) + "\u2026"
                                                    : under->text;
  body = under->kind + " \"" + words + "\"";
  // Both signs must hold in the same drawing: the header still there but unselected, and the
  // witness gone. A header that merely vanished does not pass.
  if (auto why = press(p, "the header of " + title, head, [&](const Drawn& now) {
        auto x = head(now);
        return x && !x->selected && !drawn_like(now, *under);
      });
      !why.empty())
    return "closing " + title + ": " + why + " (" + body + " still drawn?)";
  if (auto why = press(p, "the header of " + title, head, [&](const Drawn& now) {
        auto x = head(now);
        return x && x->selected && drawn_like(now, *under);
      });
      !why.empty())
    return "opening " + title + " again: " + why;
  // Leaves the page at rest for the next section, whose header has moved while this one folded and
  // unfolded.
  settle(p);
  return {};
}

std::string pages(Journey& j, Person& a) {
  const Find network = item("Network map", "button", Part::Any);
  const Find back = item("Back to the layout", "button", Part::Any);
  const Find layout_choice = item("Layout", "button", Part::Page);
  const Find map_choice = item("Map", "button", Part::Page);
  // Each map is known by the one top bar button it shows and the other it lacks, so a drawing with
  // both or neither counts as neither map.
  auto on_network_map = [&](const Drawn& d) { return shows(d, back) && !shows(d, network); };
  auto on_layout = [&](const Drawn& d) { return shows(d, network) && !shows(d, back); };
  if (!wait_drawn(a, on_layout, kWait)) return "Alder's window did not open on the layout map";
  if (auto why = press(a, "\"Network map\" in the top bar", network, on_network_map); !why.empty()) return why;
  if (auto why = press(a, "\"Back to the layout\"", back, on_layout); !why.empty()) return why;
  j.say("the top bar's \"Network map\" opened the network map, and its \"Back to the layout\" the layout map");
  if (auto d = a.drawn(); !d || !layout_choice(*d) || !layout_choice(*d)->selected)
    return "the layout map's \"Layout\" is not drawn chosen on the layout map";
  // This click should change nothing, so there is no new state to wait for and the condition
  // accepts any drawing. The pause after it gives a wrong switch time to show before the map is
  // checked.
  if (auto why = press(a, "the layout map's \"Layout\"", layout_choice, [&](const Drawn&) { return true; });
      !why.empty())
    return why;
  std::this_thread::sleep_for(500ms);
  if (auto d = a.drawn(); !d || !on_layout(*d)) return "clicking \"Layout\" on the layout map left it";
  // The round trip starts on the layout map and ends there, so "Map" has to come before "Layout".
  if (auto why = press(a, "the layout map's \"Map\"", map_choice, on_network_map); !why.empty()) return why;
  if (auto why = press(a, "the network map's \"Layout\"", layout_choice, on_layout); !why.empty()) return why;
  j.say("the map's \"Map\" opened the network map and its \"Layout\" the layout map; \"Layout\" on the layout "
        "map stays there");
  return {};
}

std::size_t hotkeys_saved(const Person& p) {
  auto s = settings_of(p);
  // Settings that cannot be read, a missing list and a value that is no array all count as 0.
  const json::Value* list = s ? s->find("hotkeys") : nullptr;
  return list && list->if_array() ? list->if_array()->size() : 0;
}

std::string hotkeys_stop_waiting(Journey& j, Person& a) {
  // Taken before anything is clicked, to be compared with the count after the stray key.
  const std::size_t before = hotkeys_saved(a);
  const Find home = after_caption("Add a hotkey for\u2026", "Home", "button");
  auto waiting = [](const Drawn& d) { return shows_text(d, "Press the keys for ", true); };
  if (auto why = scroll_to(a, "Home in \"Add a hotkey for…\"", home); !why.empty()) return why;
  if (auto why = press(a, "Home in \"Add a hotkey for…\"", home, waiting); !why.empty()) return why;
  const Find head = header("Hotkeys");
  if (auto why = scroll_to(a, "the header of Hotkeys", head); !why.empty()) return why;
  if (auto why = press(a, "the header of Hotkeys", head, [&](const Drawn& d) {
        auto h = head(d);
        return h && !h->selected;
      });
      !why.empty())
    return why;
  // Waiting for the Home button as well proves the body is back; only then does the missing prompt
  // below mean that the waiting ended. It also leaves Hotkeys open, as close_and_open needs to
  // find it later.
  if (auto why = press(a, "the header of Hotkeys", head, [&](const Drawn& d) {
        auto h = head(d);
        return h && h->selected && shows(d, home);
      });
      !why.empty())
    return why;
  if (auto d = a.drawn(); d && waiting(*d)) return "Hotkeys, closed and opened again, still waits for keys";
  tap(*a.screen, XK_h);
  // That nothing was saved cannot be waited for, so a key wrongly taken gets half a second to
  // reach the settings file.
  std::this_thread::sleep_for(500ms);
  if (hotkeys_saved(a) != before)
    return "a key pressed after Hotkeys was closed was taken as a hotkey";
  j.say("Hotkeys closed while it waited for the keys for Home: opened again, it no longer waits, and a key "
        "pressed then is no hotkey");
  return {};
}

std::string sections(Journey& j) {
  Person& a = j.a;
  if (auto why = j.start_one(a); !why.empty()) return why;
  if (auto why = pages(j, a); !why.empty()) return why;
  if (auto why = press(a, "\"Settings\"", item("Settings", "button", Part::Any),
                       [](const Drawn& d) { return shows_text(d, "Pointer") || shows(d, header("Pointer")); });
      !why.empty())
    return why;
  if (auto why = hotkeys_stop_waiting(j, a); !why.empty()) return why;
  const Find labs = any_item("Show features in Labs", "switch", Part::Page);
  std::vector<std::string> done;
  for (const std::string& title : kSections) {
    // The last two sections are drawn only with Labs on, so the switch is clicked when the loop
    // gets to the first of them. The thirteen before it are tried with Labs off, and the Labs
    // section holding the switch has been opened again by then.
    if (title == "Internet connection") {
      if (auto why = scroll_to(a, "\"Show features in Labs\"", labs); !why.empty()) return why;
      if (auto why = press(a, "\"Show features in Labs\"", labs, [&](const Drawn& d) { return shows(d, header(title)); });
          !why.empty())
        return why;
    }
    std::string body;
    if (auto why = close_and_open(a, title, body); !why.empty()) return why;
    done.push_back(title + " (" + body + ")");
  }
  std::string list;
  for (const std::string& s : done) list += (list.empty() ? "" : ", ") + s;
  j.say("each section's header closed it, its body gone and the header drawn closed, and opened it again: " + list);
  return {};
}

// Initialising this constant is what adds the journey to the list; its value is not used here.
const bool registered = add_journey("sections", sections);

}  // namespace
}  // namespace sk::e2e
