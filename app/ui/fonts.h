#pragma once
// The font files the program carries inside itself: Inter Regular and SemiBold,
// and Symbola for the few symbols Inter lacks (⚙ ⌖ ⛶ ⊞ ...).

#include <cstdint>
#include <span>

namespace sk::ui::fonts {

std::span<const std::uint8_t> inter_regular();
std::span<const std::uint8_t> inter_semibold();
std::span<const std::uint8_t> symbola();

// The code points taken from Symbola, as ImGui glyph ranges (pairs, 0-ended).
const std::uint16_t* symbol_ranges();
// The ranges taken from Inter: Latin, punctuation, arrows.
const std::uint16_t* text_ranges();

}  // namespace sk::ui::fonts
