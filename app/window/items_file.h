#pragma once
// SKERRIVALE_ITEMS: a window writes there, as one JSON line, where it drew
// each item of its last frame, for a test driver in another process.

#include <optional>
#include <string>
#include <string_view>

#include "app/window/run.h"

namespace sk::window {

class ItemsFile {
 public:
  // None unless SKERRIVALE_ITEMS names a file. The main window writes there; each
  // other window the program opens writes beside it, to that path with "." and the
  // window's name added ("report", "screen").
  static std::optional<ItemsFile> from_env(std::string_view window = {});
  explicit ItemsFile(std::string path) : path_(std::move(path)) {}

  // The frame's items when they differ from the line last written; through a
  // temporary file, so a reader never sees half of one.
  void write(gui::Frame& f);

 private:
  std::string path_;
  std::string written_;
};

}  // namespace sk::window
