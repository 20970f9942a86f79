#pragma once
// A file manager's window of the journey's own, from which the person drags files
// onto another window of the display: pressed, it holds the pointer and speaks XDND
// to the window under it (XdndEnter, XdndPosition, XdndDrop, offering text/uri-list)
// and gives the list when the window it was dropped on asks for it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sk::e2e {

class Screen;
struct Drawn;

// The middle for a file manager's window on a screen of that size: clear of the
// program's window `d` where there is room.
std::pair<int, int> spare_place(const Drawn& d, int width, int height);

class DragSource {
 public:
  // Its window, `size` pixels square, mapped over everything with its middle at (x, y).
  // None when the display does not open.
  static std::unique_ptr<DragSource> open(const std::string& display, int x, int y, int size);
  ~DragSource();
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // With the person's hands: presses on the window, drags the files to (x, y) in small
  // steps and lets go there, and waits for the window dropped on to say it is done.
  // Why it failed, or empty.
  std::string drag_files(Screen& hands, const std::vector<std::string>& paths, int x, int y);

  struct Impl;

 private:
  explicit DragSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sk::e2e
