// Ours first: Xlib's macros (Bool, Status, None) would break the project's headers.
#include "core/clipboard/png.h"
#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "tests/e2e/person.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>

namespace sk::e2e {

// Item rects are compared with the panel's width scaled from points to pixels. An item that
// straddles the edge is in neither part: at 2 pixels a point the edge is 600, and an item from 590
// to 620 matches only Part::Any.
bool in_part(const Drawn& d, const DrawnItem& it, Part part) {
  const float edge = kSideWidth * d.pixels_per_point;
  switch (part) {
    case Part::Side: return it.rect.x1 <= edge;
    case Part::Page: return it.rect.x0 > edge;
    case Part::Any: return true;
  }
  return true;
}

namespace {

// The finder captures its arguments by value, so it outlives this call and can be run on one view
// after another. Of several matches the first in the view's order wins.
Find find_item(std::string text, std::string kind, Part part, bool enabled_only) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    for (const DrawnItem& it : d.items)
      if (it.text == text && it.kind == kind && (it.enabled || !enabled_only) && in_part(d, it, part)) return it;
    return std::nullopt;
  };
}

// Whether b's middle lies on a's line.
bool same_line(const Drawn& d, const DrawnItem& a, const DrawnItem& b) {
  // The tolerance comes from a's height alone, so a is the caption and b the candidate. At 1 pixel
  // a point a caption 20 high allows 10 + 4 = 14 pixels between the middles; one 10 high is raised
  // to 6 and allows 10.
  const float half = std::max((a.rect.y1 - a.rect.y0) / 2, 6 * d.pixels_per_point);
  return std::fabs(b.rect.cy() - a.rect.cy()) <= half + 4 * d.pixels_per_point;
}

}  // namespace

Find item(std::string text, std::string kind, Part part) {
  return find_item(std::move(text), std::move(kind), part, true);
}

// A disabled match counts too, so a greyed caption still anchors in_row and a greyed switch can
// still be read.
Find any_item(std::string text, std::string kind, Part part) {
  return find_item(std::move(text), std::move(kind), part, false);
}

Find under(std::string title, std::string button, Part part) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    // The title is looked up in the same view as the buttons, so the two positions always belong
    // together.
    auto head = item(title, "label", part)(d);
    if (!head) return std::nullopt;
    std::optional<DrawnItem> best;
    for (const DrawnItem& it : d.items) {
      if (it.text != button || it.kind != "button" || !it.enabled || !in_part(d, it, part)) continue;
      if (it.rect.y0 < head->rect.y1) continue;
      // Only the height decides; how far down or how far sideways the button lies plays no part.
      // On equal tops the one listed first stays.
      if (!best || it.rect.y0 < best->rect.y0) best = it;
    }
    return best;
  };
}

Find beside(std::string name, std::string button) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    auto label = item(name, "label", Part::Page)(d);
    if (!label) return std::nullopt;
    std::optional<DrawnItem> best;
    for (const DrawnItem& it : d.items) {
      if (it.text != button || it.kind != "button" || !it.enabled || !in_part(d, it, Part::Page)) continue;
      // Distance is taken between the middles, up or down. At 1 pixel a point, with the name at
      // 100, buttons at 110 and 125 are 10 and 25 off and the first is taken; one at 140 is past
      // the limit of 30.
      const float off = std::fabs(it.rect.cy() - label->rect.cy());
      if (off > 30 * d.pixels_per_point) continue;
      if (!best || off < std::fabs(best->rect.cy() - label->rect.cy())) best = it;
    }
    return best;
  };
}

// Neither the caption nor the item has to be enabled. A match on the caption's line always wins
// over one below it, however far to the right it lies.
Find in_row(std::string caption, std::string kind, Part part) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    auto head = any_item(caption, "label", part)(d);
    if (!head) return std::nullopt;
    std::optional<DrawnItem> best;
    // On the caption's line, the nearest to its right.
    for (const DrawnItem& it : d.items) {
      if (it.kind != kind || !in_part(d, it, part) || it.rect.x0 < head->rect.x1 || !same_line(d, *head, it))
        continue;
      if (!best || it.rect.x0 < best->rect.x0) best = it;
    }
    if (best) return best;
    // Else the nearest just below it, where a wide field goes under its caption.
    for (const DrawnItem& it : d.items) {
      // A top edge one pixel above the caption's bottom still counts as below. With the caption
      // ending at 40 and 1 pixel a point, tops from 39 to 70 qualify.
      if (it.kind != kind || !in_part(d, it, part) || it.rect.y0 < head->rect.y1 - 1) continue;
      if (it.rect.y0 - head->rect.y1 > 30 * d.pixels_per_point) continue;
      if (!best || it.rect.y0 < best->rect.y0) best = it;
    }
    return best;
  };
}

Find after_caption(std::string caption, std::string text, std::string kind, Part part) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    auto head = any_item(caption, "label", part)(d);
    if (!head) return std::nullopt;
    // The row's items in reading order from the caption, while each line follows the one before.
    std::vector<const DrawnItem*> after;
    for (const DrawnItem& it : d.items) {
      // The finder returned a copy, so the caption is recognised in the list by its text and its
      // top left corner, not by its address.
      const bool is_caption = it.kind == "label" && it.text == head->text && it.rect.x0 == head->rect.x0 &&
                              it.rect.y0 == head->rect.y0;
      if (is_caption || !in_part(d, it, part)) continue;
      const bool right = same_line(d, *head, it) && it.rect.x0 >= head->rect.x1;
      const bool below = it.rect.y0 >= head->rect.y1 - 1;
      if (right || below) after.push_back(&it);
    }
    // The pointers lead into d.items, which outlives this call; the item found is returned as a
    // copy.
    std::sort(after.begin(), after.end(), [](const DrawnItem* a, const DrawnItem* b) {
      return a->rect.y0 != b->rect.y0 ? a->rect.y0 < b->rect.y0 : a->rect.x0 < b->rect.x0;
    });
    // Every item moves the row's end down, matching or not, so a row wrapped over many lines is
    // followed to its last. At 1 pixel a point, with the caption ending at 20, items at 24 to 44
    // and 50 to 70 belong to the row, while one starting at 90 leaves a gap of 20 and ends it.
    float line_end = head->rect.y1;
    for (const DrawnItem* it : after) {
      // A gap taller than a line ends the row.
      if (it->rect.y0 - line_end > 12 * d.pixels_per_point) break;
      line_end = std::max(line_end, it->rect.y1);
      // A disabled match is passed over, but has already carried the row's end further down.
      if (it->text == text && it->kind == kind && it->enabled) return *it;
    }
    return std::nullopt;
  };
}

bool shows(const Drawn& d, const Find& f) { return f(d).has_value(); }

// Items of every kind are looked at, so a button or a field with this text counts as much as a
// label.
bool shows_text(const Drawn& d, const std::string& text, bool prefix) {
  for (const DrawnItem& it : d.items)
    if (prefix ? it.text.rfind(text, 0) == 0 : it.text == text) return true;
  return false;
}

// A group reaches from its heading down to the next heading below it. With "Connected" at 100 and
// "Away" at 200, a card at 150 is listed under "Connected" and one at 250 is not.
bool listed_under(const Drawn& d, const std::string& group, const std::string& other) {
  auto heading = item(group, "label", Part::Side)(d);
  if (!heading) return false;
  std::optional<float> card;
  // Stays this large when no heading follows, so the last group runs on to the panel's end.
  float next_group = 1e9f;
  for (const DrawnItem& it : d.items) {
    if (it.kind != "label" || !in_part(d, it, Part::Side) || it.rect.y0 <= heading->rect.y0) continue;
    if (it.text == "Connected" || it.text == "On this network" || it.text == "Adding" || it.text == "Away")
      next_group = std::min(next_group, it.rect.y0);
    // Of several cards with this name below the heading the topmost decides, as the nearest group
    // is the one asked about.
    if (it.text == other && (!card || it.rect.y0 < *card)) card = it.rect.y0;
  }
  return card && *card < next_group;
}

bool listed_connected(const Drawn& d, const std::string& other) { return listed_under(d, "Connected", other); }

bool on_layout_map(const Drawn& d, const std::string& own, const std::string& other) {
  // The first-start steps are told by their enabled buttons; while either shows, the screens drawn
  // on the page do not count as the layout map.
  if (item("Finish", "button", Part::Page)(d) || item("Continue", "button", Part::Page)(d)) return false;
  return item(own, "custom", Part::Page)(d) && item(other, "custom", Part::Page)(d);
}

// For run "/r" and key "a" this gives "/r/a.items", and "/r/a.items.report" for the window
// "report".
std::string Person::items(const std::string& window) const {
  return run + "/" + key + ".items" + (window.empty() ? "" : "." + window);
}

std::optional<Drawn> Person::drawn(const std::string& window) const {
  std::optional<Drawn> d = read_drawn(items(window));
  // Each item is stamped with its window here, so that a click made much later can still record
  // which window it was in.
  if (d)
    for (DrawnItem& it : d->items) it.window = window;
  return d;
}

void Person::start_with(const std::string& env) {
  // Removed before the start, or a wait could be met by what the previous run drew. A file that is
  // not there is no error.
  for (const char* w : {"", "report", "screen"}) std::filesystem::remove(items(w));
  // emplace destroys a Program still held before it builds the new one.
  program.emplace(name, "env " + env + " " + start, log());
  program->start();
}

// Does nothing before the first start. The Program stays held afterwards.
void Person::stop() {
  if (program) program->stop();
}

namespace {

// One record serves the whole process, and `lock` guards all its fields. Screens are known by
// address, so a Screen built anew needs its own name_screen.
struct UseRecord {
  std::mutex lock;
  std::string path, journey;
  std::map<const Screen*, std::string> computers;
};

UseRecord& uses() {
  static UseRecord r;
  return r;
}

// One line a use; a tab or a line break in a text would split its columns.
void note_line(const std::string& computer, const std::string& use, const std::string& kind, std::string text,
               const std::string& window) {
  // Takes no lock itself: the callers hold it already, and std::mutex cannot be locked twice by
  // one thread.
  UseRecord& r = uses();
  if (r.path.empty()) return;
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  const std::string line =
      r.journey + "\t" + computer + "\t" + use + "\t" + kind + "\t" + text + "\t" + window + "\n";
  // A record that cannot be written costs the journey nothing.
  if (std::FILE* f = std::fopen(r.path.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    // Closed after each line, so the uses noted so far are in the file even when the journey's
    // process dies.
    std::fclose(f);
  }
}

void note_use(const Screen& s, const char* use, const DrawnItem& it, const std::string& text) {
  UseRecord& r = uses();
  std::lock_guard hold(r.lock);
  // A screen that was never named leaves the computer column empty; the line is written all the
  // same.
  auto name = r.computers.find(&s);
  note_line(name == r.computers.end() ? "" : name->second, use, it.kind, text, it.window);
}

}  // namespace

void record_uses(const std::string& path, const std::string& journey) {
  // Path and journey change under one lock, so no line can pair the new file with the old journey.
  std::lock_guard hold(uses().lock);
  uses().path = path;
  uses().journey = journey;
}

void note_use(const std::string& computer, const std::string& use, const std::string& kind,
              const std::string& text) {
  std::lock_guard hold(uses().lock);
  note_line(computer, use, kind, text, "");
}

void name_screen(const Screen& s, const std::string& computer) {
  std::lock_guard hold(uses().lock);
  // Naming a screen again replaces its name for the uses that follow.
  uses().computers[&s] = computer;
}

void glide_to(Screen& s, int x, int y) {
  const Pointer from = s.pointer();
  // The distance from a point to the nearest edge of the display, in pixels.
  auto room = [&](int px, int py) { return std::min({px, py, s.width() - 1 - px, s.height() - 1 - py}); };
  // No point on a straight way has less room than the poorer of its two ends, so this limit holds
  // all along it. An end on the very edge has room 0, and the floor of 1 keeps the division below
  // valid.
  const int limit = std::max(1, std::min(room(from.x, from.y), room(x, y)));
  const int dx = x - from.x, dy = y - from.y;
  // Rounded up, so no step exceeds the limit. On a 1000 by 800 display, from (100, 400) to (500,
  // 400), the rooms are 100 and 399; the limit is 100 and the way of 400 takes (400 + 99) / 100 =
  // 4 steps.
  const int n = std::max(1, (std::max(std::abs(dx), std::abs(dy)) + limit - 1) / limit);
  int at_x = from.x, at_y = from.y;
  for (int i = 1; i <= n; ++i) {
    // Each stop is worked out from the start, not from the stop before, so rounding never adds up
    // and the last lands exactly on (x, y).
    const int nx = from.x + int(std::lround(double(dx) * i / n)), ny = from.y + int(std::lround(double(dy) * i / n));
    s.move_by(nx - at_x, ny - at_y);
    at_x = nx, at_y = ny;
  }
}

namespace {
bool reach(Screen& s, int x, int y) {
  glide_to(s, x, y);
  // The server may apply the motions after they were sent, so the position is polled. It must
  // match to the pixel: a pointer that something moved on the way gives false.
  return wait_until([&] { return s.pointer() == Pointer{x, y}; }, 2s);
}
}  // namespace

namespace {
bool press_button(Screen& s, const DrawnItem& it, unsigned button, const char* use) {
  // `screen` holds the item's place on the display, which is what the pointer needs; `rect` serves
  // only to compare items within a window.
  const int x = int(std::lround(it.screen.cx())), y = int(std::lround(it.screen.cy()));
  if (!reach(s, x, y)) return false;
  // Noted only once the pointer has arrived, so a press that was never made leaves no record.
  note_use(s, use, it, it.text);
  // The pointer's arrival, the press and the release each reach the window in a frame of their own.
  std::this_thread::sleep_for(150ms);
  s.button(button, true);
  std::this_thread::sleep_for(100ms);
  s.button(button, false);
  return true;
}
}  // namespace

// X numbers the left button 1, the middle one 2 and the right one 3.
bool click(Screen& s, const DrawnItem& it) { return press_button(s, it, 1, "click"); }
bool right_click(Screen& s, const DrawnItem& it) { return press_button(s, it, 3, "right-click"); }

bool drag(Screen& s, const DrawnItem& from, int x, int y) {
  const int x0 = int(std::lround(from.screen.cx())), y0 = int(std::lround(from.screen.cy()));
  if (!reach(s, x0, y0)) return false;
  note_use(s, "drag", from, from.text);
  std::this_thread::sleep_for(150ms);
  s.button(1, true);
  std::this_thread::sleep_for(100ms);
  // Small steps a frame or so apart, as a hand moves: the window sees the drag begin and go on.
  const int n = std::max(8, std::max(std::abs(x - x0), std::abs(y - y0)) / 8);
  // A step covers about 8 pixels of the longer axis, with at least 8 steps: a drag of 400 pixels
  // takes 50 steps and some 750 ms.
  int at_x = x0, at_y = y0;
  for (int i = 1; i <= n; ++i) {
    const int nx = x0 + (x - x0) * i / n, ny = y0 + (y - y0) * i / n;
    s.move_by(nx - at_x, ny - at_y);
    at_x = nx, at_y = ny;
    std::this_thread::sleep_for(15ms);
  }
  // The result is kept rather than returned at once: the button must be let go even when the
  // pointer went astray, or it would stay held for all that follows.
  const bool there = wait_until([&] { return s.pointer() == Pointer{x, y}; }, 2s);
  std::this_thread::sleep_for(150ms);
  s.button(1, false);
  return there;
}

void wheel(Screen& s, int x, int y, int notches) {
  // Gives up without a word to the caller; scroll_to looks at the window again and turns the wheel
  // anew.
  if (!reach(s, x, y)) return;
  // No item lies behind a wheel turn, so kind and window stay empty and the text holds the place,
  // such as "400,300".
  note_use(s, "wheel", DrawnItem{}, std::to_string(x) + "," + std::to_string(y));
  std::this_thread::sleep_for(100ms);
  // X reports the wheel as buttons: 4 for a notch up, 5 for a notch down, each a press and a
  // release.
  const unsigned b = notches > 0 ? 5 : 4;
  for (int i = 0; i < std::abs(notches); ++i) {
    s.button(b, true);
    s.button(b, false);
    std::this_thread::sleep_for(40ms);
  }
}

void chord(Screen& s, const std::vector<KeySym>& keys) {
  for (KeySym k : keys) {
    s.key(k, true);
    std::this_thread::sleep_for(30ms);
  }
  // Modifiers come first in the list, so they are held until last: Control down, a down, a up,
  // Control up.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    s.key(*k, false);
    std::this_thread::sleep_for(30ms);
  }
}

void tap(Screen& s, KeySym key) { chord(s, {key}); }

std::optional<DrawnItem> wait_for(const Person& p, const Find& find, std::chrono::milliseconds limit,
                                  const std::string& window) {
  std::optional<DrawnItem> found;
  wait_until(
      [&] {
        auto d = p.drawn(window);
        // While no view can be read `found` stays empty, so running out of time returns nothing.
        if (d) found = find(*d);
        return found.has_value();
      },
      limit);
  return found;
}

bool wait_drawn(const Person& p, const std::function<bool(const Drawn&)>& cond, std::chrono::milliseconds limit,
                const std::string& window) {
  return wait_until(
      [&] {
        auto d = p.drawn(window);
        return d && cond(*d);
      },
      limit);
}

// Polls the view and restarts the clock whenever the item moves, changes size or vanishes. An item
// first seen at 0 ms that shifts at 200 ms is returned at 450 ms at the earliest, so the limit has
// to leave room for the 250 ms.
std::optional<DrawnItem> wait_still(const Person& p, const Find& find, std::chrono::milliseconds limit,
                                    const std::string& window) {
  std::optional<DrawnItem> last;
  auto since = Clock::now();
  std::optional<DrawnItem> still;
  wait_until(
      [&] {
        auto d = p.drawn(window);
        auto now = d ? find(*d) : std::nullopt;
        // Compared by place on the display, so a window that is itself being moved counts as
        // movement too.
        const bool same = now && last && now->screen.x0 == last->screen.x0 && now->screen.y0 == last->screen.y0 &&
                          now->screen.x1 == last->screen.x1 && now->screen.y1 == last->screen.y1;
        if (!same) since = Clock::now();
        last = now;
        if (now && Clock::now() - since >= 250ms) still = now;
        return still.has_value();
      },
      limit);
  return still;
}

std::string rest_on(Person& p, const std::string& what, const Find& find, const std::string& text, bool prefix,
                    const std::string& window) {
  auto target = wait_still(p, find, kWait, window);
  if (!target) return p.name + "'s window never showed " + what;
  const int x = int(std::lround(target->screen.cx())), y = int(std::lround(target->screen.cy()));
  if (!reach(*p.screen, x, y)) return p.name + "'s pointer never came to rest on " + what;
  std::vector<std::string> shown;
  auto says = [&](const Drawn& d) {
    // Refilled for each view, so after a time-out it holds the tooltips last drawn, which tells a
    // missing tooltip from a wrong one in the message.
    shown.clear();
    for (const DrawnItem& it : d.items)
      if (it.kind == "tooltip") shown.push_back(it.text);
    return std::any_of(shown.begin(), shown.end(),
                       [&](const std::string& t) { return prefix ? t.rfind(text, 0) == 0 : t == text; });
  };
  if (wait_drawn(p, says, 5s, window)) return {};
  if (shown.empty()) return "resting the pointer on " + what + " in " + p.name + "'s window shows no tooltip";
  return "resting the pointer on " + what + " in " + p.name + "'s window shows \"" + shown.front() +
         "\" rather than \"" + text + "\"";
}

std::string press(Person& p, const std::string& what, const Find& find,
                  const std::function<bool(const Drawn&)>& done, const std::string& window) {
  auto target = wait_still(p, find, kWait, window);
  if (!target) return p.name + "'s window never showed " + what;
  const auto end = Clock::now() + kWait;
  for (;;) {
    // The first click comes before any look at `done`, so call this while `done` does not hold
    // yet: a toggle already in the wanted state would be switched away from it.
    if (!click(*p.screen, *target)) {
      const Pointer at = p.screen->pointer();
      return p.name + "'s pointer did not stay on " + what + ": it is at " + std::to_string(at.x) + "," +
             std::to_string(at.y);
    }
    if (wait_drawn(p, done, 5s, window)) return {};
    // No second click until the target is seen again and still. While it is gone the click may
    // well have worked, and only `done` or the deadline ends the wait.
    for (;;) {
      auto d = p.drawn(window);
      // Asked before the target is looked for, so that a late effect ends the step rather than a
      // further click undoing it.
      if (d && done(*d)) return {};
      if (Clock::now() >= end) return "clicking " + what + " in " + p.name + "'s window did nothing";
      if (d && find(*d)) {
        if (auto again = wait_still(p, find, 5s, window)) {
          // The item may have moved since the last click, so the next one aims at its new place.
          target = again;
          break;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  }
}

namespace {
// The main window's bar along its top, by the controls it always has.
bool in_bar(const DrawnItem& it) {
  return (it.kind == "switch" && it.text == "Sharing") ||
         (it.kind == "label" && (it.text == "Sharing" || it.text == "Paused")) ||
         (it.kind == "button" && (it.text == "Settings" || it.text == "Network map" || it.text == "Back to the layout" ||
                                  it.text == "Back to the screen"));
}

// Where the main window's page shows, below that bar: what scrolls above it lies under
// the bar, and a click there is the bar's.
float page_top(const Drawn& d) {
  // Without any bar control in view the page begins at the window's top. With the switch ending at
  // 140 and 1 pixel a point it begins at 146.
  float top = d.window.y0;
  for (const DrawnItem& it : d.items)
    if (in_bar(it) && it.kind != "label") top = std::max(top, it.screen.y1 + 6 * d.pixels_per_point);
  return top;
}
}  // namespace

std::string scroll_to(Person& p, const std::string& what, const Find& find, const std::string& window) {
  const auto end = Clock::now() + kWait;
  while (Clock::now() < end) {
    auto d = p.drawn(window);
    auto it = d ? find(*d) : std::nullopt;
    // An item not drawn yet is waited for, not scrolled for: only one that the view lists has a
    // place to scroll towards.
    if (!it) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // Only the main window has the bar, and it is the one with the empty name. The bar's own
    // controls are left out, or they would count as hidden by themselves.
    const bool under_bar =
        window.empty() && in_part(*d, *it, Part::Page) && it->screen.y0 < page_top(*d) && !in_bar(*it);
    if (d->visible(*it) && !under_bar) return {};
    // Over the page, clear of the side panel, where the wheel scrolls what the page shows.
    const float left = window.empty() ? d->window.x0 + kSideWidth * d->pixels_per_point : d->window.x0;
    // For a window from 0 to 1100 at 1 pixel a point the page starts at 300, so the wheel turns at
    // x = 700.
    const int x = int((left + d->window.x1) / 2), y = int((d->window.y0 + d->window.y1) / 2);
    // Past the bottom edge the page goes down; in every other case, under the bar included, it
    // goes up.
    const int notches = it->screen.y1 > d->window.y1 ? 2 : -2;
    const std::string before = d->line;
    wheel(*p.screen, x, y, notches);
    // Waits for a new view before deciding again, since the old one would call for a second turn.
    // A page that cannot scroll further changes nothing, hence the limit.
    wait_drawn(p, [&](const Drawn& now) { return now.line != before; }, 2s, window);
  }
  return p.name + "'s window never scrolled " + what + " into view";
}

std::optional<bool> switch_shown(const Person& p, const std::string& text) {
  auto d = p.drawn();
  auto sw = d ? any_item(text, "switch", Part::Page)(*d) : std::nullopt;
  // None is kept apart from false, so a switch not on the page is not taken for one that is off.
  if (!sw) return std::nullopt;
  return sw->selected;
}

std::string switch_to(Person& p, const std::string& text, const char* key, bool on) {
  const Find sw = any_item(text, "switch", Part::Page);
  const std::string what = "the switch \"" + text + "\" in " + p.name + "'s Settings";
  if (auto why = scroll_to(p, what, sw); !why.empty()) return why;
  if (auto why = press(p, what, sw, [&](const Drawn& d) { return sw(d) && sw(d)->selected == on; }); !why.empty())
    return why;
  std::optional<bool> held;
  // An empty optional equals neither true nor false, so a missing key does not pass for "off".
  // `held` keeps the last reading for the message.
  if (!wait_until([&] { return (held = bool_setting(p, key)) == on; }, kWait))
    return "after " + what + " was clicked " + (on ? "on" : "off") + ", config.json's " + key + " holds " +
           (held ? (*held ? "true" : "false") : "nothing");
  return {};
}

std::string type_into(Person& p, const std::string& what, const Find& field, const std::string& text,
                      const std::string& window) {
  auto target = wait_still(p, field, kWait, window);
  if (!target) return p.name + "'s window never showed " + what;
  if (!click(*p.screen, *target)) return p.name + "'s pointer did not stay on " + what;
  // A field's text is what it holds: the record names it by its caption.
  if (auto d = p.drawn(window)) note_use(*p.screen, "type", *target, caption_of(*d, *target));
  std::this_thread::sleep_for(150ms);
  // Control+A selects the old contents and BackSpace clears them, so an empty `text` simply leaves
  // the field empty.
  chord(*p.screen, {XK_Control_L, XK_a});
  tap(*p.screen, XK_BackSpace);
  p.screen->type(text);
  return {};
}

std::string type_and_leave(Person& p, const std::string& caption, const std::string& text) {
  const Find field = in_row(caption, "field");
  const std::string what = "the field \"" + caption + "\"";
  if (auto why = scroll_to(p, what, field); !why.empty()) return why;
  if (auto why = type_into(p, what, field, text); !why.empty()) return why;
  std::string last = "nothing";
  auto typed = [&](const Drawn& d) {
    auto f = field(d);
    last = f ? "\"" + f->text + "\"" : "nothing";
    return f && f->text == text;
  };
  // The whole text must be drawn before the field is left, as keys still on their way would
  // otherwise miss it.
  if (!wait_drawn(p, typed, kWait))
    return what + " in " + p.name + "'s window does not show \"" + text + "\" after it was typed (it shows " + last +
           ")";
  const Find label = any_item(caption, "label", Part::Page);
  // Done once the field is drawn with `selected` false; until then press clicks the caption again.
  return press(p, "the caption \"" + caption + "\"", label, [&](const Drawn& d) { return field(d) && !field(d)->selected; });
}

std::optional<json::Value> settings_of(const Person& p) {
  auto tree = json::parse<json::Value>(sk::testing::read_text(p.dir() + "/config.json"));
  // A file caught half written does not parse and gives none; a caller that polls, as switch_to
  // does, reads it again.
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

std::optional<double> number_setting(const Person& p, const char* key) {
  auto s = settings_of(p);
  // `v` points into `s`, so the parsed tree has to live until the value is copied out.
  const json::Value* v = s ? s->find(key) : nullptr;
  if (!v) return std::nullopt;
  // A whole number may be held as unsigned or signed, so all three kinds are tried; beyond 2^53 a
  // double no longer holds each one exactly.
  if (const double* f = v->if_float()) return *f;
  if (const std::uint64_t* u = v->if_unsigned()) return double(*u);
  if (const std::int64_t* i = v->if_signed()) return double(*i);
  return std::nullopt;
}

std::optional<bool> bool_setting(const Person& p, const char* key) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  if (!v || !v->if_bool()) return std::nullopt;
  return *v->if_bool();
}

bool log_has(const Person& p, const std::string& text) {
  // The whole log is read on each call, so this tells that the text occurs, not when or how often.
  return sk::testing::read_text(p.log()).find(text) != std::string::npos;
}

std::string keep_picture(const std::string& raw, const std::string& png) {
  const std::string bytes = sk::testing::read_text(raw);
  const auto nl = bytes.find('\n');
  int w = 0, h = 0;
  // The size must fit exactly before the bytes are viewed as pixels: "2 3" calls for 2 * 3 * 4 =
  // 24 bytes after the line break.
  if (nl == std::string::npos || std::sscanf(bytes.substr(0, nl).c_str(), "%d %d", &w, &h) != 2 || w <= 0 ||
      h <= 0 || bytes.size() - nl - 1 != std::size_t(w) * std::size_t(h) * 4)
    return "the picture " + raw + " does not read";
  const auto* rgba = reinterpret_cast<const std::uint8_t*>(bytes.data() + nl + 1);
  auto encoded = clipboard::encode_png_rgba(std::uint32_t(w), std::uint32_t(h),
                                            std::span(rgba, bytes.size() - nl - 1));
  if (!encoded) return "the picture " + raw + ": " + encoded.error().message();
  sk::testing::write_text(png, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
  // Removed last: when reading or encoding fails, the raw picture is still there to look at.
  std::filesystem::remove(raw);
  return {};
}

}  // namespace sk::e2e
