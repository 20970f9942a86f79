#pragma once
// The parts of a window manager that minimizing and bringing a window forward need, on a
// display with none: a window asking to be iconified (WM_CHANGE_STATE, IconicState, sent
// to the root) is unmapped and marked iconic, and one asking to be the active window
// (_NET_ACTIVE_WINDOW) is raised and given the keyboard, as a desktop's manager does.
// Mapping it again is the program's own doing.

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace sk::e2e {

class WmStandIn {
 public:
  ~WmStandIn();
  // Starts watching the display's root. Why not, or empty.
  std::string start(const std::string& display);
  // The window last iconified, or 0.
  ::Window iconified();
  // The window last made active (raised and given the keyboard), or 0.
  ::Window activated();
  // Whether the window is mapped and the topmost of the root's children that are.
  bool in_front(::Window w);
  bool mapped(::Window w);

 private:
  void serve();
  ::Display* own_ = nullptr;    // read on the thread
  ::Display* asked_ = nullptr;  // for the journey's questions
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  ::Window iconified_ = 0;  // guarded by mu_
  ::Window activated_ = 0;  // guarded by mu_
};

}  // namespace sk::e2e
