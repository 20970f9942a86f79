#pragma once
// The window list's rules that need no Windows: which windows are listed, how a
// packaged app's frame host is named, and icons as small PNG pictures named by
// their digest.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk::windows::window_list {

inline constexpr std::size_t kMostEntries = 200;
inline constexpr std::size_t kMostIconBytes = 32768;
inline constexpr std::size_t kMostStoreBytes = 1048576;
inline constexpr std::uint32_t kIconSide = 64;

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

// The icons of one listing: (id, PNG) pairs and their running total.
struct IconStore {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> icons;
  std::size_t total = 0;
};

// A straight-RGBA picture scaled into a 64 x 64 canvas, encoded and stored once: its
// id (SHA-256 of the PNG, lower-case hex), or none when it is refused.
std::optional<std::string> icon_picture(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba, IconStore& store);

// A drawn icon's premultiplied BGRA as straight RGBA; an icon drawn without alpha
// gets its non-black pixels opaque.
std::vector<std::uint8_t> straight_rgba_of_drawn(std::span<const std::uint8_t> bgra);

}  // namespace sk::windows::window_list
