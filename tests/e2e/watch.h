#pragma once
// B watches A's screen through B's whole window, and display B must show what A
// shows in that window.

#include <string>

#include "tests/e2e/process.h"

namespace sk::e2e {

struct WatchRun {
  Window& b;              // B's window over sk-pipe, which ends the watch
  std::string display_a;  // where the bars are drawn
  std::string display_b;  // where B's window opens
  std::string window_b;   // the shell line of B's window, watching A
  std::string log;        // the window's log
};

// Why B's window did not show A's bars, or an empty text.
std::string watch_bars(const WatchRun& run);

}  // namespace sk::e2e
