#pragma once
// A person at one computer: its program with its window, its display, and what the
// window says it drew (SKERRIVALE_ITEMS). Controls are found by the text a person
// reads and their kind, and used with XTest as a hand would: a click, a drag, the
// wheel, keys. Include after the project's headers: x11_screen.h brings Xlib.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "tests/e2e/drawn.h"
#include "tests/e2e/process.h"
#include "tests/e2e/x11_screen.h"

namespace sk::e2e {

// Each step's allowance, a discovery on a busy machine included.
constexpr auto kWait = 30s;
// The side panel's width in points (app/pages/frame): the computers list left of it, the page right.
constexpr float kSideWidth = 300;

enum class Part { Side, Page, Any };

bool in_part(const Drawn& d, const DrawnItem& it, Part part);

using Find = std::function<std::optional<DrawnItem>(const Drawn&)>;

// An enabled item with this text and kind.
Find item(std::string text, std::string kind, Part part);
// The same, enabled or not.
Find any_item(std::string text, std::string kind, Part part);
// The button nearest below a notice's title, as the answers sit under their question.
Find under(std::string title, std::string button, Part part);
// The button on the same line as a computer's name on a card of the page.
Find beside(std::string name, std::string button);
// The item of this kind on the line of the row captioned so, right of the caption: a
// field found by its row ("Name", "Proxy port"), as the items record a field's contents.
Find in_row(std::string caption, std::string kind, Part part = Part::Page);
// The item with this text and kind that follows the caption on its wrapping row: on the
// caption's line right of it, or on a line below before the next caption-less gap.
Find after_caption(std::string caption, std::string text, std::string kind, Part part = Part::Page);

bool shows(const Drawn& d, const Find& f);
// Whether a label with this text is drawn (a prefix when `prefix`).
bool shows_text(const Drawn& d, const std::string& text, bool prefix = false);

// The other's card in the side panel's group under this heading ("Connected", "On this
// network", "Adding", "Away"), not in another one.
bool listed_under(const Drawn& d, const std::string& group, const std::string& other);
bool listed_connected(const Drawn& d, const std::string& other);
// The layout map in the page with both computers' screens on it, and no first-start step over it.
bool on_layout_map(const Drawn& d, const std::string& own, const std::string& other);

// One computer: its program, its display and what its windows drew.
struct Person {
  std::string name;  // the device name its settings give
  std::string key;   // "a" or "b": its files in the run's folder
  std::string run, start;
  std::unique_ptr<Screen> screen;
  std::optional<Program> program;

  // The main window's items, or another window's ("report", "screen").
  std::string items(const std::string& window = {}) const;
  std::string log() const { return run + "/" + key + ".log"; }
  std::string dir() const { return run + "/" + key; }
  std::optional<Drawn> drawn(const std::string& window = {}) const;

  // Starts the program with these variables before its own, from clean items files.
  void start_with(const std::string& env);
  void stop();
};

// A record of what the journeys use, for `scripts/e2e --controls`: once `path` is set, each
// click, drag, wheel turn and typing appends "journey, computer, use, kind, text, window" to it
// (the window as `Person::drawn` names it), one use a line, tab-separated. An empty path notes nothing. The screen's computer is named by
// name_screen.
void record_uses(const std::string& path, const std::string& journey);
void name_screen(const Screen& s, const std::string& computer);
// A use made off the screens (a tray menu's entry picked over the bus), noted as the rest.
void note_use(const std::string& computer, const std::string& use, const std::string& kind,
              const std::string& text);

// Moves the pointer to (x, y) in steps no longer than the room the way leaves to the
// display's edges, so that a motion taken late never carries it over to another screen.
void glide_to(Screen& s, int x, int y);
// Moves the pointer onto the item's middle, presses and lets go of the left button.
// False when the pointer is not there to press: something moved it on.
bool click(Screen& s, const DrawnItem& it);
// The same with the right button, which opens what a right-click menu offers.
bool right_click(Screen& s, const DrawnItem& it);
// Presses on `from`, moves to (x, y) in small steps and lets go there.
bool drag(Screen& s, const DrawnItem& from, int x, int y);
// Turns the wheel `notches` times over (x, y): positive turns it towards the person
// (the page goes down), negative away.
void wheel(Screen& s, int x, int y, int notches);
// Presses the keys in order and lets go of them in the reverse order.
void chord(Screen& s, const std::vector<KeySym>& keys);
// One key pressed and let go.
void tap(Screen& s, KeySym key);

std::optional<DrawnItem> wait_for(const Person& p, const Find& find, std::chrono::milliseconds limit,
                                  const std::string& window = {});
bool wait_drawn(const Person& p, const std::function<bool(const Drawn&)>& cond, std::chrono::milliseconds limit,
                const std::string& window = {});
// What `find` finds once it has stayed in one place a moment: a page still scrolling
// or a popup still opening would take a click or a drag somewhere else.
std::optional<DrawnItem> wait_still(const Person& p, const Find& find, std::chrono::milliseconds limit,
                                    const std::string& window = {});

// Clicks what `find` finds once it shows, and again while it stays there and `done`
// does not hold, as a person whose click went astray would. Why it failed, or empty.
std::string press(Person& p, const std::string& what, const Find& find,
                  const std::function<bool(const Drawn&)>& done, const std::string& window = {});
// Rests the pointer on what `find` finds and waits for the tooltip drawn there to say
// `text` (or begin with it, when `prefix`). Why it failed, or empty.
std::string rest_on(Person& p, const std::string& what, const Find& find, const std::string& text,
                    bool prefix = false, const std::string& window = {});
// Turns the wheel over the window's page until what `find` finds lies wholly inside the
// window. Why it failed, or empty.
std::string scroll_to(Person& p, const std::string& what, const Find& find, const std::string& window = {});
// Whether the page's switch with this text is drawn on; none while it is not drawn.
std::optional<bool> switch_shown(const Person& p, const std::string& text);
// Scrolls the page's switch with this text into view and clicks it until the window draws
// it `on` and the settings file holds `on` for `key`. Why it failed, or empty.
std::string switch_to(Person& p, const std::string& text, const char* key, bool on);
// Clicks the field, selects what it holds and types `text` in its place. Why it failed, or empty.
std::string type_into(Person& p, const std::string& what, const Find& field, const std::string& text,
                      const std::string& window = {});

// Types into the field of the row captioned so, then clicks the caption, as a person leaves
// a field by clicking beside it. Why it failed, or empty.
std::string type_and_leave(Person& p, const std::string& caption, const std::string& text);

// The settings file the program keeps, read now.
std::optional<json::Value> settings_of(const Person& p);
// A number at the top of that file, whether written whole or not.
std::optional<double> number_setting(const Person& p, const char* key);
// A switch at the top of that file: nothing when it is missing or not true or false.
std::optional<bool> bool_setting(const Person& p, const char* key);
bool log_has(const Person& p, const std::string& text);

// The program's picture ("W H\n", then RGBA rows) kept as a PNG in its place.
std::string keep_picture(const std::string& raw, const std::string& png);

}  // namespace sk::e2e
