#pragma once
// The shared widgets and text styles every view draws with, and the small drawing
// pieces several views share (cards, dot rows, segmented choices...). Colours are
// palette entries, read from the light-theme flag at the moment they draw.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/ui.h"

namespace sk::ui {

float ease_out_cubic(float x);

namespace widgets {

Response button(Ui& ui, std::string_view text, bool compact, bool primary, bool enabled = true);
Response icon_button(Ui& ui, std::string_view glyph, bool selected);
// The animated on/off switch; `id_text` names it (the recorder finds it by it).
Response toggle(Ui& ui, bool& value, std::string_view id_text);
// A settings row with a switch; the new value when flipped this frame.
std::optional<bool> option_with_hint(Ui& ui, bool value, std::string_view label, std::string_view hint);
void collapse_arrow(const Painter& p, Rect r, float openness, Color c);
// The three corners of the arrow (for tests and drawing).
std::array<Vec2, 3> collapse_arrow_points(Rect r, float openness);
Response status_chip(Ui& ui, std::string_view text, Color c, bool clickable);
// The busy mark: an arc that turns with the clock, 14 points square.
void spinner(Ui& ui, std::string_view id_text = "spinner", float across = 14);

// Text styles.
// Emphasised body text: 13 points semibold in the main colour, wrapping by the area's rule.
Response body_text(Ui& ui, std::string_view text);
void separator_dot(Ui& ui);
Response caption_text(Ui& ui, std::string_view text);
void hint_text(Ui& ui, std::string_view text);
Response small_text(Ui& ui, std::string_view text, Color c);
void small_secondary_text(Ui& ui, std::string_view text);
void small_hint_text(Ui& ui, std::string_view text);
TextFormat title_text();
TextFormat semibold_text(float size);

}  // namespace widgets

Response link_test_text(Ui& ui, std::string_view text, Color c);

// The text cut to fit max_width with a trailing "…"; unchanged when it fits.
std::string fit_text(Backend& b, std::string_view text, float size, Family family, float max_width);

// Small label pieces.
void row_caption(Ui& ui, std::string_view text);
// The name is cut to fit max_width (with a trailing "…"); the hover text keeps it whole.
Response name_with_key(Ui& ui, float min_width, std::string_view name, Color c, std::string_view key,
                       float max_width = std::numeric_limits<float>::infinity());
void info_lines(Ui& ui, const std::vector<std::string>& lines);

// A tint of colour c over base b: b + t * (c - b) per channel.
Color tint(Color c, Color base, float t);

// Shared drawing pieces.
Response card_frame(Ui& ui, bool reacts, bool chosen, const std::function<void(Ui&)>& body);
void dot_row(Ui& ui, Color c, const std::function<void(Ui&)>& body);
struct Segment {
  std::uint8_t value;
  std::string label;
};
void segmented_choice(Ui& ui, const std::vector<Segment>& segments, std::uint8_t current,
                      std::optional<std::uint8_t>& clicked);
// One button of a set of choices: the chosen one raised, the others bare with muted text.
Response choice_segment(Ui& ui, std::string_view label, bool chosen, bool enabled = true, float text_size = 11.5f);
// A sunken frame holding a set of choices side by side, 2 points apart and 2 inside its edge.
Rect choice_frame(Ui& ui, const std::function<void(Ui&)>& segments);
void caption_value(Ui& ui, std::string_view caption, std::string_view value, TextFormat value_format = {});
// The download address's host as a link, then "Copy link" / "Copied". Returns the
// link's response; the caller opens the address.
Response download_link_row(Ui& ui, bool& copied);
void check_header(Ui& ui, std::string_view name);

}  // namespace sk::ui
