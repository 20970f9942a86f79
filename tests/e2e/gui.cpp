// Both computers as a person meets them on a first start: each runs the whole
// program with its window (SKERRIVALE_ITEMS on, so the window writes where it drew
// each control), and this driver clicks with XTest on each display.
//
//   A: past the first step, "On this network", then Pair on Birch's card.
//   B: Allow on Alder's pairing prompt.   A: Allow where it is asked in turn.
//   Both: Finish; then the other's card under Connected and both screens on the
//   layout map. Then each page once more from a fresh start, pictured with
//   SKERRIVALE_SCREENSHOT into DIR/shots as PNG files. On the network map A then
//   tests its link to B.

// Ours first: Xlib's macros (Bool, Status, None) would break the project's headers.
#include "tests/e2e/gui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <span>

#include "core/clipboard/png.h"
#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/json/value.h"
#include "tests/e2e/drawn.h"
#include "tests/e2e/process.h"
#include "tests/e2e/x11_screen.h"

namespace sk::e2e {
namespace {

// Each step's allowance, a discovery on a busy machine included.
constexpr auto kWait = 30s;
// The side panel's width in points (app/pages/frame): the computers list left of it, the page right.
constexpr float kSideWidth = 300;

enum class Part { Side, Page };

bool in_part(const Drawn& d, const DrawnItem& it, Part part) {
  const float edge = kSideWidth * d.pixels_per_point;
  return part == Part::Side ? it.rect.x1 <= edge : it.rect.x0 > edge;
}

using Find = std::function<std::optional<DrawnItem>(const Drawn&)>;

Find item(std::string text, std::string kind, Part part) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    for (const DrawnItem& it : d.items)
      if (it.text == text && it.kind == kind && it.enabled && in_part(d, it, part)) return it;
    return std::nullopt;
  };
}

// The button nearest below a notice's title, as the answers sit under their question.
Find under(std::string title, std::string button, Part part) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    auto head = item(title, "label", part)(d);
    if (!head) return std::nullopt;
    std::optional<DrawnItem> best;
    for (const DrawnItem& it : d.items) {
      if (it.text != button || it.kind != "button" || !it.enabled || !in_part(d, it, part)) continue;
      if (it.rect.y0 < head->rect.y1) continue;
      if (!best || it.rect.y0 < best->rect.y0) best = it;
    }
    return best;
  };
}

// The button on the same line as a computer's name on a card of the page.
Find beside(std::string name, std::string button) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    auto label = item(name, "label", Part::Page)(d);
    if (!label) return std::nullopt;
    std::optional<DrawnItem> best;
    for (const DrawnItem& it : d.items) {
      if (it.text != button || it.kind != "button" || !it.enabled || !in_part(d, it, Part::Page)) continue;
      const float off = std::fabs(it.rect.cy() - label->rect.cy());
      if (off > 30 * d.pixels_per_point) continue;
      if (!best || off < std::fabs(best->rect.cy() - label->rect.cy())) best = it;
    }
    return best;
  };
}

bool shows(const Drawn& d, const Find& f) { return f(d).has_value(); }

// The other's card in the side panel's "Connected" group, not in a later one.
bool listed_connected(const Drawn& d, const std::string& other) {
  auto heading = item("Connected", "label", Part::Side)(d);
  if (!heading) return false;
  std::optional<float> card;
  float next_group = 1e9f;
  for (const DrawnItem& it : d.items) {
    if (it.kind != "label" || !in_part(d, it, Part::Side) || it.rect.y0 <= heading->rect.y0) continue;
    if (it.text == "On this network" || it.text == "Adding" || it.text == "Away")
      next_group = std::min(next_group, it.rect.y0);
    if (it.text == other && (!card || it.rect.y0 < *card)) card = it.rect.y0;
  }
  return card && *card < next_group;
}

// The layout map in the page with both computers' screens on it, and no first-start step over it.
bool on_layout_map(const Drawn& d, const std::string& own, const std::string& other) {
  if (item("Finish", "button", Part::Page)(d) || item("Continue", "button", Part::Page)(d)) return false;
  return item(own, "custom", Part::Page)(d) && item(other, "custom", Part::Page)(d);
}

// One computer: its program, its display and what its window drew.
struct Person {
  std::string name;  // the device name its settings give
  std::string key;   // "a" or "b": its files in the run's folder
  std::string run, start;
  std::unique_ptr<Screen> screen;
  std::optional<Program> program;

  std::string items() const { return run + "/" + key + ".items"; }
  std::string log() const { return run + "/" + key + ".log"; }
  std::string dir() const { return run + "/" + key; }
  std::optional<Drawn> drawn() const { return read_drawn(items()); }

  // Starts the program with these variables before its own, from a clean items file.
  void start_with(const std::string& env) {
    std::filesystem::remove(items());
    program.emplace(name, "env " + env + " " + start, log());
    program->start();
  }
  void stop() {
    if (program) program->stop();
  }
};

// Moves the pointer to (x, y) in steps no longer than the room the way leaves to
// the display's edges. A program that takes a motion late finds the pointer further
// on and adds the motion's step to that place: after one long jump the sum lies past
// the edge, and the pointer is carried over to the other computer's screen.
void glide_to(Screen& s, int x, int y) {
  const Pointer from = s.pointer();
  auto room = [&](int px, int py) { return std::min({px, py, s.width() - 1 - px, s.height() - 1 - py}); };
  const int limit = std::max(1, std::min(room(from.x, from.y), room(x, y)));
  const int dx = x - from.x, dy = y - from.y;
  const int n = std::max(1, (std::max(std::abs(dx), std::abs(dy)) + limit - 1) / limit);
  int at_x = from.x, at_y = from.y;
  for (int i = 1; i <= n; ++i) {
    const int nx = from.x + int(std::lround(double(dx) * i / n)), ny = from.y + int(std::lround(double(dy) * i / n));
    s.move_by(nx - at_x, ny - at_y);
    at_x = nx, at_y = ny;
  }
}

// Moves the pointer onto the item's middle and presses and lets go of the left
// button. False when the pointer is not there to press: something moved it on.
bool click(Screen& s, const DrawnItem& it) {
  const int x = int(std::lround(it.screen.cx())), y = int(std::lround(it.screen.cy()));
  glide_to(s, x, y);
  if (!wait_until([&] { return s.pointer() == Pointer{x, y}; }, 2s)) return false;
  // The pointer's arrival, the press and the release each reach the window in a frame of their own.
  std::this_thread::sleep_for(150ms);
  s.button(1, true);
  std::this_thread::sleep_for(100ms);
  s.button(1, false);
  return true;
}

std::optional<DrawnItem> wait_for(const Person& p, const Find& find, std::chrono::milliseconds limit) {
  std::optional<DrawnItem> found;
  wait_until(
      [&] {
        auto d = p.drawn();
        if (d) found = find(*d);
        return found.has_value();
      },
      limit);
  return found;
}

bool wait_drawn(const Person& p, const std::function<bool(const Drawn&)>& cond, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        auto d = p.drawn();
        return d && cond(*d);
      },
      limit);
}

// Clicks what `find` finds once it shows, and again while it stays there and `done`
// does not hold, as a person whose click went astray would. Why it failed, or empty.
std::string press(Person& p, const std::string& what, const Find& find,
                  const std::function<bool(const Drawn&)>& done) {
  auto target = wait_for(p, find, kWait);
  if (!target) return p.name + "'s window never showed " + what;
  const auto end = Clock::now() + kWait;
  for (;;) {
    if (!click(*p.screen, *target)) {
      const Pointer at = p.screen->pointer();
      return p.name + "'s pointer did not stay on " + what + ": it is at " + std::to_string(at.x) + "," +
             std::to_string(at.y);
    }
    if (wait_drawn(p, done, 5s)) return {};
    for (;;) {
      auto d = p.drawn();
      if (d && done(*d)) return {};
      if (Clock::now() >= end) return "clicking " + what + " in " + p.name + "'s window did nothing";
      if (d) {
        if (auto again = find(*d)) {
          target = again;
          break;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  }
}

std::optional<json::Value> settings_of(const Person& p) {
  auto tree = json::parse<json::Value>(sk::testing::read_text(p.dir() + "/config.json"));
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

// The program's picture ("W H\n", then RGBA rows) kept as a PNG in its place.
std::string keep_picture(const std::string& raw, const std::string& png) {
  const std::string bytes = sk::testing::read_text(raw);
  const auto nl = bytes.find('\n');
  int w = 0, h = 0;
  if (nl == std::string::npos || std::sscanf(bytes.substr(0, nl).c_str(), "%d %d", &w, &h) != 2 || w <= 0 ||
      h <= 0 || bytes.size() - nl - 1 != std::size_t(w) * std::size_t(h) * 4)
    return "the picture " + raw + " does not read";
  const auto* rgba = reinterpret_cast<const std::uint8_t*>(bytes.data() + nl + 1);
  auto encoded = clipboard::encode_png_rgba(std::uint32_t(w), std::uint32_t(h),
                                            std::span(rgba, bytes.size() - nl - 1));
  if (!encoded) return "the picture " + raw + ": " + encoded.error().message();
  sk::testing::write_text(png, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
  std::filesystem::remove(raw);
  return {};
}

bool log_has(const Person& p, const std::string& text) {
  return sk::testing::read_text(p.log()).find(text) != std::string::npos;
}

class GuiRun {
 public:
  explicit GuiRun(const GuiArgs& args) : args_(args), shots_(args.run + "/shots") {
    a_.name = "Alder";
    a_.key = "a";
    a_.start = args.start_a;
    b_.name = "Birch";
    b_.key = "b";
    b_.start = args.start_b;
    for (Person* p : {&a_, &b_}) p->run = args.run;
  }

  int main() {
    const auto began = Clock::now();
    ::Display* da = XOpenDisplay(args_.display_a.c_str());
    ::Display* db = XOpenDisplay(args_.display_b.c_str());
    int ev, er, maj, min;
    if (!da || !db || !XTestQueryExtension(da, &ev, &er, &maj, &min) ||
        !XTestQueryExtension(db, &ev, &er, &maj, &min)) {
      if (da) XCloseDisplay(da);
      if (db) XCloseDisplay(db);
      return fail("displays", "cannot open " + args_.display_a + " and " + args_.display_b + " with XTest");
    }
    a_.screen = std::make_unique<Screen>(da);
    b_.screen = std::make_unique<Screen>(db);
    for (Person* p : {&a_, &b_}) p->screen->no_acceleration();
    std::filesystem::create_directories(shots_);

    if (auto why = first_start(); !why.empty()) return fail("the first start", why);
    if (auto why = pair_by_clicks(); !why.empty()) return fail("pairing", why);
    if (auto why = finish_both(); !why.empty()) return fail("finishing the first start", why);
    if (auto why = settings_hold_pairing(); !why.empty()) return fail("settings", why);
    for (Person* p : {&a_, &b_}) {
      if (auto why = picture(*p, "setup"); !why.empty()) return fail("the first start's picture", why);
    }
    std::printf("sk-e2e (gui): paired by clicks in both windows; each shows the other connected and on its layout\n");
    if (auto why = pages_again(); !why.empty()) return fail("started again", why);
    for (Person* p : {&a_, &b_}) p->stop();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);
    std::printf("sk-e2e (gui): every step held (%lld s); pictures of each page of both windows are in %s\n",
                static_cast<long long>(took.count()), shots_.c_str());
    return 0;
  }

 private:
  // Seconds from a window's first frame to its picture: the pair finds each other again first.
  static constexpr int kShotAfter = 4;

  std::string raw(const Person& p, const std::string& page) const {
    return shots_ + "/" + text_lower(p.name) + "-" + page + ".rgba";
  }
  static std::string text_lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Both programs on a first start, pictured as soon as they draw, past the first step.
  std::string first_start() {
    for (Person* p : {&a_, &b_})
      p->start_with("SKERRIVALE_SCREENSHOT=" + raw(*p, "setup") + " SKERRIVALE_SCREENSHOT_AFTER=0");
    for (Person* p : {&a_, &b_}) {
      if (!wait_drawn(*p, [](const Drawn&) { return true; }, kWait))
        return p->name + "'s window wrote nothing to " + p->items();
      if (auto why = past_first_step(*p); !why.empty()) return why;
    }
    return {};
  }

  // A pairs with the computer it finds on this network, B lets it in, and A
  // confirms where the flow asks it to; then each lists the other as connected.
  std::string pair_by_clicks() {
    const Find network = item("On this network", "custom", Part::Page);
    if (auto why = press(a_, "\"On this network\"", network,
                         [&](const Drawn& d) {
                           auto c = network(d);
                           return c && c->selected;
                         });
        !why.empty())
      return why;
    const Find pair = beside(b_.name, "Pair");
    if (auto why = press(a_, "Pair on Birch's card", pair, [&](const Drawn& d) { return !shows(d, pair); });
        !why.empty())
      return why;

    const Find b_allow = under(a_.name + " wants to connect", "Allow", Part::Side);
    if (auto why = press(b_, "Allow under \"Alder wants to connect\"", b_allow,
                         [&](const Drawn& d) { return !shows(d, b_allow); });
        !why.empty())
      return why;

    const Find a_allow = under(b_.name + " wants to connect", "Allow", Part::Side);
    if (!wait_drawn(a_, [&](const Drawn& d) { return shows(d, a_allow) || listed_connected(d, b_.name); }, kWait))
      return "Alder's window showed neither Birch's prompt nor Birch under Connected";
    if (auto d = a_.drawn(); d && shows(*d, a_allow)) {
      if (auto why = press(a_, "Allow under \"Birch wants to connect\"", a_allow,
                           [&](const Drawn& d) { return !shows(d, a_allow); });
          !why.empty())
        return why;
    }
    for (auto [p_, other_] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
      // Plain references: clang 14 cannot capture a structured binding.
      auto& p = p_;
      auto& other = other_;
      if (!wait_drawn(*p, [&](const Drawn& d) { return listed_connected(d, other->name); }, kWait))
        return p->name + "'s window does not show " + other->name + " under Connected";
    }
    return {};
  }

  // Finish on both, then each layout map shows both screens.
  std::string finish_both() {
    const Find finish = item("Finish", "button", Part::Page);
    for (auto [p_, other_] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
      // Plain references: clang 14 cannot capture a structured binding.
      auto& p = p_;
      auto& other = other_;
      if (auto why = press(*p, "Finish", finish, [&](const Drawn& d) { return !shows(d, finish); }); !why.empty())
        return why;
      auto both = [&](const Drawn& d) {
        return on_layout_map(d, p->name, other->name) && listed_connected(d, other->name);
      };
      if (!wait_drawn(*p, both, kWait))
        return p->name + "'s window does not show both screens on its layout map with " + other->name +
               " connected";
    }
    return {};
  }

  // Each page from a fresh start: the pairing holds with no click, and the window
  // pictures it with the pointer resting off the window, clear of the screens' edges.
  std::string pages_again() {
    for (Person* p : {&a_, &b_}) glide_to(*p->screen, 100, 100);
    for (const char* page : {"layout", "map", "settings", "connections"}) {
      for (Person* p : {&a_, &b_}) p->stop();
      for (Person* p : {&a_, &b_})
        p->start_with(std::string("SKERRIVALE_TAB=") + page + " SKERRIVALE_SCREENSHOT=" + raw(*p, page) +
                      " SKERRIVALE_SCREENSHOT_AFTER=" + std::to_string(kShotAfter));
      for (auto [p_, other_] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
        // Plain references: clang 14 cannot capture a structured binding.
        auto& p = p_;
        auto& other = other_;
        if (!wait_drawn(*p, [&](const Drawn& d) { return listed_connected(d, other->name); }, kWait))
          return std::string("on ") + page + ", " + p->name + "'s window does not show " + other->name +
                 " under Connected";
      }
      for (Person* p : {&a_, &b_}) {
        if (auto why = picture(*p, page); !why.empty()) return why;
      }
      if (std::string_view(page) == "map") {
        if (auto why = link_test_on_map(a_, b_); !why.empty()) return why;
      }
    }
    return {};
  }

  // On the network map A chooses B and tests the link. While the test runs its
  // control is the spinner alone, which writes no item: neither test button nor a
  // text in its place. A finished test offers Test again.
  std::string link_test_on_map(Person& p, const Person& other) {
    const Find node = item(other.name, "custom", Part::Page);
    const Find header = item("Link to " + other.name, "label", Part::Page);
    if (auto why = press(p, other.name + " on the network map", node,
                         [&](const Drawn& d) { return shows(d, header); });
        !why.empty())
      return why;
    const std::string stages[] = {"Timing round trips\u2026", "Measuring the speed from " + other.name + "\u2026",
                                  "Measuring the speed to " + other.name + "\u2026"};
    auto running = [&](const Drawn& d) {
      for (const DrawnItem& it : d.items)
        for (const std::string& s : stages)
          if (it.kind == "label" && it.text == s && in_part(d, it, Part::Page)) return true;
      return false;
    };
    const Find again = item("Test again", "button", Part::Page);
    if (auto why = press(p, "Test connection", item("Test connection", "button", Part::Page),
                         [&](const Drawn& d) { return running(d) || shows(d, again); });
        !why.empty())
      return why;
    bool seen_running = false;
    std::string wrong;
    auto over = [&](const Drawn& d) {
      if (!running(d)) return shows(d, again);
      seen_running = true;
      for (const DrawnItem& it : d.items)
        if (in_part(d, it, Part::Page) &&
            (it.text == "Test connection" || it.text == "Test again" || it.text == "Testing\u2026"))
          wrong = it.kind + " '" + it.text + "'";
      return !wrong.empty();
    };
    if (!wait_drawn(p, over, kWait)) return p.name + "'s link test to " + other.name + " never ended";
    if (!wrong.empty()) return p.name + "'s window drew " + wrong + " while the link test ran";
    if (!seen_running) return p.name + "'s window never showed the link test running";
    if (auto d = p.drawn())
      for (const DrawnItem& it : d->items)
        if (it.kind == "label" && it.text.rfind("Tested ", 0) == 0) {
          std::printf("sk-e2e (gui): %s tested its link to %s from the network map\n", p.name.c_str(),
                      other.name.c_str());
          return {};
        }
    return p.name + "'s link test to " + other.name + " did not finish";
  }

  // The first step says what there is to allow here; once it offers Continue, the
  // person goes on to the step that adds a computer.
  std::string past_first_step(Person& p) {
    const Find where = item("Where is your other computer?", "label", Part::Page);
    const Find next = item("Continue", "button", Part::Page);
    if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, where) || shows(d, next); }, kWait))
      return p.name + "'s window shows no first-start step";
    if (auto d = p.drawn(); d && shows(*d, where)) return {};
    return press(p, "Continue", next, [&](const Drawn& d) { return shows(d, where); });
  }

  // Waits for the picture the program was asked for, then keeps it as a PNG.
  std::string picture(const Person& p, const std::string& page) {
    const std::string path = raw(p, page);
    if (!wait_until([&] { return log_has(p, "screenshot written to " + path); }, kWait))
      return p.name + "'s window wrote no picture to " + path;
    return keep_picture(path, shots_ + "/" + text_lower(p.name) + "-" + page + ".png");
  }

  // Both settings files hold the other as paired, and the first start as done.
  std::string settings_hold_pairing() {
    std::string why = "the settings files do not read";
    auto held = [&] {
      auto sa = settings_of(a_), sb = settings_of(b_);
      const json::Value* ida = sa ? sa->find("device_id") : nullptr;
      const json::Value* idb = sb ? sb->find("device_id") : nullptr;
      if (!ida || !idb || !ida->if_string() || !idb->if_string()) return false;
      for (auto [s, other] : {std::pair{&*sa, idb->if_string()}, std::pair{&*sb, ida->if_string()}}) {
        const json::Value* paired = s->find("paired");
        if (!paired || !paired->find(*other)) {
          why = "a settings file does not hold the other as paired";
          return false;
        }
        const json::Value* done = s->find("welcome_done");
        if (!done || !done->if_bool() || !*done->if_bool()) {
          why = "a settings file does not hold the first start as done";
          return false;
        }
      }
      return true;
    };
    return wait_until(held, kWait) ? std::string() : why;
  }

  int fail(const std::string& step, const std::string& why) {
    std::fflush(stdout);
    std::cerr << "FAIL: " << step << ": " << why << "\n";
    for (Person* p : {&a_, &b_}) {
      auto d = p->drawn();
      std::cerr << "what " << p->name << "'s window drew last:\n" << (d ? drawn_text(*d) : "  nothing\n");
    }
    for (Person* p : {&a_, &b_}) p->stop();
    dump_file("Alder's log", a_.log());
    dump_file("Birch's log", b_.log());
    return 1;
  }

  GuiArgs args_;
  std::string shots_;
  Person a_, b_;
};

}  // namespace

int gui_main(const GuiArgs& args) { return GuiRun(args).main(); }

}  // namespace sk::e2e
