// The card of Birch in Alder's side panel. Its status dot is green while Birch is
// connected, and a click on it chooses Birch on the layout map, a second one lets go.
// The card's menu: "Info" lists how Birch came to be trusted, its version and its key;
// "History" lists the connection going on now, and its "All connections…" opens the
// connection history, as Settings' "Show connection history  ›" does; "Test
// connection" opens the network map testing the link to Birch; "Send files…" asks the
// desktop's file chooser (a portal stand-in, answering as the person would) under
// "Send files to Birch", and the file chosen lands whole on Birch.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base/version.h"
#include "tests/e2e/journeys/cards.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/portal_stand_in.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kAll = "All connections\u2026";
const char* const kShowHistory = "Show connection history  \u203A";
const char* const kBack = "\u2039  Settings";

// The status dot left of the computer's name in the side panel.
Find dot_of(const std::string& name) {
  return [name](const Drawn& d) -> std::optional<DrawnItem> {
    auto label = item(name, "label", Part::Side)(d);
    if (!label) return std::nullopt;
    for (const DrawnItem& it : d.items)
      if (it.kind == "custom" && it.text == "status dot" && in_part(d, it, Part::Side) &&
          it.rect.x1 <= label->rect.x0 && std::fabs(it.rect.cy() - label->rect.cy()) < 12 * d.pixels_per_point)
        return it;
    return std::nullopt;
  };
}

// The colour the display shows at (x, y), as "#RRGGBB"; empty when it cannot be read.
std::string colour_at(const std::string& display, int x, int y) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  std::string out;
  if (XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap)) {
    const unsigned long px = XGetPixel(img, 0, 0);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", unsigned((px >> 16) & 0xff), unsigned((px >> 8) & 0xff),
                  unsigned(px & 0xff));
    out = hex;
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

// The connected computer's green, in the light and the dark look.
bool green(const std::string& c) { return c == "#0B7D4F" || c == "#33C98B"; }

std::string status_dot(Journey& j, Person& a, const std::string& other) {
  const Find dot = dot_of(other);
  auto at = wait_still(a, dot, kWait);
  if (!at) return "Alder's side panel draws no status dot beside " + other;
  const std::string c = colour_at(j.args().display_a, int(at->screen.cx()), int(at->screen.cy()));
  if (!green(c)) return "the status dot of connected " + other + " is " + c + ", not green";
  const Find node = any_item(other, "custom", Part::Page);
  auto chosen = [&](bool on) {
    return [&, on](const Drawn& d) {
      auto n = node(d);
      return n && n->selected == on;
    };
  };
  if (!wait_drawn(a, chosen(false), kWait)) return other + " is chosen on Alder's layout map before any click";
  if (auto why = press(a, other + "'s status dot", dot, chosen(true)); !why.empty())
    return why + " (a click on the dot should choose " + other + " on the layout map)";
  if (auto why = press(a, other + "'s status dot", dot, chosen(false)); !why.empty())
    return "clicked again: " + why;
  j.say("the status dot beside Birch is green (" + c +
        ") while it is connected; a click on it chooses Birch on the layout map, and a second lets go");
  return {};
}

// Alder's record of Birch's key: the first ten characters of the id Birch keeps.
std::string short_key(const Person& b) {
  auto s = settings_of(b);
  const json::Value* id = s ? s->find("device_id") : nullptr;
  return id && id->if_string() ? id->if_string()->substr(0, 10) : std::string();
}

std::string info(Journey& j, Person& a, const Person& b) {
  const std::string key = short_key(b);
  if (key.empty()) return "Birch's settings file holds no device_id";
  const std::vector<std::string> lines = {"Let in on this computer", std::string("Skerrivale ") + kAppVersion,
                                          "Key " + key};
  auto lists = [&](const Drawn& d) {
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return shows_text(d, l); });
  };
  if (auto why = choose_on_card(a, b.name, "Info", lists, "menu button"); !why.empty())
    return why + " (\"Info\" should list \"" + lines[0] + "\", \"" + lines[1] + "\" and \"" + lines[2] + "\")";
  if (auto why = close_menu(a); !why.empty()) return why;
  j.say("\"Info\" in Birch's card menu lists \"" + lines[0] + "\", \"" + lines[1] + "\" and \"" + lines[2] + "\"");
  return {};
}

// A row's "when" of a connection not ended yet.
bool still_connected(const Drawn& d) {
  const std::string tail = ", still connected";
  return std::any_of(d.items.begin(), d.items.end(), [&](const DrawnItem& it) {
    return it.kind == "label" && it.text.size() > tail.size() &&
           it.text.compare(it.text.size() - tail.size(), tail.size(), tail) == 0;
  });
}

// The connections page: the way back, and a row of Birch's connection now.
bool on_connections_page(const Drawn& d, const std::string& other) {
  return shows(d, item(kBack, "button", Part::Page)) && shows(d, item(other, "label", Part::Page)) &&
         still_connected(d);
}

bool on_settings(const Drawn& d) { return shows(d, item("Connection history", "button", Part::Page)); }

std::string history(Journey& j, Person& a, const std::string& other) {
  // The connection going on: when it began, still connected, and "Connected" as its ending.
  auto lists_now = [](const Drawn& d) {
    // "Connected" twice: the side panel's heading, and the row's ending.
    const auto endings = std::count_if(d.items.begin(), d.items.end(),
                                       [](const DrawnItem& it) { return it.kind == "label" && it.text == "Connected"; });
    return endings >= 2 && still_connected(d) && shows(d, item(kAll, "button", Part::Any));
  };
  if (auto why = choose_on_card(a, other, "History", lists_now, "menu button"); !why.empty())
    return why + " (\"History\" should list the connection now, \"still connected\", and \"" + kAll + "\")";
  std::string when;
  if (auto d = a.drawn())
    for (const DrawnItem& it : d->items)
      if (it.kind == "label" && it.text.find(", still connected") != std::string::npos) when = it.text;
  auto page = [&](const Drawn& d) { return on_connections_page(d, other); };
  if (auto why = press(a, "\"" + std::string(kAll) + "\"", item(kAll, "button", Part::Any), page); !why.empty())
    return why + " (it should open the connection history naming " + other + ")";
  j.say("\"History\" in Birch's card menu lists \"" + when + "\" ending \"Connected\", and \"" + kAll +
        "\" opens the connection history, whose row names Birch");
  if (auto why = press(a, "\"" + std::string(kBack) + "\"", item(kBack, "button", Part::Page), on_settings);
      !why.empty())
    return why;

  const Find show = item(kShowHistory, "button", Part::Page);
  if (auto why = scroll_to(a, "\"" + std::string(kShowHistory) + "\"", show); !why.empty()) return why;
  if (auto d = a.drawn(); !d || !std::any_of(d->items.begin(), d->items.end(), [&](const DrawnItem& it) {
        return it.kind == "label" && it.text.find(" connection") != std::string::npos &&
               it.text.find("kept \u00B7 the newest with " + other) != std::string::npos;
      }))
    return "Settings' Connection history does not say how many connections are kept, the newest with " + other;
  if (auto why = press(a, "\"" + std::string(kShowHistory) + "\"", show, page); !why.empty()) return why;
  tap(*a.screen, XK_Escape);
  if (!wait_drawn(a, on_settings, kWait)) return "Escape on the connection history did not go back to Settings";
  j.say("Settings' \"" + std::string(kShowHistory) +
        "\", beside the count of connections kept, opens the same history; Escape goes back to Settings");
  return {};
}

// The network map's panel for the link, testing and then with its results.
std::string test_connection(Journey& j, Person& a, const std::string& other) {
  const Find header = item("Link to " + other, "label", Part::Page);
  if (auto why = choose_on_card(a, other, "Test connection", [&](const Drawn& d) { return shows(d, header); });
      !why.empty())
    return why + " (it should open the network map at the link to " + other + ")";
  auto tested = [&](const Drawn& d) {
    return shows(d, header) && shows_text(d, "Tested ", true) && shows(d, item("Test again", "button", Part::Page));
  };
  if (!wait_drawn(a, tested, kWait))
    return "after \"Test connection\" on Birch's card, the network map never showed the test's results";
  std::string result;
  if (auto d = a.drawn())
    for (const DrawnItem& it : d->items)
      if (it.kind == "label" && it.text.rfind("Tested ", 0) == 0) result = it.text;
  j.say("\"Test connection\" in Birch's card menu opens the network map at \"Link to Birch\", which tests it: \"" +
        result + "\"");
  return {};
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string send_files(Journey& j, Person& a, Person& b, PortalStandIn& portal) {
  const fs::path sent = fs::path(j.args().run) / "alder files" / "notes for birch.txt";
  fs::create_directories(sent.parent_path());
  {
    std::ofstream out(sent, std::ios::binary);
    for (int i = 0; i < 20000; ++i) out << "line " << i << " of the notes Alder sends to Birch\n";
  }
  const std::string want = file_bytes(sent);
  portal.pick({sent.string()});
  if (auto why = choose_on_card(a, b.name, "Send files\u2026", [](const Drawn&) { return true; }); !why.empty())
    return why;
  const std::string title = "Send files to " + b.name;
  if (!wait_until([&] { return !portal.choosers().empty(); }, kWait))
    return "\"Send files…\" on Birch's card opened no file chooser on Alder's desktop";
  if (portal.choosers() != std::vector<std::string>{title})
    return "the file chooser was titled \"" + portal.choosers().front() + "\" rather than \"" + title + "\"";
  const fs::path received = fs::path(b.dir()) / "received" / sent.filename();
  if (!wait_until([&] { return file_bytes(received) == want; }, kWait))
    return "the file chosen never landed whole as " + received.string();
  const std::string saved = "1 file from Alder saved to " + received.parent_path().string();
  if (!wait_drawn(b, [&](const Drawn& d) { return shows_text(d, saved); }, kWait))
    return "Birch's window never said \"" + saved + "\"";
  j.say("\"Send files…\" on Birch's card asks the desktop's file chooser under \"" + title +
        "\"; the file chosen lands whole on Birch as " + received.string() + ", and Birch says \"" + saved + "\"");
  return {};
}

std::string card_menu(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  PortalStandIn portal;
  if (auto why = portal.start(j, PortalStandIn::kLight); !why.empty()) return why;
  if (auto why = j.start_paired(portal.env()); !why.empty()) return why;
  if (auto why = status_dot(j, a, b.name); !why.empty()) return why;
  if (auto why = info(j, a, b); !why.empty()) return why;
  if (auto why = history(j, a, b.name); !why.empty()) return why;
  if (auto why = test_connection(j, a, b.name); !why.empty()) return why;
  if (auto why = send_files(j, a, b, portal); !why.empty()) return why;
  return {};
}

const bool registered = add_journey("card_menu", card_menu);

}  // namespace
}  // namespace sk::e2e
