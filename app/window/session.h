#pragma once
// What the window asks of the session it runs in: whether windows can be shown
// at all, and the person asking from a terminal for the program to end.

#include <functional>

namespace sk::window {

// X's DISPLAY set here; on Windows, a window station people can see (not a
// service's).
bool have_display();

// `ended` runs once, on a thread of its own, when Ctrl+C or the terminal going
// asks the program to end.
void on_end_request(std::function<void()> ended);

}  // namespace sk::window
