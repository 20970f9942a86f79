#pragma once
// Window icons as phones get them with a window list: small PNG pictures named by
// their digest, each stored once per listing and within the listing's budget.
// Every desktop's window lister hands its pictures to icon_picture.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sk::window_list {

inline constexpr std::size_t kMostEntries = 200;
inline constexpr std::size_t kMostIconBytes = 32768;
inline constexpr std::size_t kMostStoreBytes = 1048576;
inline constexpr std::uint32_t kIconSide = 64;

// The icons of one listing: (id, PNG) pairs and their running total.
struct IconStore {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> icons;
  std::size_t total = 0;
};

// A straight-RGBA picture scaled into a 64 x 64 canvas, encoded and stored once: its
// id (SHA-256 of the PNG, lower-case hex), or none when it is refused.
std::optional<std::string> icon_picture(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba, IconStore& store);

}  // namespace sk::window_list
