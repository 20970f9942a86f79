#pragma once
// The gui variant of the driver: both computers run the whole program, window and
// core in one process, and the person pairs them by clicking in their windows.

#include <string>

namespace sk::e2e {

struct GuiArgs {
  std::string run;                // the run's folder: settings in a/ and b/, pictures in shots/
  std::string start_a, start_b;   // shell lines that start each program with its window
  std::string display_a, display_b;
};

// 0 when every step held; otherwise the failed step and both logs are printed.
int gui_main(const GuiArgs& args);

}  // namespace sk::e2e
