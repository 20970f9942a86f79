#pragma once
// The window list's rules that need no Windows: which windows are listed, how a
// packaged app's frame host is named, and drawn icons made straight for the
// pictures every desktop's list shares (platform/window_list).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window_list/icons.h"

namespace sk::windows::window_list {

// The icons' rules are every desktop's.
using sk::window_list::icon_picture;
using sk::window_list::IconStore;
using sk::window_list::kIconSide;
using sk::window_list::kMostEntries;
using sk::window_list::kMostIconBytes;
using sk::window_list::kMostStoreBytes;

// What is known of a top-level window when deciding whether to list it.
struct WindowFacts {
  bool visible = false;
  bool owned = false;
  std::uint32_t ex_style = 0;
  bool cloaked = false;  // a failing DWM query counts as not cloaked
  int title_length = 0;
};
bool skip_window(const WindowFacts& w);

// The frame host of packaged apps, by its image path (ASCII case aside).
bool is_frame_host(std::string_view image_path);

// An entry's application name and title: the file's description when it has one,
// else its file name without the extension; the frame host of packaged apps is
// named by the window's title and shows none.
struct EntryNames {
  std::string app, title;
  friend bool operator==(const EntryNames&, const EntryNames&) = default;
};
EntryNames entry_names(std::string_view image_path, std::string_view file_description, std::string_view title);

// A drawn icon's premultiplied BGRA as straight RGBA; an icon drawn without alpha
// gets its non-black pixels opaque.
std::vector<std::uint8_t> straight_rgba_of_drawn(std::span<const std::uint8_t> bgra);

}  // namespace sk::windows::window_list
