#pragma once
// One computer's screen as a person sees it in another's window. The journey paints
// the watched computer's desktop with a grid of coloured blocks, and then looks for
// each block where the watching window draws the picture of that screen.

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/drawn.h"

namespace sk::e2e {

// The grid laid over the whole desktop.
constexpr int kBlockColumns = 4, kBlockRows = 4;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The colour of one block of the grid.
Rgb block_colour(int column, int row);

// Paints the desktop (the root window's background) of that display with the grid,
// under every window. Why it could not, or empty.
std::string paint_blocks(const std::string& display);

// Whether the picture drawn at `shown` (a box on the watching display) shows the
// watched display's blocks at their places. Blocks under `hidden` (boxes on the
// watched display: its windows, its pointer) are not looked for, nor those that land
// under `covered` (boxes on the watching display: what the window draws over the
// picture). Why not, in a person's words, or empty.
std::string shows_blocks(const std::string& watcher, const Box& shown, int width, int height,
                         const std::vector<Box>& hidden, const std::vector<Box>& covered);

// Whether the words drawn in that box of the display can be read: their letters
// stand out from what they are written on.
bool legible(const std::string& display, const Box& box);

// What the whole display shows, kept as a PNG. Why it could not be, or empty.
std::string keep_display(const std::string& display, const std::string& png);

// Whether two boxes on a display are the same to the pixel; none is the same as no box.
bool same_box(const Box& a, const Box& b);
bool same_box(const std::optional<Box>& a, const Box& b);

// The windows shown on that display, as boxes on it.
std::vector<Box> windows_on(const std::string& display);

// The window shown in front at that point of the display, as a box on it; none where
// only the desktop shows.
std::optional<Box> window_in_front_at(const std::string& display, float x, float y);

// Raises the shown window that lies at that box of the display over the others, as a
// desktop's window manager does when a person clicks it. Whether there was one.
bool raise_window(const std::string& display, const Box& box);

// Gives the shown window that lies at that box of the display the keyboard, as a
// desktop's window manager does when a person clicks it. Whether there was one.
bool focus_window(const std::string& display, const Box& box);

// The shown window that has the keyboard, as a box on the display; none when the keyboard
// goes where the pointer is, or nowhere.
std::optional<Box> keyboard_window(const std::string& display);

// Moves the shown window that lies at that box of the display so that its corner is at
// (x, y), as a desktop's window manager does when a person drags it. Whether there was one.
bool move_window(const std::string& display, const Box& box, int x, int y);

class Journey;
// Waits until that window of Alder's (the main one when empty) shows Birch's blocks in
// its picture. Why not, beginning with `where`, or empty.
std::string blocks_shown(Journey& j, const std::string& window, const std::string& where);

}  // namespace sk::e2e
