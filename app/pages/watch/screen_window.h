#pragma once
// The window of its own that a watched screen opens in: its size and place,
// worked out once per watched screen, its title, and its contents while no
// picture is drawn (the bar and the notice of what it waits for).

#include <cstdint>
#include <optional>
#include <string>

#include "app/pages/watch/watch_bar.h"
#include "core/view/view.h"

namespace sk::ui::watch {

inline constexpr Vec2 kScreenWindowMin{420, 300};

// The key a screen window's place is kept under in `watch_places`.
std::string watch_place_key(const std::string& peer, std::int32_t monitor);

struct ScreenWindowSize {
  Vec2 size;                        // inner, points
  std::optional<Vec2> restore_at;   // a saved place's x and y, physical pixels
};
// From the place saved for this screen when it still lies on one of this
// computer's monitors; else from the watched screen's shape within 75 % of the
// monitor under the main window (`monitor_size`, when known).
// `saved` false: the shape alone, as "Fit" sizes it.
ScreenWindowSize screen_window_size(const View& v, const std::string& peer, std::int32_t monitor,
                                    std::optional<Vec2> monitor_size, bool saved = true);

// "Studio — Screen 1 · 1920×1080 · 60 fps", "Studio — New screen", or
// "Skerrivale screen" for a computer the View does not know.
std::string screen_window_title(const View& v, const std::string& peer, std::int32_t monitor);

// The bar's state from the View's watching entry and the window's own state.
WatchBarState screen_bar_state(const View& v, const std::string& peer, std::int32_t monitor, bool own_window,
                               bool full_screen);

// What the screen shows while it has no picture, the first that applies: the
// status already names this screen (asking for it), the core gone, a failure,
// the screen asked for, a new screen asked for, nothing.
struct NoPicture {
  enum class Kind : std::uint8_t { CoreGone, Failed, Asking, AskingNewScreen, Nothing } kind = Kind::Nothing;
  std::string text;  // the failure's words, or the computer's name
  bool must_allow = false;  // a phone whose owner allows it there
};
NoPicture no_picture(const View& v, bool core_gone, const std::string& peer, std::int32_t monitor);
// Draws it centred; `try_again` is set by the failure's button.
void no_picture_notice(Ui& ui, const NoPicture& what, const std::string& core_gone_title,
                       const std::string& core_gone_text, bool& try_again);

}  // namespace sk::ui::watch
