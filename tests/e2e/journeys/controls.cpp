// The window's controls, and which journey uses each (scripts/e2e --controls). In Alder's
// and Birch's windows it opens each page, walks the Settings page section by section (with
// Labs switched on for the sections only Labs shows), opens each menu, watches the other's
// screen in the page and in a window of its own, and opens the report window; it lists each
// control a person can use with its page, section and text, and marks it with the journeys
// whose record (uses.tsv, kept by scripts/e2e in --uses DIR) shows a click, a drag or typing
// on it. A list for whoever writes a journey: it fails only when the programs do not start.

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/tray_stand_in.h"
#include "tests/e2e/journeys/update_stand_in.h"

namespace sk::e2e {
namespace {

// The kinds of item a person uses; labels only show. A custom item is a choice card, a
// screen on the layout map or a watched picture.
const std::set<std::string> kControlKinds = {"button", "icon button", "switch",    "field",     "slider",
                                             "link",   "menu button", "menu item", "custom"};

// The Settings page's sections, by the title its header draws.
const std::set<std::string> kSections = {
    "This computer", "Account",         "Blocked computers",  "Forgotten computers",
    "Adding a computer", "Keyboard",    "Pointer",            "Hotkeys",
    "Clipboard",     "Clipboard history", "Connection history", "Screen sharing",
    "Screens from other computers",     "Network",            "Internet connection",
    "Port forwards", "Update",          "Application",        "Labs",
    "Help"};

// A section's title, when the item is its header: a collapsible section's button, or
// the caption of one of the two cards at the top, drawn in capitals.
std::string section_title(const DrawnItem& it) {
  for (const std::string& t : kSections) {
    std::string upper = t;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if ((it.kind == "button" && it.text == t) || (it.kind == "label" && it.text == upper)) return t;
  }
  return {};
}

// The two computers' names, as the window of `computer` shows them: the same control in
// Alder's and in Birch's window names the other one ("Send pointer to Birch", "Alder").
std::string as_one(const std::string& computer, std::string text) {
  const std::string other = computer == "Alder" ? "Birch" : computer == "Birch" ? "Alder" : "";
  if (other.empty()) return text;
  auto word = [&](std::size_t at, std::size_t n) {
    auto letter = [&](std::size_t i) { return std::isalnum(static_cast<unsigned char>(text[i])) != 0; };
    return (at == 0 || !letter(at - 1)) && (at + n == text.size() || !letter(at + n));
  };
  for (const auto& [name, as] : {std::pair{computer, std::string("\u2039this computer\u203A")},
                                 std::pair{other, std::string("\u2039the other\u203A")}})
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
      if (word(at, name.size())) {
        text.replace(at, name.size(), as);
        at += as.size();
      } else {
        at += name.size();
      }
  return text;
}

// A slider and the field beside it that shows its value are one control, used by a drag
// or by typing; a section's header, which opens and closes it, is listed as "section".
struct Control {
  std::string page, section, kind, text;
  std::set<std::string> computers;  // whose window shows it
};

struct Catalogue {
  std::vector<Control> controls;
  std::vector<std::string> missed;  // what could not be opened, and why
  std::set<std::string> opened;     // the menus opened already, in whose window and where
  std::set<std::string> bar;        // the top bar's items, "kind|text", learnt at each page's top

  void add(const Person& p, const std::string& page, const std::string& section, const Drawn& d,
           const DrawnItem& it) {
    if (!kControlKinds.count(it.kind)) return;
    // A drawn box that takes no pointer (this computer on the network map) is no control.
    if (it.kind == "custom" && !it.enabled) return;
    std::string kind = it.kind, text = it.text;
    if (kind == "field") {
      const std::string caption = caption_of(d, it);
      if (!caption.empty()) text = caption;
    }
    if (page == "Settings" && kind == "button" && !section_title(it).empty()) kind = "section";
    text = as_one(p.name, text);
    const std::string part = as_one(p.name, section);
    for (Control& c : controls) {
      if (c.page != page || c.section != part || c.text != text) continue;
      const bool pair = (c.kind == "slider" && kind == "field") || (c.kind == "field" && kind == "slider");
      if (c.kind != kind && !pair) continue;
      if (pair) c.kind = "slider";
      c.computers.insert(p.name);
      return;
    }
    controls.push_back(Control{page, part, kind, text, {p.name}});
  }
};

// Where the wheel turns the page: clear of the side panel, mid-height.
std::pair<int, int> page_middle(const Drawn& d, const std::string& window) {
  const float left = window.empty() ? d.window.x0 + kSideWidth * d.pixels_per_point : d.window.x0;
  return {int((left + d.window.x1) / 2), int((d.window.y0 + d.window.y1) / 2)};
}

// The bar along the top of the main window, on the line of the "Sharing" switch.
std::optional<Box> top_bar(const Drawn& d) {
  for (const DrawnItem& s : d.items)
    if (s.kind == "switch" && s.text == "Sharing" && in_part(d, s, Part::Page)) {
      const float pad = 6 * d.pixels_per_point;
      return Box{d.window.x0, s.rect.y0 - pad, d.window.x1, s.rect.y1 + pad};
    }
  return std::nullopt;
}

// What every page shares: the top bar ("top bar", its items as the first page drew them
// at its top, in `bar`) and the computers' panel ("side panel"); "hidden" for a page item
// scrolled under the bar; empty for the page's own items.
std::string part_of(const Drawn& d, const DrawnItem& it, const std::string& window, std::set<std::string>& bar,
                    bool learn = false) {
  if (!window.empty()) return {};
  if (in_part(d, it, Part::Side)) return "side panel";
  auto band = top_bar(d);
  if (!band || it.rect.y0 >= band->y1) return {};
  const std::string key = it.kind + "|" + it.text;
  if (learn) bar.insert(key);
  return bar.count(key) ? "top bar" : "hidden";
}

// The drawing once it has stayed the same a moment.
std::optional<Drawn> settled(const Person& p, const std::string& window = {}) {
  std::optional<Drawn> last;
  auto since = Clock::now();
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    auto d = p.drawn(window);
    if (d && last && d->line == last->line) {
      if (Clock::now() - since >= 300ms) return d;
    } else {
      since = Clock::now();
    }
    if (d) last = d;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

// The wheel turned away over (x, y) until the page no longer moves: at its top.
void to_top(Person& p, int x, int y, const std::string& window) {
  for (int i = 0; i < 8; ++i) {
    auto d = settled(p, window);
    if (!d) return;
    const std::string before = d->line;
    wheel(*p.screen, x, y, -40);
    if (!wait_drawn(p, [&](const Drawn& now) { return now.line != before; }, 1500ms, window)) return;
  }
}

// Every control the page shows from its top to its end, the wheel turned over it. On the
// Settings page each goes under the last section header above it, the headers kept in the
// order they came into view.
void walk_page(Catalogue& cat, Person& p, const std::string& page, const std::string& window = {},
               const std::string& fixed_section = {}) {
  auto d = settled(p, window);
  if (!d) {
    cat.missed.push_back(p.name + "'s " + page + ": nothing drawn");
    return;
  }
  auto [x, y] = page_middle(*d, window);
  to_top(p, x, y, window);
  std::vector<std::string> headers;
  const bool sectioned = page == "Settings";
  for (int step = 0; step < 80; ++step) {
    d = settled(p, window);
    if (!d) break;
    std::vector<const DrawnItem*> shown;
    for (const DrawnItem& it : d->items)
      if (d->visible(it)) shown.push_back(&it);
    std::sort(shown.begin(), shown.end(),
              [](const DrawnItem* a, const DrawnItem* b) { return a->rect.y0 < b->rect.y0; });
    // Above this drawing's first header: the section before it, or the last one seen.
    std::string section = headers.empty() ? fixed_section : headers.back();
    if (sectioned) {
      for (const DrawnItem* it : shown) {
        if (!part_of(*d, *it, window, cat.bar).empty() || section_title(*it).empty()) continue;
        auto at = std::find(headers.begin(), headers.end(), section_title(*it));
        if (at != headers.end()) section = at == headers.begin() ? "" : *(at - 1);
        break;
      }
    }
    for (const DrawnItem* it : shown) {
      const std::string part = part_of(*d, *it, window, cat.bar, step == 0);
      if (part == "hidden") continue;
      if (sectioned && part.empty() && !section_title(*it).empty()) {
        section = section_title(*it);
        if (std::find(headers.begin(), headers.end(), section) == headers.end()) headers.push_back(section);
      }
      cat.add(p, part.empty() ? page : part, part.empty() ? section : "", *d, *it);
    }
    const std::string before = d->line;
    wheel(*p.screen, x, y, 3);
    if (!wait_drawn(p, [&](const Drawn& now) { return now.line != before; }, 1500ms, window)) break;
  }
}

// Each menu button the page shows (a card's "More", a row's choice that opens a menu under
// it), opened by a click: its entries listed under it, and the menu closed again with Escape.
void open_menus(Catalogue& cat, Person& p, const std::string& page, const std::string& window = {}) {
  for (int round = 0; round < 40; ++round) {
    auto d = settled(p, window);
    if (!d) return;
    // A menu is known by its button's text and caption, and in the panel (which does
    // not scroll) by its place too: each is opened once in each window.
    auto key = [&](const DrawnItem& it) {
      const std::string part = part_of(*d, it, window, cat.bar);
      return p.name + "|" + (part.empty() ? page : part) + "|" + it.text + "|" + caption_of(*d, it) +
             (part.empty() ? "" : "|" + std::to_string(int(it.rect.y0)));
    };
    std::optional<DrawnItem> next;
    for (const DrawnItem& it : d->items)
      if ((it.kind == "menu button" || it.menu) && it.enabled && d->visible(it) && !cat.opened.count(key(it))) {
        next = it;
        break;
      }
    if (!next) return;
    cat.opened.insert(key(*next));
    const std::string before = d->line;
    if (!click(*p.screen, *next)) continue;
    auto open = settled(p, window);
    if (!open || open->line == before) continue;
    const std::string part = part_of(*open, *next, window, cat.bar);
    const std::string where = part.empty() ? page : part, menu = "menu \"" + next->text + "\"";
    std::set<std::string> before_texts;
    for (const DrawnItem& it : d->items) before_texts.insert(it.kind + "|" + it.text);
    std::vector<DrawnItem> submenus;
    for (const DrawnItem& it : open->items) {
      if (it.kind == "menu item") cat.add(p, where, menu, *open, it);
      if (it.kind == "menu button" && !before_texts.count(it.kind + "|" + it.text)) {
        cat.add(p, where, menu, *open, it);
        submenus.push_back(it);
      }
    }
    // Each submenu opened by a click and closed by another: what it adds is its own.
    for (const DrawnItem& sub : submenus) {
      auto shown = settled(p, window);
      if (!shown) break;
      std::set<std::string> parent;
      for (const DrawnItem& it : shown->items) parent.insert(it.kind + "|" + it.text);
      auto at = std::find_if(shown->items.begin(), shown->items.end(),
                             [&](const DrawnItem& i) { return i.kind == "menu button" && i.text == sub.text; });
      if (at == shown->items.end() || !click(*p.screen, *at)) continue;
      const DrawnItem button = *at;
      auto inside = settled(p, window);
      if (!inside) break;
      for (const DrawnItem& it : inside->items)
        if ((it.kind == "menu item" || it.kind == "menu button") && !parent.count(it.kind + "|" + it.text))
          cat.add(p, where, menu + " > \"" + sub.text + "\"", *inside, it);
      click(*p.screen, button);
    }
    tap(*p.screen, XK_Escape);
    // A button's menu may hold no entries at all: closed, the page has no more items than before.
    auto closed = [&](const Drawn& now) {
      return now.items.size() <= d->items.size() &&
             std::none_of(now.items.begin(), now.items.end(), [](const DrawnItem& i) { return i.kind == "menu item"; });
    };
    if (!wait_drawn(p, closed, 2s, window))
      click(*p.screen, *next);
  }
}

// The Settings page's menus, each section's brought into view in turn.
void settings_menus(Catalogue& cat, Person& p) {
  auto d = settled(p);
  if (!d) return;
  auto [x, y] = page_middle(*d, {});
  to_top(p, x, y, {});
  for (int step = 0; step < 40; ++step) {
    d = settled(p);
    if (!d) return;
    open_menus(cat, p, "Settings");
    d = settled(p);
    if (!d) return;
    const std::string before = d->line;
    wheel(*p.screen, x, y, 4);
    if (!wait_drawn(p, [&](const Drawn& now) { return now.line != before; }, 1500ms)) return;
  }
}

std::string go(Person& p, const std::string& nav, const std::function<bool(const Drawn&)>& there) {
  return press(p, "\"" + nav + "\"", item(nav, "button", Part::Any), there);
}

// Each computer's box on the layout map right-clicked: what its menu offers, then Escape.
void right_click_menus(Catalogue& cat, Person& p, const std::vector<std::string>& boxes) {
  for (const std::string& name : boxes) {
    auto box = wait_still(p, item(name, "custom", Part::Page), kWait);
    auto d = settled(p);
    if (!box || !d || !right_click(*p.screen, *box)) {
      cat.missed.push_back(p.name + "'s layout map: " + name + "'s box could not be right-clicked");
      continue;
    }
    std::set<std::string> before;
    for (const DrawnItem& it : d->items) before.insert(it.kind + "|" + it.text);
    auto open = settled(p);
    if (open)
      for (const DrawnItem& it : open->items)
        if (!before.count(it.kind + "|" + it.text)) cat.add(p, "Layout map", "right-click menu of " + name, *open, it);
    tap(*p.screen, XK_Escape);
    wait_drawn(p, [&](const Drawn& now) { return now.items.size() <= d->items.size(); }, 2s);
  }
}

void walk_window(Catalogue& cat, Journey& j, Person& p, Person& other) {
  walk_page(cat, p, "Layout map");
  open_menus(cat, p, "Layout map");
  right_click_menus(cat, p, {p.name, other.name});

  if (auto why = go(p, "Network map", [](const Drawn& d) { return shows(d, item("Settings", "button", Part::Any)) &&
                                                                  !shows(d, item("Network map", "button", Part::Any)); });
      !why.empty()) {
    cat.missed.push_back(why);
  } else {
    walk_page(cat, p, "Network map");
    open_menus(cat, p, "Network map");
  }

  if (auto why = go(p, "Settings", [](const Drawn& d) { return shows_text(d, "Pointer"); }); !why.empty()) {
    cat.missed.push_back(why);
  } else {
    // The offer comes with the first check, half a minute after the start.
    if (!wait_drawn(p, [](const Drawn& d) { return shows_text(d, "Version 0.1.14 is out.", true); }, 60s))
      cat.missed.push_back(p.name + "'s Settings never said an update is out");
    walk_page(cat, p, "Settings");
    settings_menus(cat, p);
    // Labs on shows its sections; switched off again after.
    const Find labs = any_item("Show features in Labs", "switch", Part::Page);
    const bool was_on = [&] {
      auto d = p.drawn();
      return d && labs(*d) && labs(*d)->selected;
    }();
    if (!was_on) {
      if (auto why = scroll_to(p, "\"Show features in Labs\"", labs); !why.empty()) {
        cat.missed.push_back(why);
      } else if (auto why = press(p, "\"Show features in Labs\"", labs,
                                  [&](const Drawn& d) { return labs(d) && labs(d)->selected; });
                 !why.empty()) {
        cat.missed.push_back(why);
      } else {
        walk_page(cat, p, "Settings");
        settings_menus(cat, p);
        if (scroll_to(p, "Labs", labs).empty())
          press(p, "\"Show features in Labs\"", labs, [&](const Drawn& d) { return labs(d) && !labs(d)->selected; });
      }
    }
    // The report window, from Help.
    const Find report = item("Send a report\u2026", "button", Part::Page);
    if (auto why = scroll_to(p, "\"Send a report…\"", report); !why.empty()) {
      cat.missed.push_back(why);
    } else if (auto why = press(p, "\"Send a report…\"", report, [&](const Drawn&) { return p.drawn("report").has_value(); });
               !why.empty()) {
      cat.missed.push_back(why);
    } else {
      walk_page(cat, p, "Report window", "report");
      open_menus(cat, p, "Report window", "report");
      if (auto d = p.drawn("report"); d && !d->items.empty()) {
        if (auto cancel = item("Cancel", "button", Part::Any)(*d)) {
          click(*p.screen, *cancel);
          std::this_thread::sleep_for(1s);
        }
      }
    }
    go(p, "Back to the layout", [](const Drawn& d) { return shows(d, item("Settings", "button", Part::Any)); });
  }

  // Watching the other's screen: in the page, then in a window of its own.
  const Find picture = item("watched screen", "custom", Part::Page);
  if (auto why = press(p, "\"Watch\" on " + other.name + "'s card", item("Watch", "button", Part::Side),
                       [&](const Drawn& d) { return shows(d, picture); });
      !why.empty()) {
    cat.missed.push_back(why);
    return;
  }
  walk_page(cat, p, "Watched screen");
  open_menus(cat, p, "Watched screen");
  if (press(p, "\"Open in a window\"", item("Open in a window", "button", Part::Page),
            [&](const Drawn& d) { return !shows(d, picture); })
          .empty() &&
      wait_for(p, item("watched screen", "custom", Part::Any), kWait, "screen")) {
    auto sd = p.drawn("screen");
    if (sd) glide_to(*p.screen, int(sd->window.cx()), int(sd->window.y0 + 12 * sd->pixels_per_point));
    std::this_thread::sleep_for(500ms);
    if (auto d = settled(p, "screen"))
      for (const DrawnItem& it : d->items) cat.add(p, "Screen window", "", *d, it);
    press(p, "\"Put back\"", item("Put back", "button", Part::Any),
          [&](const Drawn&) {
            auto m = p.drawn();
            return m && shows(*m, picture);
          },
          "screen");
  } else {
    cat.missed.push_back(p.name + "'s \"Open in a window\" did not open the screen's window");
  }
  press(p, "\"Close\"", item("Close", "button", Part::Page), [&](const Drawn& d) { return !shows(d, picture); });
  j.say(p.name + "'s window walked: " + std::to_string(cat.controls.size()) + " controls so far");
}

// The first-start steps, on a first start of Alder's alone: each step's controls, then
// Continue, up to the step that asks where the other computer is, whose choices are each
// opened in turn.
void first_start(Catalogue& cat, Journey& j) {
  Person& p = j.a;
  j.a.stop();
  j.b.stop();
  std::error_code ec;
  std::filesystem::remove_all(p.dir(), ec);
  std::filesystem::create_directories(p.dir(), ec);
  std::ofstream(p.dir() + "/config.json") << "{\n  \"device_name\": \"" << p.name
                                          << "\",\n  \"welcome_done\": false\n}\n";
  p.start_with("");
  const Find where = item("Where is your other computer?", "label", Part::Page);
  const Find next = item("Continue", "button", Part::Page);
  if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, where) || shows(d, next); }, kWait)) {
    cat.missed.push_back("Alder's window showed no first-start step");
    return;
  }
  for (int step = 1; step < 6; ++step) {
    walk_page(cat, p, "First start", {}, "step " + std::to_string(step));
    auto d = p.drawn();
    if (!d || shows(*d, where)) break;
    const std::string before = d->line;
    if (!press(p, "Continue", next, [&](const Drawn& now) { return now.line != before && !shows(now, next); }).empty())
      break;
  }
  auto d = settled(p);
  if (!d) return;
  std::vector<DrawnItem> choices;
  for (const DrawnItem& it : d->items)
    if (it.kind == "custom" && in_part(*d, it, Part::Page)) choices.push_back(it);
  for (const DrawnItem& c : choices) {
    if (!click(*p.screen, c)) continue;
    walk_page(cat, p, "First start", {}, "\"" + c.text + "\"");
  }
}

// One use as the journeys' record gives it.
struct Use {
  std::string journey, computer, how, kind, text, window;
};

std::vector<Use> read_uses(const std::string& dir) {
  std::vector<Use> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".tsv") continue;
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> cols;
      std::stringstream s(line);
      std::string col;
      while (std::getline(s, col, '\t')) cols.push_back(col);
      if (line.ends_with('\t')) cols.emplace_back();
      if (cols.size() == 6) out.push_back({cols[0], cols[1], cols[2], cols[3], as_one(cols[1], cols[4]), cols[5]});
    }
  }
  return out;
}

// The window a page's controls are drawn in, as the record names it.
std::string window_of(const std::string& page) {
  if (page == "Report window") return "report";
  if (page == "Screen window") return "screen";
  return {};
}

// A use counts for a control of the same text and kind in the same window: a "Close" in
// the report window is no use of the one over a watched picture.
bool uses_it(const Use& u, const Control& c) {
  if (u.how == "wheel" || u.text != c.text || u.window != window_of(c.page)) return false;
  if (c.kind == "section") return u.kind == "button";
  return u.kind == c.kind || (c.kind == "slider" && u.kind == "field");
}

// The controls the README names as not usable on this desktop, each with why: the rows of
// the table under its heading "Controls the journeys cannot use here", as
// "| page | section | control | why |", keyed "page|section|control".
std::map<std::string, std::string> cannot_be_used(const std::string& readme) {
  std::map<std::string, std::string> out;
  std::ifstream in(readme);
  std::string line;
  bool inside = false;
  auto cell = [](std::string t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '`')) t.erase(t.begin());
    while (!t.empty() && (t.back() == ' ' || t.back() == '`')) t.pop_back();
    return t;
  };
  while (std::getline(in, line)) {
    if (line.starts_with('#')) {
      inside = line.find("Controls the journeys cannot use here") != std::string::npos;
      continue;
    }
    if (!inside || !line.starts_with('|')) continue;
    std::vector<std::string> cols;
    std::stringstream s(line.substr(1));
    std::string col;
    while (std::getline(s, col, '|')) cols.push_back(cell(col));
    if (cols.size() < 4 || cols[0] == "Page" || cols[0].starts_with("---")) continue;
    out[cols[0] + "|" + cols[1] + "|" + cols[2]] = cols[3];
  }
  return out;
}

// Alder forgets Birch from its card's menu, here only: the confirmation's controls, and
// Settings' "Forgotten computers", which only then has a row.
void forget(Catalogue& cat, Person& p, const Person& other) {
  const Find more = item("More", "menu button", Part::Side);
  const Find entry = item("Forget\u2026", "menu item", Part::Any);
  const Find here = item("Only here", "button", Part::Any);
  if (auto why = press(p, "\"More\" on " + other.name + "'s card", more, [&](const Drawn& d) { return shows(d, entry); });
      !why.empty()) {
    cat.missed.push_back(why);
    return;
  }
  if (auto why = press(p, "\"Forget…\"", entry, [&](const Drawn& d) { return shows(d, here); }); !why.empty()) {
    cat.missed.push_back(why);
    return;
  }
  const std::string asked = "\"Forget " + other.name + "?\"";
  if (auto d = settled(p))
    for (const DrawnItem& it : d->items)
      if (it.kind == "button" && in_part(*d, it, Part::Side) &&
          (it.text == "Forget everywhere" || it.text == "Only here" || it.text == "Keep it"))
        cat.add(p, "side panel", asked, *d, it);
  if (auto why = press(p, "\"Only here\"", here, [&](const Drawn& d) { return !shows(d, here); }); !why.empty()) {
    cat.missed.push_back(why);
    return;
  }
  if (auto why = go(p, "Settings", [](const Drawn& d) { return shows_text(d, "Pointer"); }); !why.empty()) {
    cat.missed.push_back(why);
    return;
  }
  walk_page(cat, p, "Settings");
  settings_menus(cat, p);
}

std::string controls(Journey& j) {
  // Walking the window is no use of it.
  record_uses({}, {});
  const std::string dir = j.args().uses;
  if (dir.empty()) return "no --uses folder given";
  // A tray of the journey's own for Alder's menu, and a release stand-in for each, whose
  // offer the Update section shows.
  TrayStandIn tray;
  if (auto why = tray.start(j); !why.empty()) return why;
  std::string manifest[2];
  for (int i = 0; i < 2; ++i) {
    manifest[i] = start_update_server(j, i ? "update-server-b" : "update-server-a", i ? j.args().in_b : j.args().in_a);
    if (manifest[i].empty()) return "the release stand-in printed no address";
  }
  if (auto why = j.start_paired(tray.env() + " SKERRIVALE_UPDATE_MANIFEST=" + manifest[0],
                                "SKERRIVALE_UPDATE_MANIFEST=" + manifest[1]);
      !why.empty())
    return why;
  Catalogue cat;
  if (!wait_until([&] { return !tray.registered().empty(); }, kWait)) cat.missed.push_back("Alder's tray icon never came");
  walk_window(cat, j, j.a, j.b);
  walk_window(cat, j, j.b, j.a);
  std::vector<TrayStandIn::Entry> entries;
  std::string unread;
  if (!wait_until([&] { return !(entries = tray.menu(&unread)).empty(); }, kWait))
    cat.missed.push_back("Alder's tray menu could not be read: " + unread);
  // What a person picks: an entry greyed out only tells, and a submenu is opened on the way
  // to its entries, which are listed under its name.
  for (const TrayStandIn::Entry& e : entries)
    if (!e.label.empty() && e.enabled && !e.submenu)
      cat.controls.push_back(
          Control{"tray menu", as_one(j.a.name, e.parent), "tray item", as_one(j.a.name, e.label), {j.a.name}});
  forget(cat, j.a, j.b);
  first_start(cat, j);

  const std::vector<Use> uses = read_uses(dir);
  const std::map<std::string, std::string> cannot = cannot_be_used(j.args().source + "/README.md");
  std::set<std::string> journeys;
  for (const Use& u : uses) journeys.insert(u.journey);
  std::ostringstream list;
  std::vector<const Control*> unused;
  std::size_t excused = 0;
  for (const Control& c : cat.controls) {
    std::set<std::string> by;
    for (const Use& u : uses)
      if (uses_it(u, c)) by.insert(u.journey + "@" + u.computer);
    std::string where;
    for (const std::string& w : c.computers) where += (where.empty() ? "" : ", ") + w;
    std::string who;
    for (const std::string& w : by) who += (who.empty() ? "" : ", ") + w;
    auto why = cannot.find(c.page + "|" + c.section + "|" + c.text);
    if (who.empty() && why != cannot.end()) {
      who = "cannot be used here: " + why->second;
      ++excused;
    }
    list << c.page << "\t" << c.section << "\t" << c.kind << "\t" << c.text << "\t" << where << "\t"
         << (who.empty() ? "-" : who) << "\n";
    if (who.empty()) unused.push_back(&c);
  }
  const std::string out = dir + "/controls.txt";
  std::ofstream(out) << "page\tsection\tkind\ttext\tshown in\tused by\n" << list.str();
  std::fputs(list.str().c_str(), stdout);
  for (const std::string& m : cat.missed) j.say("not opened: " + m);
  std::string from;
  for (const std::string& n : journeys) from += (from.empty() ? "" : " ") + n;
  j.say("records of " + std::to_string(journeys.size()) + " journeys in " + dir + (from.empty() ? "" : ": " + from));
  for (const Control* c : unused)
    j.say("unused: " + c->page + (c->section.empty() ? "" : " / " + c->section) + ": " + c->kind + " \"" + c->text +
          "\"");
  j.say(std::to_string(cat.controls.size()) + " controls, " +
        std::to_string(cat.controls.size() - unused.size() - excused) + " used by a journey, " +
        std::to_string(excused) + " the README names as not usable here, " + std::to_string(unused.size()) +
        " unused (the list: " + out + ")");
  return {};
}

const bool registered = add_journey("controls", controls);

}  // namespace
}  // namespace sk::e2e
