/*
 * Draws the status, hints and menu around a watched screen as immediate-mode pieces: state comes
 * in read-only and a click goes out as a field set in the choices. The same pieces serve a row
 * that fills from the left and one that fills from the right; the mirrored flag reverses the
 * drawing order so that both read alike on screen. Layout may run a piece in a measuring pass, so
 * clicks, popups and direct painting are held back until the real one. Fading works underneath all
 * this, by swapping the context's backend while a body draws.
 */
#include "app/pages/watch/watch_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "app/ui/theme.h"
#include "app/pages/watch/watch_frame.h"
#include "app/ui/widgets.h"

namespace sk::ui {

using theme::e;

namespace {

struct Choice {
  std::uint8_t value;
  const char* label;
  const char* hover;
};

// Radio items in a row; the byte moves only to another item.
bool radio_choice(Ui& ui, std::uint8_t& value, std::initializer_list<Choice> choices) {
  bool changed = false;
  choice_frame(ui, [&](Ui& row) {
    for (const Choice& c : choices) {
      bool on = c.value == value;
      Response b = choice_segment(row, c.label, on, true, 13);
      row.hover_text(b, c.hover);
      // A click counts in the real pass only. Clicking the item already chosen leaves changed
      // false, so callers can treat true as a real move to another value.
      if (b.clicked && !on && !row.measuring()) {
        value = c.value;
        changed = true;
      }
    }
  });
  return changed;
}

}  // namespace

bool screen_desk_choice(Ui& ui, ScreenDesk& value) {
  // The enum travels as its number, so the values in the table below must stay equal to the
  // enumerators they describe; renumbering one side alone would select the wrong item.
  auto v = std::uint8_t(value);
  bool changed = radio_choice(
      ui, v,
      {{0, "Sharpest", "The desk is this display's own pixels, drawn one to one."},
       {1, "Larger text", "A smaller desk, scaled up to fill this display: everything on it bigger."},
       {2, "More space", "A bigger desk, scaled down to fit this display: more room on it."}});
  value = ScreenDesk(v);
  return changed;
}

bool screen_motion_choice(Ui& ui, ScreenMotion& value) {
  auto v = std::uint8_t(value);
  bool changed =
      radio_choice(ui, v,
                   {{0, "Smooth", "Up to 60 frames a second, for dragging windows, scrolling and video."},
                    {1, "Sharp", "Up to 30 frames a second, each with twice the detail, for reading."}});
  value = ScreenMotion(v);
  return changed;
}

void menu_item_with_hint(std::vector<MenuEntry>& entries, std::string_view label, std::string_view hint,
                         std::uint8_t kind) {
  // Label and hint are copied into the entry, so a caller may pass a temporary, as the menu does
  // with its formatted hints.
  entries.push_back({std::string(label), std::string(hint), kind});
}

namespace watch {

namespace {

constexpr const char* kMenuTip = "Mirror or extend, the desk and the picture";

Color secondary() { return e(8); }
Color muted() { return e(9); }

void grip(Ui& ui) {
  // The space is taken in the measuring pass too, or the row would come out 10 points too narrow;
  // cursor, drag area and dots wait for the real pass.
  Response g = ui.allocate({10, 16}, Sense::Hover, "watch grip");
  if (ui.measuring()) return;
  Color c = g.hovered ? secondary() : muted();
  if (g.hovered) ui.set_cursor(CursorShape::Grab);
  ui.drag_area(g.rect);
  Painter p = ui.painter();
  // Two columns 5 points apart and three rows 5 points apart, centred in the 10 by 16 area.
  for (float dx : {-2.5f, 2.5f})
    for (float dy : {-5.f, 0.f, 5.f}) p.fill_circle(g.rect.center() + Vec2{dx, dy}, 1.4f, c);
  ui.hover_text(g, "Drag to move the window. Double-click to maximise it.");
}

enum MenuKind : std::uint8_t { kFit, kOwnWindow, kPutBack, kBlackOut, kShowScreens, kFullScreen, kClose };

// Writes the clicked entry into the choices. For the window and the black-out, false is a request
// of its own (put back, show the screens), while an empty optional means that nothing was asked.
void apply_entry(std::uint8_t kind, WatchChoices& c) {
  switch (kind) {
    case kFit: c.fit = true; break;
    case kOwnWindow: c.own_window = true; break;
    case kPutBack: c.own_window = false; break;
    case kBlackOut: c.black_out = true; break;
    case kShowScreens: c.black_out = false; break;
    case kFullScreen: c.toggle_full_screen = true; break;
    case kClose: c.stop = true; break;
    default: break;
  }
}

}  // namespace

std::string screen_name(std::int32_t monitor) {
  // Widened before adding one, so that the largest monitor number cannot overflow: 2147483647
  // gives "Screen 2147483648".
  return monitor == -1 ? std::string("New screen") : fmt::format("Screen {}", std::int64_t(monitor) + 1);
}

void watch_status_line(Ui& ui, const WatchBarState& s) {
  ui.horizontal([&](Ui& row) {
    // The grip moves the window, so it is there only when the picture has its own window and that
    // window is not full screen.
    if (s.own_window && !s.full_screen) grip(row);
    Response title =
        row.label(fmt::format("{} \u00B7 {}", s.peer_name, screen_name(s.monitor)), {.size = 11.5f, .color = secondary()});
    if (s.plan) row.hover_text(title, fmt::format("{}\u00D7{} at {} fps", s.plan->width, s.plan->height, s.plan->fps));
    if (s.relayed) {
      widgets::separator_dot(row);
      Response r = row.label("Through the meeting point \u00B7 lower quality", {.size = 11.5f, .color = e(12)});
      if (s.plan)
        row.hover_text(r, fmt::format("No direct path to that computer, so it sends a smaller, slower picture: {}\u00D7{} "
                                      "at {} fps. The full picture comes back by itself once a direct path is found.",
                                      s.plan->width, s.plan->height, s.plan->fps));
    }
    // Tests whether a count is present, not how large it is; the number itself appears only in the
    // hover text.
    if (s.dropped) {
      Response d = row.allocate({9, 9}, Sense::Hover, "dropping frames");
      if (!row.measuring()) row.painter().fill_circle(d.rect.center(), 3.5f, e(12));
      row.hover_text(d, fmt::format("Dropping frames: {} so far. The connection or this computer is not keeping up.",
                                    *s.dropped));
    }
    if (!s.can_drive) {
      widgets::separator_dot(row);
      row.label("view only", {.size = 11.5f, .color = muted()});
    }
  });
}

namespace {

std::vector<std::string> hint_lines(const WatchBarState& s) {
  std::vector<std::string> lines;
  if (s.full_screen) lines.emplace_back("Esc leaves full screen");
  if (s.stop_chord) lines.push_back(fmt::format("{} stops being a screen", *s.stop_chord));
  if (s.blackout.note) lines.push_back(*s.blackout.note);
  return lines;
}

void draw_hint_lines(Ui& ui, const std::vector<std::string>& lines, bool leading_dot) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With a leading dot, three lines get three dots, the first parting them from what stands
    // before; without it they get two, only between lines.
    if (i > 0 || leading_dot) widgets::separator_dot(ui);
    ui.label(lines[i], {.size = 11.5f, .color = muted()});
  }
}

}  // namespace

void fullscreen_hint(Ui& ui, const WatchBarState& s, bool mirrored) {
  std::vector<std::string> lines = hint_lines(s);
  // Reversed for a row that fills from the right, where the line drawn first ends up rightmost.
  // The leading dot goes too, since the hints then no longer follow the status line directly.
  if (mirrored && lines.size() >= 2) std::reverse(lines.begin(), lines.end());
  draw_hint_lines(ui, lines, !mirrored);
}

void watch_menu(Ui& ui, const WatchBarState& s, WatchChoices& choices, bool mirrored) {
  // The drop-down button comes first here and last when mirrored, which puts it at the left end of
  // the menu on screen in both cases.
  if (!mirrored) mirror_extend_menu(ui, s, choices, false);
  std::vector<MenuEntry> entries;
  if (s.can_fit) menu_item_with_hint(entries, "Fit", "Size the window to the picture", kFit);
  if (s.own_window)
    menu_item_with_hint(entries, "Put back", "Show the picture in the main window again", kPutBack);
  else
    menu_item_with_hint(entries, "Open in a window", "Give the picture a window of its own", kOwnWindow);
  // The entry needs both: black-out must apply to this watch and be allowed. Which of the two
  // entries appears then follows whether the screens are black now.
  if (s.blackout.applies && s.blackout_allowed) {
    if (s.blacked_out)
      menu_item_with_hint(entries, "Show its screens",
                          fmt::format("{}'s screens are black. Somebody there can bring them back with {}.",
                                      s.peer_name, s.peer_is_mac ? "Ctrl+Option+Esc" : "Ctrl+Alt+Esc"),
                          kShowScreens);
    else
      menu_item_with_hint(entries, "Black out its screens",
                          fmt::format("Turn {}'s own screens black while you use it. Nobody there sees what you do, "
                                      "and its own mouse and keyboard stop working until you turn this off.",
                                      s.peer_name),
                          kBlackOut);
  }
  if (s.full_screen)
    menu_item_with_hint(entries, "Leave full screen", "", kFullScreen);
  else
    menu_item_with_hint(entries, "Full screen", "Give the picture the whole display", kFullScreen);
  menu_item_with_hint(entries, "Close", "Stop watching", kClose);
  // The entries are built in one order and turned round only here, so the conditions above need no
  // mirrored twin. The kind travels with its entry, so a click still means the same after the
  // reversal.
  if (mirrored) std::reverse(entries.begin(), entries.end());
  for (const MenuEntry& en : entries) {
    Response b = widgets::button(ui, en.label, true, false);
    ui.hover_text(b, en.hint);
    if (b.clicked && !ui.measuring()) apply_entry(en.kind, choices);
  }
  if (mirrored) mirror_extend_menu(ui, s, choices, true);
}

void watch_panel_body(Ui& ui, const WatchBarState& state, WatchChoices& choices) {
  watch_status_line(ui, state);
  // Not mirrored, so the hints open with a dot that parts them from the status line just drawn.
  fullscreen_hint(ui, state, false);
  ui.add_space(6);
  watch_menu(ui, state, choices, false);
}

void watch_panel_row(Ui& ui, const WatchBarState& state, WatchChoices& choices) {
  ui.horizontal([&](Ui& row) { watch_panel_body(row, state, choices); });
}

void menu_with_hint(Ui& ui, const WatchBarState& state, WatchChoices& choices) {
  watch_menu(ui, state, choices, true);
  fullscreen_hint(ui, state, true);
}

Rect watch_top_bar(Ui& ui, const WatchBarState& state, WatchChoices& choices) {
  return ui.horizontal([&](Ui& row) {
    // Stretches the row over the whole width; the part that fills from the right needs this to
    // start at the far end rather than beside the title.
    row.set_min_width(row.available_width());
    watch_status_line(row, state);
    row.right_to_left([&](Ui& r) { menu_with_hint(r, state, choices); });
  });
}

void mirror_extend_menu(Ui& ui, const WatchBarState& s, WatchChoices& choices, bool mirrored) {
  if (!s.mirror_extend) return;
  const MirrorExtend& me = *s.mirror_extend;
  const char* word = me.extend() ? "Extend" : "Mirror";
  // In a row filling from the right, what is drawn before the button lands to its right. Drawing
  // the spinner before the button here and after it in the other order keeps it at the button's
  // right on screen.
  if (mirrored && me.extend_override) widgets::spinner(ui, "mirror extend spinner", 12);
  // The trailing spaces widen the button to make room for the triangle painted over its right end.
  // They are part of its text, so a lookup by text must include them.
  Response b = ui.button(fmt::format("{}     ", word));
  ui.hover_text(b, kMenuTip);
  if (!ui.measuring()) {
    // The triangle points down, its middle 10 points in from the right edge: with that edge at 100
    // it spans 86.5 to 93.5.
    float cx = b.rect.max.x - 10, cy = b.rect.center().y;
    Color c = b.hovered ? e(7) : e(8);
    ui.painter().fill_convex({{cx - 3.5f, cy - 1.5f}, {cx + 3.5f, cy - 1.5f}, {cx, cy + 2.5f}}, c);
  }
  if (!mirrored && me.extend_override) widgets::spinner(ui, "mirror extend spinner", 12);
  // Popup state changes in the real pass only; a click handled in both passes would open the
  // drop-down and close it again.
  if (ui.measuring()) return;
  Context& ctx = ui.context();
  // SKERRIVALE_CHOICES opens it by itself, once a run.
  static bool opened_by_env = false;
  // The flag is static, so one opening serves all windows of the process, and the variable is no
  // longer looked up afterwards.
  if (!opened_by_env && std::getenv("SKERRIVALE_CHOICES")) {
    opened_by_env = true;
    ctx.open_popup(b.id);
  } else if (b.clicked) {
    if (ctx.popup_open(b.id)) ctx.close_popup();
    else ctx.open_popup(b.id);
  }
  // Asked again after the toggle, so a drop-down opened by this click is drawn in the same frame
  // and one just closed is not.
  if (!ctx.popup_open(b.id)) return;
  ui.popup(b.id, {b.rect.min.x, b.rect.max.y + 2}, [&](Ui& m) { mirror_extend_content(m, s, choices); });
  // Checked once more after the content has run: the area is reported only while the popup is
  // still open, and stays empty otherwise.
  if (ctx.popup_open(b.id)) choices.menu_area = ctx.popup_rect();
}

void mirror_extend_content(Ui& ui, const WatchBarState& s, WatchChoices& choices) {
  ScreenPick pick;
  // Requires mirror_extend to hold a value; mirror_extend_menu has returned before this point when
  // it does not.
  screen_choice_grid(ui, s.peer_name, *s.mirror_extend, pick);
  if (ui.measuring()) return;
  // Only picks made in this frame are copied, so an empty one does not wipe a choice already
  // written.
  if (pick.show) choices.show_as = pick.show;
  if (pick.desk) choices.screen_desk = pick.desk;
  if (pick.picture) choices.screen_motion = pick.picture;
}

namespace {

std::uint32_t to_u32(double v) {
  // Written as a negated comparison so that NaN gives 0 as well as zero and negatives. The upper
  // bound is checked before the cast, because converting a double outside the target's range is
  // undefined.
  if (!(v > 0)) return 0;
  double r = std::round(v);
  if (r >= 4294967295.0) return 4294967295u;
  return std::uint32_t(r);
}

}  // namespace

std::optional<ViewPlace> viewport_geometry(const ViewportInfo& info) {
  if (!info.scale || !info.monitor_size || !info.outer_rect) return std::nullopt;
  // The scale is held as a double so that the products are not rounded to float first. At 1.5, a
  // centre of -800 becomes -1200 and a width of 1920 becomes 2880.
  double k = *info.scale;
  Vec2 c = info.outer_rect->center();
  return ViewPlace{round_to_i32(c.x * k), round_to_i32(c.y * k), to_u32(info.monitor_size->x * k),
                   to_u32(info.monitor_size->y * k)};
}

float fade_step(float opacity, bool wanted, double elapsed) {
  // The share of a full fade that has passed: 0.075 s of 0.15 s moves the opacity by 0.5. Negative
  // time counts as none, and the ends are held at 0 and 1.
  const float step = float(std::max(0.0, elapsed) / kBarFadeSeconds);
  return wanted ? std::min(1.f, opacity + step) : std::max(0.f, opacity - step);
}

namespace {

// Passes every drawing on with its colours' alpha scaled; the rest untouched.
class FadedBackend final : public Backend {
 public:
  FadedBackend(Backend& inner, float opacity) : in_(inner), k_(std::clamp(opacity, 0.f, 1.f)) {}
  // Sizes are passed on unchanged, so text takes the same room at any opacity and nothing shifts
  // during a fade.
  Vec2 measure_text(std::string_view t, float size, Family f, float wrap) override {
    return in_.measure_text(t, size, f, wrap);
  }
  void fill_rect(Rect r, Color c, float radius, int layer) override { in_.fill_rect(r, fade(c), radius, layer); }
  void stroke_rect(Rect r, Color c, float radius, float width, int layer) override {
    in_.stroke_rect(r, fade(c), radius, width, layer);
  }
  void fill_circle(Vec2 at, float radius, Color c, int layer) override { in_.fill_circle(at, radius, fade(c), layer); }
  void stroke_circle(Vec2 at, float radius, Color c, float width, int layer) override {
    in_.stroke_circle(at, radius, fade(c), width, layer);
  }
  void polyline(const std::vector<Vec2>& pts, Color c, float width, bool closed, int layer) override {
    in_.polyline(pts, fade(c), width, closed, layer);
  }
  void fill_convex(const std::vector<Vec2>& pts, Color c, int layer) override { in_.fill_convex(pts, fade(c), layer); }
  void text(Vec2 at, std::string_view t, float size, Family f, Color c, float wrap, int layer) override {
    in_.text(at, t, size, f, fade(c), wrap, layer);
  }
  void image(Rect r, std::string_view key, int w, int h, const std::uint8_t* rgba, int layer) override {
    in_.image(r, key, w, h, rgba, layer);
  }
  bool draws_screen_pictures() const override { return in_.draws_screen_pictures(); }
  void screen_picture(Rect r, std::shared_ptr<const video::DecodedPicture> p, std::uint64_t serial,
                      int layer) override {
    in_.screen_picture(r, std::move(p), serial, layer);
  }
  void push_clip(Rect r, int layer) override { in_.push_clip(r, layer); }
  void pop_clip(int layer) override { in_.pop_clip(layer); }
  FieldResult text_field(std::uint32_t id, Rect r, std::string& t, std::string_view hint, bool focus, bool multiline,
                         int layer, bool covered, std::size_t max_chars) override {
    return in_.text_field(id, r, t, hint, focus, multiline, layer, covered, max_chars);
  }
  void item(const ItemRecord& rec) override {
    // The record arrives as const, so a copy carries the faded colour, and recorded items match
    // what was painted.
    ItemRecord faded = rec;
    faded.color = fade(rec.color);
    in_.item(faded);
  }
  void item_hover_text(std::uint32_t id, std::string_view t) override { in_.item_hover_text(id, t); }
  void set_clipboard(std::string_view t) override { in_.set_clipboard(t); }

 private:
  // Rounds to the nearest step: 200 at 0.5 gives 100, 255 gives 128. The factor was clamped to
  // 0..1, so the result fits a byte.
  Color fade(Color c) const { return {c.r, c.g, c.b, std::uint8_t(std::lround(c.a * k_))}; }
  Backend& in_;
  float k_;
};

}  // namespace

void faded(Ui& ui, float opacity, const std::function<void(Ui&)>& body) {
  Context& ctx = ui.context();
  FadedBackend fading(ctx.backend(), opacity);
  // The backend replaced here may itself be a fading one; nested calls then multiply, 0.5 inside
  // 0.5 drawing at 0.25.
  Backend* inner = ctx.swap_backend(&fading);
  // A destructor puts the old backend back even when the body throws. Being declared after the
  // fading backend, it runs before that one is destroyed, so the context is not left pointing at a
  // dead object.
  struct PutBack {
    Context& ctx;
    Backend* inner;
    ~PutBack() { ctx.swap_backend(inner); }
  } put_back{ctx, inner};
  body(ui);
}

}  // namespace watch
}  // namespace sk::ui
