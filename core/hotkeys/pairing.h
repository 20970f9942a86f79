#pragma once
// The four words two computers show while they pair: the person checks that
// both screens show the same ones before letting the other computer in.

#include <span>
#include <string>
#include <string_view>

namespace sk::pairing {

// Four words joined by single spaces; the same whichever id comes first.
std::string pairing_words_text(std::string_view a, std::string_view b);

// The 256 words, in alphabetical order.
std::span<const std::string_view> word_table();

}  // namespace sk::pairing
